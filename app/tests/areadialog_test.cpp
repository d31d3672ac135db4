/*
 * Tests AreaDialog by opening it on an AreaValues record, driving its kind box and text fields as
 * a user would, and checking what Ok writes back, which fields each kind enables, and the format
 * box after a wrong time. The fixture resets the list settings before each test and holds the
 * Berlin zone for the test's whole life, so dates are read and shown in one known zone. Boxes are
 * caught by a BoxRecorder and compared by text, and a DialogScript step acts on the dialog while
 * showModally runs.
 */
#include "app/windows/areadialog.h"
#include "app/tests/windowtest_helper.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <ctime>

namespace {

using F = AreaDialog::Field;

// 02:30 summer time on the night the clocks go back in Berlin: the hour
// occurs twice, so its text does not name one time.
constexpr std::time_t repeatedHour = 1792888200;

class AreaDialogTest : public ::testing::Test {
protected:
    void SetUp() override { resetListSettings(); }
    // The repeated hour only repeats in a zone with a clock change, so the zone must be set before
    // any dialog is opened.
    ScopedTz tz_{"Europe/Berlin"};
};

// Only kind, count, last number and last date vary between cases; name and path are fixed.
AreaValues area(std::uint8_t kind, int count, std::uint32_t lastNum, std::time_t lastDate) {
    return AreaValues{"comp.test", "/sq/test", lastNum, lastDate, count, kind, {}};
}

TEST_F(AreaDialogTest, OkBuildsKindCountNumberAndDate) {
    struct Case {
        const char* what;
        AreaValues in;
        // A kind-box index, not the kind: in the cases below index 3 stores kind 1, index 2 kind
        // 5, index 6 kind 1 and index 0 kind 2.
        int item;  // -1: as opened
        std::vector<std::pair<F, const char*>> typed;
        bool refused;
        const char* box;  // start of the one box text, or null for none
        std::uint8_t kind;
        int count;
        std::uint32_t lastNum;
        std::time_t lastDate;
        std::string kindText;
    };
    // Read in the fixture's zone, so it is the same instant the dialog makes from the typed
    // "01.03.26" and "12:00:00".
    const std::time_t march1 = cfg.dateFromString("01.03.26 12:00:00");
    // 4294967295, the largest 32-bit article number, is kept, while 4294967296 and a count of
    // 2147483648 (one above the int maximum) are refused with the number box; a date field
    // disabled by the chosen kind is ignored even when it holds "99.99.99".
    const Case cases[] = {
        {"untouched new area", area(2, 100, 0, 0), -1, {}, false, nullptr, 2, 100, 0, 0,
         formatText(txt::kindLastByNumberCount, 100u)},
        {"kind only: never and the repeated hour stay", area(1, 0, 7, repeatedHour), 3, {}, false, nullptr, 1,
         0, 7, repeatedHour, resString(txt::kindSinceDate)},
        {"never stays never", area(3, 0, 7, 0), -1, {{F::Name, "renamed"}}, false, nullptr, 3, 0, 7, 0,
         resString(txt::kindDateThenNumber)},
        {"backwards by date resets the number", area(2, 0, 120, 0), 2, {}, false, nullptr, 5, 0, 0, 0,
         resString(txt::kindBackwardByDate)},
        {"count kind with an empty count", area(2, 0, 5, 0), 6, {{F::Count, ""}}, false, nullptr, 1, 0, 5, 0,
         formatText(txt::kindLastByDateCount, 0u)},
        {"typed date and time", area(1, 0, 0, 0), -1, {{F::Date, "01.03.26"}, {F::Time, "12:00:00"}}, false,
         nullptr, 1, 0, 0, march1, resString(txt::kindSinceDate)},
        {"emptied date is never", area(1, 0, 0, march1), -1, {{F::Date, ""}, {F::Time, ""}}, false, nullptr, 1,
         0, 0, 0, resString(txt::kindSinceDate)},
        {"the no-date text is never", area(1, 0, 0, march1), -1, {{F::Date, "--.--.--"}, {F::Time, "--:--:--"}},
         false, nullptr, 1, 0, 0, 0, resString(txt::kindSinceDate)},
        {"disabled date passes unchanged", area(2, 0, 9, march1), 0, {{F::Date, "99.99.99"}}, false, nullptr, 2,
         0, 9, march1, resString(txt::kindByNumber)},
        {"largest article number", area(2, 0, 9, 0), 0, {{F::LastNum, "4294967295"}}, false, nullptr, 2, 0,
         4294967295u, 0, resString(txt::kindByNumber)},
        {"invalid date refused", area(1, 0, 0, march1), -1, {{F::Date, "31.02.26"}}, true, "This is not a valid date",
         1, 0, 0, march1, ""},
        {"invalid time refused", area(5, 0, 0, march1), -1, {{F::Time, "25:00:00"}}, true, "This is not a valid time",
         5, 0, 0, march1, ""},
        {"article number beyond its type", area(2, 0, 9, 0), 1, {{F::LastNum, "4294967296"}}, true,
         "Please give a number", 2, 0, 9, 0, ""},
        {"count beyond its type", area(2, 10, 9, 0), -1, {{F::Count, "2147483648"}}, true, "Please give a number", 2,
         10, 9, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AreaValues v = c.in;
        BoxRecorder boxes;
        DialogScript script;
        bool stillOpen = false;
        // The step runs while showModally waits: it picks the kind, types, clicks Ok, then notes
        // whether the dialog is still visible, which is how a refused Ok shows.
        script.add([&](QDialog& d) {
            auto& dialog = dynamic_cast<AreaDialog&>(d);
            if (c.item >= 0) dialog.kindBox()->setCurrentIndex(c.item);
            for (const auto& [f, text] : c.typed) dialog.field(f)->setText(text);
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
            stillOpen = dialog.isVisible();
        });
        AreaDialog dialog(nullptr, txt::areaChangeTitle, v);
        const int result = dialog.showModally();
        EXPECT_EQ(stillOpen, c.refused);
        // Exactly one box for a refused case and none otherwise; its text only has to begin with
        // the expected words.
        ASSERT_EQ(boxes.texts.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes.texts[0].rfind(c.box, 0), 0u) << boxes.texts[0];
        }
        // A refused Ok must leave count, number and date as they were passed in.
        if (c.refused) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(v.lastDate, c.in.lastDate);
            EXPECT_EQ(v.lastNum, c.in.lastNum);
            EXPECT_EQ(v.count, c.in.count);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.count, c.count);
        EXPECT_EQ(v.lastNum, c.lastNum);
        EXPECT_EQ(v.lastDate, c.lastDate);
        EXPECT_EQ(v.kindText, c.kindText);
    }
}

TEST_F(AreaDialogTest, KindDecidesTheEnabledFields) {
    // Opened as a new area: kind 2 with a count of 100.
    AreaValues v = area(2, 100, 0, 0);
    AreaDialog d(nullptr, txt::areaNewTitle, v);
    EXPECT_EQ(d.kindBox()->currentText().toStdString(), resString(txt::kindLastByNumber));
    const struct {
        int item;
        bool count, number, date;
    } rows[] = {{5, true, false, false}, {0, false, true, false}, {1, false, true, false},
                {2, false, false, true}, {3, false, false, true}, {4, false, false, true},
                {6, true, false, false}, {7, false, false, false}};
    for (const auto& r : rows) {
        // The first row checks the dialog as opened, so no index is set for it; date and time are
        // always enabled together, and index 7 enables none of the four fields.
        if (r.item != 5) d.kindBox()->setCurrentIndex(r.item);
        EXPECT_EQ(d.field(F::Count)->isEnabled(), r.count) << r.item;
        EXPECT_EQ(d.field(F::LastNum)->isEnabled(), r.number) << r.item;
        EXPECT_EQ(d.field(F::Date)->isEnabled(), r.date) << r.item;
        EXPECT_EQ(d.field(F::Time)->isEnabled(), r.date) << r.item;
    }
    EXPECT_EQ(d.kindBox()->count(), 8);
}

TEST_F(AreaDialogTest, LeavingAWrongTimeShowsTheFormatAndReturnsTheFocus) {
    AreaValues v = area(1, 0, 0, 0);
    AreaDialog d(nullptr, txt::areaChangeTitle, v);
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    BoxRecorder boxes;
    // Leaving the time field is what checks it: the focus moves to Name after the wrong text, and
    // exactly one box with the expected format appears.
    d.field(F::Time)->setFocus();
    d.field(F::Time)->setText("25:00:00");
    d.field(F::Name)->setFocus();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], formatText(txt::badTimeFormat, std::string("hh:mm:ss")));
    // The focus returns to the time field only after the box, so the check waits for it rather
    // than reading it at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.field(F::Time)->hasFocus(); }));
    d.reject();
}

}  // namespace
