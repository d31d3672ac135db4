#pragma once
// Message boxes of the start-up and the windows. Without a display behind the
// program (a batch run) a box writes its text to standard error and the log,
// and takes its Cancel or only answer at once.

#include <functional>
#include <string>
#include <string_view>

class QMessageBox;

enum class BoxIcon { None, Information, Warning, Error };
// OkCancel: OK carries on, Cancel is the answer of Escape and of no display.
enum class BoxButtons { Ok, Cancel, OkCancel };
enum class BoxAnswer { Ok, Cancel };

// A shown box is wide enough for its title.
BoxAnswer messageBox(const std::string& title, const std::string& text, BoxIcon icon,
                     BoxButtons buttons);

// The box where no person can see a window (no Qt here): the text on
// standard error and in the log, and the Cancel or only answer.
BoxAnswer textMessageBox(const std::string& title, const std::string& text, BoxIcon icon,
                         BoxButtons buttons);

// Writes text to standard error, each of its lines as "quorvane: line", as
// every line the program writes there begins (cron mails it, scripts grep it).
void tellStandardError(std::string_view text);

// True when no person can see a window: no QApplication, or a platform that
// draws nowhere.
bool isHeadless();

// Tests replace the boxes; an empty function restores them.
using MessageBoxHook = std::function<BoxAnswer(const std::string& title, const std::string& text)>;
void setMessageBoxHook(MessageBoxHook hook);
// Tests get the real box instead, shown, and answer it by clicking one of its
// buttons (none clicked: the answer of Escape). The hook above goes first.
using MessageBoxWidgetHook = std::function<void(QMessageBox&)>;
void setMessageBoxWidgetHook(MessageBoxWidgetHook hook);
