#pragma once
// Message boxes of the start-up and the windows. Without a display behind the
// program (a batch run) a box writes its text to standard error and the log,
// and takes its Cancel or only answer at once.

#include <functional>
#include <string>

enum class BoxIcon { Information, Warning, Error };
enum class BoxButtons { Ok, Cancel };
enum class BoxAnswer { Ok, Cancel };

BoxAnswer messageBox(const std::string& title, const std::string& text, BoxIcon icon,
                     BoxButtons buttons);

// The box where no person can see a window (no Qt here): the text on
// standard error and in the log, and the Cancel or only answer.
BoxAnswer textMessageBox(const std::string& title, const std::string& text, BoxIcon icon,
                         BoxButtons buttons);

// True when no person can see a window: no QApplication, or a platform that
// draws nowhere.
bool isHeadless();

// Tests replace the boxes; an empty function restores them.
using MessageBoxHook = std::function<BoxAnswer(const std::string& title, const std::string& text)>;
void setMessageBoxHook(MessageBoxHook hook);
