#pragma once
// Small helpers shared by the program's windows.

#include "core/config.h"

#include <QMargins>
#include <QRect>
#include <QString>

class QTabWidget;
class QWidget;

// Stored rectangles keep a window's client area (Qt's geometry, without the
// frame): left/right are x and x + width; bottom/top are y and y + height, so
// that bottom <= top as the profile keeps them (y grows downwards). toQRect
// takes either order.
QRect toQRect(const QVRect& r);
QVRect fromQRect(const QRect& r);

// The rectangle a window stores, and the placing by a stored one. Both take
// the client area, so that a window comes back exactly where it was: a frame
// saved and restored as a client would grow and move the window by its
// frame on every opening.
QVRect storedRect(const QWidget* window);
void placeAt(QWidget* window, const QVRect& stored);
// Stores the window's rectangle in `stored` when it differs, and marks the
// settings changed then; true when it did.
bool storeRect(const QWidget* window, QVRect& stored);

// The width a window needs so that the desktop's title bar shows `title`
// whole beside its icon and buttons: the title in a bold face, as window
// managers draw it, and room for four buttons.
int titleBarWidth(const QString& title);

// What every Help button and the Help menu say: no help file is installed.
void showHelp();

// Moves `window` so that its frame is centred over the frame of
// `reference` (over its screen's desktop when reference is null); its size
// does not change. Halves are truncated toward zero, so a larger window lands
// left of or above the reference. A window the window manager has not framed
// yet is placed with the frame of another of the program's windows and placed
// again by its own frame once framed (unless moved meanwhile).
void centreWindow(QWidget* window, QWidget* reference);
// The same arithmetic, for tests: the top-left corner for a window of size
// `size` centred over `ref`.
QPoint centredPosition(const QRect& ref, const QSize& size);
// The frame the window manager has put around a shown window, as the window
// system reports it now; null while it has none.
QMargins windowFrameMargins(const QWidget* window);

// Sizes the tabs and the owner frame of a notebook to its pages: the frame's
// client gets (widest page + widest tab text) x (highest page), the tabs
// (widest tab text + factor x average character width) x (1.5 x character
// height).
void fitNotebook(QTabWidget* notebook, double factor);

// The main window's entry in the desktop's task list: on Linux the window
// manager lists every top-level window by itself, so the entry is the short
// title the list shows (at most 63 characters).
class SwitchEntry {
public:
    SwitchEntry(QWidget* frame, const QString& title);
    ~SwitchEntry();
    const QString& title() const { return title_; }

private:
    QWidget* frame_;
    QString title_;
};
