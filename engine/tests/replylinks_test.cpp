// Reply linking over real Squish areas: Message-IDs from MSGID entries, the
// nine reply slots, several References, a reference to the reply itself, and
// the mail and news sides.
#include "replylinks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "areas_fixture.h"
#include "config.h"
#include "records.h"
#include "squishmsg.h"
#include "texts.h"

using namespace std::string_literals;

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
    cfg.emailArea.path = "missing/dir/email";
    pending(cfg.emailArea.replyLinks, r, "<x@x>");
    linkMailReplies(11);
    EXPECT_NE(log().find(formatText(txt::areaOpenFailed, "missing/dir/email")), std::string::npos);
    EXPECT_EQ(cfg.errorFlags.load(), 0x20u);
    EXPECT_NE(cfg.emailArea.replyLinks, nullptr);

    cfg.errorFlags = 0;
    news_->path = "missing/dir/news";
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

}  // namespace
