/*
 * Shows a message box and turns the button pressed into a BoxAnswer. messageBox asks the plain
 * hook first. Without a display and a widget hook it goes to textMessageBox. Otherwise it builds a
 * QMessageBox, widens it to fit its title, and either runs it modally or shows it to the widget
 * hook. Both hooks live in function-local statics that only the two setters replace.
 */
#include "app/msgbox.h"

#include "app/windows/windowhelpers.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace {
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}

MessageBoxWidgetHook& widgetHook() {
    static MessageBoxWidgetHook h;
    return h;
}

// The answer when no button was clicked: Ok for a box with only OK, Cancel for Cancel and for
// OkCancel.
BoxAnswer onlyAnswer(BoxButtons b) { return b == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel; }

QMessageBox::Icon qtIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::None: return QMessageBox::NoIcon;
        case BoxIcon::Information: return QMessageBox::Information;
        case BoxIcon::Warning: return QMessageBox::Warning;
        case BoxIcon::Error: return QMessageBox::Critical;
    }
    // Reached only for a value outside the enum.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qtButtons(BoxButtons b) {
    switch (b) {
        case BoxButtons::Ok: return QMessageBox::Ok;
        case BoxButtons::Cancel: return QMessageBox::Cancel;
        case BoxButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// The box sizes itself to its text; a short text would cut the title.
void fitTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    // A spacer as wide as the title bar, in a new row across every column, sets the layout's
    // minimum width.
    grid->addItem(new QSpacerItem(titleBarWidth(box.windowTitle()), 0, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

BoxAnswer answerOf(const QMessageBox& box, BoxButtons buttons) {
    // No click, as after Escape or a box closed by the widget hook, gives the answer of
    // onlyAnswer.
    if (!box.clickedButton()) return onlyAnswer(buttons);
    return box.standardButton(box.clickedButton()) == QMessageBox::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}
}  // namespace

void setMessageBoxHook(MessageBoxHook h) { hook() = std::move(h); }
void setMessageBoxWidgetHook(MessageBoxWidgetHook h) { widgetHook() = std::move(h); }

bool isHeadless() {
    // A QCoreApplication without widgets counts as headless too.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

BoxAnswer messageBox(const std::string& title, const std::string& text, BoxIcon icon,
                     BoxButtons buttons) {
    if (hook()) return hook()(title, text);
    if (isHeadless() && !widgetHook()) return textMessageBox(title, text, icon, buttons);
    QMessageBox box(qtIcon(icon), QString::fromStdString(title), QString::fromStdString(text),
                    qtButtons(buttons));
    if (buttons == BoxButtons::OkCancel) {
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
    }
    fitTitle(box);
    if (MessageBoxWidgetHook h = widgetHook()) {
        box.setModal(true);
        box.show();
        h(box);
        // A hook that clicked nothing leaves the box open; reject closes it so that it gives no
        // clicked button.
        if (box.isVisible()) box.reject();
    } else {
        box.exec();
    }
    return answerOf(box, buttons);
}
