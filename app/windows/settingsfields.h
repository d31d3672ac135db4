#pragma once
// Controls shared by the settings pages. Each remembers what it was filled
// with, so that a control the user leaves alone gives back exactly the stored
// value: texts may hold bytes that are not UTF-8 (code page 437), and numbers
// may not survive the round trip through a clamped or rescaled display.

#include "core/transports.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>

#include <climits>
#include <string>

class QButtonGroup;
class QRadioButton;

// How a stored text is shown: UTF-8 as it is, anything else as code page 437.
QString storedToDisplay(const std::string& bytes);

// A stripped text: without leading and trailing white space.
std::string strippedText(const std::string& s);
// The first word (blanks, tabs and line ends separate words).
std::string firstWordOf(const std::string& s);
// A directory: stripped, trailing slashes and backslashes removed, but the
// root "/" stays.
std::string directoryOf(const std::string& s);

class SettingField : public QLineEdit {
    Q_OBJECT
public:
    // Typing is limited to 256 characters; a longer stored value is never cut.
    SettingField(const std::string& value, QWidget* parent, bool password = false);

    bool edited() const { return text() != shown_; }
    const std::string& original() const { return original_; }
    std::string utf8() const { return text().toStdString(); }

    // The write-back forms; an untouched field gives its original bytes.
    std::string stripped() const { return edited() ? strippedText(utf8()) : original_; }
    std::string firstWord() const { return edited() ? firstWordOf(utf8()) : original_; }
    std::string whole() const { return edited() ? utf8() : original_; }
    std::string directory() const { return edited() ? directoryOf(utf8()) : original_; }

signals:
    void focusLeft(Qt::FocusReason reason);

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    std::string original_;
    QString shown_;
};

// A spin box in which a number typed above the limit becomes the limit (Qt's
// own refuses the digit that crosses it: 120 typed up to 79 would leave 12).
class LimitSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
};

// A time in seconds that is stored in `scale` units (1000: milliseconds).
// At most maximumSeconds, so that the seconds in milliseconds always fit an
// int. An untouched box gives back its stored value.
class SecondsBox : public LimitSpinBox {
public:
    static constexpr int maximumSeconds = INT_MAX / 1000;

    SecondsBox(int stored, int scale, QWidget* parent);
    // The stored value for a ticked switch.
    int storedValue() const;

private:
    int stored_;
    int scale_;
    int shown_;
};

QSpinBox* boundedSpin(int value, int minimum, int maximum, QWidget* parent);

// The transports that serve one direction, a radio button each; the value
// is the transport's code.
class TransportGroup : public QGroupBox {
public:
    TransportGroup(TransportDirection direction, int value, QWidget* parent);
    int value() const;
    QRadioButton* button(int value) const;

private:
    QButtonGroup* group_ = nullptr;
};
