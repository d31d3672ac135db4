// The routing of incoming mail: which list, filter area or e-mail area takes
// a mail, in which order the tables are tried, and the e-mail area's kill list.
#include "engine/mailroute.h"

#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "engine/tests/areas_fixture.h"

namespace {

// The tables are filled so that order matters: two to lists put tolist at index 2, and two filter
// areas with the same address pattern are separated only by the first one's subject pattern
// "*report*".
class MailRouteTest : public ImportFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ImportFixture::SetUp());
        addList(cfg.senderLists, cfg.senderListCount, "senders", "owner-l@lists.org");
        addList(cfg.toLists, cfg.toListCount, "other", "x@lists.org");
        addList(cfg.toLists, cfg.toListCount, "tolist", "l@lists.org");
        addList(cfg.fromLists, cfg.fromListCount, "fromlist", "anna@example.com");
        addList(cfg.filterAreaTable, cfg.filterAreaCount, "filtered", "*@example.com", "*report*");
        addList(cfg.filterAreaTable, cfg.filterAreaCount, "everything", "*@example.com");
        // The e-mail area's kill list has one rule by address and one by subject.
        addKill(cfg.emailArea, "spam@*", "*");
        addKill(cfg.emailArea, "*", "*unsubscribe*");
    }
};

// Each row feeds routeMail the header fields that routing reads and checks the target, the
// one-based index in its table (0 for the e-mail area), the area path, and whether the mail is
// killed.
TEST_F(MailRouteTest, TableOfCases) {
    const struct Row {
        const char* what;
        std::string sender, to, from, postedBy, subject;
        bool fromLists;
        MailTarget target;
        int index;
        std::string area;  // below "areas/"
        bool killed;
    } rows[] = {
        {"nothing matches", "", "fred@example.org", "bob@x.org", "", "hi", true, MailTarget::emailArea, 0, "email",
         false},
        {"sender list before all", "owner-l@lists.org", "l@lists.org", "anna@example.com", "", "hi", true,
         MailTarget::senderList, 1, "senders", false},
        {"to list, second entry", "someone@else.org", "l@lists.org", "anna@example.com", "", "hi", true,
         MailTarget::toList, 2, "tolist", false},
        {"from list", "", "fred@example.org", "anna@example.com", "", "hi", true, MailTarget::fromList, 1,
         "fromlist", false},
        {"from lists not tried: first filter area whose two patterns match", "", "fred@example.org",
         "anna@example.com", "", "weekly report", false, MailTarget::filterArea, 1, "filtered", false},
        {"filter area by address alone", "", "", "carl@example.com", "", "hi", true, MailTarget::filterArea, 2,
         "everything", false},
        {"address in capitals", "", "L@Lists.ORG", "bob@x.org", "", "hi", true, MailTarget::toList, 2, "tolist",
         false},
        {"killed by the e-mail area's list", "", "", "spam@x.org", "", "hi", true, MailTarget::emailArea, 0,
         "email", true},
        {"list mail is killed too", "", "l@lists.org", "bob@x.org", "", "please unsubscribe", true,
         MailTarget::toList, 2, "tolist", true},
        {"list mail killed by its Posted-By sender", "", "l@lists.org", "bob@x.org", "spam@y.org", "hi", true,
         MailTarget::toList, 2, "tolist", true},
        {"Posted-By saves a list mail from a killed From", "", "l@lists.org", "spam@x.org", "bob@y.org", "hi",
         true, MailTarget::toList, 2, "tolist", false},
        {"Posted-By counts for list mail only", "", "", "spam@x.org", "bob@y.org", "hi", true,
         MailTarget::emailArea, 0, "email", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MsgHeader h;
        h.sender = row.sender;
        h.to = row.to;
        h.fromAddress = row.from;
        h.postedByAddress = row.postedBy;
        h.subject = row.subject;
        // The second argument says whether the from lists are tried, as the binary mail reader
        // does and the mailbox reader does not.
        const MailRouting r = routeMail(h, row.fromLists);
        EXPECT_EQ(r.target, row.target);
        EXPECT_EQ(r.index, row.index);
        EXPECT_EQ(r.areaPath, "areas/" + row.area);
        EXPECT_EQ(r.killed, row.killed);
        // Sender, to and from lists count as lists; their mail goes to "all", and only they record
        // a Posted-By.
        const bool list = row.target != MailTarget::emailArea && row.target != MailTarget::filterArea;
        EXPECT_EQ(r.addressee, list ? "all" : "Fred Tester");
        EXPECT_EQ(r.postedBy, list && !row.postedBy.empty());
        // The e-mail area reports no area name; all other targets report theirs.
        EXPECT_EQ(r.areaName, row.target == MailTarget::emailArea ? "" : row.area);
        EXPECT_EQ(h.fromAddress, row.from) << "the header is left as it is";
    }
}

// Each target's reply links go to the list of the area that took the mail.
TEST_F(MailRouteTest, ReplyLinksOfTheTargetArea) {
    MsgHeader h;
    h.fromAddress = "bob@x.org";
    // Nothing matches bob's mail, so its links go to the e-mail area.
    EXPECT_EQ(routeMail(h, true).replyLinks, &cfg.emailArea.replyLinks);
    h.to = "l@lists.org";
    // toLists[1] is the second to list, tolist.
    EXPECT_EQ(routeMail(h, true).replyLinks, &cfg.toLists[1]->replyLinks);
    h.to.clear();
    h.fromAddress = "carl@example.com";
    // Without a subject, the first filter area does not match, so the second one, everything,
    // takes Carl's mail.
    EXPECT_EQ(routeMail(h, true).replyLinks, &cfg.filterAreaTable[1]->replyLinks);
}

}  // namespace
