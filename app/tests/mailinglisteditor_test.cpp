/*
 * Runs the mailing-list editor through scripted dialogs and checks three results: the sender, To
 * and From tables in cfg, the message boxes shown, and the keys saved under the mailingLists
 * section. setLists fills the tables from kind-tagged lines, and listLines reads them back in the
 * same form. answer fills an entry dialog and presses OK; changeRow selects a row, opens Change
 * and then presses OK in the window.
 */
#include "app/tests/listeditor_helper.h"
#include "app/tests/windowtest_helper.h"
#include "app/windows/listrows.h"
#include "app/windows/mailinglisteditor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

using Lines = std::vector<std::string>;
using E = MailingListEditor;
using namespace mailrows;

// Member pointers let one loop reach each table and its count; key is the kind letter that starts
// a line.
struct Tables {
    QVFilterArea** config::*table;
    int config::*count;
    const char* key;
};
const Tables tables[] = {{&config::senderLists, &config::senderListCount, "S"},
                         {&config::toLists, &config::toListCount, "T"},
                         {&config::fromLists, &config::fromListCount, "F"}};

// Lines "S|name|pattern|posting address|path" (kind key first).
void setLists(const std::vector<Lines>& lists) {
    for (const Lines& l : lists)
        for (const Tables& t : tables)
            if (l[0] == t.key) {
                QVFilterArea**& table = cfg.*t.table;
                int& count = cfg.*t.count;
                // The table grows by one for each line: the old pointers are copied, the old array
                // deleted, and the new area stored at the old count.
                auto** grown = new QVFilterArea*[count + 1];
                for (int i = 0; i < count; ++i) grown[i] = table[i];
                delete[] table;
                table = grown;
                auto* f = new QVFilterArea;
                // Line fields 2 and 3 go to address (the pattern) and subject (the posting
                // address), matching the "S|name|pattern|posting address|path" layout.
                f->name = l[1], f->address = l[2], f->subject = l[3], f->path = l[4];
                table[count++] = f;
            }
}

Lines listLines() {
    Lines out;
    // The order of tables[] puts all S lines before T lines and T lines before F lines.
    for (const Tables& t : tables)
        for (int i = 0; i < cfg.*t.count; ++i) {
            const QVFilterArea& f = *(cfg.*t.table)[i];
            out.push_back(std::string(t.key) + "|" + f.name + "|" + f.address + "|" + f.subject + "|" + f.path);
        }
    return out;
}

// Fills the fields (null leaves one), sets the kinds (-1 leaves them) and presses OK.
ModalScript::Step answer(const char* name, const char* toAddress, const char* path, const char* address,
                         int kinds) {
    return [=](QDialog& d) {
        auto& e = dynamic_cast<MailingListEntry&>(d);
        const char* texts[] = {name, toAddress, path, address};
        QLineEdit* fields[] = {e.nameField(), e.toAddressField(), e.pathField(), e.addressField()};
        for (int i = 0; i < 4; ++i)
            if (texts[i]) fields[i]->setText(QString::fromUtf8(texts[i]));
        if (kinds >= 0) {
            // Each box follows its own bit; a negative kinds leaves the current ticks alone.
            e.toBox()->setChecked(kinds & toBit);
            e.senderBox()->setChecked(kinds & senderBit);
            e.fromBox()->setChecked(kinds & fromBit);
        }
        QTest::mouseClick(e.okButton(), Qt::LeftButton);
    };
}

ModalScript::Step changeRow(int row) {
    return [row](QDialog& d) {
        // The outermost dialog of a ModalScript is always the editor window itself.
        auto& w = static_cast<E&>(d);
        w.selectRow(row);
        click(w, E::idChange);
        click(w, E::idOk);
    };
}

class MailingListEditorTest : public ::testing::Test {
protected:
    void SetUp() override { resetEditorLists(); }
    void TearDown() override { resetEditorLists(); }
};

TEST_F(MailingListEditorTest, ScriptedEditsGiveTheThreeTablesAndTheProfile) {
    const std::string noKind = resString(txt::listNoKind), noPath = resString(txt::listPathMissing);
    // New opens the entry dialog, which entries[0] answers, before OK closes the window.
    auto newThenOk = [](QDialog& d) { auto& w = static_cast<E&>(d); click(w, E::idNew); click(w, E::idOk); };
    struct Case {
        const char* what;
        std::vector<Lines> before;
        ModalScript::Step window;
        std::vector<ModalScript::Step> entries;
        Lines after;
        Lines boxes;
    } cases[] = {
        {"a new list with three kinds goes into all three tables, stripped, its pattern lower-cased",
         {},
         newThenOk,
         {answer(" Dev ", " dev@list.org ", " /sq/dev ", " *@List.ORG ", toBit | senderBit | fromBit)},
         {"S|Dev|*@list.org|dev@list.org|/sq/dev", "T|Dev|*@list.org|dev@list.org|/sq/dev",
          "F|Dev|*@list.org|dev@list.org|/sq/dev"},
         {}},
        {"no kind ticked and an empty path are refused and the dialog stays open",
         {},
         newThenOk,
         {[](QDialog& d) {
              // No kind ticked gives the listNoKind box; then a blank path gives listPathMissing;
              // the third answer fixes the path and keeps the sender tick, so the boxes come in
              // that order.
              answer("L", "l@x.org", "/sq/l", "*@x.org", 0)(d);
              ASSERT_TRUE(d.isVisible());
              answer(nullptr, nullptr, " ", nullptr, senderBit)(d);
              ASSERT_TRUE(d.isVisible());
              answer(nullptr, nullptr, "/sq/l", nullptr, -1)(d);
          }},
         {"S|L|*@x.org|l@x.org|/sq/l"},
         {noKind, noPath}},
        {"changing a To line to Sender moves it",
         {{"T", "L", "*@l.org", "l@l.org", "/p/l"}, {"S", "M", "*@m.org", "m@m.org", "/p/m"}},
         changeRow(0),
         {[](QDialog& d) {
              auto& e = dynamic_cast<MailingListEntry&>(d);
              EXPECT_TRUE(e.toBox()->isChecked());
              EXPECT_FALSE(e.senderBox()->isChecked() || e.fromBox()->isChecked());
              answer(nullptr, nullptr, nullptr, nullptr, senderBit)(d);
          }},
         {"S|L|*@l.org|l@l.org|/p/l", "S|M|*@m.org|m@m.org|/p/m"},
         {}},
        {"a change may spread one list over several kinds; the last line added is selected",
         {{"F", "L", "*@l.org", "l@l.org", "/p/l"}, {"S", "A", "a", "a@a", "/p/a"}},
         [](QDialog& d) {
             auto& w = static_cast<E&>(d);
             w.selectRow(1);
             click(w, E::idChange);
             // After the change, the selection sits on the last line added, the From one.
             ASSERT_GE(w.currentRow(), 0);
             EXPECT_EQ(w.model()->row(w.currentRow()).cells[Kind], "From:");
             click(w, E::idOk);
         },
         {answer("L2", nullptr, nullptr, nullptr, toBit | fromBit)},
         {"S|A|a|a@a|/p/a", "T|L2|*@l.org|l@l.org|/p/l", "F|L2|*@l.org|l@l.org|/p/l"},
         {}},
        {"Cancel in the dialog changes nothing",
         {{"F", "L", "*@l.org", "l@l.org", "/p/l"}},
         changeRow(0),
         {[](QDialog& d) { QTest::mouseClick(static_cast<EntryDialog&>(d).cancelButton(), Qt::LeftButton); }},
         {"F|L|*@l.org|l@l.org|/p/l"},
         {}},
        {"Cancel in the window discards a new list",
         {{"F", "L", "*@l.org", "l@l.org", "/p/l"}},
         [](QDialog& d) { auto& w = static_cast<E&>(d); click(w, E::idNew); click(w, E::idCancel); },
         {answer("N", "n@n.org", "/p/n", "*", toBit)},
         {"F|L|*@l.org|l@l.org|/p/l"},
         {}},
        {"the context menu deletes the line under the pointer",
         {{"T", "A", "a", "a@a", "/p/a"}, {"T", "B", "b", "b@b", "/p/b"}},
         [](QDialog& d) {
             auto& w = static_cast<E&>(d);
             ASSERT_TRUE(w.openMenuAt(w.view()->visualRect(w.model()->index(1, 0)).center()));
             w.lastMenu()->actions()[0]->trigger();
             click(w, E::idOk);
         },
         {},
         {"T|A|a|a@a|/p/a"},
         {}},
        {"more than five lists of a kind are written in sorted order",
         {{"T", "F", "", "", "/p/f"}, {"T", "E", "", "", "/p/e"}, {"T", "D", "", "", "/p/d"},
          {"T", "C", "", "", "/p/c"}, {"T", "B", "", "", "/p/b"}, {"T", "A", "", "", "/p/a"}},
         newThenOk,
         {answer("G", "", "/p/g", "", toBit)},
         {"T|A|||/p/a", "T|B|||/p/b", "T|C|||/p/c", "T|D|||/p/d", "T|E|||/p/e", "T|F|||/p/f", "T|G|||/p/g"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetEditorLists();
        setLists(c.before);
        // Every scripted entry answer must have been used.
        EXPECT_EQ(runScripted<E>(c.window, c.entries), static_cast<int>(c.entries.size()));
        EXPECT_EQ(listLines(), c.after);
        EXPECT_EQ(takeBoxes(), c.boxes);
        // Expected keys: the count first, then for each list, numbered from 1, toAddress, path,
        // fromAddress, key and name.
        Lines keys{"mailingLists=" + std::to_string(c.after.size())};
        int k = 0;
        for (const std::string& line : c.after) {
            const std::string p = "mailingList" + std::to_string(++k);
            std::vector<std::string> f;
            // Splits on '|' and keeps empty fields: "T|A|||/p/a" gives T, A, "", "", /p/a; running
            // while at <= size keeps an empty last field too.
            for (std::size_t at = 0, next; at <= line.size(); at = next + 1) {
                next = line.find('|', at);
                if (next == std::string::npos) next = line.size();
                f.push_back(line.substr(at, next - at));
            }
            // The posting address is saved as toAddress, the pattern as fromAddress, and the kind
            // letter as key.
            keys.insert(keys.end(), {p + "toAddress=" + f[3], p + "path=" + f[4], p + "fromAddress=" + f[2],
                                     p + "key=" + f[0], p + "name=" + f[1]});
        }
        EXPECT_EQ(savedKeys("mailingLists", {"mailingList"}), keys);
    }
}

}  // namespace
