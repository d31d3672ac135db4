/*
 * Shows one area's values in a dialog of six fields and a fetch-kind list, and writes them back
 * into the caller's AreaValues. The constructor keeps the text first shown in each field, so that
 * commit() only overwrites a value the user actually edited. Picking a kind enables only the
 * fields that kind uses. Enabled fields are checked when focus leaves them and again in validate()
 * on OK. Each check reports a bad value in a message box and puts the focus back. areaKindText()
 * builds the kind texts that commit() stores, from a kind and a count.
 */
#include "app/windows/areadialog.h"

#include "app/msgbox.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTimer>

#include <climits>
#include <cstdint>

namespace {

// The kind list, in the order shown.
struct KindItem {
    // kind is the value stored in the area. Kinds 2 and 1 each appear twice, once without and once
    // with a count, so the list position and not kind alone tells the choice.
    TextId text;
    std::uint8_t kind;
    bool withCount;  // count field on
    bool number;     // article number field on
    bool date;       // date and time fields on
};
const KindItem kindItems[] = {
    {txt::kindByNumber, 2, false, true, false},
    {txt::kindNumberThenDate, 0, false, true, false},
    {txt::kindBackwardByDate, 5, false, false, true},
    {txt::kindSinceDate, 1, false, false, true},
    {txt::kindDateThenNumber, 3, false, false, true},
    {txt::kindLastByNumber, 2, true, false, false},
    {txt::kindLastByDate, 1, true, false, false},
    {txt::kindNotFetched, 4, false, false, false},
};
// Eight items, the last being the not-fetched entry that serves as the fallback everywhere.
constexpr int kindItemCount = static_cast<int>(sizeof kindItems / sizeof kindItems[0]);

// Maps a stored kind and count back to a list position. For example, kind 2 with count 5 gives
// item 5, and kind 1 with count 3 gives item 6. Kind 4 ignores its count. Any other kind with a
// count also lands on item 6. Without a count, the first countless item of that kind wins, and an
// unknown kind such as 7 gives the last item.
int itemFor(std::uint8_t kind, int count) {
    if (count != 0 && kind != 4) return kind == 2 ? 5 : 6;
    for (int i = 0; i < kindItemCount; ++i)
        if (!kindItems[i].withCount && kindItems[i].kind == kind) return i;
    return kindItemCount - 1;
}

// Digits up to the first other character; none give 0. Saturates above
// the range instead of wrapping.
std::uint64_t leadingNumber(const QString& text) {
    // "123x" gives 123 and "" gives 0. Checking after every digit keeps n at most UINT32_MAX
    // before each multiply, so the 64-bit value cannot wrap. "99999999999" stops at its tenth
    // digit and returns UINT32_MAX + 1.
    std::uint64_t n = 0;
    for (const QChar c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<std::uint64_t>(c.unicode() - '0');
        if (n > UINT32_MAX) return std::uint64_t{UINT32_MAX} + 1;
    }
    return n;
}

// Words are split on spaces, with runs of spaces skipped. word("  a  bc d", 1) gives "bc", and
// asking past the last word gives an empty string.
std::string word(const std::string& text, int which) {
    std::size_t at = 0;
    for (int w = 0;; ++w) {
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos) return {};
        const std::size_t end = text.find(' ', at);
        if (w == which) return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) return {};
        at = end;
    }
}

}  // namespace

// Uses the same texts as commit(). A counted kind uses the by-date count text only for kind 1 and
// the by-number count text for every other kind except 4. Kind 4 and unknown kinds read as not
// fetched.
std::string areaKindText(std::uint8_t kind, int count) {
    if (count != 0 && kind != 4)
        return kind == 1 ? formatText(txt::kindLastByDateCount, static_cast<unsigned>(count))
                         : formatText(txt::kindLastByNumberCount, static_cast<unsigned>(count));
    switch (kind) {
        case 0: return resString(txt::kindNumberThenDate);
        case 1: return resString(txt::kindSinceDate);
        case 2: return resString(txt::kindByNumber);
        case 3: return resString(txt::kindDateThenNumber);
        case 5: return resString(txt::kindBackwardByDate);
        default: return resString(txt::kindNotFetched);
    }
}

AreaDialog::AreaDialog(QWidget* owner, TextId title, AreaValues& values)
    : EntryDialog(owner, title, &cfg.newAreaWindow), values_(values) {
    // The stored date is rendered once and split into its first and second word, for the Date and
    // Time fields.
    const std::string when = cfg.stringFromDate(values.lastDate);
    shown_[Name] = toQ(values.name);
    shown_[Path] = toQ(values.path);
    shown_[LastNum] = QString::number(values.lastNum);
    shown_[Date] = toQ(word(when, 0));
    shown_[Time] = toQ(word(when, 1));
    // A negative count is shown as 0.
    shown_[Count] = QString::number(values.count > 0 ? values.count : 0);
    const TextId labels[FieldCount] = {txt::areaName, txt::path, txt::areaLastNumber,
                                       txt::areaDate, txt::areaTime, txt::areaCount};
    for (int f = 0; f < FieldCount; ++f) fields_[f] = addField(labels[f], shown_[f]);
    // Digits only and at most ten characters. checkField() still bounds the value, since ten
    // digits can exceed the range.
    const QRegularExpression digits("[0-9]*");
    for (Field f : {LastNum, Count}) {
        fields_[f]->setValidator(new QRegularExpressionValidator(digits, fields_[f]));
        fields_[f]->setMaxLength(10);
    }
    kindBox_ = new QComboBox(this);
    kindBox_->setEditable(false);
    for (const KindItem& k : kindItems) kindBox_->addItem(toQ(resString(k.text)));
    addControl(txt::areaKind, kindBox_);
    finish();

    // The index is set before the signal is connected, so kindChosen is called by hand once to set
    // which fields are enabled.
    kindBox_->setCurrentIndex(itemFor(values.kind, values.count));
    kindChosen(kindBox_->currentIndex());
    connect(kindBox_, &QComboBox::currentIndexChanged, this, &AreaDialog::kindChosen);
    // Only the four checked fields are watched. Name and Path accept any text.
    for (Field f : {LastNum, Date, Time, Count}) fields_[f]->installEventFilter(this);
    fields_[Name]->setFocus();
}

void AreaDialog::kindChosen(int item) {
    // An empty combo box reports -1, which is ignored here.
    if (item < 0 || item >= kindItemCount) return;
    const KindItem& k = kindItems[item];
    fields_[Count]->setEnabled(k.withCount);
    fields_[LastNum]->setEnabled(k.number);
    fields_[Date]->setEnabled(k.date);
    fields_[Time]->setEnabled(k.date);
}

// Empty text, or the text cfg renders for date 0, counts as "never". f must be Date or Time.
bool AreaDialog::isNever(Field f) const {
    const QString t = fields_[f]->text().trimmed();
    return t.isEmpty() || t == toQ(word(cfg.stringFromDate(0), f == Date ? 0 : 1));
}

// Disabled fields always pass. On failure the field gets the focus back and false is returned.
// Count is limited to INT_MAX and LastNum to UINT32_MAX.
bool AreaDialog::checkField(Field f, bool onOk) {
    QLineEdit* field = fields_[f];
    if (!field->isEnabled()) return true;
    std::string text;
    switch (f) {
        case Date:
            if (isNever(f) || cfg.checkDateString(field->text().toStdString()) == 0) return true;
            text = formatText(txt::badDateFormat, cfg.dateFormatAsString());
            break;
        case Time:
            if (isNever(f) || cfg.checkTimeString(field->text().toStdString()) == 0) return true;
            text = formatText(txt::badTimeFormat, cfg.timeFormatAsString());
            break;
        case LastNum:
        case Count: {
            const std::uint64_t max = f == Count ? std::uint64_t{INT_MAX} : std::uint64_t{UINT32_MAX};
            if (leadingNumber(field->text()) <= max) return true;
            text = formatText(txt::numberOutOfRange, static_cast<unsigned>(max));
            break;
        }
        default: return true;
    }
    // Pressing OK in a wrong field first leaves it: one box is enough.
    const bool justWarned = onOk && warned_ == field && warnedText_ == field->text();
    warned_ = onOk ? nullptr : field;
    warnedText_ = field->text();
    if (!justWarned) messageBox("Quorvane", text, BoxIcon::Error, BoxButtons::Cancel);
    // Deferred to the next event-loop pass, so the focus change now in progress finishes before
    // the focus returns.
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    return false;
}

bool AreaDialog::eventFilter(QObject* watched, QEvent* e) {
    // Hiding the dialog takes the focus too: no box after Cancel or OK.
    if (e->type() == QEvent::FocusOut && !closing_) {
        // The FocusOut checks stay off once done() has set closing_.
        const Qt::FocusReason why = static_cast<QFocusEvent*>(e)->reason();
        // Leaving the window or opening a menu is no leaving of the field.
        if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason)
            for (int f = 0; f < FieldCount; ++f)
                if (watched == fields_[f]) checkField(static_cast<Field>(f), false);
    }
    // The event is always passed on; the filter never swallows it.
    return EntryDialog::eventFilter(watched, e);
}

// closing_ must be set before the base class hides the dialog, because hiding sends the FocusOut
// that would raise a box.
void AreaDialog::done(int r) {
    closing_ = true;
    EntryDialog::done(r);
}

// Stops at the first bad field, in the order LastNum, Date, Time, Count, so at most one box
// appears.
bool AreaDialog::validate() {
    for (Field f : {LastNum, Date, Time, Count})
        if (!checkField(f, true)) return false;
    return true;
}

void AreaDialog::commit() {
    values_.name = keptBytes(fields_[Name]->text(), values_.name);
    values_.path = keptBytes(fields_[Path]->text(), values_.path);
    // Changed only if enabled and edited. validate() has already held the number to UINT32_MAX.
    if (fields_[LastNum]->isEnabled() && fields_[LastNum]->text() != shown_[LastNum])
        values_.lastNum = static_cast<std::uint32_t>(leadingNumber(fields_[LastNum]->text()));
    // An untouched date keeps its exact time: "never" stays 0, and an hour
    // that occurs twice does not move.
    if (fields_[Date]->isEnabled() &&
        (fields_[Date]->text() != shown_[Date] || fields_[Time]->text() != shown_[Time])) {
        // A "never" date clears the stored date whatever the time field says. A "never" time
        // leaves the date to be parsed alone.
        if (isNever(Date)) {
            values_.lastDate = 0;
        } else {
            std::string text = fields_[Date]->text().trimmed().toStdString();
            if (!isNever(Time)) text += " " + fields_[Time]->text().trimmed().toStdString();
            values_.lastDate = cfg.dateFromString(text);
        }
    }
    const int item = kindBox_->currentIndex();
    // An out-of-range index falls back to the not-fetched item.
    const KindItem& k = kindItems[item >= 0 && item < kindItemCount ? item : kindItemCount - 1];
    values_.kind = k.kind;
    if (k.withCount) {
        // validate() has held the count to INT_MAX, so the cast keeps its value.
        values_.count = static_cast<int>(leadingNumber(fields_[Count]->text()));
        values_.kindText = k.kind == 1 ? formatText(txt::kindLastByDateCount, static_cast<unsigned>(values_.count))
                                       : formatText(txt::kindLastByNumberCount, static_cast<unsigned>(values_.count));
    } else {
        values_.count = 0;
        values_.kindText = resString(k.text);
        // Fetching backwards by date starts again from the newest article.
        if (k.kind == 5) values_.lastNum = 0;
    }
}
