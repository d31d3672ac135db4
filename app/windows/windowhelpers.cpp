#include "app/windows/windowhelpers.h"

#include "app/msgbox.h"
#include "core/texts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>

QRect toQRect(const QVRect& r) {
    const int y = std::min(r.bottom, r.top), y2 = std::max(r.bottom, r.top);
    return QRect(QPoint(r.left, y), QPoint(r.right - 1, y2 - 1));
}

QVRect fromQRect(const QRect& r) {
    QVRect v;
    v.left = r.x();
    v.bottom = r.y();
    v.right = r.x() + r.width();
    v.top = r.y() + r.height();
    return v;
}

QVRect storedRect(const QWidget* window) { return fromQRect(window->geometry()); }

void placeAt(QWidget* window, const QVRect& stored) { window->setGeometry(toQRect(stored)); }

bool storeRect(const QWidget* window, QVRect& stored) {
    const QVRect r = storedRect(window);
    if (r == stored) return false;
    stored = r;
    cfg.settingsChanged = 1;
    return true;
}

void showHelp() {
    messageBox("Quorvane - " + resString(txt::helpTitle), resString(txt::helpNotInstalled), BoxIcon::Information,
               BoxButtons::Ok);
}

int titleBarWidth(const QString& title) {
    QFont f = QApplication::font();
    f.setBold(true);
    const QFontMetrics fm(f);
    return fm.horizontalAdvance(title) + 4 * 2 * fm.height();
}

QPoint centredPosition(const QRect& ref, const QSize& size) {
    return QPoint(ref.x() + (ref.width() - size.width()) / 2,
                  ref.y() + (ref.height() - size.height()) / 2);
}

void centreWindow(QWidget* window, QWidget* reference) {
    QRect ref;
    if (reference) {
        ref = reference->frameGeometry();
    } else if (QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        ref = s->availableGeometry();
    } else {
        return;
    }
    window->move(centredPosition(ref, window->frameGeometry().size()));
}

void fitNotebook(QTabWidget* notebook, double factor) {
    int pageW = 0, pageH = 0, tabW = 0;
    const QFontMetrics fm(notebook->tabBar()->font());
    for (int i = 0; i < notebook->count(); ++i) {
        const QSize s = notebook->widget(i)->sizeHint();
        pageW = std::max(pageW, s.width());
        pageH = std::max(pageH, s.height());
        tabW = std::max(tabW, fm.horizontalAdvance(notebook->tabText(i)));
    }
    const int tabWidth = static_cast<int>(tabW + factor * fm.averageCharWidth());
    const int tabHeight = static_cast<int>(1.5 * fm.height());
    notebook->tabBar()->setStyleSheet(
        QString("QTabBar::tab { min-width: %1px; min-height: %2px; }").arg(tabWidth).arg(tabHeight));
    if (QWidget* frame = notebook->window()) frame->resize(pageW + tabW, pageH);
}

SwitchEntry::SwitchEntry(QWidget* frame, const QString& title) : frame_(frame), title_(title.left(63)) {
    // What desktop task lists show for a window that has an icon text.
    if (frame_) frame_->setWindowIconText(title_);
}

SwitchEntry::~SwitchEntry() = default;
