// The windows that keep their rectangle, under a real X server with a window
// manager that puts a frame around them (Xvfb and openbox, started here): each
// comes back exactly where it was, however often it is opened and closed.
// The list windows and entry dialogs store theirs through the same pair
// (storedRect, placeAt); openbox does not always frame those dialogs, so
// they are left out here.

#include "app/mainwindow.h"
#include "app/msgbox.h"
#include "app/tests/windowtest_helper.h"
#include "app/tests/x11session_helper.h"
#include "app/windows/logwindow.h"
#include "app/windows/settingsnotebook.h"
#include "app/windows/windowhelpers.h"
#include "app/windows/workingwindow.h"
#include "core/config.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <chrono>
#include <functional>
#include <ostream>

using namespace std::chrono_literals;

void PrintTo(const QVRect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.bottom << ", " << r.right << ", " << r.top << "}";
}

namespace {

bool framed(const QWidget& w) { return w.frameGeometry().top() < w.geometry().top(); }

// Shown, exposed and framed by the window manager, with its geometry
// settled; empty, or the step that did not come.
std::string showManaged(QWidget& w) {
    // Now and then the window manager leaves a window unframed; shown
    // again, it frames it.
    for (int attempt = 0; !framed(w); ++attempt) {
        if (attempt == 3) return "not framed";
        w.hide();
        w.show();
        if (!QTest::qWaitForWindowExposed(&w, 10000)) return "not exposed";
        pumpUntil([&] { return framed(w); }, 3s);
    }
    QRect last = w.geometry();
    int same = 0;
    const bool still = pumpUntil(
        [&] {
            same = w.geometry() == last ? same + 1 : 0;
            last = w.geometry();
            return same >= 10;
        },
        5s);
    return still ? "" : "still moving";
}

class WindowPlacement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session_ = new X11Session;
        why_ = session_->start();
        if (!why_.empty()) return;
        static int argc = 1;
        static char name[] = "windowplacement";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
        // The window manager is up once it frames a new window (one mapped
        // before it came up keeps no frame that Qt sees).
        const bool up = pumpUntil(
            [] {
                QWidget probe;
                probe.resize(100, 100);
                probe.show();
                return pumpUntil([&] { return framed(probe); }, 500ms);
            },
            20s);
        if (!up) why_ = "the window manager frames no window";
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(why_.empty()) << why_;
        // A real box would wait for a person.
        setMessageBoxHook([](const std::string&, const std::string& text) {
            ADD_FAILURE() << "box: " << text;
            return BoxAnswer::Cancel;
        });
    }
    void TearDown() override { setMessageBoxHook({}); }

    static X11Session* session_;
    static QApplication* app_;
    static std::string why_;
};

X11Session* WindowPlacement::session_ = nullptr;
QApplication* WindowPlacement::app_ = nullptr;
std::string WindowPlacement::why_;

TEST_F(WindowPlacement, WindowsComeBackExactlyWhereTheyWere) {
    cfg.log.clear();
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    cfg.showLog = 0;
    struct Case {
        const char* what;
        QVRect* stored;
        QVRect at;
        std::function<void()> openAndClose;
    };
    auto closing = [](QWidget& w) {
        EXPECT_EQ(showManaged(w), "");
        w.close();
    };
    const Case cases[] = {
        {"progress window", &cfg.workingWindow, {300, 200, 720, 460},
         [&] {
             WorkingWindow w(25000, nullptr, true);
             closing(w);
         }},
        {"main window", &cfg.mainWindow, {100, 120, 500, 380},
         [&] {
             MainWindow w("Quorvane", {});
             closing(w);
         }},
        {"log window", &cfg.logWindow, {150, 160, 750, 560},
         [&] {
             QPointer<LogWindow> w = new LogWindow(26100, nullptr, "Quorvane - log");
             closing(*w);
             pumpUntil([&] { return w.isNull(); }, 5s);
         }},
        {"settings notebook", &cfg.configWindow, {60, 40, 1160, 940},
         [&] {
             SettingsNotebook w(2000, nullptr, "Quorvane - Settings");
             closing(w);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *c.stored = c.at;
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            cfg.settingsChanged = 0;
            c.openAndClose();
            EXPECT_EQ(*c.stored, c.at);
            // The settings notebook marks the settings changed on every close.
            if (c.stored != &cfg.configWindow) EXPECT_EQ(cfg.settingsChanged, 0);
        }
    }
}

}  // namespace
