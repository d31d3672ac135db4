// The windows under a real X server with a window manager that puts a frame
// around them (Xvfb and openbox, started here): without a stored rectangle
// each opens with its frame centred where it belongs, measured by the frames
// the window manager reports; with one, each comes back exactly where it
// was, however often it is opened and closed.

#include "app/mainwindow.h"
#include "app/msgbox.h"
#include "app/tests/windowtest_helper.h"
#include "app/tests/x11session_helper.h"
#include "app/windows/areaswindow.h"
#include "app/windows/logwindow.h"
#include "app/windows/settingsnotebook.h"
#include "app/windows/windowhelpers.h"
#include "app/windows/workingwindow.h"
#include "core/config.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>

using namespace std::chrono_literals;

void PrintTo(const QVRect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.bottom << ", " << r.right << ", " << r.top << "}";
}

void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "x" << s.height(); }

namespace {

// Framed, by what the window manager reports (QWidget::frameGeometry()
// learns of a frame only when the window moves or is resized).
bool framed(const QWidget& w) { return !windowFrameMargins(&w).isNull(); }

// Shown, exposed and framed by the window manager, and the events that came
// before handled; empty, or the step that did not come. A window is shown
// once: one hidden and shown again at once, while the window manager is still
// taking it in, is now and then never mapped again.
std::string showManaged(QWidget& w) {
    if (!w.isVisible()) w.show();
    if (!QTest::qWaitForWindowExposed(&w, 20000)) return "not exposed";
    if (!pumpUntil([&] { return framed(w); }, 20s)) return "not framed";
    QGuiApplication::sync();
    return "";
}

// The window's frame as the window manager has drawn it.
QRect frameOf(const QWidget& w) { return w.windowHandle()->frameGeometry(); }

// Whether the frame of `w` is centred over `over`, within a pixel.
::testing::AssertionResult centredOver(const QWidget& w, const QRect& over) {
    const QRect frame = frameOf(w);
    const QPoint want = centredPosition(over, frame.size());
    if (std::abs(frame.x() - want.x()) <= 1 && std::abs(frame.y() - want.y()) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
           << " over " << over.x() << "," << over.y() << " " << over.width() << "x" << over.height()
           << ": centred it would be at " << want.x() << "," << want.y();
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
        // before it came up keeps no frame that Qt sees). Each probe gets
        // longer than the last, so that a slow start under load is waited for.
        auto wait = 500ms;
        const bool up = pumpUntil(
            [&] {
                QWidget probe;
                probe.resize(100, 100);
                probe.show();
                const bool seen = pumpUntil([&] { return framed(probe); }, wait);
                wait = std::min<std::chrono::milliseconds>(2 * wait, 4s);
                return seen;
            },
            30s);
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
        {"areas window", &cfg.areaWindow, {210, 180, 1010, 580},
         [&] {
             AreasWindow w(nullptr);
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
            if (c.stored != &cfg.configWindow) {
                EXPECT_EQ(cfg.settingsChanged, 0);
            }
        }
    }
}

// Without a stored rectangle: the main, settings, log and list windows
// centred on the desktop, the progress window over the main window, each by
// the frames the window manager put around them; the progress window at its
// minimum size.
TEST_F(WindowPlacement, WindowsOpenCentredWhereTheyBelong) {
    cfg.log.clear();
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    cfg.showLog = 0;
    cfg.mainWindow = cfg.workingWindow = cfg.logWindow = cfg.configWindow = cfg.areaWindow = QVRect{};
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    {
        MainWindow main("Quorvane", {});
        ASSERT_EQ(showManaged(main), "");
        EXPECT_TRUE(centredOver(main, desktop)) << "main window";

        WorkingWindow progress(25000, &main, true);
        ASSERT_EQ(showManaged(progress), "");
        EXPECT_TRUE(centredOver(progress, frameOf(main))) << "progress window";
        EXPECT_EQ(progress.size(), progress.minimumSize());
        // Reply linking's text fits its bar, inside the border.
        const std::string text = resString(txt::linkingReplies) + " " + resString(txt::linkEmailArea);
        progress.setBarText(2, text);
        EXPECT_GE(progress.bar(2)->textPosition().x(), 1) << text;
        progress.close();
        main.close();
    }
    // Each alone, so that none takes its frame from another window.
    {
        SettingsNotebook w(2000, nullptr, "Quorvane - Settings");
        ASSERT_EQ(showManaged(w), "");
        EXPECT_TRUE(centredOver(w, desktop)) << "settings notebook";
        w.close();
    }
    {
        QPointer<LogWindow> w = new LogWindow(26100, nullptr, "Quorvane - log");
        ASSERT_EQ(showManaged(*w), "");
        EXPECT_TRUE(centredOver(*w, desktop)) << "log window";
        w->close();
        pumpUntil([&] { return w.isNull(); }, 5s);
    }
    {
        AreasWindow w(nullptr);
        ASSERT_EQ(showManaged(w), "");
        EXPECT_TRUE(centredOver(w, desktop)) << "areas window";
        w.close();
    }
}

}  // namespace
