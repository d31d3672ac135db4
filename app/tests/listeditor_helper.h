#pragma once
// Scripted runs of the list editors: the list window and its entry dialogs
// are answered in order, and `cfg` is saved to a scratch profile to read back
// what the program would store.

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class ListWindow;

// While it lives, the first modal window (the list window) gets `window`, and
// each further one (an entry dialog, a box-free dialog) the next of
// `entries`; a dialog without an answer left is cancelled.
class ModalScript {
public:
    using Step = std::function<void(QDialog&)>;
    ModalScript(Step window, std::vector<Step> entries);
    ~ModalScript();
    int entriesUsed() const { return used_; }

private:
    Step window_;
    std::vector<Step> entries_;
    int used_ = 0;
    int depth_ = 0;
};

// Presses the list window's button `id`.
void click(ListWindow& w, int id);

// Opens a W(nullptr, args...) modally under a ModalScript of `window` and
// `entries`; how many of the entry answers were used.
template <class W, class... Args>
int runScripted(ModalScript::Step window, std::vector<ModalScript::Step> entries, const Args&... args) {
    ModalScript script(std::move(window), std::move(entries));
    W w(nullptr, args...);
    w.showModally();
    return script.entriesUsed();
}

// Clears the filter areas, mailing lists and PGP lists of `cfg`, the stored
// rectangles and fonts of their windows and settingsChanged; attaches the
// English texts.
void resetEditorLists();

// Saves `cfg` into a new scratch profile; "key=value" for each key of the
// section that starts with one of the prefixes, in the file's order.
std::vector<std::string> savedKeys(const std::string& section, const std::vector<std::string>& prefixes);

// Texts of the message boxes shown since the last call (the hook answers
// each with its only button).
std::vector<std::string> takeBoxes();
