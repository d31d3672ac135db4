/*
 * Tests the editors of the five PGP address lists and their entry dialogs. Each test drives a
 * PgpListWindow through runScripted: the first step scripts the list window, and the following
 * steps, usually made by answer, handle the entry dialogs it opens, in order. Results are read
 * back from the linked pgpadr list in cfg as "address|ID" strings via pgpLines, and from the saved
 * profile keys. resetEditorLists runs in both SetUp and TearDown, so no list carries over between
 * tests.
 */
#include "app/mainwindow.h"
#include "app/runcore/runcommands.h"
#include "app/tests/listeditor_helper.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/pgplistwindow.h"
#include "app/windows/windowhelpers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <regex>

namespace {

using Lines = std::vector<std::string>;
using W = PgpListWindow;

Lines pgpLines(const pgpadr* p) {
    Lines out;
    // Follows the links in stored order; for lists without a key the part after "|" is empty.
    for (; p; p = p->next) out.push_back(p->address + "|" + p->ID);
    return out;
}

// Fills the fields (null leaves one) and presses OK; keeps the dialog's title.
ModalScript::Step answer(const char* address, const char* key, Lines* titles = nullptr) {
    // Captures the pointers by value, so the strings and titles must outlive the scripted run.
    return [=](QDialog& d) {
        auto& e = dynamic_cast<PgpEntry&>(d);
        if (titles) titles->push_back(e.windowTitle().toStdString());
        if (address) e.addressField()->setText(QString::fromUtf8(address));
        // A key is typed only where the dialog has a key field.
        if (key && e.keyField()) e.keyField()->setText(QString::fromUtf8(key));
        QTest::mouseClick(e.okButton(), Qt::LeftButton);
    };
}

class PgpListWindowTest : public ::testing::Test {
protected:
    void SetUp() override { resetEditorLists(); }
    void TearDown() override { resetEditorLists(); }
};

TEST_F(PgpListWindowTest, FiveListsOneDesign) {
    struct Kind {
        int command;
        const char* key;  // the list's profile prefix
        TextId title, newTitle, changeTitle;
        bool withKey;
        // The config rectangle in which this kind's entry dialog keeps its geometry; sign, noSign
        // and decode share one.
        QVRect config::*entryRect;
    } kinds[] = {
        {CMD_PGP_SIGN, "sign", txt::pgpSignTitle, txt::pgpSignNewTitle, txt::pgpSignChangeTitle, false,
         &config::newPGPSignWindow},
        {CMD_PGP_NOSIGN, "noSign", txt::pgpNoSignTitle, txt::pgpNoSignNewTitle, txt::pgpNoSignChangeTitle,
         false, &config::newPGPSignWindow},
        {CMD_PGP_DECODE, "decode", txt::pgpDecodeTitle, txt::pgpDecodeEntryTitle, txt::pgpDecodeEntryTitle,
         false, &config::newPGPSignWindow},
        {CMD_PGP_ENCODE, "encode", txt::pgpEncodeTitle, txt::pgpEncodeNewTitle, txt::pgpEncodeChangeTitle,
         true, &config::newPGPEncodeWindow},
        {CMD_PGP_ENCODESIGN, "encodeSign", txt::pgpEncodeSignTitle, txt::pgpEncodeSignNewTitle,
         txt::pgpEncodeSignChangeTitle, true, &config::newPGPEncodeSignWindow},
    };
    // All three entry rectangles, used below to check that only this kind's rectangle was written.
    const QVRect config::*entryRects[] = {&config::newPGPSignWindow, &config::newPGPEncodeWindow,
                                          &config::newPGPEncodeSignWindow};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.key);
        resetEditorLists();
        const PgpListKind* kind = pgpListKind(k.command);
        ASSERT_TRUE(kind);
        // A reference to the list pointer in cfg, so the list the editor leaves behind is what
        // gets read back.
        pgpadr*& list = cfg.*kind->list;
        // Added out of order, zed before alpha, to show that the editor sorts.
        cfg.addPGP(list, "zed@x.org", k.withKey ? "K1" : "");
        cfg.addPGP(list, "alpha@x.org", k.withKey ? "K2" : "");

        // A new line in capitals with blanks and a second word, then a change
        // of the first listed line.
        Lines titles;
        runScripted<W>(
            [&](QDialog& d) {
                auto& w = static_cast<W&>(d);
                EXPECT_EQ(w.windowTitle().toStdString(), "Quorvane - " + resString(k.title));
                EXPECT_EQ(w.model()->columnCount(), k.withKey ? 2 : 1);
                click(w, W::idNew);
                w.selectRow(0);
                click(w, W::idChange);
                click(w, W::idOk);
            },
            {answer("  Bob@X.ORG  junk ", " KeyB ", &titles), answer("Alice@X.org", nullptr, &titles)}, *kind);
        const std::string b = k.withKey ? "KeyB" : "", a = k.withKey ? "K2" : "", z = k.withKey ? "K1" : "";
        EXPECT_EQ(pgpLines(list), (Lines{"alice@x.org|" + a, "bob@x.org|" + b, "zed@x.org|" + z}));
        EXPECT_EQ(titles, (Lines{"Quorvane - " + resString(k.newTitle), "Quorvane - " + resString(k.changeTitle)}));
        // Saving the edited list must mark the settings as changed.
        EXPECT_EQ(cfg.settingsChanged.load(), 1);
        // Only this list's dialog rectangle was stored.
        for (const QVRect config::*r : entryRects) EXPECT_EQ((cfg.*r).isEmpty(), r != k.entryRect);

        Lines keys;
        int n = 0;
        for (const std::string& line : pgpLines(list)) {
            const std::string p = k.key + std::to_string(++n);
            if (k.withKey) keys.push_back(p + "ID=" + line.substr(line.find('|') + 1));
            keys.push_back(p + "address=" + line.substr(0, line.find('|')));
        }
        keys.push_back(std::string(k.key) + "=3");
        Lines saved;
        // Keeps keys that have this prefix followed by a digit or "=", so "encode" does not pick
        // up "encodeSign1address=...".
        const std::regex mine(std::string("^") + k.key + "[0-9=].*");
        for (const std::string& s : savedKeys("PGP", {k.key}))
            if (std::regex_match(s, mine)) saved.push_back(s);
        EXPECT_EQ(saved, keys);
    }
}

TEST_F(PgpListWindowTest, KeyIdRequiredOkWritesOnlyAChangeCancelDiscards) {
    const PgpListKind& encode = *pgpListKind(CMD_PGP_ENCODE);
    struct Case {
        const char* what;
        ModalScript::Step window;
        std::vector<ModalScript::Step> entries;
        Lines after;
        bool sameHead;  // the list in cfg was not rebuilt
        Lines boxes;
    } cases[] = {
        {"an empty key id is refused and the dialog stays open",
         [](QDialog& d) { auto& w = static_cast<W&>(d); click(w, W::idNew); click(w, W::idOk); },
         {[](QDialog& d) {
             // A blank key gives the pgpKeyMissing box and the dialog stays open; the second
             // answer keeps the address and types KC.
             answer("c@x.org", "   ")(d);
             ASSERT_TRUE(d.isVisible());
             answer(nullptr, "KC")(d);
         }},
         {"a@x.org|KA", "c@x.org|KC", "z@x.org|KZ"},
         false,
         {resString(txt::pgpKeyMissing)}},
        {"OK without a change leaves the list as it was",
         [](QDialog& d) { click(static_cast<W&>(d), W::idOk); },
         {},
         {"z@x.org|KZ", "a@x.org|KA"},
         true,
         {}},
        {"Cancel discards a new line",
         [](QDialog& d) { auto& w = static_cast<W&>(d); click(w, W::idNew); click(w, W::idCancel); },
         {answer("c@x.org", "KC")},
         {"z@x.org|KZ", "a@x.org|KA"},
         true,
         {}},
        {"deleting every line leaves an empty list",
         [](QDialog& d) {
             auto& w = static_cast<W&>(d);
             for (int i = 0; i < 2; ++i) {
                 // Row 0 is selected each time, because deleting a row moves the next one up.
                 w.selectRow(0);
                 click(w, W::idDelete);
             }
             click(w, W::idOk);
         },
         {},
         {},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetEditorLists();
        cfg.addPGP(cfg.encodeList, "z@x.org", "KZ");
        cfg.addPGP(cfg.encodeList, "a@x.org", "KA");
        // Kept to compare the head pointer after the run.
        const pgpadr* head = cfg.encodeList;
        runScripted<W>(c.window, c.entries, encode);
        EXPECT_EQ(pgpLines(cfg.encodeList), c.after);
        if (c.sameHead) {
            EXPECT_EQ(cfg.encodeList, head);
        }
        // The boxes shown during the run must be exactly c.boxes.
        EXPECT_EQ(takeBoxes(), c.boxes);
    }
}

TEST_F(PgpListWindowTest, MainWindowMenuOpensEachListEditor) {
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    MainWindow main("Quorvane test", {});
    const std::pair<int, TextId> cases[] = {
        {CMD_FILTER_AREAS, txt::filterAreasTitle}, {CMD_MAILING_LISTS, txt::mailingListsTitle},
        {CMD_PGP_SIGN, txt::pgpSignTitle},         {CMD_PGP_NOSIGN, txt::pgpNoSignTitle},
        {CMD_PGP_DECODE, txt::pgpDecodeTitle},     {CMD_PGP_ENCODE, txt::pgpEncodeTitle},
        {CMD_PGP_ENCODESIGN, txt::pgpEncodeSignTitle},
    };
    for (const auto& [command, title] : cases) {
        std::vector<std::string> opened;
        // The hook records each title and rejects the dialog, so opening an editor changes no
        // list.
        setModalHook([&](QDialog& d) {
            opened.push_back(d.windowTitle().toStdString());
            d.reject();
        });
        main.action(command)->trigger();
        // Each command must open exactly one dialog, with its own title.
        EXPECT_EQ(opened, (Lines{"Quorvane - " + resString(title)})) << command;
    }
    setModalHook({});
}

TEST_F(PgpListWindowTest, EntryDialogsFitTheirTitlesAndOnlyPlainListsHaveHelp) {
    for (int command : {CMD_PGP_SIGN, CMD_PGP_DECODE, CMD_PGP_ENCODE, CMD_PGP_ENCODESIGN}) {
        const PgpListKind& k = *pgpListKind(command);
        std::string address, key;
        // The dialog writes into address and key, which must outlive it.
        PgpEntry d(nullptr, k.newTitle, &(cfg.*k.entryRect), k.withKey, address, key);
        d.show();
        SCOPED_TRACE(d.windowTitle().toStdString());
        // The dialog must be at least as wide as its title bar needs.
        EXPECT_GE(d.width(), titleBarWidth(d.windowTitle()));
        bool help = false;
        for (const QPushButton* b : d.findChildren<QPushButton*>())
            help = help || b->text().toStdString() == widgetText(txt::help);
        // A Help button must appear exactly on the dialogs without a key field.
        EXPECT_EQ(help, !k.withKey);
    }
}

}  // namespace
