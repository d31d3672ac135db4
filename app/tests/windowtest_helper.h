#pragma once
// Shared pieces of the window tests: the application object, the English
// catalogue, and clean list settings in `cfg` for each test.

#include "config.h"

#include <QApplication>

#include <string>
#include <vector>

QApplication& windowTestApp();

// Attaches the English texts, clears the area table, the e-mail kill list,
// the stored rectangles and fonts of the list windows and settingsChanged.
void resetListSettings();

// Builds `cfg.areaTable` from {name, path} pairs; other fields default.
void setAreas(const std::vector<std::pair<std::string, std::string>>& areas);
// Appends a kill entry to a list.
void addKill(KillEntry*& head, const std::string& address, const std::string& subject);
// "address|subject" for each entry.
std::vector<std::string> killLines(const KillEntry* head);
