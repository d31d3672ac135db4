// The old text configuration: every keyword, the result codes with their
// error bit, and lines and words longer than any field.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/settingcheck.h"
#include "core/tests/testutil_helper.h"
#include "core/texts.h"

namespace fs = std::filesystem;

namespace {

const std::string identity = "NAME Joe Bloggs\nIADRESSE joe@example.org\nFADRESSE 2:240/1.5\n";

// Puts back what leseCFG fills, as in a freshly constructed `cfg`.
void resetCfg() {
    // cfg is one global shared by every test, so each table is released together with its count
    // and every string is cleared before the defaults go back in.
    cfg.freeAreas();
    freeTable(cfg.filterAreaTable, cfg.filterAreaCount);
    freeTable(cfg.senderLists, cfg.senderListCount);
    freeTable(cfg.toLists, cfg.toListCount);
    cfg.freePGP();
    // The e-mail area lives outside the area table, so its kill list and name are put back on
    // their own; the name matters because a KILL line can address this area by it.
    cfg.emailArea.deleteKills();
    cfg.emailArea.name = "Email";
    cfg.emailArea.path.clear();
    for (std::string* s : {&cfg.name, &cfg.iAddress, &cfg.fAddress, &cfg.replyTo, &cfg.organisation,
                           &cfg.defCharSet, &cfg.echotoss, &cfg.pgpPass, &cfg.pgpUser, &cfg.uucpNews,
                           &cfg.uucpMail, &cfg.domain, &cfg.POP3server, &cfg.POP3user, &cfg.POP3pass,
                           &cfg.SMTPserver, &cfg.NNTPserver})
        s->clear();
    // Defaults that EveryKeyword overwrites. Timeouts are held in milliseconds, so 90000 is also
    // what TIMEOUT 90 gives.
    cfg.log = "Quorvane.log";
    cfg.maxCharsPerLine = 79;
    cfg.watchdog = 0;
    cfg.timeout = 90000;
    cfg.emailExTimeout = 120000;
    // Each direction starts at SOUP, which is code 1 in the transport test, so a keyword that sets
    // TCPIP or UUCP shows up as a change.
    cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = transportSoup;
    cfg.newGroups = cfg.readIni = cfg.newsHeader = cfg.signMail = cfg.encoding = 0;
    cfg.mailHeader = 1;
    // Cleared so that each read shows only the bit its own result sets.
    cfg.errorFlags = 0;
}

// Walks the kill list from its head and joins address and subject with "|", so one vector
// comparison checks both content and order.
std::vector<std::string> kills(const QVArea& a) {
    std::vector<std::string> r;
    for (const KillEntry* k = a.kills; k; k = k->next) r.push_back(k->address + "|" + k->subject);
    return r;
}

// Does the same for a PGP list; an entry without an ID comes out as "address|".
std::vector<std::string> pgp(const pgpadr* head) {
    std::vector<std::string> r;
    for (; head; head = head->next) r.push_back(head->address + "|" + head->ID);
    return r;
}

// Each test works in a fresh temporary folder from InTempDir, held in dir_.
class OldConfig : public InTempDir {
protected:
    // The reset comes before the folder is set up, so even the first test starts from defaults
    // whatever an earlier test left in the global.
    void SetUp() override {
        resetCfg();
        InTempDir::SetUp();
    }
    // Resets again on the way out, so a test that fails half way leaves nothing behind for the
    // next one.
    void TearDown() override {
        resetCfg();
        InTempDir::TearDown();
    }

    // Writes content to qv.cfg in the temporary folder, overwriting any earlier file, and returns
    // leseCFG's code. The tests use 0 for accepted, 1 for unreadable, 2 for identity missing, 3
    // for no keyword, 4 for a bad field and 5 for a KILL naming an unknown area.
    int read(const std::string& content) {
        const std::string p = (dir_ / "qv.cfg").string();
        writeFile(p, content);
        return cfg.leseCFG(p);
    }
};

}  // namespace

TEST_F(OldConfig, EveryKeyword) {
    const std::string file =
        "; a comment\n"
        "\n"
        "  name   Joe  Bloggs  \n"
        "IADRESSE joe@example.org extra words are ignored\n"
        "FADRESSE 2:240/1.5\n"
        "AREA de.test /msg/detest\n"
        "FILTERAREA /msg/filter *@Spam.COM Buy * now\n"
        "MAILINGLISTS /msg/lists *@Lists.org List@Lists.ORG\n"
        "MAILINGLISTT /msg/listt Owner@X.org Post@X.org\n"
        "PGPENCODE Anne@X.org Anne Example <anne@x.org>\n"
        "PGPDECODE Bob@X.org\n"
        "PGPENCODESIGN Carl@X.org Carl\n"
        "PGPSIGN Dora@X.org\n"
        "PGPNOSIGN Emil@X.org\n"
        "KILL de.test *@Troll.org Re: *\n"
        "POP3SERVER pop.example.org joe s3cret\n"
        "SMTPSERVER smtp.example.org\n"
        "HOSTNAME host.example.org\n"
        "NNTPSERVER news.example.org\n"
        "LOG /var/log/qv.log\n"
        "UUCPNEWS /var/spool/news/\n"
        "UUCPMAIL /var/spool/mail\n"
        "ORGANISATION The Example Company\n"
        "ECHOTOSS /fido/echotoss.log\n"
        "EMAIL Mailbox /msg/email\n"
        "PGPPASS secret phrase\n"
        "PGPUSER Joe Bloggs <joe@example.org>\n"
        "DEFCHARSET IBMPC 2\n"
        "REPLYTO reply@example.org\n"
        "UMBRUCH 72\n"
        "WATCHDOG 600\n"
        "TIMEOUT 90\n"
        "EMAILEXTIMEOUT 30\n"
        "IMPORTMAILTCPIP\nIMPORTNEWSUUCP\nEXPORTMAILUUCP\nEXPORTNEWSTCPIP\n"
        "NEWGROUPS\nREADINI\nMAILHEADER\nNEWSHEADER\nPGPSIGNMAIL\n"
        "MIMEENCODING-QUOTED\n";
    // mailHeader defaults to 1, so it is set to 0 first; otherwise MAILHEADER would pass without
    // ever being read.
    cfg.mailHeader = 0;
    ASSERT_EQ(read(file), 0);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);

    // Keywords match in any letter case. The value is the rest of the line with outer blanks
    // trimmed and inner blanks kept.
    EXPECT_EQ(cfg.name, "Joe  Bloggs");
    // A one-word field takes the first word and ignores the rest.
    EXPECT_EQ(cfg.iAddress, "joe@example.org");
    EXPECT_EQ(cfg.fAddress, "2:240/1.5");
    ASSERT_EQ(cfg.areaCount, 1);
    EXPECT_EQ(cfg.areaTable[0]->name, "de.test");
    EXPECT_EQ(cfg.areaTable[0]->path, "/msg/detest");
    EXPECT_EQ(cfg.areaTable[0]->typeOfImport, 0);
    // Kill and filter addresses are stored lower-cased and subjects as written. The subject is
    // everything after the address, blanks included.
    EXPECT_EQ(kills(*cfg.areaTable[0]), std::vector<std::string>{"*@troll.org|Re: *"});

    ASSERT_EQ(cfg.filterAreaCount, 1);
    EXPECT_EQ(cfg.filterAreaTable[0]->path, "/msg/filter");
    EXPECT_EQ(cfg.filterAreaTable[0]->address, "*@spam.com");
    EXPECT_EQ(cfg.filterAreaTable[0]->subject, "Buy * now");
    ASSERT_EQ(cfg.senderListCount, 1);
    EXPECT_EQ(cfg.senderLists[0]->path, "/msg/lists");
    EXPECT_EQ(cfg.senderLists[0]->address, "*@lists.org");
    EXPECT_EQ(cfg.senderLists[0]->subject, "list@lists.org");
    ASSERT_EQ(cfg.toListCount, 1);
    EXPECT_EQ(cfg.toLists[0]->address, "owner@x.org");
    EXPECT_EQ(cfg.toLists[0]->subject, "post@x.org");
    // No keyword here fills the from-list table.
    EXPECT_EQ(cfg.fromListCount, 0);

    // PGP addresses are lower-cased. The ID is the rest of the line as written and may be left
    // out.
    EXPECT_EQ(pgp(cfg.encodeList), std::vector<std::string>{"anne@x.org|Anne Example <anne@x.org>"});
    EXPECT_EQ(pgp(cfg.decodeList), std::vector<std::string>{"bob@x.org|"});
    EXPECT_EQ(pgp(cfg.encodeSignList), std::vector<std::string>{"carl@x.org|Carl"});
    EXPECT_EQ(pgp(cfg.signList), std::vector<std::string>{"dora@x.org|"});
    EXPECT_EQ(pgp(cfg.noSignList), std::vector<std::string>{"emil@x.org|"});

    EXPECT_EQ(cfg.POP3server, "pop.example.org");
    EXPECT_EQ(cfg.POP3user, "joe");
    EXPECT_EQ(cfg.POP3pass, "s3cret");
    EXPECT_EQ(cfg.SMTPserver, "smtp.example.org");
    EXPECT_EQ(cfg.domain, "host.example.org");
    EXPECT_EQ(cfg.NNTPserver, "news.example.org");
    EXPECT_EQ(cfg.log, "/var/log/qv.log");
    // A UUCP folder loses one trailing separator.
    EXPECT_EQ(cfg.uucpNews, "/var/spool/news");
    EXPECT_EQ(cfg.uucpMail, "/var/spool/mail");
    EXPECT_EQ(cfg.organisation, "The Example Company");
    EXPECT_EQ(cfg.echotoss, "/fido/echotoss.log");
    EXPECT_EQ(cfg.emailArea.name, "Mailbox");
    EXPECT_EQ(cfg.emailArea.path, "/msg/email");
    EXPECT_EQ(cfg.pgpPass, "secret phrase");
    EXPECT_EQ(cfg.pgpUser, "Joe Bloggs <joe@example.org>");
    EXPECT_EQ(cfg.defCharSet, "IBMPC 2");
    EXPECT_EQ(cfg.replyTo, "reply@example.org");
    EXPECT_EQ(cfg.maxCharsPerLine, 72);
    EXPECT_EQ(cfg.watchdog, 600);
    // TIMEOUT and EMAILEXTIMEOUT are given in seconds and stored times 1000: 90 gives 90000 and 30
    // gives 30000.
    EXPECT_EQ(cfg.timeout, 90000);
    EXPECT_EQ(cfg.emailExTimeout, 30000);
    EXPECT_EQ(cfg.importMail, transportTcpip);
    EXPECT_EQ(cfg.importNews, transportUucp);
    EXPECT_EQ(cfg.exportMail, transportUucp);
    EXPECT_EQ(cfg.exportNews, transportTcpip);
    EXPECT_EQ(cfg.newGroups, 1);
    EXPECT_EQ(cfg.readIni, 1);
    EXPECT_EQ(cfg.mailHeader, 1);
    EXPECT_EQ(cfg.newsHeader, 1);
    EXPECT_EQ(cfg.signMail, 1);
    // MIMEENCODING-QUOTED stores 2; the other flag keywords store 1.
    EXPECT_EQ(cfg.encoding, 2);
}

TEST_F(OldConfig, ResultCodes) {
    struct Case { const char* what; std::string content; int result; };
    // 1024 characters, one more than a field can hold.
    const std::string longWord(1024, 'w');
    // Several cases pin the order of checks. A bad field is reported even when the identity
    // follows it (4, not 2), and a missing identity is reported before a KILL for an unknown area
    // (2, not 5). An over-long word only counts inside the fields a keyword reads and is ignored
    // after them. TIMEOUT 2147484 fails because 2147484 × 1000 = 2147484000 exceeds 2147483647,
    // while 2147483 × 1000 = 2147483000 fits.
    const Case cases[] = {
        {"only comments", "; nothing\n\n   \n\t\n", 2},
        {"no FidoNet address", "NAME Joe\nIADRESSE joe@x.org\n", 2},
        {"NAME without text", "NAME\nIADRESSE joe@x.org\nFADRESSE 2:2/2\n", 2},
        {"mixed case keywords", "name Joe\nIAdresse joe@x.org\nfadresse 2:2/2\n", 0},
        {"longer word than a keyword", identity + "NAMES Joe\n", 3},
        {"keyword glued to its field", identity + "TIMEOUT90\n", 3},
        {"AREA without path", identity + "AREA de.test\n", 4},
        {"MAILINGLISTS without list address", identity + "MAILINGLISTS /m *@x.org\n", 4},
        {"POP3SERVER without password", identity + "POP3SERVER pop joe\n", 4},
        {"PGPDECODE without address", identity + "PGPDECODE\n", 4},
        {"EMAIL quoted name without path", identity + "EMAIL \"Joe Bloggs\"\n", 4},
        {"EMAIL one word", identity + "EMAIL Mailbox\n", 4},
        {"UMBRUCH not a number", identity + "UMBRUCH wide\n", 4},
        {"UMBRUCH sign only", identity + "UMBRUCH -\n", 4},
        {"UMBRUCH too large", identity + "UMBRUCH 99999999999\n", 4},
        {"TIMEOUT whose milliseconds do not fit", identity + "TIMEOUT 2147484\n", 4},
        {"TIMEOUT largest", identity + "TIMEOUT 2147483\n", 0},
        {"word of 1023 characters", identity + "AREA " + std::string(1023, 'a') + " /p\n", 0},
        {"word of 1024 characters", identity + "AREA " + longWord + " /p\n", 4},
        {"over-long word after the fields", identity + "SMTPSERVER host " + longWord + "\n", 0},
        {"over-long keyword", longWord + "\n" + identity, 3},
        // The rest of a line over 4095 characters is a line of its own.
        {"over-long line", identity + "NAME " + std::string(5000, 'n') + "\n", 3},
        {"KILL for an unknown area", identity + "KILL alt.none * *\n", 5},
        {"KILL area differs in letter case", identity + "AREA De.Test /p\nKILL de.test * *\n", 5},
        {"error before the identity check", "AREA x\n" + identity, 4},
        {"identity checked before kills", "KILL alt.none * *\n", 2},
    };
    // Resets for each case, since a read fills tables and strings that the next case must not see.
    for (const Case& c : cases) {
        resetCfg();
        EXPECT_EQ(read(c.content), c.result) << c.what;
        // errorFlags holds 0x40 after any non-zero result and stays 0 after success.
        EXPECT_EQ(cfg.errorFlags.load(), c.result ? 0x40u : 0u) << c.what;
    }
}

// A rejected file says where and why: the line as the reader counts them
// (CR, LF and CR LF each end one; the rest of an over-long line keeps its
// number), the line cut and printable, and the reason.
TEST_F(OldConfig, RejectionSaysWhereAndWhy) {
    // The reasons come from this text catalogue, so it must load before any case runs.
    ASSERT_TRUE(attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true));
    struct Case { const char* what; std::string content; int line; std::string text; };
    const std::string longWord(1024, 'w');
    const Case cases[] = {
        {"unknown keyword", identity + "; note\n\nFOO bar\n", 6, "line 6 \"FOO bar\": FOO is no keyword"},
        {"CR LF ends count once", "NAME Joe\r\nIADRESSE j@x\r\nFADRESSE 2:2/2\r\nFOO\r\n", 4,
         "line 4 \"FOO\": FOO is no keyword"},
        {"stray CR in a value", "NAME Joe\rBloggs\n" + identity, 2, "line 2 \"Bloggs\": Bloggs is no keyword"},
        {"stray CR before a field", identity + "AREA de.test\r/msg/p\n", 4,
         "line 4 \"AREA de.test\": too few fields: AREA takes at least 2"},
        {"EMAIL quoted name without path", identity + "EMAIL \"Joe Bloggs\"\n", 4,
         "line 4 \"EMAIL \"Joe Bloggs\"\": too few fields: EMAIL takes at least 2"},
        {"no number", identity + "UMBRUCH wide\n", 4, "line 4 \"UMBRUCH wide\": UMBRUCH needs a whole number"},
        {"milliseconds do not fit", identity + "TIMEOUT 2147484\n", 4,
         "line 4 \"TIMEOUT 2147484\": the number after TIMEOUT does not fit: it must lie between -2147483 and "
         "2147483"},
        {"number beyond any integer", identity + "UMBRUCH 99999999999999999999\n", 4,
         "line 4 \"UMBRUCH 99999999999999999999\": the number after UMBRUCH does not fit: it must lie between "
         "-2147483648 and 2147483647"},
        {"word longer than a field", identity + "AREA " + longWord + " /p\n", 4,
         "line 4 \"AREA " + std::string(75, 'w') + "...\": a field after AREA is longer than 1023 characters"},
        {"rest of an over-long line", identity + "NAME " + std::string(5000, 'n') + "\n", 4,
         "line 4 \"" + std::string(80, 'n') + "...\": " + std::string(40, 'n') + "... is no keyword"},
        {"control characters shown as blanks", identity + "FO\x01O\tx\n", 4,
         "line 4 \"FO O x\": FO O is no keyword"},
        {"KILL for an unknown area", identity + "AREA a /p\nKILL b *@x.org *\nKILL a * *\n", 5,
         "line 5 \"KILL b *@x.org *\": KILL names the area b, which is neither a news area nor the e-mail area "
         "(letter case counts)"},
        {"identity missing", "NAME Joe\n", 0,
         "NAME, IADRESSE and FADRESSE must each have a value; missing: IADRESSE, FADRESSE"},
        {"NAME without a value", "NAME\nIADRESSE j@x\nFADRESSE 2:2/2\n", 0,
         "NAME, IADRESSE and FADRESSE must each have a value; missing: NAME"},
    };
    for (const Case& c : cases) {
        resetCfg();
        OldConfigRejection why;
        const std::string p = (dir_ / "qv.cfg").string();
        writeFile(p, c.content);
        // leseCFG fills the OldConfigRejection passed as its second argument with the line and the
        // reason whenever it refuses the file.
        EXPECT_NE(cfg.leseCFG(p, &why), 0) << c.what;
        EXPECT_EQ(why.line, c.line) << c.what;
        EXPECT_EQ(why.text, c.text) << c.what;
    }
    for (const fs::path& file : {dir_ / "missing.cfg", dir_}) {
        OldConfigRejection why;
        EXPECT_EQ(cfg.leseCFG(file.string(), &why), 1);
        EXPECT_EQ(why.line, 0);
        EXPECT_EQ(why.text, file == dir_ ? "Is a directory" : "No such file or directory");
    }
}

TEST_F(OldConfig, FilesThatCannotBeRead) {
    EXPECT_EQ(cfg.leseCFG((dir_ / "missing.cfg").string()), 1);
    // The error bit is set even when the file never opened.
    EXPECT_EQ(cfg.errorFlags.load(), 0x40u);
    EXPECT_EQ(cfg.leseCFG(dir_.string()), 1);   // a folder
}

TEST_F(OldConfig, LineEndsAndBlanks) {
    // CR LF and a lone CR both end a line, a tab separates like a blank, trailing blanks and tabs
    // are dropped, and the last line needs no line end.
    ASSERT_EQ(read("NAME Joe\r\nIADRESSE\tjoe@x.org\t \rFADRESSE 2:2/2"), 0);
    EXPECT_EQ(cfg.name, "Joe");
    EXPECT_EQ(cfg.iAddress, "joe@x.org");
    EXPECT_EQ(cfg.fAddress, "2:2/2");
}

TEST_F(OldConfig, LastValueWinsAndListsKeepFileOrder) {
    // A single-value keyword keeps its last value, while list keywords append in file order.
    ASSERT_EQ(read(identity + "NAME Second Name\nPGPSIGN a@x\nPGPSIGN b@x\nTIMEOUT 5\nTIMEOUT 7\n"), 0);
    EXPECT_EQ(cfg.name, "Second Name");
    EXPECT_EQ(pgp(cfg.signList), (std::vector<std::string>{"a@x|", "b@x|"}));
    EXPECT_EQ(cfg.timeout, 7000);
}

TEST_F(OldConfig, EmailAreaNames) {
    struct Case { const char* line; const char* name; const char* path; };
    // A quoted name may hold blanks and runs to the closing quote. The path may follow it with no
    // blank, and words after the path are ignored. Without a closing quote, the quote is part of a
    // one-word name.
    const Case cases[] = {
        {"EMAIL \"Joe Bloggs\" /msg/email", "Joe Bloggs", "/msg/email"},
        {"EMAIL \"Joe\" /msg/email", "Joe", "/msg/email"},
        {"EMAIL \"Joe   Bloggs\"/msg/email rest", "Joe   Bloggs", "/msg/email"},
        {"EMAIL \"Joe /msg/email", "\"Joe", "/msg/email"},   // no closing quote
        {"EMAIL Mailbox /msg/email", "Mailbox", "/msg/email"},
    };
    for (const Case& c : cases) {
        resetCfg();
        ASSERT_EQ(read(identity + c.line + "\n"), 0) << c.line;
        EXPECT_EQ(cfg.emailArea.name, c.name) << c.line;
        EXPECT_EQ(cfg.emailArea.path, c.path) << c.line;
    }
}

TEST_F(OldConfig, UucpFoldersLoseOneTrailingSeparator) {
    struct Case { const char* dir; const char* stored; };
    // Only one separator, slash or backslash, is dropped: "//" leaves one "/", and a lone "/" is
    // kept whole.
    const Case cases[] = {
        {"/var/spool/news/", "/var/spool/news"},
        {"/var/spool/news", "/var/spool/news"},
        {"/var/spool//", "/var/spool/"},
        {"C:\\UUCP\\NEWS\\", "C:\\UUCP\\NEWS"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        resetCfg();
        ASSERT_EQ(read(identity + "UUCPNEWS " + c.dir + "\nUUCPMAIL " + c.dir + "\n"), 0) << c.dir;
        EXPECT_EQ(cfg.uucpNews, c.stored) << c.dir;
        EXPECT_EQ(cfg.uucpMail, c.stored) << c.dir;
    }
}

// Each of the twelve transport keywords sets its own direction and no other;
// words after it are ignored, and half a keyword is none.
TEST_F(OldConfig, TransportKeywordsSetOneDirectionEach) {
    // A pointer to member lets one loop check all four settings against the one a line should
    // change.
    struct Case { const char* line; int config::*setting; int code; };
    const Case cases[] = {
        {"IMPORTMAILTCPIP", &config::importMail, 0}, {"IMPORTMAILSOUP", &config::importMail, 1},
        {"IMPORTMAILUUCP", &config::importMail, 2},  {"IMPORTNEWSTCPIP", &config::importNews, 0},
        {"IMPORTNEWSSOUP", &config::importNews, 1},  {"IMPORTNEWSUUCP", &config::importNews, 2},
        {"EXPORTMAILTCPIP", &config::exportMail, 0}, {"EXPORTMAILSOUP", &config::exportMail, 1},
        {"EXPORTMAILUUCP", &config::exportMail, 2},  {"EXPORTNEWSTCPIP", &config::exportNews, 0},
        {"EXPORTNEWSSOUP", &config::exportNews, 1},  {"EXPORTNEWSUUCP", &config::exportNews, 2},
        {"ExportNewsUucp with words", &config::exportNews, 2},
    };
    int config::* const settings[] = {&config::importMail, &config::importNews, &config::exportMail,
                                      &config::exportNews};
    // 7 is none of the codes 0 to 2, so a write to the wrong direction shows.
    constexpr int untouched = 7;
    for (const Case& c : cases) {
        resetCfg();
        for (int config::*s : settings) cfg.*s = untouched;
        ASSERT_EQ(read(identity + c.line + "\n"), 0) << c.line;
        for (int config::*s : settings) EXPECT_EQ(cfg.*s, s == c.setting ? c.code : untouched) << c.line;
    }
    // Only the whole keyword counts. A prefix, a part alone, trailing letters or a blank inside
    // all give 3.
    for (const char* word : {"IMPORTMAIL", "SOUP", "MAILSOUP", "IMPORTSOUP", "IMPORTMAILSOUPX", "IMPORTMAIL SOUP"}) {
        resetCfg();
        EXPECT_EQ(read(identity + word + "\n"), 3) << word;
    }
}

TEST_F(OldConfig, FieldsThatMayBeMissing) {
    // The subject of FILTERAREA, the ID of PGPENCODE and the value of ORGANISATION may be missing
    // and are then empty.
    ASSERT_EQ(read(identity + "FILTERAREA /msg/f *@x.org\nPGPENCODE Anne@X.org\nORGANISATION\n"), 0);
    ASSERT_EQ(cfg.filterAreaCount, 1);
    EXPECT_EQ(cfg.filterAreaTable[0]->subject, "");
    EXPECT_EQ(pgp(cfg.encodeList), std::vector<std::string>{"anne@x.org|"});
    EXPECT_EQ(cfg.organisation, "");
}

TEST_F(OldConfig, KillsAttachAfterTheWholeFile) {
    // KILL lines are attached after the whole file is read, so they may come before their AREA.
    // With duplicate names the first area gets them, and "Email" names the e-mail area.
    const std::string file = identity +
                             "KILL alt.late *@A.org first\n"
                             "KILL Email *@spam.org *\n"
                             "KILL alt.late *@b.org second\n"
                             "AREA alt.early /p/early\n"
                             "AREA alt.late /p/late\n"
                             "AREA alt.late /p/late2\n";
    ASSERT_EQ(read(file), 0);
    ASSERT_EQ(cfg.areaCount, 3);
    EXPECT_TRUE(kills(*cfg.areaTable[0]).empty());
    EXPECT_EQ(kills(*cfg.areaTable[1]), (std::vector<std::string>{"*@a.org|first", "*@b.org|second"}));
    EXPECT_TRUE(kills(*cfg.areaTable[2]).empty());   // the first area of that name
    EXPECT_EQ(kills(cfg.emailArea), std::vector<std::string>{"*@spam.org|*"});
}

TEST_F(OldConfig, KillsStopAtTheFirstUnknownArea) {
    // Kills are attached in file order, and the read stops at the first unknown area: "one" is
    // attached, the KILL for b fails with 5, and "three" never is.
    ASSERT_EQ(read(identity + "AREA a /p\nKILL a x one\nKILL b x two\nKILL a x three\n"), 5);
    EXPECT_EQ(kills(*cfg.areaTable[0]), std::vector<std::string>{"x|one"});
}

TEST_F(OldConfig, TablesGrow) {
    std::string file = identity;
    // 120 areas and 12 entries in each of the three filter tables; every entry must come back in
    // file order.
    for (int i = 0; i < 120; ++i) file += "AREA area." + std::to_string(i) + " /p/" + std::to_string(i) + "\n";
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        file += "FILTERAREA /f/" + n + " *@" + n + " *\n";
        file += "MAILINGLISTS /s/" + n + " *@" + n + " l@" + n + "\n";
        file += "MAILINGLISTT /t/" + n + " *@" + n + " l@" + n + "\n";
    }
    ASSERT_EQ(read(file), 0);
    ASSERT_EQ(cfg.areaCount, 120);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(cfg.areaTable[i]->name, "area." + std::to_string(i));
    ASSERT_EQ(cfg.filterAreaCount, 12);
    ASSERT_EQ(cfg.senderListCount, 12);
    ASSERT_EQ(cfg.toListCount, 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(cfg.filterAreaTable[i]->path, "/f/" + std::to_string(i));
        EXPECT_EQ(cfg.senderLists[i]->path, "/s/" + std::to_string(i));
        EXPECT_EQ(cfg.toLists[i]->path, "/t/" + std::to_string(i));
    }
}

// Lines end at CR and LF, but a NUL byte stays in a field: a value with one
// that would go into a command line is not taken; the keyword is logged
// once the log is open, never the value.
TEST_F(OldConfig, CommandLineValuesWithANulAreNotTaken) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes inside the literals, where a plain C string would end at
    // them.
    const std::string file = identity + "HOSTNAME ok.example.org\n" + "PGPUSER Ann\0QUIT\n"s +
                             "POP3SERVER pop.example.org u pw\0QUIT\n"s + "NAME Jo\0e\n"s;
    EXPECT_EQ(read(file), 0);
    EXPECT_EQ(cfg.domain, "ok.example.org");
    // A value holding a NUL is refused whole and left empty. POP3SERVER keeps its server and user
    // and loses only the password field that held the NUL.
    EXPECT_EQ(cfg.pgpUser, "");
    EXPECT_EQ(cfg.POP3server, "pop.example.org");
    EXPECT_EQ(cfg.POP3user, "u");
    EXPECT_EQ(cfg.POP3pass, "");
    EXPECT_EQ(cfg.name, "Jo\0e"s);  // goes into no command
    // Refused settings are held until the log is open, and logRefusedSettings then writes their
    // keywords. The search for QUIT shows that no value reached the log.
    ASSERT_EQ(openLog((dir_ / "log").string()), 0);
    logRefusedSettings();
    closeLog();
    const std::string log = readFile(dir_ / "log");
    EXPECT_NE(log.find("PGPUSER"), std::string::npos) << log;
    EXPECT_NE(log.find("POP3SERVER"), std::string::npos) << log;
    EXPECT_EQ(log.find("QUIT"), std::string::npos) << log;
}

// A watchdog below 0 would end every run at once: the line is refused, the
// setting stays as it was, and the line is logged once the log is open.
TEST_F(OldConfig, NegativeWatchdogIsRefusedAndLogged) {
    // The negative value is refused without failing the read or setting the error bit, and the
    // earlier 30 stays.
    EXPECT_EQ(read(identity + "WATCHDOG 30\nWATCHDOG -5\n"), 0);
    EXPECT_EQ(cfg.watchdog, 30);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    ASSERT_EQ(openLog((dir_ / "log").string()), 0);
    logRefusedSettings();
    closeLog();
    const std::string log = readFile(dir_ / "log");
    // The log holds "# " and the catalogue text formatted with the refused number.
    EXPECT_NE(log.find("# "), std::string::npos) << log;
    EXPECT_NE(log.find(formatText(txt::watchdogLineRefused, -5)), std::string::npos) << log;
    resetCfg();
    // Zero passes the check: only values below 0 are refused.
    EXPECT_EQ(read(identity + "WATCHDOG 0\n"), 0);
    EXPECT_EQ(cfg.watchdog, 0);  // 0 is taken: off
}
