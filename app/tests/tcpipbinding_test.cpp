/*
 * Tests that a main window whose news import uses TCP/IP, but whose TCP/IP binding cannot load,
 * reports the failure and still runs the other transports. SetUp gives each test its own temporary
 * directory and INI file and routes the three other transports through soup. It also installs a
 * StageRecorder on the run stages and a message box hook that collects each box's text and answers
 * Ok. TearDown removes the hook and the recorded stages, restores soup news import, clears
 * programDir and deletes the directory.
 */
#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/msgbox.h"
#include "app/runcore/runstages.h"
#include "app/runcore/tests/stagerecorder.h"
#include "app/tests/windowtest_helper.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs events for a fixed span, not until a condition, so effects that arrive a little after
// show() are handled. Each pass handles events for up to 20 ms, then sleeps 5 ms.
void pump(std::chrono::milliseconds span = 300ms) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
}

class TcpipBindingWindow : public ::testing::Test {
protected:
    void SetUp() override {
        windowTestApp();
        attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
        // The process id and test name keep parallel runs and separate tests from sharing an INI
        // file or directory.
        dir = fs::temp_directory_path() / ("qvbind." + std::to_string(::getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        cfg.INIpath = (dir / "test.ini").string();
        // Only news import uses TCP/IP, so a failed binding touches one transport and the other
        // three still have something to run.
        cfg.importMail = cfg.exportMail = cfg.exportNews = transportSoup;
        cfg.importNews = transportTcpip;
        cfg.prgStart.clear();
        cfg.prgStop.clear();
        cfg.readIni = 0;
        cfg.errorFlags = 0;
        ::unsetenv("ETC");
        rec.install(runStages(), {Transport::tcpip, Transport::soup}, false);
        // Every box is answered Ok at once and its text kept, so no start waits for a person.
        setMessageBoxHook([this](const std::string&, const std::string& text) {
            boxes.push_back(text);
            return BoxAnswer::Ok;
        });
    }
    void TearDown() override {
        setMessageBoxHook({});
        resetRunStages();
        // Restored because the cases set news import back to TCP/IP at their end.
        cfg.importNews = transportSoup;
        cfg.programDir.clear();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    StageRecorder rec;
    std::vector<std::string> boxes;
    fs::path dir;
};

// A start without a usable library: interactive, the box names the failure
// and the window stays for the other transports; a batch run closes it.
TEST_F(TcpipBindingWindow, AFailedBindingClosesOnlyABatchRun) {
    // Each case is one way the binding fails, with the text its box must contain. The first uses
    // the empty test directory, where no library can load. The second uses the build's binary
    // directory with readIni set, so the failure is the missing ETC.
    struct Case {
        const char* what;
        std::string programDir;
        int readIni;
        TextId line;
    } cases[] = {
        {"no library", "", 0, txt::tcpipLibraryLoadFailed},
        {"ETC unset", QV_BIN_DIR, 1, txt::etcNotSet},
    };
    for (const Case& c : cases) {
        // An empty programDir selects the test's own directory.
        cfg.programDir = c.programDir.empty() ? dir.string() : c.programDir;
        cfg.readIni = c.readIni;

        boxes.clear();
        // Cleared so the errLibrary bit checked below can only come from this window's start.
        cfg.errorFlags = 0;
        {
            MainWindow w("Quorvane test", {});
            w.show();
            pump();
            EXPECT_TRUE(w.isVisible()) << c.what;
            EXPECT_FALSE(w.tcpipLoaded()) << c.what;
            EXPECT_EQ(cfg.errorFlags & errLibrary, errLibrary) << c.what;
            // Exactly one box: the failure is reported once, not once per transport.
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            EXPECT_NE(boxes[0].find(resString(c.line)), std::string::npos) << c.what << ": " << boxes[0];
            // The other transports still run.
            cfg.importNews = transportSoup;
            rec.clear();
            w.command(CMD_IMPORT);
            // Waits up to 10 s for the run to end, handling events 20 ms at a time.
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (w.runActive() && std::chrono::steady_clock::now() < end) pump(20ms);
            EXPECT_FALSE(w.runActive());
            // Recorded stages show that the run really executed, not just that it ended.
            EXPECT_FALSE(rec.get().empty()) << c.what;
            cfg.importNews = transportTcpip;
        }

        boxes.clear();
        {
            // With this command line it is a batch run: after the failed binding the window must
            // close itself and show no box.
            MainWindow w("Quorvane test", parseCommandLine({"OUT", "-M", "-N"}));
            w.show();
            pump();
            EXPECT_FALSE(w.isVisible()) << c.what;
            EXPECT_TRUE(boxes.empty()) << c.what;
        }
    }
}

}  // namespace
