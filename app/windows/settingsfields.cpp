/*
 * Implements the controls of the settings pages. Text helpers strip a value, take its first word
 * or take a directory from it. SettingField shows stored bytes as UTF-8 or code page 437. Two spin
 * boxes clamp typed numbers, and one of them rescales seconds. A radio group offers the transports
 * of one direction.
 */
#include "app/windows/settingsfields.h"

#include "core/charset.h"
#include "core/config.h"
#include "core/texts.h"
#include "platform/i18n/utf8.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Applies to typing only. SettingField widens the limit for a longer stored value.
constexpr int typedLimit = 256;

// The same six characters as isspace in the C locale, without depending on the current locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

QString storedToDisplay(const std::string& bytes) {
    // Valid UTF-8 passes unchanged. Any other text is mapped byte by byte to one character each,
    // hence the reserve of bytes.size().
    if (qv::i18n::isValidUtf8(bytes)) return QString::fromStdString(bytes);
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    for (char c : bytes) s += QChar(cp437To8859_1(static_cast<unsigned char>(c)));
    return s;
}

std::string strippedText(const std::string& s) {
    // An empty or all-blank text ends with b equal to e and gives an empty string.
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string firstWordOf(const std::string& s) {
    std::size_t b = 0;
    while (b < s.size() && isSpace(s[b])) ++b;
    // "  ab cd" gives "ab". A text with no word gives an empty string.
    std::size_t e = b;
    while (e < s.size() && !isSpace(s[e])) ++e;
    return s.substr(b, e - b);
}

std::string directoryOf(const std::string& s) {
    std::string d = strippedText(s);
    while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    return d;
}

SettingField::SettingField(const std::string& value, QWidget* parent, bool password)
    : QLineEdit(parent), original_(value), shown_(storedToDisplay(value)) {
    // The limit is the larger of 256 and the shown length, so setText never cuts a longer stored
    // value.
    setMaxLength(std::max<int>(typedLimit, static_cast<int>(shown_.size())));
    setText(shown_);
    if (password) setEchoMode(QLineEdit::Password);
}

void SettingField::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // Emitted after the base handler, together with the reason the focus moved.
    emit focusLeft(e->reason());
}

QValidator::State LimitSpinBox::validate(QString& input, int& pos) const {
    bool number = false;
    const qlonglong v = input.trimmed().toLongLong(&number);
    // A number above the maximum is replaced by the maximum with the cursor at its end. With a
    // maximum of 79, typing "120" gives 79. Anything else goes to QSpinBox.
    if (number && v > maximum()) {
        input = QString::number(maximum());
        pos = static_cast<int>(input.size());
        return QValidator::Acceptable;
    }
    return QSpinBox::validate(input, pos);
}

SecondsBox::SecondsBox(int stored, int scale, QWidget* parent)
    : LimitSpinBox(parent), stored_(stored), scale_(scale) {
    setRange(0, maximumSeconds);
    // Integer division rounds down: 1500 stored with scale 1000 shows 1.
    shown_ = std::clamp(stored / scale, 0, maximumSeconds);
    setValue(shown_);
}

int SecondsBox::storedValue() const {
    // An untouched box gives 1500 back rather than 1000. A stored value of 0 or below is not kept
    // and yields value() * scale.
    if (value() == shown_ && stored_ > 0) return stored_;
    return value() * scale_;
}

QSpinBox* boundedSpin(int value, int minimum, int maximum, QWidget* parent) {
    auto* s = new LimitSpinBox(parent);
    s->setRange(minimum, maximum);
    // The value is clamped into the range before it is set.
    s->setValue(std::clamp(value, minimum, maximum));
    return s;
}

namespace {
bool isMail(TransportDirection d) { return d == mailImport || d == mailExport; }
}  // namespace

TransportGroup::TransportGroup(TransportDirection direction, int value, QWidget* parent)
    : QGroupBox(QString::fromStdString(resString(isMail(direction) ? txt::mailTransport : txt::newsTransport)),
                parent) {
    auto* box = new QVBoxLayout(this);
    group_ = new QButtonGroup(this);
    const bool mail = isMail(direction);
    for (const TransportInfo& t : transports()) {
        // Only transports whose serves bits include the direction get a button, and each button's
        // id is its transport code.
        if (!(t.serves & direction)) continue;
        auto* b = new QRadioButton(QString::fromStdString(widgetText(mail ? t.mailLabel : t.newsLabel)), this);
        group_->addButton(b, t.code);
        box->addWidget(b);
    }
    // A code that names no transport shows as SOUP, the default.
    QAbstractButton* checked = group_->button(value);
    (checked ? checked : group_->button(transportSoup))->setChecked(true);
}

QRadioButton* TransportGroup::button(int value) const {
    // A code without a button gives null.
    return static_cast<QRadioButton*>(group_->button(value));
}

// The id of the checked button, which is its transport's code.
int TransportGroup::value() const { return group_->checkedId(); }
