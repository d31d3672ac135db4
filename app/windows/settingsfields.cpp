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
constexpr int typedLimit = 256;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

QString storedToDisplay(const std::string& bytes) {
    if (qv::i18n::isValidUtf8(bytes)) return QString::fromStdString(bytes);
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    for (char c : bytes) s += QChar(cp437To8859_1(static_cast<unsigned char>(c)));
    return s;
}

std::string strippedText(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string firstWordOf(const std::string& s) {
    std::size_t b = 0;
    while (b < s.size() && isSpace(s[b])) ++b;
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
    setMaxLength(std::max<int>(typedLimit, static_cast<int>(shown_.size())));
    setText(shown_);
    if (password) setEchoMode(QLineEdit::Password);
}

void SettingField::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    emit focusLeft(e->reason());
}

QValidator::State LimitSpinBox::validate(QString& input, int& pos) const {
    bool number = false;
    const qlonglong v = input.trimmed().toLongLong(&number);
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
    shown_ = std::clamp(stored / scale, 0, maximumSeconds);
    setValue(shown_);
}

int SecondsBox::storedValue() const {
    if (value() == shown_ && stored_ > 0) return stored_;
    return value() * scale_;
}

QSpinBox* boundedSpin(int value, int minimum, int maximum, QWidget* parent) {
    auto* s = new LimitSpinBox(parent);
    s->setRange(minimum, maximum);
    s->setValue(std::clamp(value, minimum, maximum));
    return s;
}

TransportGroup::TransportGroup(bool mail, int value, QWidget* parent)
    : QGroupBox(QString::fromStdString(resString(mail ? txt::mailTransport : txt::newsTransport)), parent) {
    const TextId texts[3] = {mail ? txt::mailTcpip : txt::newsTcpip, mail ? txt::mailSoup : txt::newsSoup,
                             mail ? txt::mailUucp : txt::newsUucp};
    auto* box = new QVBoxLayout(this);
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        buttons_[i] = new QRadioButton(QString::fromStdString(widgetText(texts[i])), this);
        group->addButton(buttons_[i], i);
        box->addWidget(buttons_[i]);
    }
    // 0 and 2 exactly; anything else is SOUP.
    buttons_[value == transportTcpip || value == transportUucp ? value : transportSoup]->setChecked(true);
}

int TransportGroup::value() const {
    if (buttons_[0]->isChecked()) return transportTcpip;
    if (buttons_[1]->isChecked()) return transportSoup;
    return transportUucp;
}
