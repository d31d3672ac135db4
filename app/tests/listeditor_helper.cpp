/*
 * Test helpers that drive the list editors without a user. A modal hook hands each modal dialog to
 * a scripted step. A message-box hook records box texts instead of showing them. The config is
 * saved to a temporary profile so a test can compare the keys that would be stored. takeBoxes only
 * returns texts recorded after resetEditorLists installed its hook.
 */
#include "app/tests/listeditor_helper.h"

#include "app/msgbox.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/listwindow.h"
#include "core/config.h"
#include "platform/profile/qvprofile.h"

#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {
// A function-local static, so the capture-free hook lambda and takeBoxes share one store that is
// built on first use.
std::vector<std::string>& boxes() {
    static std::vector<std::string> b;
    return b;
}
}  // namespace

ModalScript::ModalScript(Step window, std::vector<Step> entries)
    : window_(std::move(window)), entries_(std::move(entries)) {
    // The hook captures this; the destructor removes it, so it never calls into a destroyed
    // script.
    setModalHook([this](QDialog& d) {
        // depth_ counts nested modal runs. The outermost dialog (depth 1) gets window_, and any
        // dialog opened from inside a step gets the next entry. For example, the window step
        // clicks New, the entry dialog at depth 2 runs entries_[0], and used_ becomes 1. Once the
        // entries are used up, nothing is done to the dialog.
        ++depth_;
        if (depth_ == 1)
            window_(d);
        else if (used_ < static_cast<int>(entries_.size()))
            entries_[static_cast<std::size_t>(used_++)](d);
        // Decremented after the step returns, so a dialog opened later from the window counts as
        // depth 2 again.
        --depth_;
    });
}

ModalScript::~ModalScript() { setModalHook({}); }

void click(ListWindow& w, int id) { QTest::mouseClick(w.button(id), Qt::LeftButton); }

void resetEditorLists() {
    resetListSettings();
    freeTable(cfg.filterAreaTable, cfg.filterAreaCount);
    freeTable(cfg.senderLists, cfg.senderListCount);
    freeTable(cfg.toLists, cfg.toListCount);
    freeTable(cfg.fromLists, cfg.fromListCount);
    cfg.freePGP();
    // Default rectangles and fonts keep geometry stored by one test from reaching the next.
    for (QVRect* r : {&cfg.fAreaWindow, &cfg.newFAreaWindow, &cfg.msgListsWindow, &cfg.newMListWindow,
                      &cfg.pgpSignWindow, &cfg.pgpNoSignWindow, &cfg.pgpDecodeWindow, &cfg.pgpEncodeWindow,
                      &cfg.pgpEncodeSignWindow, &cfg.newPGPSignWindow, &cfg.newPGPEncodeWindow,
                      &cfg.newPGPEncodeSignWindow, &cfg.NGListWindow})
        *r = QVRect{};
    for (QVFont* f : {&cfg.fAreaWindowFont, &cfg.msgListsWindowFont, &cfg.pgpSignWindowFont,
                      &cfg.pgpNoSignWindowFont, &cfg.pgpDecodeWindowFont, &cfg.pgpEncodeWindowFont,
                      &cfg.pgpEncodeSignWindowFont, &cfg.NGListWindowFont})
        *f = QVFont{};
    // Starts at 0 so a test can tell whether the editor marked the settings as changed.
    cfg.settingsChanged = 0;
    boxes().clear();
    // Every box is recorded by its text alone, without the caption, and answered with Cancel.
    setMessageBoxHook([](const std::string&, const std::string& text) {
        boxes().push_back(text);
        return BoxAnswer::Cancel;
    });
}

std::vector<std::string> takeBoxes() {
    std::vector<std::string> b;
    // The swap empties the shared store while handing over its contents, so each text is returned
    // once.
    b.swap(boxes());
    return b;
}

std::vector<std::string> savedKeys(const std::string& section, const std::vector<std::string>& prefixes) {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the buffer is a mutable string
    // passed by data().
    std::string dir = (std::filesystem::temp_directory_path() / "qvlistXXXXXX").string();
    // On failure the result is one marker line, so any comparison with expected keys fails
    // visibly.
    if (!::mkdtemp(dir.data())) return {"mkdtemp failed"};
    const std::string path = dir + "/Quorvane.ini";
    // INIpath and settingsChanged are put back after the save, so the scratch write leaves cfg as
    // the test had it.
    const std::string keptPath = cfg.INIpath;
    const int keptChanged = cfg.settingsChanged;
    cfg.INIpath = path;
    cfg.saveINI();
    cfg.INIpath = keptPath;
    cfg.settingsChanged = keptChanged;
    const qv::Profile p = qv::Profile::load(path);
    std::filesystem::remove_all(dir);
    std::vector<std::string> out;
    for (const std::string& key : p.keys(section))
        for (const std::string& prefix : prefixes)
            if (key.rfind(prefix, 0) == 0) {
                const qv::Profile::Value* v = p.find(section, key);
                // Integers are printed in decimal and other values as their bytes, e.g.
                // "mailingLists=2"; v comes from a key that keys(section) listed.
                out.push_back(key + "=" + (v->isInteger ? std::to_string(v->number) : v->bytes));
                break;
            }
    return out;
}
