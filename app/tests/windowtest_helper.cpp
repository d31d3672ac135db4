/*
 * Shared pieces for the window tests: one QApplication for the process, an event pump that waits
 * for a condition, and helpers that reset list settings in cfg and build area tables and kill
 * lists. DialogScript and BoxRecorder install the modal and message box hooks in their
 * constructors and remove them in their destructors. ScopedTz sets TZ and puts the old value back.
 */
#include "app/tests/windowtest_helper.h"

#include "app/msgbox.h"
#include "app/windows/listwindow.h"
#include "core/texts.h"

#include <cstdlib>
#include <ctime>
#include <thread>

// Created on first call and never deleted, because a process may hold only one QApplication. argc
// and argv are static because QApplication keeps references to them.
QApplication& windowTestApp() {
    static int argc = 1;
    static char name[] = "windowtest";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// done is checked after each event pass, so the event loop always runs at least once. The result
// is false only when the limit passes first.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void resetListSettings() {
    windowTestApp();
    attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
    cfg.freeAreas();
    freeList(cfg.emailArea.kills);
    cfg.areaWindow = cfg.newAreaWindow = cfg.killsWindow = cfg.newKillWindow = QVRect{};
    cfg.areaWindowFont = cfg.killsWindowFont = QVFont{};
    cfg.settingsChanged = 0;
    cfg.dateSeparator = '.';
    cfg.timeSeparator = ':';
    cfg.dateOrder = 1;
}

void setAreas(const std::vector<std::pair<std::string, std::string>>& areas) {
    cfg.freeAreas();
    // Each pair becomes a new QVArea, stored at the next areaCount index.
    cfg.areaTable = new QVArea*[areas.size() + 1];
    for (const auto& [name, path] : areas) {
        auto* a = new QVArea;
        a->name = name;
        a->path = path;
        cfg.areaTable[cfg.areaCount++] = a;
    }
}

void addKill(KillEntry*& head, const std::string& address, const std::string& subject) {
    auto* e = new KillEntry;
    e->address = address;
    e->subject = subject;
    // Walks the next pointers to the null at the end, so the entry is appended and an empty list
    // simply gets it as its head.
    KillEntry** at = &head;
    while (*at) at = &(*at)->next;
    *at = e;
}

std::vector<std::string> killLines(const KillEntry* head) {
    std::vector<std::string> out;
    for (; head; head = head->next) out.push_back(head->address + "|" + head->subject);
    return out;
}

DialogScript::DialogScript() {
    // Every modal dialog is counted. Once the steps run out, a dialog is counted but left
    // untouched.
    setModalHook([this](QDialog& d) {
        ++opened_;
        if (next_ < steps_.size()) steps_[next_++](d);
    });
}

DialogScript::~DialogScript() { setModalHook({}); }

BoxRecorder::BoxRecorder() {
    setMessageBoxHook([this](const std::string&, const std::string& text) {
        texts.push_back(text);
        return BoxAnswer::Cancel;
    });
}

BoxRecorder::~BoxRecorder() { setMessageBoxHook({}); }

// Keeps any existing TZ so the destructor can restore it. tzset makes the C time functions use the
// new zone at once.
ScopedTz::ScopedTz(const char* tz) {
    if (const char* o = std::getenv("TZ")) {
        had_ = true;
        old_ = o;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
}

// Restores the old TZ, or removes it if there was none, then tzset again.
ScopedTz::~ScopedTz() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}
