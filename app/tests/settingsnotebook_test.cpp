/*
 * Tests the settings notebook against the global cfg: each page is filled from cfg when it opens
 * and written back when it closes, and each field keeps its own rules. SetUp attaches the English
 * catalogue, makes a temp directory and opens the run log in it. It also installs a message box
 * hook that records each box's text and answers Ok, so boxes can be counted without a user. Most
 * checks go through openAndClose, which builds the notebook, lets a test work on its controls and
 * closes it; expectations on cfg hold only after that close. Other tests cover saving and
 * reloading the profile, tab order, keyboard focus, language catalogues, reopening the log, the
 * news time and the menu path from MainWindow.
 */
#include "app/commands.h"
#include "app/mainwindow.h"
#include "app/msgbox.h"
#include "app/startup.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/settingsnotebook.h"
#include "app/windows/settingspageemailarea.h"
#include "app/windows/settingspageexport.h"
#include "app/windows/settingspagegeneral.h"
#include "app/windows/settingspageimport.h"
#include "app/windows/settingspagepgp.h"
#include "app/windows/settingspagetcpip.h"
#include "app/windows/settingspageuucp.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SettingsNotebookTest : public ::testing::Test {
protected:
    void SetUp() override {
        windowTestApp();
        // The texts compared below through resString and widgetText come from this English
        // catalogue in the source tree.
        attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
        // One directory per process; each test's TearDown removes it.
        dir_ = fs::temp_directory_path() / ("qv-settings-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Every message box is recorded by its text and answered Ok at once, and tests count boxes
        // through this list.
        setMessageBoxHook([this](const std::string&, const std::string& text) {
            boxes.push_back(text);
            return BoxAnswer::Ok;
        });
        cfg.log = (dir_ / "run.log").string();
        // The log is reopened at a known file so tests can read back what was logged.
        openLog(cfg.log);
        // Only the English catalogue is installed here.
        cfg.programDir = dir_.string();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the program directory, the hook, the log, then the directory.
        cfg.programDir.clear();
        setMessageBoxHook({});
        closeLog();
        fs::remove_all(dir_);
    }

    // Builds the notebook from cfg, lets `edit` work on it, and closes it.
    void openAndClose(const std::function<void(SettingsNotebook&)>& edit) {
        // The notebook lives only within this call, so each use starts from whatever cfg holds at
        // that moment.
        SettingsNotebook nb(2000, nullptr, "Quorvane - Settings");
        nb.show();
        edit(nb);
        // Closing is the step that writes the controls back into cfg.
        nb.close();
    }

    fs::path dir_;
    std::vector<std::string> boxes;
};

using NB = SettingsNotebook&;

// A row of the table test. store puts a value into cfg, shown checks the controls filled from it,
// edit changes controls as a user would, and expect checks cfg after the close.
struct Case {
    const char* what;
    std::function<void()> store;
    std::function<void(NB)> shown;  // expectations on the filled controls
    std::function<void(NB)> edit;
    std::function<void()> expect;   // expectations on cfg after the close
};

void select(QComboBox* box, const QString& text) {
    const int i = box->findText(text);
    // An ASSERT in a void helper only returns from the helper; the test is still marked failed,
    // and the missing entry is named.
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
}

// Types into a spin box as a person would: the old text selected, then keys.
void type(QSpinBox* box, const char* keys) {
    box->setFocus();
    // Selecting all first makes the keys replace the old value rather than add to it. For example,
    // typing "120" into the line-length box ends at its limit of 79.
    box->selectAll();
    QTest::keyClicks(box, keys);
}

// It is 313 characters in all, to show that a long command is stored uncut.
const std::string longCommand = "/usr/bin/run " + std::string(300, 'x');

// One row per rule of every page; an empty edit leaves the controls alone.
std::vector<Case> cases() {
    // Passed as shown or edit where a row has nothing to check or to change.
    auto none = [](NB) {};
    // The General page rows show these rules. Names, commands and the all-name are trimmed at both
    // ends, and the address and reply-to keep only their first word. Paths keep inner blanks, and
    // attachments lose trailing slashes and backslashes, but a lone "/" stays. An untouched name
    // is kept byte for byte, trailing blanks included. Language 7 is clamped to sprachenCount - 1,
    // and choosing index 1, whose catalogue is missing here, keeps 0.
    return {
        // General page
        {"name stripped", [] { cfg.name = "Ann"; }, [](NB n) { EXPECT_EQ(n.generalPage->name->text(), "Ann"); },
         [](NB n) { n.generalPage->name->setText("  Bob Jones \t"); }, [] { EXPECT_EQ(cfg.name, "Bob Jones"); }},
        {"code page 437 kept when untouched", [] { cfg.name = "J\x81rgen  "; },
         [](NB n) { EXPECT_EQ(n.generalPage->name->text(), QString::fromUtf8("J\u00fcrgen  ")); }, none,
         [] { EXPECT_EQ(cfg.name, "J\x81rgen  "); }},
        {"long command never cut", [] { cfg.prgStart = longCommand; }, none, none,
         [] { EXPECT_EQ(cfg.prgStart, longCommand); }},
        {"command stripped whole", [] { cfg.prgStop = ""; }, none,
         [](NB n) { n.generalPage->prgStop->setText(" sync -f now "); }, [] { EXPECT_EQ(cfg.prgStop, "sync -f now"); }},
        {"address first word", [] { cfg.fAddress = "2:240/1"; }, none,
         [](NB n) { n.generalPage->fAddress->setText(" 2:240/5 old"); }, [] { EXPECT_EQ(cfg.fAddress, "2:240/5"); }},
        {"reply-to first word", [] { cfg.replyTo = ""; }, none,
         [](NB n) { n.generalPage->replyTo->setText("me@example.org x"); }, [] { EXPECT_EQ(cfg.replyTo, "me@example.org"); }},
        {"area path keeps blanks", [] { cfg.emailArea.path = "/srv/mail"; }, none,
         [](NB n) { n.generalPage->emailAreaPath->setText(" /srv/My Mail/email "); },
         [] { EXPECT_EQ(cfg.emailArea.path, "/srv/My Mail/email"); }},
        {"attachments lose trailing slashes", [] { cfg.attachments = "Files"; }, none,
         [](NB n) { n.generalPage->attachments->setText("/home/a/My Files//\\"); },
         [] { EXPECT_EQ(cfg.attachments, "/home/a/My Files"); }},
        {"attachments root stays", [] { cfg.attachments = "Files"; }, none,
         [](NB n) { n.generalPage->attachments->setText("/"); }, [] { EXPECT_EQ(cfg.attachments, "/"); }},
        {"language out of range clamped", [] { cfg.language = 7; },
         [](NB n) { EXPECT_EQ(n.generalPage->language->currentIndex(), sprachenCount - 1); }, none,
         [] { EXPECT_EQ(cfg.language, sprachenCount - 1); }},
        {"language not installed kept", [] { cfg.language = 0; }, none,
         [](NB n) { n.generalPage->language->setCurrentIndex(1); }, [] { EXPECT_EQ(cfg.language, 0); }},
        {"all-name stripped", [] { cfg.strAll = "all"; }, none,
         [](NB n) { n.generalPage->strAll->setText(" everyone "); }, [] { EXPECT_EQ(cfg.strAll, "everyone"); }},
        // Import page
        {"character set shown", [] { cfg.defCharSet = "IBMPC 2"; },
         [](NB n) { EXPECT_EQ(n.importPage->defCharSet->currentText(), "IBMPC 2"); },
         [](NB n) { select(n.importPage->defCharSet, "(none)"); }, [] { EXPECT_EQ(cfg.defCharSet, ""); }},
        {"first character set in the list", [] { cfg.defCharSet = ""; },
         [](NB n) { EXPECT_EQ(n.importPage->defCharSet->currentText(), "(none)"); },
         [](NB n) { select(n.importPage->defCharSet, "ASCII 2"); }, [] { EXPECT_EQ(cfg.defCharSet, "ASCII 2"); }},
        {"unknown character set kept", [] { cfg.defCharSet = "KOI8-R"; },
         [](NB n) { EXPECT_EQ(n.importPage->defCharSet->currentText(), "(none)"); }, none,
         [] { EXPECT_EQ(cfg.defCharSet, "KOI8-R"); }},
        {"echotoss path", [] { cfg.echotoss = ""; }, none,
         [](NB n) { n.importPage->echotoss->setText(" /fido/echo toss.log "); },
         [] { EXPECT_EQ(cfg.echotoss, "/fido/echo toss.log"); }},
        {"odd transport shows SOUP", [] { cfg.importMail = 5; },
         [](NB n) { EXPECT_TRUE(n.importPage->mail->button(transportSoup)->isChecked()); },
         [](NB n) { n.importPage->mail->button(transportUucp)->setChecked(true); },
         [] { EXPECT_EQ(cfg.importMail, transportUucp); }},
        {"import news TCP/IP", [] { cfg.importNews = transportUucp; },
         [](NB n) { EXPECT_TRUE(n.importPage->news->button(transportUucp)->isChecked()); },
         [](NB n) { n.importPage->news->button(transportTcpip)->setChecked(true); },
         [] { EXPECT_EQ(cfg.importNews, transportTcpip); }},
        {"check box", [] { cfg.mailHeader = 5; }, [](NB n) { EXPECT_TRUE(n.importPage->mailHeader->isChecked()); },
         [](NB n) { n.importPage->newsHeader->setChecked(true); },
         [] { EXPECT_EQ(cfg.mailHeader, 1); EXPECT_EQ(cfg.newsHeader, 1); }},
        // Export page
        {"characters per line clamped", [] { cfg.maxCharsPerLine = 120; },
         [](NB n) { EXPECT_EQ(n.exportPage->maxCharsPerLine->value(), 79); }, none,
         [] { EXPECT_EQ(cfg.maxCharsPerLine, 79); }},
        {"typed above the limit takes the limit", [] { cfg.maxCharsPerLine = 70; }, none,
         [](NB n) { type(n.exportPage->maxCharsPerLine, "120"); }, [] { EXPECT_EQ(cfg.maxCharsPerLine, 79); }},
        {"typed connections above the limit", [] { cfg.maxThreads = 3; }, none,
         [](NB n) { type(n.tcpipPage->maxThreads, "15"); }, [] { EXPECT_EQ(cfg.maxThreads, 10); }},
        {"typed within the limit", [] { cfg.maxLinesE = 1000; }, none,
         [](NB n) { type(n.exportPage->maxLinesE, "15000"); }, [] { EXPECT_EQ(cfg.maxLinesE, 15000); }},
        {"lines per part clamped", [] { cfg.maxLinesE = 50000; },
         [](NB n) { EXPECT_EQ(n.exportPage->maxLinesE->value(), 20000); }, none,
         [] { EXPECT_EQ(cfg.maxLinesE, 20000); }},
        {"encoding", [] { cfg.encoding = 1; },
         [](NB n) { EXPECT_EQ(n.exportPage->encoding->currentText(), "8 bit"); },
         [](NB n) { select(n.exportPage->encoding, "quoted-printable"); }, [] { EXPECT_EQ(cfg.encoding, 2); }},
        {"export transports", [] { cfg.exportMail = transportTcpip; cfg.exportNews = transportSoup; },
         [](NB n) { EXPECT_TRUE(n.exportPage->mail->button(transportTcpip)->isChecked()); },
         [](NB n) { n.exportPage->news->button(transportUucp)->setChecked(true); },
         [] { EXPECT_EQ(cfg.exportMail, transportTcpip); EXPECT_EQ(cfg.exportNews, transportUucp); }},
        {"organisation stripped", [] { cfg.organisation = ""; }, none,
         [](NB n) { n.exportPage->organisation->setText("  Example Org  "); },
         [] { EXPECT_EQ(cfg.organisation, "Example Org"); }},
        {"no-archive box", [] { cfg.noArchive = 1; }, none,
         [](NB n) { n.exportPage->noArchive->setChecked(false); }, [] { EXPECT_EQ(cfg.noArchive, 0); }},
        // PGP page
        {"pass phrase kept whole", [] { cfg.pgpPass = "old"; },
         [](NB n) { EXPECT_EQ(n.pgpPage->pgpPass->echoMode(), QLineEdit::Password); },
         [](NB n) { n.pgpPage->pgpPass->setText(" two words "); }, [] { EXPECT_EQ(cfg.pgpPass, " two words "); }},
        {"pgp user and signing", [] { cfg.pgpUser = ""; cfg.signMail = 0; }, none,
         [](NB n) { n.pgpPage->pgpUser->setText(" Ann Smith "); n.pgpPage->signMail->setChecked(true); },
         [] { EXPECT_EQ(cfg.pgpUser, "Ann Smith"); EXPECT_EQ(cfg.signMail, 1); }},
        // TCP/IP page
        {"line break in a command value refused", [] { cfg.POP3pass = "old"; cfg.pgpUser = "Ann"; }, none,
         [](NB n) {
             // Both values carry a line break, which the notebook refuses here, so the POP3
             // password and the PGP user keep their old texts.
             n.tcpipPage->pop3Pass->setText("pw\r\nDELE 1");
             n.pgpPage->pgpUser->setText("Ann\nBob");
         },
         [] { EXPECT_EQ(cfg.POP3pass, "old"); EXPECT_EQ(cfg.pgpUser, "Ann"); }},
        {"server first word", [] { cfg.POP3server = "pop.example.org"; }, none,
         [](NB n) { n.tcpipPage->pop3Server->setText(" mail.example.org 110"); },
         [] { EXPECT_EQ(cfg.POP3server, "mail.example.org"); }},
        {"password with blanks", [] { cfg.POP3pass = "a b"; cfg.NNTPpass = ""; },
         [](NB n) { EXPECT_EQ(n.tcpipPage->nntpPass->echoMode(), QLineEdit::Password); },
         [](NB n) { n.tcpipPage->nntpPass->setText("x y z"); },
         [] { EXPECT_EQ(cfg.POP3pass, "a b"); EXPECT_EQ(cfg.NNTPpass, "x y z"); }},
        {"time-out in seconds", [] { cfg.timeout = 90000; },
         [](NB n) {
             // The stored 90000 ms shows as 90 seconds with the box ticked, and setting 45 stores
             // 45000.
             EXPECT_TRUE(n.tcpipPage->timeoutOn->isChecked());
             EXPECT_EQ(n.tcpipPage->timeout->value(), 90);
         },
         [](NB n) { n.tcpipPage->timeout->setValue(45); }, [] { EXPECT_EQ(cfg.timeout, 45000); }},
        {"time-out off", [] { cfg.timeout = 0; },
         [](NB n) {
             // A time-out of 0 means off: the box is unticked and the spin box disabled, so the 45
             // set into it is ignored and 0 stays.
             EXPECT_FALSE(n.tcpipPage->timeoutOn->isChecked());
             EXPECT_FALSE(n.tcpipPage->timeout->isEnabled());
         },
         [](NB n) { n.tcpipPage->timeout->setValue(45); }, [] { EXPECT_EQ(cfg.timeout, 0); }},
        {"time-out switched on", [] { cfg.timeout = 0; }, none,
         [](NB n) {
             // Ticking the box enables the spin box, and 30 seconds store 30000. In the next rows,
             // INT_MAX seconds store INT_MAX / 1000 * 1000 = 2147483000 ms. A stored 1500 ms shows
             // as 1 second yet is kept when untouched. A watchdog set to INT_MAX stores INT_MAX /
             // 1000 = 2147483.
             n.tcpipPage->timeoutOn->setChecked(true);
             EXPECT_TRUE(n.tcpipPage->timeout->isEnabled());
             n.tcpipPage->timeout->setValue(30);
         },
         [] { EXPECT_EQ(cfg.timeout, 30000); }},
        {"time-out cannot overflow", [] { cfg.timeout = 1000; }, none,
         [](NB n) { n.tcpipPage->timeout->setValue(INT_MAX); },
         [] { EXPECT_EQ(cfg.timeout, INT_MAX / 1000 * 1000); }},
        {"mail time-out keeps milliseconds", [] { cfg.emailExTimeout = 1500; },
         [](NB n) { EXPECT_EQ(n.tcpipPage->mailTimeout->value(), 1); }, none,
         [] { EXPECT_EQ(cfg.emailExTimeout, 1500); }},
        {"mail time-out unticked", [] { cfg.emailExTimeout = 120000; }, none,
         [](NB n) { n.tcpipPage->mailTimeoutOn->setChecked(false); }, [] { EXPECT_EQ(cfg.emailExTimeout, 0); }},
        {"watchdog bounded", [] { cfg.watchdog = 600; },
         [](NB n) { EXPECT_EQ(n.tcpipPage->watchdog->value(), 600); },
         [](NB n) { n.tcpipPage->watchdog->setValue(INT_MAX); },
         [] { EXPECT_EQ(cfg.watchdog, INT_MAX / 1000); }},
        {"dialler profile disables servers", [] { cfg.readIni = 1; cfg.SMTPserver = "smtp.example.org"; },
         [](NB n) {
             // With readIni set, the server and domain fields are disabled but still show and keep
             // their stored text, while user fields stay enabled.
             EXPECT_FALSE(n.tcpipPage->smtpServer->isEnabled());
             EXPECT_FALSE(n.tcpipPage->domain->isEnabled());
             EXPECT_TRUE(n.tcpipPage->nntpUser->isEnabled());
             EXPECT_EQ(n.tcpipPage->smtpServer->text(), "smtp.example.org");
         },
         none, [] { EXPECT_EQ(cfg.readIni, 1); EXPECT_EQ(cfg.SMTPserver, "smtp.example.org"); }},
        {"dialler profile off", [] { cfg.readIni = 1; }, none,
         [](NB n) {
             // Unticking readIni enables the server fields again at once and stores 0.
             n.tcpipPage->readIni->setChecked(false);
             EXPECT_TRUE(n.tcpipPage->pop3Server->isEnabled());
         },
         [] { EXPECT_EQ(cfg.readIni, 0); }},
        {"threads and list lines clamped", [] { cfg.maxThreads = 15; cfg.maxLinesList = 50000; },
         [](NB n) {
             // Stored values above the limits show clamped, 15 as 10 and 50000 as 20000, and the
             // close stores these clamped values even without an edit.
             EXPECT_EQ(n.tcpipPage->maxThreads->value(), 10);
             EXPECT_EQ(n.tcpipPage->maxLinesList->value(), 20000);
         },
         none, [] { EXPECT_EQ(cfg.maxThreads, 10); EXPECT_EQ(cfg.maxLinesList, 20000); }},
        {"news time disabled without new groups", [] { cfg.newGroups = 0; cfg.newstime = 1700000000; },
         [](NB n) {
             // Without new groups the news time field is disabled, yet it still shows the stored
             // time in stringFromDate's form, and that time is kept.
             EXPECT_FALSE(n.tcpipPage->newsTime->isEnabled());
             EXPECT_EQ(n.tcpipPage->newsTime->utf8(), cfg.stringFromDate(1700000000));
         },
         none, [] { EXPECT_EQ(cfg.newstime, 1700000000); }},
        {"news time edited", [] { cfg.newGroups = 1; cfg.newstime = 1700000000; }, none,
         [](NB n) { n.tcpipPage->newsTime->setText(QString::fromStdString(cfg.stringFromDate(1600000000))); },
         [] { EXPECT_EQ(cfg.newstime, 1600000000); }},
        // UUCP and e-mail area pages
        {"spool directories keep blanks", [] { cfg.uucpMail = ""; }, none,
         [](NB n) { n.uucpPage->uucpMail->setText(" /var/spool/uucp in/mail "); },
         [] { EXPECT_EQ(cfg.uucpMail, "/var/spool/uucp in/mail"); }},
        {"e-mail area name", [] { cfg.emailArea.name = "Email"; },
         [](NB n) { EXPECT_EQ(n.emailPage->name->text(), "Email"); },
         [](NB n) { n.emailPage->name->setText(" My Mail "); }, [] { EXPECT_EQ(cfg.emailArea.name, "My Mail"); }},
    };
}

TEST_F(SettingsNotebookTest, EveryPageFillsAndWritesBackThenSurvivesTheProfile) {
    // The Import, Export and PGP rows add these rules. An unknown character set shows "(none)" yet
    // stays stored, and a transport code of 5 shows SOUP. A check box stores 1 for a stored 5, and
    // line length and lines per part clamp to 79 and 20000. A typed value above a limit stores the
    // limit, so 15 connections store 10. The pass phrase is kept whole with its blanks.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // Each row's store runs before settingsChanged is cleared, so the 1 checked below comes
        // from the close alone, even for rows that edit nothing.
        c.store();
        cfg.settingsChanged = 0;
        openAndClose([&](NB n) {
            c.shown(n);
            c.edit(n);
        });
        c.expect();
        EXPECT_EQ(cfg.settingsChanged, 1);
    }
    EXPECT_EQ(::getenv("PGPPASS"), nullptr) << "the pass phrase must stay out of our environment";

    // The values the last rows left in cfg are saved to a profile and loaded into a fresh config.
    // Every field listed must come back equal, the pass phrase's blanks and the clamped numbers
    // included.
    cfg.INIpath = (dir_ / "profile.ini").string();
    cfg.saveINI();
    config back;
    back.INIpath = cfg.INIpath;
    back.loadINI();
// #m puts the field's name into the failure message.
#define SAME(m) EXPECT_EQ(back.m, cfg.m) << #m
    SAME(name); SAME(fAddress); SAME(iAddress); SAME(replyTo); SAME(log); SAME(prgStart); SAME(prgStop);
    SAME(strAll); SAME(emailArea.path); SAME(emailArea.name); SAME(attachments); SAME(language);
    SAME(defCharSet); SAME(echotoss); SAME(mailHeader); SAME(newsHeader); SAME(checkReplyAddress);
    SAME(importRe); SAME(importMail); SAME(importNews); SAME(uucpMail); SAME(uucpNews); SAME(organisation);
    SAME(maxCharsPerLine); SAME(maxLinesE); SAME(encoding); SAME(unsecureReply); SAME(noArchive);
    SAME(exportRe); SAME(exportMail); SAME(exportNews); SAME(pgpPass); SAME(pgpUser); SAME(signMail);
    SAME(POP3server); SAME(domain); SAME(POP3user); SAME(POP3pass); SAME(NNTPuser); SAME(NNTPpass);
    SAME(SMTPserver); SAME(NNTPserver); SAME(newGroups); SAME(readIni); SAME(timeout); SAME(emailExTimeout);
    SAME(watchdog); SAME(maxThreads); SAME(maxLinesList); SAME(newstime); SAME(configWindow);
#undef SAME
}

TEST_F(SettingsNotebookTest, TabsInOrder) {
    SettingsNotebook nb(2000, nullptr, "t");
    const TextId tabs[] = {txt::pageGeneralTab, txt::pageImportTab, txt::pageExportTab, txt::pagePgpTab,
                           txt::pageTcpipTab, txt::pageUucpTab, txt::pageEmailAreaTab};
    // Seven pages, each tab named by its text id in the order of the array.
    ASSERT_EQ(nb.notebook()->count(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(nb.notebook()->tabText(i).toStdString(), resString(tabs[i]));
}

// Each transport group of the import and export pages has its side's title
// and the three transports' buttons with its side's texts, by code.
TEST_F(SettingsNotebookTest, TransportGroupsShowTheirSidesTexts) {
    SettingsNotebook nb(2000, nullptr, "t");
    const TextId mail[] = {txt::mailTcpip, txt::mailSoup, txt::mailUucp};
    const TextId news[] = {txt::newsTcpip, txt::newsSoup, txt::newsUucp};
    const struct {
        const char* what;
        TransportGroup* group;
        TextId title;
        const TextId* buttons;
    } groups[] = {
        {"import mail", nb.importPage->mail, txt::mailTransport, mail},
        {"import news", nb.importPage->news, txt::newsTransport, news},
        {"export mail", nb.exportPage->mail, txt::mailTransport, mail},
        {"export news", nb.exportPage->news, txt::newsTransport, news},
    };
    for (const auto& g : groups) {
        EXPECT_EQ(g.group->title().toStdString(), resString(g.title)) << g.what;
        // Each group holds exactly three radio buttons among its children.
        EXPECT_EQ(g.group->findChildren<QRadioButton*>().size(), 3) << g.what;
        for (int code = 0; code < 3; ++code) {
            // Code 0 carries the TCP/IP text, 1 the SOUP text and 2 the UUCP text, following the
            // order of the text arrays.
            ASSERT_TRUE(g.group->button(code)) << g.what << " " << code;
            EXPECT_EQ(g.group->button(code)->text().toStdString(), widgetText(g.buttons[code])) << g.what;
        }
    }
}

// What is typed at once goes into the first field; Ctrl+Tab and
// Ctrl+Shift+Tab turn the pages, each starting at its first field.
TEST_F(SettingsNotebookTest, OpensOnTheFirstFieldAndCtrlTabTurnsPages) {
    // An empty name makes the typed "Ann" the whole text.
    cfg.name.clear();
    SettingsNotebook nb(2000, nullptr, "t");
    nb.show();
    // Key clicks reach the focus widget only once the window is active.
    QApplication::setActiveWindow(&nb);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&nb));
    EXPECT_EQ(QApplication::focusWidget(), nb.generalPage->name);
    QTest::keyClicks(QApplication::focusWidget(), "Ann");
    EXPECT_EQ(nb.generalPage->name->text(), "Ann");

    const struct {
        Qt::KeyboardModifiers keys;
        int page;
    } turns[] = {{Qt::ControlModifier, 1}, {Qt::ControlModifier, 2}, {Qt::ControlModifier | Qt::ShiftModifier, 1}};
    for (const auto& t : turns) {
        // With Shift the key sent is Backtab, as Qt delivers Shift+Tab.
        QTest::keyClick(QApplication::focusWidget(), t.keys & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab,
                        t.keys);
        EXPECT_EQ(nb.notebook()->currentIndex(), t.page);
        QWidget* focus = QApplication::focusWidget();
        // After each turn the focus must sit inside the new page; when it does not, the failure
        // names the focused class.
        EXPECT_TRUE(focus && nb.notebook()->currentWidget()->isAncestorOf(focus))
            << (focus ? focus->metaObject()->className() : "no focus");
    }
    // As after Tab, the first field's text is selected: typing replaces it
    // (it once went after the text: "127.0.0.1127.0.0.2").
    while (nb.notebook()->currentWidget() != nb.tcpipPage)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    // The TCP/IP page's first field is expected to be a line edit.
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr);
    field->setText("127.0.0.1");
    // Leaving the page and coming back must select the field's text again.
    QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->selectedText(), "127.0.0.1");
    QTest::keyClicks(field, "127.0.0.2");
    EXPECT_EQ(field->text(), "127.0.0.2");
    nb.close();
}

TEST_F(SettingsNotebookTest, LanguageChangeNeedsItsCatalogue) {
    // Four names whatever is installed: the index is the row.
    SettingsNotebook shown(2000, nullptr, "t");
    // The combo box always lists sprachenCount names, so a row index is the number stored in
    // cfg.language.
    ASSERT_EQ(shown.generalPage->language->count(), sprachenCount);

    cfg.language = 0;
    openAndClose([](NB) {});
    // Keeping the language shows no box.
    EXPECT_TRUE(boxes.empty());
    // Not installed: the notice says so and the choice is not stored, so no
    // later start shows the box of a failed language.
    openAndClose([](NB n) { n.generalPage->language->setCurrentIndex(2); });
    ASSERT_EQ(boxes.size(), 1u);
    // The box names the language, sprachen[2][0], and the catalogue file it looked for,
    // QVaneLSE.txt.
    EXPECT_NE(boxes[0].find(sprachen[2][0]), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("QVaneLSE.txt"), std::string::npos) << boxes[0];
    EXPECT_EQ(cfg.language, 0);

    // A copy of the English catalogue under that name is enough for the language to count as
    // installed.
    fs::copy_file(QV_SOURCE_DIR "/share/QVaneLEN.txt", dir_ / "QVaneLSE.txt");
    openAndClose([](NB n) { n.generalPage->language->setCurrentIndex(2); });
    ASSERT_EQ(boxes.size(), 2u);
    // This time the box shows exactly sprachen[2][1], and the choice is stored.
    EXPECT_EQ(boxes[1], sprachen[2][1]);
    EXPECT_EQ(cfg.language, 2);
    // cfg is global across tests, so the language is set back.
    cfg.language = 0;
}

TEST_F(SettingsNotebookTest, EachPageShowsItsStatusLine) {
    const TextId status[] = {txt::pageGeneralStatus, txt::pageImportStatus, txt::pageExportStatus,
                             txt::pagePgpStatus,     txt::pageTcpipStatus,  txt::pageUucpStatus,
                             txt::pageEmailAreaStatus};
    openAndClose([&](NB n) {
        for (int i = 0; i < n.notebook()->count(); ++i) {
            // The page is made current first, since labels on hidden pages are not visible.
            n.notebook()->setCurrentIndex(i);
            const QString text = QString::fromStdString(resString(status[i]));
            bool seen = false;
            for (const QLabel* l : n.notebook()->widget(i)->findChildren<QLabel*>())
                seen = seen || (l->text() == text && l->isVisible());
            EXPECT_TRUE(seen) << text.toStdString();
        }
    });
}

TEST_F(SettingsNotebookTest, PgpSwitchedOffForTheRunKeepsTheStoredSigning) {
    // A session without a PGP user: signing and the lists are off for it.
    cfg.freePGP();
    cfg.pgpUser.clear();
    cfg.signMail = 1;
    cfg.addPGP(cfg.signList, "ann@example.org", "");
    // With no PGP user, setting up the environment switches signing off and drops the sign list
    // for this session.
    setupPgpEnvironment();
    EXPECT_EQ(cfg.signMail, 0);
    EXPECT_EQ(cfg.signList, nullptr);

    // The page shows the stored signing as ticked, not the session's value.
    openAndClose([](NB n) { EXPECT_TRUE(n.pgpPage->signMail->isChecked()); });
    EXPECT_EQ(cfg.signMail, 0) << "still off for this run";
    cfg.INIpath = (dir_ / "pgp.ini").string();
    cfg.saveINI();
    config back;
    back.INIpath = cfg.INIpath;
    back.loadINI();
    // The saved profile keeps signing on and the list entry, so a later session with a PGP user
    // gets them back.
    EXPECT_EQ(back.signMail, 1);
    ASSERT_NE(back.signList, nullptr);
    EXPECT_EQ(back.signList->address, "ann@example.org");
    // Both lists are freed and the globals cleared for the tests that follow.
    back.freePGP();
    cfg.freePGP();
    cfg.signMail = 0;
    cfg.errorFlags = 0;
}

TEST_F(SettingsNotebookTest, ChangedLogPathReopensTheLog) {
    const fs::path next = dir_ / "new dir" / "my log.txt";
    fs::create_directories(next.parent_path());
    // Blanks around the path are trimmed, while the inner blanks in "new dir" and "my log.txt"
    // stay.
    openAndClose([&](NB n) { n.generalPage->log->setText(QString::fromStdString(" " + next.string() + " ")); });
    EXPECT_EQ(cfg.log, next.string());
    // A line written after the close lands in the new file, which shows the log was reopened
    // there.
    putsLog("after the change", 1);
    std::ifstream in(next);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("after the change"), std::string::npos);
    EXPECT_TRUE(boxes.empty());

    // The directory does not exist, so one box names the path, and cfg.log still takes it.
    openAndClose([&](NB n) { n.generalPage->log->setText(QString::fromStdString((dir_ / "no/such/x.log").string())); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("no/such/x.log"), std::string::npos);
    EXPECT_EQ(cfg.log, (dir_ / "no/such/x.log").string());
}

TEST_F(SettingsNotebookTest, CommandLineSettingWithALineBreakKeepsItsValueAndLogsItsKey) {
    cfg.POP3pass = "old pass";
    cfg.pgpUser = "Ann";
    cfg.organisation = "";
    openAndClose([](NB n) {
        // Line breaks in the POP3 password and the PGP user are refused, while the organisation
        // keeps its \r.
        n.tcpipPage->pop3Pass->setText("new\rQUIT");
        n.pgpPage->pgpUser->setText("Bob\nQUIT");
        n.exportPage->organisation->setText("Line\rtwo");
    });
    EXPECT_EQ(cfg.POP3pass, "old pass");
    EXPECT_EQ(cfg.pgpUser, "Ann");
    EXPECT_EQ(cfg.organisation, "Line\rtwo") << "a text that reaches no command line takes any byte";
    // Closing the log flushes it before the file is read.
    closeLog();
    std::ifstream in(dir_ / "run.log");
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // The refusal is logged by section and key only.
    EXPECT_NE(log.find("[TCP/IP] POP3pass"), std::string::npos) << log;
    EXPECT_NE(log.find("[PGP] user"), std::string::npos) << log;
    EXPECT_EQ(log.find("QUIT"), std::string::npos) << "the value is never logged";
}

TEST_F(SettingsNotebookTest, InvalidNewsTimeKeepsTheOldOneAndSaysSo) {
    cfg.newGroups = 1;
    cfg.newstime = 1700000000;
    openAndClose([](NB n) {
        n.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&n));
        n.notebook()->setCurrentWidget(n.tcpipPage);
        n.tcpipPage->newsTime->setFocus();
        // An impossible date and time.
        n.tcpipPage->newsTime->setText("99.99.99 ab:cd");
        // Tabbing away triggers the check: the focus is sent back to the field, and a box quotes
        // the old time.
        n.tcpipPage->pop3Server->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(QApplication::focusWidget(), n.tcpipPage->newsTime);
    });
    EXPECT_EQ(cfg.newstime, 1700000000);
    ASSERT_EQ(boxes.size(), 1u) << "the close repeats no box for the same text";
    EXPECT_NE(boxes[0].find(cfg.stringFromDate(1700000000)), std::string::npos) << boxes[0];
}

TEST_F(SettingsNotebookTest, InvalidNewsTimeAtCloseIsReported) {
    cfg.newGroups = 1;
    cfg.newstime = 1700000000;
    // An invalid time left in the field is caught by the close itself, with exactly one box.
    openAndClose([](NB n) { n.tcpipPage->newsTime->setText("31.02.26"); });
    EXPECT_EQ(cfg.newstime, 1700000000);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(SettingsNotebookTest, StoredRectangleIsUsedAndKept) {
    cfg.configWindow = {100, 80, 1000, 780};
    cfg.settingsChanged = 0;
    // The notebook opens on the stored rectangle, compared through fromQRect, and closing leaves
    // that rectangle unchanged.
    openAndClose([](NB n) { EXPECT_EQ(fromQRect(n.geometry()), cfg.configWindow); });
    EXPECT_EQ(cfg.configWindow, (QVRect{100, 80, 1000, 780}));
}

TEST_F(SettingsNotebookTest, MenuItemOpensTheNotebookThenBindsTcpip) {
    cfg.INIpath = (dir_ / "menu.ini").string();
    cfg.programDir = dir_.string();  // no transfer library here
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    cfg.settingsChanged = 0;
    MainWindow main("Quorvane", {});
    main.show();
    bool seen = false;
    // The zero timer fires inside the event loop the modal notebook runs, where the notebook is
    // the active modal widget. It ticks TCP/IP for mail import and closes the notebook.
    QTimer::singleShot(0, [&] {
        if (auto* nb = qobject_cast<SettingsNotebook*>(QApplication::activeModalWidget())) {
            seen = true;
            nb->importPage->mail->button(transportTcpip)->setChecked(true);
            nb->close();
        }
    });
    // trigger returns only after the notebook has closed, so seen, settingsChanged and the
    // transport can be checked at once.
    main.action(CMD_SETTINGS)->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(cfg.settingsChanged, 1);
    EXPECT_EQ(cfg.importMail, transportTcpip);
    // An interactive start carries on after a box that names the failure.
    EXPECT_FALSE(main.tcpipLoaded());
    ASSERT_EQ(boxes.size(), 1u);
    // The one box names the failed TCP/IP library load, and the window stays visible.
    EXPECT_NE(boxes[0].find(resString(txt::tcpipLibraryLoadFailed)), std::string::npos) << boxes[0];
    EXPECT_TRUE(main.isVisible());
    // The transport and the program directory are global, so both are reset.
    cfg.importMail = transportSoup;
    cfg.programDir.clear();
}

}  // namespace
