/*
 * Builds the progress window of a run: a grid holding a column of ProgressBar widgets and, below
 * them, a Cancel button. The constructor picks the bar count, makes the window wide enough for its
 * title, and restores the stored rectangle or centres the window over its owner. setValue maps a
 * progress value of 0 to 255 onto a bar's usable pixels, and setBarText re-centres the bar's text.
 * stop and closeEvent report to the owner by posting commands. closeEvent also saves the window's
 * rectangle into the settings.
 */
#include "app/windows/workingwindow.h"

#include "app/commands.h"
#include "app/windows/windowhelpers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

namespace {
QFont barFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(10);
    return f;
}
}  // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    setFont(barFont());
    const QFontMetrics fm(font());
    // A first baseline for the text; placeText replaces it on every resize and on every setText.
    textY_ = (minimumSizeHint().height() - fm.height()) / 2;
}

QSize ProgressBar::minimumSizeHint() const {
    // Room for a text of 40 characters (an activity and an area's name or
    // an address) inside the border.
    const QFontMetrics fm(font());
    // The + 2 is the one-pixel border that paintEvent draws on each side. The height is truncated:
    // with a font 15 pixels high, 1.3 x 15 = 19.5 gives 19.
    return QSize(fm.horizontalAdvance(QString(40, QChar('x'))) + 2, static_cast<int>(1.3 * fm.height()));
}

QSize ProgressBar::sizeHint() const { return minimumSizeHint(); }

void ProgressBar::setFill(int pixels) {
    fill_ = pixels;
    update();
}

void ProgressBar::setText(const QString& text) {
    text_ = text;
    placeText();
    update();
}

void ProgressBar::placeText() {
    const QFontMetrics fm(font());
    // Qt's y grows downwards: this is the baseline that leaves the text
    // vertically centred, as the bottom-up placement did.
    textY_ = (height() - fm.height()) / 2 + fm.ascent();
    // Centred within the bar; this goes negative when the text is wider than the bar. Example:
    // height 20, font height 15 and ascent 12 give a baseline at 2 + 12 = 14; width 300 and a text
    // 200 wide give x = 50.
    textX_ = (width() - fm.horizontalAdvance(text_)) / 2;
}

void ProgressBar::resizeEvent(QResizeEvent* e) {
    placeText();
    QWidget::resizeEvent(e);
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    p.setPen(Qt::black);
    p.drawRect(0, 0, w - 1, h - 1);
    if (fill_ != 0) p.fillRect(QRect(1, 1, fill_, h - 2), Qt::darkGray);
    // The grey rest runs from just after the fill to the inner edge. With w = 102 (usable 100) and
    // a fill of 40, it is 60 pixels wide from x = 41; a fill of 100 fails the test and draws no
    // grey.
    if (fill_ + 1 < w - 1) p.fillRect(QRect(fill_ + 1, 1, w - 2 - fill_, h - 2), QColor(204, 204, 204));
    p.setPen(Qt::black);
    if (!text_.isEmpty()) p.drawText(textX_, textY_, text_);
}

WorkingWindow::WorkingWindow(int id, QObject* owner, bool threeBars)
    : QWidget(nullptr), id_(id), owner_(owner) {
    setWindowTitle(QString::fromStdString(resString(txt::progressTitle)));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    // With threeBars the count is always 3. Otherwise maxThreads 0 is clamped to 1 and gives 3
    // bars, and maxThreads 4 gives 6. The button goes in row n, under the last bar.
    const int n = threeBars ? 3 : std::clamp(cfg.maxThreads, 1, config::maxThreadsLimit) + 2;
    for (int i = 0; i < n; ++i) {
        auto* b = new ProgressBar(this);
        grid->addWidget(b, i, 0);
        bars_.push_back(b);
    }
    stopButton_ = new QPushButton(QString::fromStdString(widgetText(txt::cancel)), this);
    grid->addWidget(stopButton_, n, 0, Qt::AlignHCenter);
    connect(stopButton_, &QPushButton::clicked, this, &WorkingWindow::stop);
    // Escape is the Cancel button's key, wherever the focus is.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, stopButton_, &QPushButton::click);

    // The layout gives the width the bars and their texts need; the title
    // bar needs room for the title.
    grid->activate();
    // activate() computes the layout now, so minimumWidth() already holds the layout's minimum
    // before it is compared with the title's width.
    setMinimumWidth(std::max(minimumWidth(), titleBarWidth(windowTitle())));
    if (cfg.workingWindow.isEmpty()) {
        resize(minimumSize());
        // On first opening nothing is stored. An owner that is not a widget casts to null, and the
        // window is then centred on the desktop.
        centreWindow(this, qobject_cast<QWidget*>(owner));
    } else {
        placeAt(this, cfg.workingWindow);
    }
}

WorkingWindow::~WorkingWindow() = default;

ProgressBar* WorkingWindow::bar(int i) const {
    // An index outside the bars yields null; setValue and setBarText then do nothing.
    return i >= 0 && i < barCount() ? bars_[static_cast<std::size_t>(i)] : nullptr;
}

void WorkingWindow::setValue(int i, int value) {
    ProgressBar* b = bar(i);
    if (!b) return;
    const int w = b->usableWidth();
    // Values outside 0 to 255 are clamped, and the result is truncated. Example: usable width 298
    // and value 128 give 298 x 128 / 255 = 149.5, so the fill is 149.
    b->setFill(std::min(w, static_cast<int>(w * std::clamp(value, 0, 255) / 255.0)));
}

void WorkingWindow::setBarText(int i, const std::string& text) {
    if (ProgressBar* b = bar(i)) b->setText(QString::fromStdString(text));
}

void WorkingWindow::stop() {
    stopButton_->setEnabled(false);
    // The log entry and the cancel command go out only while no stop is flagged yet. The flag is
    // then set in any case, and disabling the button keeps a second click from repeating any of
    // this.
    if (!cfg.abbruch.load()) {
        putsLog(txt::stopSignal, 0);
        if (owner_) postCommand(owner_, CMD_CANCEL_PRGSTART);
    }
    cfg.abbruch = 1;
}

void WorkingWindow::closeEvent(QCloseEvent* e) {
    // The rectangle is stored before the end-of-run command is posted to the owner; owner_ is a
    // QPointer, so it is null once the owner has been destroyed.
    storeRect(this, cfg.workingWindow);
    if (owner_) postCommand(owner_, CMD_END_RUN);
    e->accept();
}
