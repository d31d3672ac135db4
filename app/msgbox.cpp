#include "msgbox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

namespace {
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}

BoxAnswer onlyAnswer(BoxButtons b) { return b == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel; }
}  // namespace

void setMessageBoxHook(MessageBoxHook h) { hook() = std::move(h); }

bool isHeadless() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

BoxAnswer messageBox(const std::string& title, const std::string& text, BoxIcon icon,
                     BoxButtons buttons) {
    if (hook()) return hook()(title, text);
    if (isHeadless()) return textMessageBox(title, text, icon, buttons);
    QMessageBox box(icon == BoxIcon::Error     ? QMessageBox::Critical
                    : icon == BoxIcon::Warning ? QMessageBox::Warning
                                               : QMessageBox::Information,
                    QString::fromStdString(title), QString::fromStdString(text),
                    buttons == BoxButtons::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
    box.exec();
    return onlyAnswer(buttons);
}
