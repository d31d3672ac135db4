/*
 * Tests the main window by hooking message boxes: a test installs a hook that inspects or answers
 * each box before it is shown, builds a MainWindow and then checks what the boxes offered and what
 * the window did. SetUp prepares the test application, the text catalogue and soup transports.
 * TearDown removes the widget hook and clears the debug flags so that neither carries over to the
 * next test.
 */
#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/msgbox.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/windowhelpers.h"
#include "core/config.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        windowTestApp();
        attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
        cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
        cfg.showLog = 0;
    }
    void TearDown() override {
        setMessageBoxWidgetHook({});
        cfg.debug = cfg.traceFiles = 0;
    }
};

TEST_F(MainWindowTest, CommandLineBoxesOfferOkWhichGoesOn) {
    // Each pass answers both boxes with the same button: Cancel must mark the command line
    // rejected and Ok must not, while the -D after the bad options sets debug in both passes.
    for (const QMessageBox::StandardButton answer : {QMessageBox::Ok, QMessageBox::Cancel}) {
        SCOPED_TRACE(answer == QMessageBox::Ok ? "OK" : "Cancel");
        std::vector<QMessageBox::StandardButtons> offered;
        setMessageBoxWidgetHook([&](QMessageBox& box) {
            offered.push_back(box.standardButtons());
            if (QAbstractButton* b = box.button(answer)) b->click();
        });
        // An unknown option and a bad -G value: one box each, and the
        // options after them still count.
        MainWindow w("Quorvane", parseCommandLine({"-X", "-G", "11", "-D"}));
        // Two boxes, one for "-X" and one for "-G 11", and each offers Ok and Cancel.
        EXPECT_EQ(offered, std::vector<QMessageBox::StandardButtons>(2, QMessageBox::Ok | QMessageBox::Cancel));
        EXPECT_EQ(w.commandLineRejected(), answer == QMessageBox::Cancel);
        EXPECT_EQ(cfg.debug, 1);
        // Reset inside the loop, because the second pass must see debug set by its own -D and
        // TearDown runs only after both passes.
        cfg.debug = cfg.traceFiles = 0;
    }
}

TEST_F(MainWindowTest, AboutBoxHasNoIconAndRoomForItsTitle) {
    MainWindow w("Quorvane", {});
    int shown = 0;
    setMessageBoxWidgetHook([&](QMessageBox& box) {
        ++shown;
        EXPECT_EQ(box.windowTitle().toStdString(), "Quorvane - " + resString(txt::aboutTitle));
        EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        // The box must be at least as wide as its title bar needs, so the title is not cut.
        EXPECT_GE(box.width(), titleBarWidth(box.windowTitle()));
    });
    w.action(CMD_ABOUT)->trigger();
    EXPECT_EQ(shown, 1);
}

// No help file is installed: each Help item points to the manual page.
TEST_F(MainWindowTest, HelpItemsPointToTheManualPage) {
    MainWindow w("Quorvane", {});
    std::vector<std::string> texts;
    setMessageBoxHook([&](const std::string&, const std::string& text) {
        texts.push_back(text);
        return BoxAnswer::Ok;
    });
    // The hook answers Ok to each box, so all four actions finish without waiting and leave one
    // text each.
    for (const int item : {CMD_HELP_0, CMD_HELP_2, CMD_HELP_PANEL, CMD_HELP_4}) w.action(item)->trigger();
    setMessageBoxHook({});
    ASSERT_EQ(texts.size(), 4u);
    for (const std::string& t : texts) EXPECT_NE(t.find("man quorvane"), std::string::npos) << t;
}

}  // namespace
