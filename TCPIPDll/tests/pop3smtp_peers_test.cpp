// The POP3 import against Dovecot and the SMTP export against aiosmtpd, each
// in the test's own network namespace: what lands in the areas, what is left
// on the server, and that no mail is lost when the program is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TCPIPDll/pop3import.h"
#include "TCPIPDll/smtpexport.h"
#include "TCPIPDll/tests/eventually.h"
#include "core/config.h"
#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/framing.h"
#include "engine/incoming.h"
#include "engine/outgoingscan.h"
#include "engine/replylinks.h"
#include "engine/tests/areas_fixture.h"
#include "engine/uucp/uucpimport.h"
#include "testpeers/testpeers.h"

namespace fs = std::filesystem;
using namespace qv::testpeers;

namespace {

// Three input bytes become four characters; a missing second or third byte is written as '=', so
// two bytes give three characters and one '='. Empty input gives an empty string.
std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        line += t[(v >> 18) & 63];
        line += t[(v >> 12) & 63];
        line += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        line += i + 2 < in.size() ? t[v & 63] : '=';
        // The check follows each group of four, and 76 is a multiple of 4, so every full line
        // holds exactly 76 characters before its CRLF.
        if (line.size() >= 76) out += line + "\r\n", line.clear();
    }
    if (!line.empty()) out += line + "\r\n";
    return out;
}

// i=2 gives 302 bytes beginning 2, 9, 16, each byte being (7k + i) mod 256, so every attachment
// has its own length and content and high bytes are included.
std::string attachmentBytes(int i) {
    std::string s;
    for (int k = 0; k < 300 + i; ++k) s += static_cast<char>((k * 7 + i) & 0xff);
    return s;
}

// A mail of one of the kinds a mailbox holds; its subject names it.
std::string makeMail(int i) {
    const std::string n = std::to_string(i);
    const std::string id = "<m" + n + "@test.example.org>";
    std::string from = "From: Anna Sender <anna" + n + "@example.org>\r\n";
    std::string extra, body = "Hello " + n + ",\r\n\r\nthe text of mail " + n + ".\r\n-- \r\nAnna\r\n";
    std::string subject = "Subject: mail " + n + "\r\n";
    switch (i % 12) {
    case 1:
        extra = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n";
        body = "Gr=FC=DFe aus M=FCnchen, eine lange Zeile, die weich umbrochen wird und dann =\r\n"
               "weitergeht.\r\n=3D am Anfang\r\n";
        break;
    case 2:
        extra = "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=\"data" + n +
                ".bin\"\r\nContent-Transfer-Encoding: base64\r\n";
        body = base64(attachmentBytes(i));
        break;
    case 3:
        extra = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b-" + n + "\"\r\n";
        body = "This is a multi-part message.\r\n--b-" + n +
               "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe text part.\r\n--b-" + n +
               "\r\nContent-Type: application/octet-stream; name=\"part" + n +
               ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(attachmentBytes(i)) + "--b-" + n +
               "--\r\n";
        break;
    case 4:
        subject = "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_" + n + "?=\r\n";
        extra = "To: Fred Tester\r\n <fred@example.org>\r\nX-Folded: first\r\n\tsecond\r\n";
        break;
    case 5:
        body = std::string(9000 + i, 'L') + "\r\n..a line that began with a dot\r\n.\t\r\ntrailing   \r\n";
        break;
    case 6:
        extra = "Sender: owner-talk@lists.example.org\r\nPosted-By: Paul Poster <paul@example.net>\r\n";
        break;
    case 7:
        from = "From: Fred Tester <fred@example.org>\r\n";
        break;
    case 8:
        extra = "To: talk@lists.example.org\r\n";
        break;
    case 9:
        from = "From: Digest <digest@from.example.org>\r\n";
        break;
    case 10:
        from = "From: Filtered <news@filter.example.com>\r\n";
        break;
    case 11:
        extra = "In-Reply-To: <m" + std::to_string(i - 11) + "@test.example.org>\r\n"
                "References: <m" + std::to_string(i - 11) + "@test.example.org>\r\n";
        break;
    }
    // The minute is i % 60 with a leading zero, so mails 7 and 67 both get minute 07.
    return from + subject + "Message-ID: " + id + "\r\nDate: Mon, 14 Dec 2026 12:" +
           (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00 +0100\r\n" + extra + "\r\n" + body;
}

// Every area the import can write to, by path.
const std::vector<std::string> kAreas = {"areas/email", "areas/talk", "areas/totalk", "areas/digest",
                                         "areas/filtered"};

// Each list maps one address to one area, and mail from the spam sender is killed in the email
// area.
class Pop3Peers : public ImportFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ImportFixture::SetUp());
        keepPop3Server(10000);
        keepNoFiles();
        keep(cfg.POP3user);
        keep(cfg.POP3pass);
        keep(cfg.echotoss) = "echotoss.log";
        addList(cfg.senderLists, cfg.senderListCount, "talk", "owner-talk@lists.example.org");
        addList(cfg.toLists, cfg.toListCount, "totalk", "talk@lists.example.org");
        addList(cfg.fromLists, cfg.fromListCount, "digest", "digest@from.example.org");
        addList(cfg.filterAreaTable, cfg.filterAreaCount, "filtered", "news@filter.example.com");
        addKill(cfg.emailArea, "spam@spam.example.com", "*");
    }
    // Every message of the known areas by subject.
    std::map<std::string, int> subjectCounts() {
        // A subject stored twice counts 2, which is how the killed-run tests see duplicates.
        std::map<std::string, int> c;
        for (const std::string& a : kAreas)
            for (const StoredMsg& m : readArea(a)) ++c[m.x.subj];
        return c;
    }
};

std::string spam(int i) {
    return "From: spam@spam.example.com\r\nSubject: buy " + std::to_string(i) +
           "\r\nMessage-ID: <spam" + std::to_string(i) + "@spam.example.com>\r\n\r\nbuy now\r\n";
}

// The messages are compared in order on their attribute bits, names, subject, raw date bytes, text
// and control lines; the first mismatch is put into why.
bool sameMessages(const std::vector<StoredMsg>& a, const std::vector<StoredMsg>& b, std::string& why) {
    if (a.size() != b.size()) {
        why = std::to_string(a.size()) + " against " + std::to_string(b.size()) + " messages";
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const _xmsg &x = a[i].x, &y = b[i].x;
        const bool same = x.attr == y.attr && std::string(x.from) == y.from && std::string(x.to) == y.to &&
                          std::string(x.subj) == y.subj &&
                          std::memcmp(&x.date_written, &y.date_written, sizeof x.date_written) == 0 &&
                          a[i].text == b[i].text && a[i].control == b[i].control;
        if (!same) {
            why = "message " + std::to_string(i + 1) + " (" + x.subj + ") differs";
            return false;
        }
    }
    return true;
}

TEST_F(Pop3Peers, MailboxIsStoredAsFromAPacketAndEmptied) {
    constexpr int kMails = 240;
    Pop3Server pop;
    std::string mbox;
    // Each mail is framed by a line of eight 0x01 bytes, the mailbox form that uucpMailboxReader
    // reads.
    const std::string sep(8, '\x01');
    for (int i = 1; i <= kMails; ++i) {
        // Every 40th mail is spam, 6 of 240, so 234 are expected stored.
        const std::string m = i % 40 == 0 ? spam(i) : makeMail(i);
        pop.addMessage(m);
        mbox += sep + "\n" + m + sep + "\n";
    }
    QV_PEER_REQUIRE(pop.start());
    cfg.POP3user = pop.user();
    cfg.POP3pass = pop.password();

    // The packet road in a folder of its own, with the same relative paths.
    fs::create_directories("packet/areas");
    // Changing into packet makes the relative areas/ and Files/ paths land under packet/.
    fs::current_path("packet");
    {
        PacketFile f;
        f.openMemory(mbox);
        SquishStore store;
        // The store and file end with this block, before the working folder is changed back.
        readMailFile(f, uucpMailboxReader, store);
    }
    fs::current_path(dir_);
    ASSERT_EQ(cfg.errorFlags.load(), 0u) << log();

    const int stored = importPop3Mail();
    EXPECT_EQ(stored, kMails - kMails / 40);
    EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
    std::vector<std::string> left;
    // The server's mailbox is read again until it is empty or eventually gives up.
    EXPECT_TRUE(eventually([&] {
        left = pop.messages();
        return left.empty();
    })) << left.size() << " mails left on the server";

    for (const std::string& a : kAreas) {
        std::string why;
        EXPECT_TRUE(sameMessages(readArea(a), readArea("packet/" + a), why)) << a << ": " << why;
    }
    // Attachments came out the same on both roads.
    for (int i : {2, 14, 3, 15}) {
        // Mails 2 and 14 are of kind 2 and carry data<i>.bin; 3 and 15 are of kind 3 and carry
        // part<i>.bin inside the multipart.
        const std::string name = (i % 12 == 2 ? "data" : "part") + std::to_string(i) + ".bin";
        EXPECT_EQ(readFile(fs::path("Files") / name), attachmentBytes(i)) << name;
        EXPECT_EQ(readFile(fs::path("packet/Files") / name), attachmentBytes(i)) << name;
    }

    // A few by hand.
    const auto email = readArea("areas/email");
    auto find = [](const std::vector<StoredMsg>& v, const std::string& subj) -> const StoredMsg* {
        for (const StoredMsg& m : v)
            if (subj == m.x.subj) return &m;
        return nullptr;
    };
    const StoredMsg* own = find(email, "mail 7");
    ASSERT_NE(own, nullptr);
    // The mail from the program's own address is stored private and already scanned.
    EXPECT_EQ(own->x.attr & (MSGPRIVATE | MSGSCANNED), MSGPRIVATE | MSGSCANNED);
    const StoredMsg* qp = find(email, "mail 1");
    ASSERT_NE(qp, nullptr);
    EXPECT_EQ(qp->text.find("=3D"), std::string::npos) << qp->text;
    // Quoted-printable is decoded: "=3D am Anfang" becomes "= am Anfang".
    EXPECT_NE(qp->text.find("\r= am Anfang\r"), std::string::npos) << qp->text;
    const StoredMsg* longMail = find(email, "mail 5");
    ASSERT_NE(longMail, nullptr);
    // Mail 5 has 9000 + 5 L's; the dot lines keep their dots, and the tab after a dot and trailing
    // blanks are gone.
    EXPECT_EQ(longMail->text.rfind(std::string(9005, 'L') + "\r..a line that began with a dot\r.\rtrailing\r", 0), 0u)
        << longMail->text.substr(9000, 80);
    const auto talk = readArea("areas/talk");
    ASSERT_FALSE(talk.empty());
    EXPECT_STREQ(talk[0].x.to, "all");
    // The Posted-By name, not the From, becomes the sender in the list area.
    EXPECT_STREQ(talk[0].x.from, "Paul Poster");
    EXPECT_FALSE(readArea("areas/digest").empty());
    EXPECT_FALSE(readArea("areas/filtered").empty());
    EXPECT_FALSE(readArea("areas/totalk").empty());
    for (const auto& [subj, n] : subjectCounts()) EXPECT_EQ(subj.rfind("buy", 0), std::string::npos) << subj;
    EXPECT_NE(log().find(resString(txt::mailKilled)), std::string::npos);

    EXPECT_NE(readFile("echotoss.log").find("Email"), std::string::npos);

    // Replies: entered for the linking stage, linked after it. Mail 23
    // answers mail 12.
    ASSERT_NE(cfg.emailArea.replyLinks, nullptr);
    linkMailReplies(0);
    const auto linked = readArea("areas/email");
    const StoredMsg* r23 = find(linked, "mail 23");
    const StoredMsg* m12 = find(linked, "mail 12");
    ASSERT_NE(r23, nullptr);
    ASSERT_NE(m12, nullptr);
    EXPECT_NE(r23->x.replyto, 0u);
    EXPECT_NE(m12->x.replies[0], 0u) << log();
}

// Twelve mails are stored and the spam is killed, yet all 13 remain on the server.
TEST_F(Pop3Peers, KeepFilesLeavesTheMailboxUntouched) {
    Pop3Server pop;
    for (int i = 1; i <= 12; ++i) pop.addMessage(makeMail(i));
    pop.addMessage(spam(1));
    QV_PEER_REQUIRE(pop.start());
    cfg.POP3user = pop.user();
    cfg.POP3pass = pop.password();
    cfg.keepFiles = 1;
    EXPECT_EQ(importPop3Mail(), 12);
    // The pause leaves the server time to act on anything the session asked for before the mailbox
    // is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pop.messages().size(), 13u);
}

// ---- killed runs --------------------------------------------------------------

Pop3Point killPoint;
// These are set by the parent before each fork and read by killProbe in the child.
int killAt = 0;
int killDelayUs = 0;

// SIGKILL ends the process at once, with no handlers or flushing, as a hard kill would.
void die(int) { ::kill(::getpid(), SIGKILL); }

// Only the chosen point fires; at beforeQuit the first call fires whatever n is, elsewhere only
// the killAt-th mail does.
void killProbe(Pop3Point p, int n) {
    if (p != killPoint || (p != Pop3Point::beforeQuit && n != killAt)) return;
    if (p == Pop3Point::storing) {
        // Somewhere inside the storing of this mail or shortly after.
        ::signal(SIGALRM, die);
        // A one-shot real-time timer of killDelayUs microseconds (at most 400) sends SIGALRM, so
        // the kill lands inside or just after the storing of that mail.
        itimerval t{};
        t.it_value.tv_usec = killDelayUs;
        ::setitimer(ITIMER_REAL, &t, nullptr);
        return;
    }
    ::kill(::getpid(), SIGKILL);
}

TEST_F(Pop3Peers, NoMailIsLostWhenTheProgramIsKilled) {
    constexpr int kMails = 300;
    constexpr int kRounds = 20;
    Pop3Server pop;
    for (int i = 1; i <= kMails; ++i) pop.addMessage(makeMail(i));
    QV_PEER_REQUIRE(pop.start());
    cfg.POP3user = pop.user();
    cfg.POP3pass = pop.password();
    cfg.echotoss = "";

    // The seed is printed and stored in the test results; setting QV_KILL_SEED to it repeats the
    // same kill points.
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    if (const char* s = std::getenv("QV_KILL_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    std::cout << "kill seed " << seed << " (QV_KILL_SEED replays it)\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    std::map<std::string, int> allowed;  // stored by a killed session
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int leftOnServer = static_cast<int>(pop.messages().size());
        if (leftOnServer == 0) break;
        // The point is one of the values 0 to 2; killAt runs from 1 to the mails left or 40,
        // whichever is smaller, e.g. 1 to 25 with 25 left.
        killPoint = static_cast<Pop3Point>(rng() % 3);
        killAt = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(leftOnServer, 40)));
        killDelayUs = 1 + static_cast<int>(rng() % 400);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const auto before = subjectCounts();
        // The import runs in a child so the kill ends only it; the parent reads the areas
        // afterwards.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setPop3Probe(killProbe);
            // _exit leaves out atexit handlers and static destructors, so a child that was not
            // killed does not run the parent's test teardown.
            importPop3Mail();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        // Anything other than SIGKILL or a clean exit 0 fails the round.
        ASSERT_TRUE(wasKilled || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        if (!wasKilled) continue;
        ++killed;
        // Each subject this killed session added may come again on a later run, so it raises that
        // subject's allowance of duplicates.
        for (const auto& [subj, n] : subjectCounts()) {
            const auto b = before.find(subj);
            allowed[subj] += n - (b == before.end() ? 0 : b->second);
        }
    }
    EXPECT_GT(killed, 0);

    // A run that is not killed takes the rest.
    cfg.errorFlags = 0;
    importPop3Mail();
    EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] {
        left = pop.messages();
        return left.empty();
    })) << left.size() << " mails left on the server";

    const auto counts = subjectCounts();
    for (int i = 1; i <= kMails; ++i) {
        // Kind 4 subjects are encoded words and do not read "mail n", so they are not looked up by
        // name; the totals below still count them.
        std::string subj = i % 12 == 4 ? "" : "mail " + std::to_string(i);
        if (subj.empty()) continue;  // the encoded subjects are counted below
        const auto it = counts.find(subj);
        const int n = it == counts.end() ? 0 : it->second;
        EXPECT_GE(n, 1) << subj << " is lost";
        // Each mail is present at least once and at most once more for every killed session that
        // had stored it.
        EXPECT_LE(n, 1 + allowed[subj]) << subj;
    }
    int total = 0;
    for (const auto& [subj, n] : counts) total += n;
    int allowedTotal = 0;
    for (const auto& [subj, n] : allowed) allowedTotal += n;
    EXPECT_GE(total, kMails);
    EXPECT_LE(total, kMails + allowedTotal);
    std::cout << killed << " killed sessions, " << total - kMails << " duplicates\n";
}

// ---- SMTP ---------------------------------------------------------------------

struct Captured {
    std::string header, body, recipient;
};

// The real output, with what the builder made for each transaction kept.
class CapturingOutput : public SmtpOutput {
public:
    // Only a transaction the real output reports as sent is kept, so sent lines up index by index
    // with what the server received.
    bool putMail(const std::string& header, const std::string& body, const std::string& recipient) override {
        const bool ok = SmtpOutput::putMail(header, body, recipient);
        if (ok) sent.push_back({header, body, recipient});
        return ok;
    }
    std::vector<Captured> sent;
};

// A missing final line end is added, then each LF becomes CRLF: "a\nb" gives "a\r\nb\r\n"; an
// empty text stays empty.
std::string crlf(std::string text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class SmtpPeers : public AreaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        keepExportUser();
        keepSmtpServer(10000, 1);
        keep(cfg.maxLinesE);
        addList(cfg.senderLists, cfg.senderListCount, "talk")->address = "owner-talk@lists.example.org";
        cfg.senderLists[0]->subject = "talk@lists.example.org";
    }
    static void put(const std::string& area, const std::string& to, const std::string& subject,
                    std::uint32_t attr = 0, const char* from = "Fred Tester", const std::string& text = "text\r") {
        // squishmsg returns a positive value when the message was written.
        ASSERT_GT(squishmsg(area.c_str(), text.c_str(), from, "2:240/5.1", to.c_str(), subject.c_str(), nullptr,
                            nullptr, attr),
                  0);
    }
    // Only the scanned and kill bits are kept, so the checks see what the export changed.
    static std::vector<std::pair<std::string, std::uint32_t>> state(const std::string& area) {
        std::vector<std::pair<std::string, std::uint32_t>> v;
        for (const StoredMsg& m : readArea(area)) v.emplace_back(m.x.subj, m.x.attr & (MSGSCANNED | MSGKILL));
        return v;
    }
};

TEST_F(SmtpPeers, OutgoingMailsArriveOnceAndAreMarked) {
    SmtpServer smtp;
    QV_PEER_REQUIRE(smtp.start());

    put("email", "a@example.com", "one");
    put("email", "b@example.com", "killed", MSGKILL);
    put("email", "c@example.com", "after the killed one", MSGKILL);
    put("email", "d@example.com", "held", MSGHOLD);
    put("email", "e@example.com", "already sent", MSGSCANNED);
    put("email", "f@example.com", "foreign", 0, "Someone Else");
    put("email", "QuorVane", "ALLGROUPS");
    put("email", "g@example.com", "dots", 0, "Fred Tester", "first\r.\r..two\rno end");
    put("talk", "all", "to the list");
    const fs::path file = dir_ / "three.bin";
    {
        std::string bytes;
        for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 13);
        writeFile(file, bytes);
    }
    // With at most 30 lines per mail the uuencoded file is sent in parts; the test expects three.
    cfg.maxLinesE = 30;
    put("email", "h@example.com", "uuencoded", 0, "Fred Tester", "UUENCODE: " + file.string() + "\rhere\r");
    // The scan selects what the export then sends; held, already scanned, foreign and ALLGROUPS
    // mails are not sent.
    scanMailAreas();

    CapturingOutput out;
    const int sent = exportMailAreas(out);
    EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
    const auto got = smtp.received();
    ASSERT_EQ(got.size(), out.sent.size());
    EXPECT_EQ(sent, static_cast<int>(got.size()));
    int uuParts = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].mailFrom, "fred@example.org");
        EXPECT_EQ(got[i].rcptTo, std::vector<std::string>{out.sent[i].recipient});
        std::string header = out.sent[i].header;
        if (!header.empty() && header.back() != '\n') header += '\n';
        // The server's data must be the header, a blank line and the body, all with CRLF line
        // ends.
        EXPECT_EQ(got[i].data, crlf(header + "\n" + out.sent[i].body)) << i;
        if (out.sent[i].recipient == "h@example.com") ++uuParts;
    }
    EXPECT_EQ(uuParts, 3);
    std::vector<std::string> rcpts;
    for (const auto& c : out.sent) rcpts.push_back(c.recipient);
    for (const char* r : {"a@example.com", "b@example.com", "c@example.com", "g@example.com", "talk@lists.example.org"})
        EXPECT_EQ(std::count(rcpts.begin(), rcpts.end(), r), 1) << r;
    for (const char* r : {"d@example.com", "e@example.com", "f@example.com", "QuorVane"})
        EXPECT_EQ(std::count(rcpts.begin(), rcpts.end(), r), 0) << r;
    // The dot lines and the last line without a line end came through.
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (out.sent[i].recipient != "g@example.com") continue;
        EXPECT_NE(got[i].data.find("\r\nfirst\r\n.\r\n..two\r\nno end\r\n"), std::string::npos) << got[i].data;
    }

    using S = std::vector<std::pair<std::string, std::uint32_t>>;
    // Both MSGKILL mails were sent and are gone from the area; the ones not sent stay unmarked.
    EXPECT_EQ(state("email"), (S{{"one", MSGSCANNED},
                                 {"held", 0},
                                 {"already sent", MSGSCANNED},
                                 {"foreign", 0},
                                 {"ALLGROUPS", 0},
                                 {"dots", MSGSCANNED},
                                 {"uuencoded", MSGSCANNED}}));
    EXPECT_EQ(state("talk"), (S{{"to the list", MSGSCANNED}}));
    EXPECT_NE(readFile("SMTPS.trc").find("EHLO example.org\r\n"), std::string::npos);
}

TEST_F(SmtpPeers, KeepFilesMarksNothing) {
    SmtpServer smtp;
    QV_PEER_REQUIRE(smtp.start());
    keep(cfg.keepFiles) = 1;
    put("email", "a@example.com", "one");
    put("email", "b@example.com", "two", MSGKILL);
    scanMailAreas();
    // Both mails are sent, but none is marked and the MSGKILL mail stays in the area.
    EXPECT_EQ(exportSmtpMail(), 2);
    EXPECT_EQ(smtp.received().size(), 2u);
    using S = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(state("email"), (S{{"one", 0}, {"two", MSGKILL}}));
}

// ---- SMTP with a server that pipelines and takes BDAT --------------------------

// Subjects of the mails Postfix delivered, with how often each came.
std::map<std::string, int> deliveredSubjects(const PostfixServer& pf) {
    // The search starts at a line feed, so only a header line that begins with Subject counts; the
    // 10 skips "\nSubject: ". "...\nSubject: mail 4\n..." adds one to "mail 4".
    std::map<std::string, int> counts;
    for (const std::string& m : pf.deliveredWhenDone()) {
        const std::size_t at = m.find("\nSubject: ");
        if (at == std::string::npos) continue;
        const std::size_t end = m.find('\n', at + 1);
        ++counts[m.substr(at + 10, end - at - 10)];
    }
    return counts;
}

TEST_F(SmtpPeers, PostfixTakesWholeTransactionsAndARefusalStaysMarked) {
    PostfixServer pf;
    QV_PEER_REQUIRE(pf.start());
    keep(cfg.traceFiles) = 1;
    constexpr int kMails = 40;
    for (int i = 1; i <= kMails; ++i) {
        // Every fifth mail carries MSGKILL, 8 of 40; the refused mail comes after mail 20 and is
        // not counted in the 40 returned.
        put("email", "u" + std::to_string(i % 7) + "@example.com", "mail " + std::to_string(i),
            i % 5 == 0 ? MSGKILL : 0, "Fred Tester", i == 3 ? "first\r.\r..two\rno end" : "text\r");
        if (i == 20) put("email", "unknown@example.com", "refused", MSGKILL);
    }
    scanMailAreas();
    EXPECT_EQ(exportSmtpMail(), kMails);
    // The refusal is for good: logged, the export bit set, the mail marked
    // and kept; every other mail arrived once and is gone or marked.
    EXPECT_EQ(cfg.errorFlags.load(), static_cast<std::uint32_t>(errMailExport)) << log();
    EXPECT_NE(log().find("unknown@example.com"), std::string::npos) << log();
    EXPECT_NE(log().find("550"), std::string::npos) << log();
    const auto left = state("email");
    // 40 less the 8 deleted after sending, plus the refused one: 33.
    ASSERT_EQ(left.size(), static_cast<std::size_t>(kMails - kMails / 5 + 1));
    for (const auto& [subj, attr] : left) EXPECT_EQ(attr, MSGSCANNED | (subj == "refused" ? MSGKILL : 0)) << subj;
    const auto got = deliveredSubjects(pf);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kMails));
    for (int i = 1; i <= kMails; ++i) {
        const auto it = got.find("mail " + std::to_string(i));
        EXPECT_EQ(it == got.end() ? 0 : it->second, 1) << i;
    }
    bool dots = false;
    // Delivered copies have LF line ends; the dot lines and the unended last line arrive as
    // written.
    for (const std::string& m : pf.delivered()) dots |= m.find("\n\nfirst\n.\n..two\nno end\n") != std::string::npos;
    EXPECT_TRUE(dots);
    const std::string trace = readFile("SMTPS.trc");
    EXPECT_NE(trace.find("EHLO "), std::string::npos);
    // A line ending in " LAST" is the final BDAT chunk of a transaction.
    EXPECT_NE(trace.find(" LAST\r\n"), std::string::npos);
}

int smtpKillDelayUs = 0;

// A send killed at a random moment loses no mail: every mail marked has
// arrived, and a mail arrives twice only when a killed run had it accepted
// (its final reply came) but not yet marked.
TEST_F(SmtpPeers, NoMailIsLostWhenKilledDuringAPipelinedSend) {
    constexpr int kMails = 150;
    constexpr int kRounds = 12;
    PostfixServer pf;
    QV_PEER_REQUIRE(pf.start());
    for (int i = 1; i <= kMails; ++i)
        put("email", "u" + std::to_string(i % 7) + "@example.com", "mail " + std::to_string(i), i % 3 == 0 ? MSGKILL : 0);

    unsigned seed = static_cast<unsigned>(std::random_device{}());
    if (const char* e = std::getenv("QV_KILL_SEED")) seed = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
    std::cout << "kill seed " << seed << " (QV_KILL_SEED replays it)\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    auto marked = [this] {
        std::map<std::string, bool> m;
        for (const auto& [subj, attr] : state("email")) m[subj] = (attr & MSGSCANNED) != 0;
        return m;
    };
    std::map<std::string, int> allowed;
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        // 1 ms up to about 151 ms; split below into seconds and microseconds, as itimerval takes
        // them.
        smtpKillDelayUs = 1000 + static_cast<int>(rng() % 150000);
        const auto before = deliveredSubjects(pf);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGALRM, die);
            itimerval t{};
            t.it_value.tv_sec = smtpKillDelayUs / 1000000;
            t.it_value.tv_usec = smtpKillDelayUs % 1000000;
            ::setitimer(ITIMER_REAL, &t, nullptr);
            scanMailAreas();
            exportSmtpMail();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(wasKilled || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        const auto after = deliveredSubjects(pf);
        const auto marks = marked();
        for (int i = 1; i <= kMails; ++i) {
            const std::string subj = "mail " + std::to_string(i);
            const auto a = after.find(subj);
            const int now = a == after.end() ? 0 : a->second;
            const auto b = before.find(subj);
            const int earlier = b == before.end() ? 0 : b->second;
            // Marked (or deleted, gone from the area) only once it arrived.
            const auto m = marks.find(subj);
            // A mail gone from the area or marked must have arrived at least once.
            if (m == marks.end() || m->second) {
                EXPECT_GE(now, 1) << subj << " is lost";
            }
            // An unmarked mail that arrived in this round will be sent again, so its count is
            // allowed to grow by that much.
            if (m != marks.end() && !m->second) allowed[subj] += now - earlier;
        }
        if (wasKilled) ++killed;
        // An empty area leaves nothing more to send.
        if (marks.empty()) break;
    }
    EXPECT_GT(killed, 0);

    // A run that is not killed sends the rest.
    cfg.errorFlags = 0;
    scanMailAreas();
    exportSmtpMail();
    EXPECT_EQ(cfg.errorFlags.load(), 0u) << log();
    const auto counts = deliveredSubjects(pf);
    int duplicates = 0;
    for (int i = 1; i <= kMails; ++i) {
        const std::string subj = "mail " + std::to_string(i);
        const auto it = counts.find(subj);
        const int n = it == counts.end() ? 0 : it->second;
        EXPECT_GE(n, 1) << subj << " is lost";
        EXPECT_LE(n, 1 + allowed[subj]) << subj;
        duplicates += std::max(0, n - 1);
    }
    // After the final run every mail left in the area is marked.
    for (const auto& [subj, attr] : state("email")) EXPECT_TRUE(attr & MSGSCANNED) << subj;
    std::cout << killed << " killed sends, " << duplicates << " duplicates\n";
}

}  // namespace
