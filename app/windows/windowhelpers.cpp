#include "app/windows/windowhelpers.h"

#include "app/msgbox.h"
#include "core/texts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>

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

QMargins windowFrameMargins(const QWidget* window) {
    // From the window system: QWidget::frameGeometry() keeps the frame it
    // last saw when the window moved or was resized, and a window manager
    // that frames a window in place neither moves nor resizes it. Before the
    // window is mapped, what the window system reports means nothing.
    const QWindow* handle = window->windowHandle();
    if (!handle || !handle->handle() || !handle->isExposed()) return {};
    const QMargins m = handle->frameMargins();
    return m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0 ? m : QMargins();
}

namespace {

// The frame of another of the program's windows: the best guess for a
// window not framed yet, since one window manager frames them alike.
QMargins likelyMargins(const QWidget* window, const QWidget* reference) {
    if (reference)
        if (const QMargins m = windowFrameMargins(reference); !m.isNull()) return m;
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible())
            if (const QMargins m = windowFrameMargins(w); !m.isNull()) return m;
    return {};
}

bool referenceFrame(const QWidget* window, const QWidget* reference, QRect& ref) {
    if (reference) {
        ref = reference->geometry().marginsAdded(windowFrameMargins(reference));
        return true;
    }
    if (const QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        ref = s->availableGeometry();
        return true;
    }
    return false;
}

// Places the frame, of the given margins, centred over the reference's
// frame; the client's corner it gave the window, or nothing.
std::optional<QPoint> placeCentred(QWidget* window, const QWidget* reference, const QMargins& m) {
    QRect ref;
    if (!referenceFrame(window, reference, ref)) return std::nullopt;
    const QPoint at = centredPosition(ref, window->size().grownBy(m)) + QPoint(m.left(), m.top());
    // The client's rectangle, not move(): a window manager frames a client
    // placed by its rectangle where it is, so only a guessed frame can be off.
    window->setGeometry(QRect(at, window->size()));
    return at;
}

// A window placed before the window manager framed it, with a guess of
// its frame: placed again by the frame it got, once framed, unless it has
// been moved meanwhile. Ends when that is done or the window is hidden.
class CentreWhenFramed : public QObject {
public:
    CentreWhenFramed(QWidget* window, QWidget* reference, const QMargins& guess, const QPoint& at)
        : QObject(window), window_(window), reference_(reference), overWindow_(reference != nullptr), guess_(guess),
          at_(at) {
        setObjectName(centringName);
        window->installEventFilter(this);
        watchHandle();
    }

    static constexpr const char* centringName = "centreWhenFramed";

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == window_) {
            if (e->type() == QEvent::Show) watchHandle();
            else if (e->type() == QEvent::Hide) finish();
        } else if (e->type() == QEvent::Expose || e->type() == QEvent::Move || e->type() == QEvent::Resize) {
            framed();
        }
        return false;
    }

private:
    void watchHandle() {
        if (QWindow* h = window_->windowHandle(); h && h != handle_) {
            h->installEventFilter(this);
            handle_ = h;
        }
    }
    void framed() {
        const QMargins m = windowFrameMargins(window_);
        if (m.isNull()) return;
        // A reference window closed meanwhile leaves the window where it is.
        if (m != guess_ && window_->geometry().topLeft() == at_ && (reference_ || !overWindow_))
            placeCentred(window_, reference_, m);
        finish();
    }
    void finish() {
        if (done_) return;
        done_ = true;
        window_->removeEventFilter(this);
        if (handle_) handle_->removeEventFilter(this);
        deleteLater();
    }

    QWidget* window_;
    QPointer<QWidget> reference_;
    bool overWindow_;
    QPointer<QWindow> handle_;
    QMargins guess_;
    QPoint at_;
    bool done_ = false;
};

}  // namespace

void centreWindow(QWidget* window, QWidget* reference) {
    if (reference) reference = reference->window();
    for (QObject* old : window->findChildren<QObject*>(CentreWhenFramed::centringName, Qt::FindDirectChildrenOnly))
        delete old;
    if (const QMargins m = windowFrameMargins(window); !m.isNull()) {
        placeCentred(window, reference, m);
        return;
    }
    const QMargins guess = likelyMargins(window, reference);
    if (const std::optional<QPoint> at = placeCentred(window, reference, guess))
        new CentreWhenFramed(window, reference, guess, *at);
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
