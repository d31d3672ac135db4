// SOUP import: every AREAS line form, whole packets of mail and news checked
// message by message, bad packets, and the two imports running at once.
#include "engine/soup/soupimport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"
#include "engine/tests/areas_fixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class SoupImport : public ImportFixture {
protected:
    // The tests read areaTable[0] as alt.test and areaTable[1] as comp.misc, so these two areas
    // must be added in this order.
    void SetUp() override {
        ImportFixture::SetUp();
        addNewsArea("alt.test");
        addNewsArea("comp.misc");
    }
    // Every file below the working folder that the import may have made or
    // that the packet brought; anything else is a stray file.
    std::vector<std::string> strayFiles(const std::set<std::string>& packet) {
        std::vector<std::string> stray;
        // The walk is recursive, so a file the import writes into a subfolder such as sub/ counts
        // as well. The path is taken relative to dir_, as in "areas/email.sqd".
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), dir_).string();
            const std::string ext = e.path().extension().string();
            // Packet files are let through first, so a packet file inside sub/ is not reported.
            if (packet.count(rel)) continue;
            // Area files count only as .sqd or .sqi inside areas/. Any other file there, such as
            // areas/x.gif, is reported as stray.
            if (rel.starts_with("areas/") && (ext == ".sqd" || ext == ".sqi")) continue;
            // Attachments are expected under Files/ and Backup/, so anything below these two
            // folders is let through.
            if (rel.starts_with("Files/") || rel.starts_with("Backup/")) continue;
            stray.push_back(rel);
        }
        return stray;
    }
};

// ---- AREAS --------------------------------------------------------------------

struct AreasRow {
    const char* name;
    std::string areas;
    std::vector<std::string> errors;  // numbered texts logged as errors
    // Whether cfg.abbruch is expected to be 1 after reading this AREAS file.
    bool stop;
    std::string email, test, misc;    // prefixes afterwards
    // The expected soupType of the email area, or 0 when no Email line was read. As the rows show,
    // "bn" gives 'm' and "mn" gives 'p'.
    char emailType;
};

TEST_F(SoupImport, AreasLineForms) {
    // Formatted once and compared with ends_with below, because logged lines carry a prefix before
    // the text.
    const std::string bad = formatText(txt::soupAreasBadLine);
    // Errors and stopping are independent. A bad encoding is logged and stops, yet the next
    // comp.misc line is still applied ("2"). A line without its first tab stops, and comp.misc
    // stays "". A line without its second tab is logged but does not stop.
    const AreasRow rows[] = {
        {"accepted, with description, CR LF and empty lines",
         "0000001\tEmail\tbn\tmail\r\n\r\n0000002\talt.test\tun\tA group\n0000003\tcomp.misc\tuc\n", {}, false,
         "0000001", "0000002", "0000003", 'm'},
        {"mailbox mail", "M\tEmail\tmn\n", {}, false, "M", "", "", 'p'},
        {"a later line overwrites", "1\talt.test\tun\n2\talt.test\tun\n", {}, false, "", "2", "", 0},
        {"Ctrl-Z ends the file", "1\talt.test\tun\r\n\x1a\r\n", {}, false, "", "1", "", 0},
        {"three-letter encoding", "1\talt.test\tunx\n2\tcomp.misc\tun\n",
         {formatText(txt::soupBadEncoding, "unx", "alt.test")}, true, "", "", "2", 0},
        {"encoding followed by a blank", "1\talt.test\tun \n",
         {formatText(txt::soupBadEncoding, "un ", "alt.test")}, true, "", "", "", 0},
        {"group without an area", "1\talt.none\tun\n2\tcomp.misc\tun\n",
         {formatText(txt::soupNoArea, "alt.none")}, true, "", "", "2", 0},
        {"mail under another name", "1\tMail\tbn\n", {formatText(txt::soupNoArea, "Mail")}, true, "", "", "", 0},
        {"no tab after field 1", "garbage\n2\tcomp.misc\tun\n", {bad}, true, "", "", "", 0},
        {"no tab after field 2", "1\talt.test\n2\tcomp.misc\tun\n", {bad}, false, "", "", "", 0},
        {"blank encoding", "1\talt.test\t  \tdesc\n", {bad}, true, "", "", "", 0},
        {"prefix with a parent folder", "../1\talt.test\tun\n", {bad}, true, "", "", "", 0},
        {"prefix with a folder", "sub/1\talt.test\tun\n", {bad}, true, "", "", "", 0},
        {"prefix with a DOS folder", "sub\\1\talt.test\tun\n", {bad}, true, "", "", "", 0},
        {"prefix ..", "..\talt.test\tun\n", {bad}, true, "", "", "", 0},
        {"a line longer than 1,023 bytes is read whole",
         std::string(3000, 'x') + "\talt.test\tun\t" + std::string(3000, 'd') + "\n", {}, false, "",
         std::string(3000, 'x'), "", 0},
    };
    // All rows share one fixture, so every piece of state a row checks is reset or overwritten
    // first.
    for (const AreasRow& row : rows) {
        SCOPED_TRACE(row.name);
        cfg.errorFlags = 0;
        cfg.abbruch = 0;
        // Rows that never name comp.misc expect "" here, so reading AREAS must clear the prefix
        // left by the previous packet.
        cfg.areaTable[1]->soupPrefix = "stale";  // an earlier packet's prefix does not survive
        // Remember where the sink ends, so only the lines logged for this row are counted.
        const std::size_t before = sink_.lines().size();
        writeFile("AREAS", row.areas);
        // The result is 0 for every row, including rows that log errors. Only a missing AREAS file
        // returns 1, as the next test shows.
        EXPECT_EQ(readSoupAreas(), 0);
        flushLogWin(5000);
        const auto lines = sink_.lines();
        std::vector<std::string> errors;
        // Error lines are recognised by their leading "# ".
        for (std::size_t i = before; i < lines.size(); ++i)
            if (lines[i].starts_with("# ")) errors.push_back(lines[i]);
        // An ASSERT inside the loop returns from the whole test, so a count mismatch leaves the
        // later rows unchecked.
        ASSERT_EQ(errors.size(), row.errors.size());
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_TRUE(errors[i].ends_with(row.errors[i])) << errors[i];
        // Bit 0x08 must be set exactly when the row logs at least one error, and no other bit may
        // be set.
        EXPECT_EQ(cfg.errorFlags.load(), row.errors.empty() ? 0u : 0x08u);
        EXPECT_EQ(cfg.abbruch.load(), row.stop ? 1 : 0);
        EXPECT_EQ(cfg.emailArea.soupPrefix, row.email);
        EXPECT_EQ(cfg.emailArea.soupType, row.emailType);
        EXPECT_EQ(cfg.areaTable[0]->soupPrefix, row.test);
        EXPECT_EQ(cfg.areaTable[1]->soupPrefix, row.misc);
        // A group's soupType is checked only when that group got a prefix, and every accepted
        // group line here expects 'n'.
        if (!row.test.empty()) {
            EXPECT_EQ(cfg.areaTable[0]->soupType, 'n');
        }
    }
}

// Without an AREAS file, readSoupAreas returns 1, both imports store nothing, and the run neither
// sets a flag nor stops.
TEST_F(SoupImport, WithoutAreasNothingIsImportedAndNothingIsAnError) {
    writeFile("0000001.msg", "From: a@x.org\n\nbody\n");
    // A prefix and type left over from earlier are set, so the test shows they are not used when
    // AREAS is missing.
    cfg.emailArea.soupPrefix = "0000001";
    cfg.emailArea.soupType = 'p';
    EXPECT_EQ(readSoupAreas(), 1);
    EXPECT_EQ(importSoupMail(), 0);
    EXPECT_EQ(importSoupNews(), 0);
    EXPECT_TRUE(logged(formatText(txt::soupNoAreasFile)));
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    EXPECT_EQ(cfg.abbruch.load(), 0);
    EXPECT_TRUE(readArea("areas/email").empty());
}

// ---- whole packets --------------------------------------------------------------

TEST_F(SoupImport, MixedPacketArrivesInItsAreasMessageByMessage) {
    // The test packet is copied into the working folder, where the imports look for it.
    for (const auto& e : fs::directory_iterator(fs::path(QV_TEST_DATA) / "soup-mixed"))
        fs::copy_file(e.path(), e.path().filename());
    fs::rename("AREAS", "areas.txt");  // found without regard to letter case
    fs::rename("areas.txt", "Areas");
    // The import writes the name of each area it stored into to this file, which is checked
    // further down.
    cfg.echotoss = "echotoss.txt";
    // comp.misc still receives its article with typeOfImport 0. Only the value 4 in the
    // binary-mail test keeps an area out.
    cfg.areaTable[1]->typeOfImport = 0;

    // Two mails for Email and three articles: two for alt.test and one for comp.misc.
    EXPECT_EQ(importSoupMail(), 2);
    EXPECT_EQ(importSoupNews(), 3);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);

    const auto mail = readArea("areas/email");
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_STREQ(mail[0].x.from, "Anna Sender");
    EXPECT_STREQ(mail[0].x.to, "Fred Tester");
    EXPECT_STREQ(mail[0].x.subj, "Lunch");
    // MSGUID is masked out so only the other attribute bits are compared. Mail is stored private,
    // while news carries no bits.
    EXPECT_EQ(mail[0].x.attr & ~MSGUID, MSGPRIVATE);
    EXPECT_EQ(mail[0].x.date_written.date.yr, 15);
    EXPECT_EQ(mail[0].x.date_written.date.mo, 6);
    EXPECT_EQ(mail[0].x.date_written.date.da, 5);
    EXPECT_EQ(mail[0].x.date_written.time.hh, 12);
    EXPECT_EQ(mail[0].x.orig.net, 240);
    // Lines are stored ending in CR LF and the text ends in "\r--- \r". The ">From" line and its
    // trailing blanks are kept.
    EXPECT_EQ(mail[0].text, "Shall we meet at noon?\r\n\r\n>From the kitchen: soup.  \r\nAnna\r\n\r--- \r");
    // The MSGID entry is built from the sender address, then the Message-ID in brackets, then
    // QV099.
    EXPECT_EQ(mail[0].control, "\x01MSGID: anna@example.com [<m1@example.com>]QV099");
    EXPECT_STREQ(mail[1].x.from, "Bob Quoted");
    EXPECT_STREQ(mail[1].x.subj, "Preis");
    EXPECT_EQ(mail[1].text, "Der Preis: 5 \xa3, sehr g\xfcnstig.\r\n\r--- \r");
    // The 8-bit mail gets a second entry after its MSGID, separated by \x01.
    EXPECT_EQ(mail[1].control, "\x01MSGID: bob@example.net [<m2@example.net>]QV099\x01" "CHRS: LATIN-1 2");

    const auto test = readArea("areas/alt.test");
    ASSERT_EQ(test.size(), 2u);
    EXPECT_STREQ(test[0].x.from, "Carl");
    EXPECT_STREQ(test[0].x.to, "all");
    EXPECT_STREQ(test[0].x.subj, "Question");
    EXPECT_EQ(test[0].x.attr & ~MSGUID, 0u);
    EXPECT_EQ(test[0].text, "Does anyone know?\r\nThanks.\r\n\r--- \r");
    EXPECT_EQ(test[0].control, "\x01MSGID: carl@example.com [<n1@example.com>]QV099");
    EXPECT_STREQ(test[1].x.from, "Dora");
    EXPECT_STREQ(test[1].x.subj, "Question");  // importRe drops the "Re: "
    EXPECT_EQ(test[1].text, "> Does anyone know?\r\n\r\nYes.\r\n\r--- \r");
    EXPECT_EQ(test[1].control, "\x01MSGID: dora@example.org [<n2@example.org>]QV099");
    // The reply is linked to its parent's Message-ID through one list entry, which carries the
    // reply's own uid.
    const MsgIdList* link = cfg.areaTable[0]->replyLinks;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->refs, "<n1@example.com>");
    EXPECT_EQ(link->uid, test[1].x.umsgid);
    EXPECT_EQ(link->next, nullptr);

    const auto misc = readArea("areas/comp.misc");
    ASSERT_EQ(misc.size(), 1u);
    EXPECT_STREQ(misc[0].x.from, "Emil");
    EXPECT_EQ(misc[0].text, "Hi all\r\n\r--- \r");
    EXPECT_EQ(misc[0].control, "\x01MSGID: emil@example.com [<c1@example.com>]QV099");

    EXPECT_TRUE(logged(formatText(txt::mailsStored, 2)));
    EXPECT_TRUE(logged(formatText(txt::newsArea, "alt.test")));
    EXPECT_TRUE(logged(formatText(txt::articlesStoredInArea, "alt.test", 2)));
    EXPECT_TRUE(logged(formatText(txt::articlesStoredInArea, "comp.misc", 1)));
    // Each area that received messages is listed once, Email first, then the groups in the order
    // they were imported.
    EXPECT_EQ(readFile("echotoss.txt"), "Email\nalt.test\ncomp.misc\n");

    // The packet stays as it was; a second import stores everything again.
    EXPECT_EQ(readFile("0000002.msg"), readFile(std::string(QV_TEST_DATA) + "/soup-mixed/0000002.msg"));
    // The packet files are left in place, so importing again stores everything once more, doubling
    // each area (2 becomes 4).
    EXPECT_EQ(importSoupMail(), 2);
    EXPECT_EQ(importSoupNews(), 3);
    EXPECT_EQ(readArea("areas/email").size(), 4u);
    EXPECT_EQ(readArea("areas/alt.test").size(), 4u);
}

// Mail and news whose fields are folded: each stored field is the whole
// field unfolded, decoded, after the Re: rule, cut to the stored length.
TEST_F(SoupImport, FoldedFieldsAreStoredWhole) {
    for (const auto& e : fs::directory_iterator(fs::path(QV_TEST_DATA) / "soup-folded"))
        fs::copy_file(e.path(), e.path().filename());
    // Eight mails and one article. The expected list below follows the storage order, with email
    // first and then alt.test appended.
    EXPECT_EQ(importSoupMail(), 8);
    EXPECT_EQ(importSoupNews(), 1);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);

    struct Stored {
        std::string from, subject, id;
        int day, hour;  // of the Date field
    };
    // Subjects are cut to 71 bytes. In the first row the unfolded subject keeps its tab and ends
    // at "in Hamburg, r". The sixth sender is cut to 35 bytes, and that mail subject keeps its
    // "Re: ".
    const std::vector<Stored> expected = {
        {"Anna Sender",
         "Minutes of the planning meeting for the spring conference\tin Hamburg, room change and catering"s.substr(
             0, 71),
         "<m1@example.com>", 5, 12},
        {"J\x81rgen M\x81ller", "Gr\x81\xE1" "e aus der sch\x94nen Stadt", "<m2@example.de>", 5, 13},
        {"Fred Tester", "Minutes of the planning meeting for the spring conference", "<m3@example.org>", 5, 14},
        {"Petra Lindqvist", "Holiday photos", "<m4@example.se>", 6, 8},
        {"ops@example.net", "Server maintenance tonight", "<m5@example.net>", 0, 0},
        {"Maximiliane Sophie von Hohenberg-Wa", "Re: Anmeldung f\x81r den Kurs", "<m6@example.at>", 6, 10},
        {"List Robot",
         "[announce] Release 2.4 of the toolkit is out, with a long list of changes that no subject line "
         "can hold in full"s.substr(0, 71),
         "<m7@example.org>", 6, 11},
        {"Bob Plain", "Plain subject", "<m8@example.net>", 6, 12},
        {"Carl", "Question about folded header fields", "<n1@example.com>", 7, 10},
    };
    auto stored = readArea("areas/email");
    const auto news = readArea("areas/alt.test");
    stored.insert(stored.end(), news.begin(), news.end());
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Stored& e = expected[i];
        EXPECT_EQ(stored[i].x.from, e.from) << i;
        EXPECT_EQ(stored[i].x.subj, e.subject) << i;
        // Only the bracketed Message-ID inside the control text is compared, not the whole entry.
        EXPECT_NE(stored[i].control.find(" [" + e.id + "]"), std::string::npos) << i << stored[i].control;
        if (e.day == 0) continue;  // no Date field: the time of import
        EXPECT_EQ(stored[i].x.date_written.date.da, e.day) << i;
        EXPECT_EQ(stored[i].x.date_written.time.hh, e.hour) << i;
    }
}

TEST_F(SoupImport, BinaryMailPacketAndSkippedAreas) {
    // With mailHeader set, header lines are kept as RFC- control entries, as the control text
    // checked below shows.
    cfg.mailHeader = 1;
    writeFile("AREAS", "0000001\tEmail\tbn\n0000002\tcomp.misc\tun\n");
    writeFile("0000001.MSG", record("From: Anna <anna@example.com>\nSubject: one\nX-Extra: kept\n\nfirst\n") +
                             record("From: Bob <bob@example.net>\nSubject: two\n\nsecond\r\nline\r\n"));
    writeFile("0000002.MSG", "#! rnews 1\nFrom: a@x.org\nLines: 1\n\nx\n");
    // An area with typeOfImport 4 is skipped, so its batch is not read and the news import returns
    // 0.
    cfg.areaTable[1]->typeOfImport = 4;  // not fetched
    EXPECT_EQ(importSoupMail(), 2);
    EXPECT_EQ(importSoupNews(), 0);
    const auto mail = readArea("areas/email");
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].text, "first\r\n\r--- \r");
    EXPECT_EQ(mail[0].control,
              "\x01MSGID: anna@example.com [<noID.anna@example.com>]QV099\x01RFC-From: Anna <anna@example.com>"
              "\x01RFC-Subject: one\x01RFC-X-Extra: kept");
    // A CR LF inside the record gives one CR LF in the text, not two.
    EXPECT_EQ(mail[1].text, "second\r\nline\r\n\r--- \r");
    EXPECT_TRUE(readArea("areas/comp.misc").empty());
}

// One bad packet. The files are given as relative paths, and flags is the exact errorFlags value
// expected afterwards.
struct BadPacket {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    int mails, articles;
    std::string logText;  // a text that must be in the log, or empty
    unsigned flags;
};

// Rows with damaged lengths or counts still store what they can. For example, a wrong rnews byte
// count still yields two articles, and "From " separator lines yield three mails.
TEST_F(SoupImport, BadPacketsNeverCrashAndWriteOnlyAreasAndAttachments) {
    const BadPacket rows[] = {
        {"missing AREAS", {{"0000001.msg", "From: a@x.org\n\nx\n"}}, 0, 0, formatText(txt::soupNoAreasFile), 0},
        {"prefix with folder parts",
         {{"AREAS", "sub/0000001\tEmail\tmn\n"}, {"sub/0000001.msg", "From: a@x.org\n\nx\n"}}, 0, 0,
         formatText(txt::soupAreasBadLine), 0x08},
        {"malformed line", {{"AREAS", "0000001 Email mn\n"}}, 0, 0, formatText(txt::soupAreasBadLine), 0x08},
        {"truncated length record",
         {{"AREAS", "1\tEmail\tbn\n"}, {"1.msg", record("From: a@x.org\n\nx\n") + "\0\0\0"s}}, 1, 0, "", 0},
        {"length record beyond the file",
         {{"AREAS", "1\tEmail\tbn\n"}, {"1.msg", "\x7f\xff\xff\xff" "From: a@x.org\n\nx\n"s}}, 1, 0, "", 0},
        {"wrong rnews byte counts, Lines beyond the batch",
         {{"AREAS", "2\talt.test\tun\n"},
          {"2.msg", "#! rnews 99999\nFrom: a@x.org\nLines: 1\n\nx\n#! rnews 1\nFrom: b@x.org\nLines: 99\n\ny\n"}},
         0, 2, "", 0},
        {"header without end, header only",
         {{"AREAS", "1\tEmail\tmn\n"},
          {"1.msg", "From a\nFrom: a@x.org\nSubject: s\nFrom b\nFrom: b@x.org\n\nFrom c\nFrom: c@x.org\n\nbody\n"}},
         3, 0, "", 0},
        {"8-bit bytes and NULs in headers",
         {{"AREAS", "1\tEmail\tmn\n2\talt.test\tun\n"},
          {"1.msg", "From: \xff\0<a@x.org>\nSubject: \x01\x80\0z\nX-\0: \x01MSGID: forged\n\nbody\n"s},
          {"2.msg", "#! rnews 1\nFrom: \0\xfe@x\nLines: \0 1\nSubject: \x01\n\nx\n"s}},
         1, 1, "", 0},
        {"attachment name with folders",
         {{"AREAS", "1\tEmail\tbn\n"},
          {"1.msg", record("From: a@x.org\nMIME-Version: 1.0\nContent-Type: image/gif; name=\"../../../x.gif\"\n"
                           "Content-Transfer-Encoding: base64\n\nR0lG\n")}},
         1, 0, "", 0},
    };
    for (const BadPacket& row : rows) {
        SCOPED_TRACE(row.name);
        std::set<std::string> packet;
        for (const auto& [name, content] : row.files) {
            // Packets with paths such as sub/0000001.msg need their folder made first.
            if (fs::path(name).has_parent_path()) fs::create_directories(fs::path(name).parent_path());
            writeFile(name, content);
            packet.insert(name);
        }
        // Both header options are on, so a header that smuggled a \x01MSGID into a control entry
        // would show up in the check below.
        cfg.mailHeader = 1;
        cfg.newsHeader = 1;
        EXPECT_EQ(importSoupMail(), row.mails);
        EXPECT_EQ(importSoupNews(), row.articles);
        if (!row.logText.empty()) {
            EXPECT_TRUE(logged(row.logText));
        }
        EXPECT_EQ(cfg.errorFlags.load(), row.flags);
        for (const auto& m : readArea("areas/email")) {
            // A header cannot forge a control entry.
            EXPECT_EQ(m.control.find("\x01MSGID", 1), std::string::npos);
        }
        EXPECT_EQ(strayFiles(packet), std::vector<std::string>{});
        // The attachment named "../../../x.gif" must not be written above the working folder. Only
        // the folder directly above it is checked.
        EXPECT_FALSE(fs::exists(dir_.parent_path() / "x.gif"));
        // A fresh folder for the next packet.
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        fs::create_directories("areas");
        cfg.errorFlags = 0;
        cfg.abbruch = 0;
    }
}

// The two imports run at once, as the run control starts them; each AREAS
// reading and each use of the prefixes is done under one lock.
TEST_F(SoupImport, MailAndNewsImportsRunAtTheSameTime) {
    // The packet holds 40 mail records in a binary Email area and six groups of 20 articles each.
    std::string areas = "0000001\tEmail\tbn\n";
    std::string mail;
    for (int i = 0; i < 40; ++i) mail += record("From: a" + std::to_string(i) + "@x.org\n\nbody\n");
    writeFile("0000001.msg", mail);
    for (int g = 0; g < 6; ++g) {
        const std::string group = "alt.group" + std::to_string(g);
        addNewsArea(group);
        const std::string prefix = "N" + std::to_string(g);
        areas += prefix + "\t" + group + "\tun\n";
        std::string batch;
        for (int i = 0; i < 20; ++i) batch += "#! rnews 1\nFrom: n@x.org\nLines: 1\n\nx\n";
        writeFile(prefix + ".msg", batch);
    }
    writeFile("AREAS", areas);
    // The packet is kept between rounds, so each round imports all of it again. After four rounds
    // that is 4 × 40 = 160 mails and 4 × 20 = 80 articles in alt.group5.
    for (int round = 1; round <= 4; ++round) {
        int mails = 0, articles = 0;
        // Each thread writes only its own counter, which is read after both joins.
        std::thread m([&] { mails = importSoupMail(); });
        std::thread n([&] { articles = importSoupNews(); });
        m.join();
        n.join();
        EXPECT_EQ(mails, 40);
        EXPECT_EQ(articles, 120);
    }
    EXPECT_EQ(readArea("areas/email").size(), 160u);
    EXPECT_EQ(readArea("areas/alt.group5").size(), 80u);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// The sample packet of the README demo imports cleanly, and qvlist shows it.
TEST_F(SoupImport, SamplePacketOfTheDemo) {
    for (const auto& e : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "share/sample/soup"))
        fs::copy_file(e.path(), e.path().filename());
    fs::create_directories("Backup");
    // With mailHeader 0, no header lines are kept as control entries.
    cfg.mailHeader = 0;
    EXPECT_EQ(importSoupMail(), 3);
    EXPECT_EQ(importSoupNews(), 3);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
    const auto mail = readArea("areas/email");
    ASSERT_EQ(mail.size(), 3u);
    // rfind with position 0 tests that the text starts with the greeting.
    EXPECT_EQ(mail[0].text.rfind("Hello Fred,\r\n", 0), 0u);
    EXPECT_NE(mail[0].text.find("\r--- Demo Mailer 1.0\r"), std::string::npos);
    EXPECT_NE(mail[1].text.find("K\xe4se 5 \xa3"), std::string::npos);
    // A soft break joins the lines; the LF of the CR LF line end stays (readers skip it).
    EXPECT_NE(mail[1].text.find("Umbruch \nfortgesetzt."), std::string::npos);
    // A saved attachment leaves a line in the message text, and its content lands in Files/ byte
    // for byte.
    EXPECT_NE(mail[2].text.find(formatText(txt::attachmentSaved, "figures.txt")), std::string::npos);
    EXPECT_EQ(readFile("Files/figures.txt"), "Quarter  Sales\nQ1       120\nQ2       145\nQ3       130\nQ4       170\n");
    EXPECT_EQ(readArea("areas/alt.test").size(), 2u);
    ASSERT_EQ(readArea("areas/comp.misc").size(), 1u);
    EXPECT_NE(readArea("areas/comp.misc")[0].text.find("Answers in \none line"), std::string::npos);

    const std::string out = "qvlist.out";
    // The built qvlist program runs through the shell with its output sent to a file, and it must
    // exit with status 0.
    const std::string cmd = std::string(QV_BIN_DIR) + "/qvlist -n 2 areas/email areas/alt.test > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string listing = readFile(out);
    // Parts of the listing are compared as plain text, so a change to qvlist's layout breaks these
    // checks.
    EXPECT_NE(listing.find("#1  from: Anna Sender  to: Fred Tester"), std::string::npos) << listing;
    EXPECT_NE(listing.find("    subject: Lunch on Friday\n    Hello Fred,\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("== areas/alt.test: 2 messages"), std::string::npos) << listing;
}

}  // namespace
