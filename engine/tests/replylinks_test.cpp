// Reply linking over real Squish areas: Message-IDs from MSGID entries, the
// nine reply slots, several References, a reference to the reply itself, the
// mail and news sides, and the Message-IDs kept beside an area for the next
// linking (the same links with them as without, whatever happened between).
#include "engine/replylinks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/records.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "engine/exportloop.h"
#include "engine/msgidindex.h"
#include "engine/outgoingscan.h"
#include "engine/tests/areas_fixture.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

TEST(ExtractMsgId, EntryForms) {
    const std::string longId = "<" + std::string(600, 'x') + ">";
    const std::pair<std::string, const char*> rows[] = {
        {"\x01MSGID: a@b [<1@x>]QV099", "<1@x>"},
        {"\x01" "CHRS: X\x01MSGID: a [<2@x>]QV099\x01RFC-X: y", "<2@x>"},
        {"\x01REPLY: a [<3>]QV\x01MSGID: b [<4>]QV", "<4>"},
        {"MSGID: a [<5>]QV", nullptr},                  // no entry start
        {"\x01msgid: a [<5>]QV", nullptr},              // exact keyword
        {"\x01MSGID: a <6>", nullptr},
        {"\x01MSGID: a ]QV [<7>", nullptr},             // "[" after "]QV"
        {"\x01MSGID: a [<8>\x01RFC-Y: ]QV", nullptr},   // "]QV" in the next entry
        {"\x01MSGID: a [<9>]QV\x01MSGID: b [<10>]QV", "<9>"},
        {"", nullptr},
    };
    for (const auto& [control, id] : rows) {
        const auto got = extractMsgId(control);
        if (!id) {
            EXPECT_FALSE(got.has_value()) << control;
        } else {
            ASSERT_TRUE(got.has_value()) << control;
            EXPECT_EQ(*got, id);
        }
    }
    const auto cut = extractMsgId("\x01MSGID: a [" + longId + "]QV099");
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), maxLinkMsgIdLength);
}

struct Msg {
    std::uint32_t number = 0;
    std::uint32_t uid = 0;
};

class ReplyLinks : public AreaTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
        news_ = addNewsArea("alt.test");
        news_->path = "news";
    }

    // A message as the importers store it: the Message-ID in its MSGID entry.
    static Msg put(const std::string& area, const std::string& from, const std::string& id,
                   const char* to = "all") {
        const std::string control = "\x01MSGID: " + from + "@x.org [" + id + "]QV099\x01" "CHRS: LATIN-1 2";
        const long n = squishmsg(area.c_str(), "text\r", from.c_str(), "2:240/5", to, "s",
                                 id.empty() ? nullptr : control.c_str(), nullptr, 0);
        EXPECT_GT(n, 0);
        Msg m;
        m.number = static_cast<std::uint32_t>(n);
        _msgapi* a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        m.uid = MsgMsgnToUid(a, m.number);
        MsgCloseArea(a);
        return m;
    }
    static _xmsg header(const std::string& area, const Msg& m) {
        _xmsg x{};
        _msgapi* a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        _msgh* h = MsgOpenMsg(a, MOPEN_READ, m.number);
        MsgReadMsg(h, &x, 0, 0, nullptr, 0, nullptr);
        MsgCloseMsg(h);
        MsgCloseArea(a);
        return x;
    }
    static void pending(MsgIdList*& list, const Msg& reply, const std::string& refs) {
        MsgIdList* tail = list;
        while (tail && tail->next) tail = tail->next;
        MsgIdList* node = addLink(tail, reply.uid, refs);
        if (!list) list = node;
    }
    QVArea* news_ = nullptr;
};

TEST_F(ReplyLinks, RepliesToEarlierAndNewerMessages) {
    const Msg a = put("news", "Anna", "<a@x>");
    const Msg r1 = put("news", "Bob", "<r1@x>");
    const Msg b = put("news", "Carl", "<b@x>");  // answered message newer than its reply
    const Msg r2 = put("news", "Dora", "<r2@x>");
    pending(news_->replyLinks, r1, "<b@x>");
    pending(news_->replyLinks, r2, "<a@x>");
    linkNewsReplies(11);
    EXPECT_EQ(news_->replyLinks, nullptr);  // consumed
    EXPECT_EQ(header("news", b).replies[0], r1.uid);
    EXPECT_EQ(header("news", r1).replyto, b.uid);
    EXPECT_STREQ(header("news", r1).to, "Carl");
    EXPECT_EQ(header("news", a).replies[0], r2.uid);
    EXPECT_EQ(header("news", r2).replyto, a.uid);
    EXPECT_STREQ(header("news", r2).to, "Anna");
    EXPECT_NE(log().find(resString(txt::linkingReplies) + " alt.test"), std::string::npos);
}

TEST_F(ReplyLinks, NineSlotsThenTheAnsweredMessageStaysAsItIs) {
    const Msg a = put("news", "Anna", "<a@x>");
    std::vector<Msg> replies;
    for (int i = 0; i < 10; ++i) {
        replies.push_back(put("news", "R" + std::to_string(i), "<r" + std::to_string(i) + "@x>"));
        pending(news_->replyLinks, replies.back(), "<a@x>");
    }
    pending(news_->replyLinks, replies[0], "<a@x>");  // the same reply again is not listed twice
    linkNewsReplies(11);
    const _xmsg h = header("news", a);
    for (int i = 0; i < MAX_REPLY; ++i) EXPECT_EQ(h.replies[i], replies[i].uid) << i;
    EXPECT_EQ(header("news", replies[9]).replyto, a.uid);
}

TEST_F(ReplyLinks, SeveralReferences) {
    const Msg a = put("news", "Anna", "<a@x>");
    const Msg b = put("news", "Bob", "<b@x>");
    const Msg c = put("news", "Carl", "<c@x>");
    const Msg r1 = put("news", "R1", "<r1@x>");
    const Msg r2 = put("news", "R2", "<r2@x>");
    // Both found by the scan: both linked, the last one wins replyto.
    pending(news_->replyLinks, r1, "<b@x>\t<a@x> <missing@x>");
    // The first id is known already: the reply's work ends there.
    pending(news_->replyLinks, r2, "<a@x> <c@x>");
    linkNewsReplies(11);
    EXPECT_EQ(header("news", b).replies[0], r1.uid);
    EXPECT_EQ(header("news", a).replies[0], r1.uid);
    EXPECT_EQ(header("news", a).replies[1], r2.uid);
    EXPECT_EQ(header("news", r1).replyto, a.uid);
    EXPECT_STREQ(header("news", r1).to, "Anna");
    EXPECT_EQ(header("news", r2).replyto, a.uid);
    EXPECT_EQ(header("news", c).replies[0], 0u);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

TEST_F(ReplyLinks, AReferenceToTheReplyItselfLinksNothing) {
    const Msg a = put("news", "Anna", "<a@x>");
    const Msg self = put("news", "Self", "<s@x>");
    const Msg both = put("news", "Both", "<both@x>");
    pending(news_->replyLinks, self, "<s@x>");
    pending(news_->replyLinks, both, "<both@x> <a@x>");
    pending(news_->replyLinks, self, "<s@x>");  // now <s@x> is among the known ids
    linkNewsReplies(11);
    const _xmsg s = header("news", self);
    EXPECT_EQ(s.replyto, 0u);
    EXPECT_EQ(s.replies[0], 0u);
    EXPECT_STREQ(s.to, "all");
    EXPECT_EQ(header("news", both).replies[0], 0u);
    EXPECT_EQ(header("news", both).replyto, a.uid);
}

TEST_F(ReplyLinks, UnknownAnswersStayUnlinkedWithoutALogLine) {
    const Msg a = put("news", "Anna", "<a@x>");
    const Msg foreign = put("news", "Other", "");  // written by another program: no MSGID
    const Msg longOne = put("news", "Long", "<" + std::string(600, 'l') + ">");
    const Msg r1 = put("news", "R1", "<r1@x>");
    const Msg r2 = put("news", "R2", "<r2@x>");
    const Msg r3 = put("news", "R3", "<r3@x>");
    pending(news_->replyLinks, r1, "<nowhere@x>");                      // the scan runs out
    pending(news_->replyLinks, r2, "<a@x>");                            // found among the known ids
    pending(news_->replyLinks, r3, "<" + std::string(600, 'l') + ">");  // longer than any id compared
    linkNewsReplies(11);
    EXPECT_EQ(header("news", r1).replyto, 0u);
    EXPECT_EQ(header("news", r2).replyto, a.uid);
    EXPECT_EQ(header("news", r3).replyto, 0u);
    EXPECT_EQ(header("news", longOne).replies[0], 0u);
    EXPECT_EQ(header("news", foreign).replies[0], 0u);
    EXPECT_EQ(log().find("# "), std::string::npos);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

TEST_F(ReplyLinks, MailSideLinksTheEmailAreaAndTheListsInOrder) {
    auto* list = new QVFilterArea;
    list->name = "a-list";
    list->path = "list";
    cfg.senderLists = new QVFilterArea*[1];
    cfg.senderLists[0] = list;
    cfg.senderListCount = 1;
    const Msg m = put("email", "Anna", "<m@x>", "Fred");
    const Msg mr = put("email", "Fred", "<mr@x>", "Someone");
    const Msg l = put("list", "Lou", "<l@x>");
    const Msg lr = put("list", "Max", "<lr@x>");
    pending(cfg.emailArea.replyLinks, mr, "<m@x>");
    pending(list->replyLinks, lr, "<l@x>");
    linkMailReplies(11);
    EXPECT_EQ(header("email", m).replies[0], mr.uid);
    EXPECT_STREQ(header("email", mr).to, "Anna");
    EXPECT_EQ(header("list", l).replies[0], lr.uid);
    EXPECT_EQ(header("list", lr).replyto, l.uid);
    EXPECT_EQ(cfg.emailArea.replyLinks, nullptr);
    EXPECT_EQ(list->replyLinks, nullptr);
    EXPECT_NE(log().find(resString(txt::linkingReplies) + " " + resString(txt::linkEmailArea)),
              std::string::npos);
}

TEST_F(ReplyLinks, AreaThatCannotBeOpenedKeepsItsLinksAndSetsTheBitOfItsSide) {
    const Msg r = put("news", "R", "<r@x>");
    cfg.emailArea.path = "/dev/null/dir/email";
    pending(cfg.emailArea.replyLinks, r, "<x@x>");
    linkMailReplies(11);
    EXPECT_NE(log().find(formatText(txt::areaOpenFailed, "/dev/null/dir/email")), std::string::npos);
    EXPECT_EQ(cfg.errorFlags.load(), 0x20u);
    EXPECT_NE(cfg.emailArea.replyLinks, nullptr);

    cfg.errorFlags = 0;
    news_->path = "/dev/null/dir/news";
    pending(news_->replyLinks, r, "<x@x>");
    linkNewsReplies(11);
    EXPECT_EQ(cfg.errorFlags.load(), 0x80u);
    EXPECT_NE(news_->replyLinks, nullptr);
}

// A pending link whose reply was deleted before the linking used to give the
// answered message a reply slot that points at nothing.
TEST_F(ReplyLinks, LinkOfAReplyThatIsGoneChangesNothing) {
    const Msg a = put("news", "Anna", "<a@x>");
    const Msg r = put("news", "Bob", "<r@x>");
    _msgapi* h = MsgOpenArea("news", MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(MsgKillMsg(h, r.number), 0);
    MsgCloseArea(h);
    pending(news_->replyLinks, r, "<a@x>");

    linkNewsReplies(2);
    EXPECT_EQ(news_->replyLinks, nullptr);
    for (std::uint32_t slot : header("news", a).replies) EXPECT_EQ(slot, 0u);
}

TEST_F(ReplyLinks, MailAndNewsLinkingCalledAtOnce) {
    std::vector<std::pair<Msg, Msg>> mail, news;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        mail.emplace_back(put("email", "M" + n, "<m" + n + ">"), Msg{});
        news.emplace_back(put("news", "N" + n, "<n" + n + ">"), Msg{});
    }
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        mail[i].second = put("email", "MR", "<mr" + n + ">");
        pending(cfg.emailArea.replyLinks, mail[i].second, "<m" + n + ">");
        news[i].second = put("news", "NR", "<nr" + n + ">");
        pending(news_->replyLinks, news[i].second, "<n" + n + ">");
    }
    std::thread t1([] { linkMailReplies(10); });
    std::thread t2([] { linkNewsReplies(11); });
    t1.join();
    t2.join();
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(header("email", mail[i].second).replyto, mail[i].first.uid);
        EXPECT_EQ(header("news", news[i].second).replyto, news[i].first.uid);
    }
}

// ---- the Message-IDs kept beside an area ------------------------------------

// What linking writes into the messages of an area: per message its UMSGID,
// replyto, addressee and reply slots.
std::vector<std::string> linkFields(const std::string& area) {
    std::vector<std::string> v;
    for (const StoredMsg& m : readArea(area)) {
        std::string f = std::to_string(m.x.umsgid) + " " + std::to_string(m.x.replyto) + " " +
                        std::string(m.x.to, strnlen(m.x.to, sizeof m.x.to));
        for (std::uint32_t r : m.x.replies) f += " " + std::to_string(r);
        v.push_back(f);
    }
    return v;
}

// The area's files under another base path; the kept Message-IDs only when asked.
void copyArea(const std::string& from, const std::string& to, bool withIds) {
    MsgCloseApi();  // no kept descriptors of a file that is replaced
    fs::create_directories(fs::path(to).parent_path());
    for (const char* ext : {".sqd", ".sqi", ".qvi"}) {
        if (std::string(ext) == ".qvi" && !withIds) continue;
        fs::remove(to + ext);
        if (fs::exists(from + ext)) fs::copy_file(from + ext, to + ext);
    }
}

class KeptIds : public ReplyLinks {
protected:
    using Msgs = std::map<std::string, Msg>;

    // An area as a first linking left it: its Message-IDs kept beside it.
    Msgs base(const std::string& p) {
        fs::create_directories(fs::path(p).parent_path());
        Msgs m;
        m["A"] = put(p, "Anna", "<a@x>");
        m["D1"] = put(p, "Dan", "<d@x>");
        m["M"] = put(p, "Mia", "<m@x>");
        m["G"] = put(p, "Gus", "<g@x>");
        m["D2"] = put(p, "Dora", "<d@x>");
        m["N"] = put(p, "Ned", "");  // another program's: no MSGID of ours
        m["R0"] = put(p, "Rob", "<r0@x>");
        link(p, m["R0"], "<a@x>");
        EXPECT_TRUE(fs::exists(p + ".qvi"));
        return m;
    }
    void link(const std::string& p, const Msg& reply, const std::string& refs) {
        news_->path = p;
        pending(news_->replyLinks, reply, refs);
        linkNewsReplies(1);
    }
    static void kill(const std::string& p, const Msg& m) {
        _msgapi* a = MsgOpenArea(p.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(MsgKillMsg(a, MsgUidToMsgn(a, m.uid, UID_EXACT)), 0);
        MsgCloseArea(a);
    }
    // As another program does it: new control information, and a text too
    // long for the old frame.
    static void rewrite(const std::string& p, const Msg& m, const std::string& control) {
        _msgapi* a = MsgOpenArea(p.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        const std::uint32_t n = MsgUidToMsgn(a, m.uid, UID_EXACT);
        _xmsg x = header(p, Msg{n, m.uid});
        const std::string text(2000, 'x');
        _msgh* h = MsgOpenMsg(a, MOPEN_CREATE, n);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(MsgWriteMsg(h, 0, &x, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                              static_cast<std::uint32_t>(text.size() + 1), static_cast<std::uint32_t>(text.size() + 1),
                              static_cast<std::uint32_t>(control.size() + 1),
                              reinterpret_cast<const std::uint8_t*>(control.c_str())),
                  0);
        MsgCloseMsg(h);
        MsgCloseArea(a);
    }
    static std::uint32_t frameOf(const std::string& p, const Msg& m) {
        _msgapi* a = MsgOpenArea(p.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        std::vector<MsgIndexRecord> places;
        EXPECT_EQ(MsgReadIndex(a, places), 0);
        MsgCloseArea(a);
        for (const MsgIndexRecord& r : places)
            if (r.umsgid == m.uid) return r.frame;
        return 0;
    }
    // A reply to refs linked in the area as it is and in a copy without
    // the kept Message-IDs: the same links in both. The reply's replyto.
    std::uint32_t linkBothWays(const std::string& p, const std::string& refs) {
        const std::string plain = p + "-plain";
        copyArea(p, plain, false);
        const Msg r = put(p, "Rita", "<r@x>");
        EXPECT_EQ(put(plain, "Rita", "<r@x>").uid, r.uid);
        link(p, r, refs);
        link(plain, r, refs);
        EXPECT_EQ(linkFields(p), linkFields(plain)) << refs;
        return header(p, Msg{numberIn(p, r.uid), r.uid}).replyto;
    }
    static std::uint32_t numberIn(const std::string& p, std::uint32_t uid) {
        _msgapi* a = MsgOpenArea(p.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        const std::uint32_t n = MsgUidToMsgn(a, uid, UID_EXACT);
        MsgCloseArea(a);
        return n;
    }
    // The kept file is sound and has a record for every message.
    static void expectSoundFile(const std::string& p) {
        msgidindex::Header h;
        std::set<std::uint32_t> uids;
        EXPECT_TRUE(msgidindex::load(p + ".qvi", h, [&](std::uint32_t, const msgidindex::Record& r) {
            uids.insert(r.uid);
        })) << p;
        for (const StoredMsg& m : readArea(p)) EXPECT_TRUE(uids.count(m.x.umsgid)) << p << " " << m.x.umsgid;
    }
};

TEST_F(KeptIds, SameLinksWithAndWithoutThem) {
    struct Row {
        const char* what;
        std::function<void(const std::string&, Msgs&)> between;  // what happens between the runs
        std::string refs;
        const char* answered;  // expected, or none
    };
    const std::vector<Row> rows = {
        {"a message they hold", {}, "<a@x>", "A"},
        {"a message another program added",
         [](const std::string& p, Msgs& m) { m["X"] = put(p, "Xia", "<x@x>"); }, "<x@x>", "X"},
        {"a message deleted since", [this](const std::string& p, Msgs& m) { kill(p, m["G"]); }, "<g@x>", nullptr},
        {"an id two messages share", {}, "<d@x>", "D2"},
        {"an id two messages share, the newer deleted since",
         [this](const std::string& p, Msgs& m) { kill(p, m["D2"]); }, "<d@x>", "D1"},
        {"a message another program rewrote with a new id",
         [this](const std::string& p, Msgs& m) {
             const std::uint32_t before = frameOf(p, m["M"]);
             rewrite(p, m["M"], "\x01MSGID: mia@x.org [<m2@x>]QV099");
             EXPECT_NE(frameOf(p, m["M"]), before);
         },
         "<m2@x>", "M"},
        {"nothing in the area", {}, "<nowhere@x>", nullptr},
        {"nothing, then a message they hold", {}, "<nowhere@x> <a@x>", "A"},
        {"the area put back from a copy and grown again",
         [this](const std::string& p, Msgs& m) {
             copyArea(p, p + "-copy", false);
             const Msg y = put(p, "Yan", "<y@x>");
             link(p, put(p, "Ray", "<ry@x>"), "<y@x>");
             copyArea(p + "-copy", p, false);  // the newer Message-IDs stay
             m["Z"] = put(p, "Zoe", "<z@x>");
             ASSERT_EQ(m["Z"].uid, y.uid);
         },
         "<z@x>", "Z"},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string p = "row" + std::to_string(i++) + "/news";
        Msgs m = base(p);
        if (row.between) row.between(p, m);
        const std::uint32_t replyto = linkBothWays(p, row.refs);
        EXPECT_EQ(replyto, row.answered ? m[row.answered].uid : 0u);
        expectSoundFile(p);
    }
    EXPECT_EQ(log().find("# "), std::string::npos);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// The records as they stand in the file.
std::vector<msgidindex::Record> fileRecords(const std::string& file) {
    std::vector<msgidindex::Record> records;
    msgidindex::Header h;
    msgidindex::load(file, h, [&](std::uint32_t, const msgidindex::Record& r) { records.push_back(r); });
    return records;
}

TEST_F(KeptIds, DamagedOrWrongFilesCostOnlyTime) {
    struct Row {
        const char* what;
        std::function<void(const std::string& file, const Msgs&)> damage;
    };
    const std::vector<Row> rows = {
        {"missing", [](const std::string& file, const Msgs&) { fs::remove(file); }},
        {"cut short", [](const std::string& file, const Msgs&) { fs::resize_file(file, 40); }},
        {"a record changed",
         [](const std::string& file, const Msgs&) {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(32 + 16 * 2 + 9);
             f.put('\x5a');
         }},
        {"bytes behind the counted records", [](const std::string& file, const Msgs&) {
             std::ofstream(file, std::ios::app | std::ios::binary) << std::string(20, '\x07');
         }},
        {"sound, but with a wrong Message-ID",
         [](const std::string& file, const Msgs& m) {
             std::vector<msgidindex::Record> records = fileRecords(file);
             ASSERT_FALSE(records.empty());
             for (msgidindex::Record& r : records)
                 if (r.uid == m.at("A").uid) r.idHash = msgidindex::idHash("<nowhere@x>");
             ASSERT_TRUE(msgidindex::write(file, records));
         }},
        {"a link in its place",
         [](const std::string& file, const Msgs&) {
             fs::remove(file);
             writeFile(fs::path(file).parent_path() / "elsewhere", "keep");
             fs::create_symlink("elsewhere", file);
         }},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string p = "damaged" + std::to_string(i++) + "/news";
        const Msgs m = base(p);
        row.damage(p + ".qvi", m);
        EXPECT_EQ(linkBothWays(p, "<nowhere@x> <a@x>"), m.at("A").uid);
        expectSoundFile(p);
        struct stat st {};
        ASSERT_EQ(lstat((p + ".qvi").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(readFile("damaged5/elsewhere"), "keep");
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

// A message the file holds is not read again: damage to it that no link
// needs is not even seen, where reading the whole area reports it.
TEST_F(KeptIds, SpareReadingTheMessagesTheyHold) {
    const std::string p = "spare/news";
    const Msgs m = base(p);
    const std::string plain = p + "-plain";
    {
        MsgCloseApi();
        std::fstream f(p + ".sqd", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(frameOf(p, m.at("D1")));
        f.write("\0\0\0\0", 4);  // the frame id: the message no longer opens
    }
    copyArea(p, plain, false);
    const Msg r = put(p, "Rita", "<r@x>");
    put(plain, "Rita", "<r@x>");
    link(p, r, "<nowhere@x> <a@x>");
    EXPECT_EQ(header(p, Msg{numberIn(p, r.uid), r.uid}).replyto, m.at("A").uid);
    EXPECT_EQ(log().find(formatText(txt::replyMessageOpenFailed, 2u)), std::string::npos);
    EXPECT_EQ(cfg.errorFlags.load(), 0u);

    link(plain, r, "<nowhere@x> <a@x>");
    EXPECT_EQ(header(plain, Msg{numberIn(plain, r.uid), r.uid}).replyto, m.at("A").uid);
    EXPECT_NE(log().find(formatText(txt::replyMessageOpenFailed, 2u)), std::string::npos);
    EXPECT_EQ(cfg.errorFlags.load(), 0x80u);
}

// The export gives an own message a new Message-ID where it stands (the new
// MSGID entry is shorter than the one it replaces): a reply to it is linked.
TEST_F(KeptIds, AMessageTheExportGaveANewIdIsReadAgain) {
    keepExportUser();
    const std::string p = "export/news";
    base(p);
    const std::string control = "\x01MSGID: 2:240/5.1 " + std::string(120, '7');
    const long n = squishmsg(p.c_str(), "text\r", "Fred Tester", "2:240/5.1", "All", "own", control.c_str(), nullptr, 0);
    ASSERT_GT(n, 0);
    const std::uint32_t ownUid = readArea(p).back().x.umsgid;
    link(p, put(p, "Rob", "<r1@x>"), "<a@x>");  // the file now holds the own message, without an id of ours
    const std::uint32_t frame = frameOf(p, Msg{0, ownUid});

    appendNumber(news_->outgoing, static_cast<std::uint32_t>(n));
    struct Sink : ExportOutput {
        bool put(const std::string&, const std::string&) override { return true; }
    } out;
    ASSERT_EQ(exportNewsArea(0, out), 1);
    ASSERT_EQ(frameOf(p, Msg{0, ownUid}), frame);  // rewritten where it stands
    std::string newId;
    for (const StoredMsg& s : readArea(p))
        if (s.x.umsgid == ownUid) newId = std::string(extractMsgId(s.control).value_or(""));
    ASSERT_FALSE(newId.empty());

    EXPECT_EQ(linkBothWays(p, newId), ownUid);
}

// Waits at most 20 s for a child; its status.
int waitBounded(pid_t pid) {
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the linking did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// A linking in a process of its own (this test program again, running only
// the test below): the reply with this UMSGID and refs in the news area at
// `area`, the process dying at the given write to the kept file. A fresh
// program, not a fork, since a fork can inherit a lock of the log's thread.
pid_t linkingThatDies(const std::string& area, std::uint32_t uid, const std::string& refs, int atWrite) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QV_DYING_AREA=" + fs::absolute(area).string());
    env.push_back("QV_DYING_UID=" + std::to_string(uid));
    env.push_back("QV_DYING_REFS=" + refs);
    env.push_back("QV_DYING_AT=" + std::to_string(atWrite));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=ReplyLinks.DISABLED_LinkingThatDies",
                disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    return rc == 0 ? pid : -1;
}

int writesLeft = 0;

TEST_F(ReplyLinks, DISABLED_LinkingThatDies) {
    const char* area = std::getenv("QV_DYING_AREA");
    if (!area) GTEST_SKIP() << "run by AKilledLinkingLeavesAFileTheNextAcceptsOrRebuilds";
    news_->path = area;
    pending(news_->replyLinks, Msg{0, static_cast<std::uint32_t>(std::stoul(std::getenv("QV_DYING_UID")))},
            std::getenv("QV_DYING_REFS"));
    writesLeft = std::atoi(std::getenv("QV_DYING_AT"));
    msgidindex::beforeWrite = [] {
        if (writesLeft-- == 0) _exit(9);
    };
    linkNewsReplies(1);
}

// A linking killed at each write to the kept file in turn: the first linking
// of an area (the file written whole) and a later one (records changed where
// they stand and added behind). The next linking links as without the file
// and leaves a sound one.
TEST_F(KeptIds, AKilledLinkingLeavesAFileTheNextAcceptsOrRebuilds) {
    for (const bool first : {true, false}) {
        bool finished = false;
        for (int k = 0; !finished && k < 20; ++k) {
            SCOPED_TRACE((first ? "first linking, death at write " : "later linking, death at write ") +
                         std::to_string(k));
            const std::string p = (first ? "first" : "later") + std::to_string(k) + "/news";
            Msgs m;
            if (first) {
                fs::create_directories(fs::path(p).parent_path());
                m["A"] = put(p, "Anna", "<a@x>");
                m["M"] = put(p, "Mia", "<m2@x>");
            } else {
                m = base(p);
                rewrite(p, m["M"], "\x01MSGID: mia@x.org [<m2@x>]QV099");  // a record to change
                m["X"] = put(p, "Xia", "<x@x>");                                // and one to add
            }
            const pid_t pid = linkingThatDies(p, put(p, "Rita", "<r@x>").uid, "<nowhere@x> <a@x>", k);
            ASSERT_GT(pid, 0);
            const int status = waitBounded(pid);
            ASSERT_TRUE(WIFEXITED(status));
            finished = WEXITSTATUS(status) == 0;
            if (!finished) {
                EXPECT_EQ(WEXITSTATUS(status), 9);
            }

            EXPECT_EQ(linkBothWays(p, "<m2@x> <a@x>"), m["A"].uid);
            expectSoundFile(p);
        }
        EXPECT_TRUE(finished);
    }
    EXPECT_EQ(cfg.errorFlags.load(), 0u);
}

}  // namespace
