#pragma once
// Shared pieces of the window tests: the application object, the English
// catalogue, and clean list settings in `cfg` for each test.

#include "core/config.h"

#include <QApplication>
#include <QDialog>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

QApplication& windowTestApp();

// Runs the event loop until `done` holds or the limit has passed; whether it held.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Attaches the English texts, clears the area table, the e-mail kill list,
// the stored rectangles and fonts of the list windows and settingsChanged.
void resetListSettings();

// Builds `cfg.areaTable` from {name, path} pairs; other fields default.
void setAreas(const std::vector<std::pair<std::string, std::string>>& areas);
// Appends a kill entry to a list.
void addKill(KillEntry*& head, const std::string& address, const std::string& subject);
// "address|subject" for each entry.
std::vector<std::string> killLines(const KillEntry* head);

// Answers the modal windows in turn: each one that opens gets the next
// script, which ends it. A window without a script is cancelled.
class DialogScript {
public:
    using Step = std::function<void(QDialog&)>;
    DialogScript();
    ~DialogScript();
    void add(Step step) { steps_.push_back(std::move(step)); }
    std::size_t left() const { return steps_.size() - next_; }
    // Modal windows opened so far, with or without a script.
    int opened() const { return opened_; }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int opened_ = 0;
};

// Sets TZ for the life of the object.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz);
    ~ScopedTz();

private:
    std::string old_;
    bool had_ = false;
};

// Message boxes answered at once and their texts collected.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    std::vector<std::string> texts;
};
