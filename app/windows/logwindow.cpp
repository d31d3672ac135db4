#include "app/windows/logwindow.h"

#include "app/commands.h"
#include "app/windows/windowhelpers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"
#include "platform/i18n/utf8.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr int entryLength = 255;

// The lines of the file, handed to the window's thread in one piece.
class LoadedEvent : public QEvent {
public:
    static QEvent::Type eventType() {
        static const int t = QEvent::registerEventType();
        return static_cast<QEvent::Type>(t);
    }
    explicit LoadedEvent(QStringList l) : QEvent(eventType()), lines(std::move(l)) {}
    QStringList lines;
};

QString qtext(TextId id) { return QString::fromStdString(resString(id)); }

// Every line as wide as the widest: the lines share one size (a long log
// stays quick to lay out), and that size must reach the end of each line,
// or a long one is cut with no scroll bar to reach the rest.
class WidestLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int widest = 0;  // the widest line's text, in pixels

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const int own = option.fontMetrics.horizontalAdvance(index.data().toString());
        size.setWidth(size.width() - own + std::max(own, widest));
        return size;
    }
};

// The log's lines, read by keyboard as a page is: the keys scroll the view,
// and taking the focus marks no line (Qt would make the first one, the
// empty line that begins every log, the current one).
class LogList : public QListWidget {
public:
    explicit LogList(QWidget* parent) : QListWidget(parent), widths_(new WidestLineDelegate(this)) {
        setUniformItemSizes(true);
        setTextElideMode(Qt::ElideNone);
        setItemDelegate(widths_);
        connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            const QFontMetrics fm = fontMetrics();
            for (int row = first; row <= last; ++row)
                widths_->widest = std::max(widths_->widest, fm.horizontalAdvance(item(row)->text()));
        });
        connect(model(), &QAbstractItemModel::modelReset, this, [this] { widths_->widest = 0; });
    }
    // The model is deleted after this part of the list and resets itself
    // then: its signals must no longer reach the handlers above.
    ~LogList() override { disconnect(model(), nullptr, this, nullptr); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const struct {
            int key;
            QScrollBar* bar;
            QAbstractSlider::SliderAction action;
        } moves[] = {
            {Qt::Key_Up, verticalScrollBar(), QAbstractSlider::SliderSingleStepSub},
            {Qt::Key_Down, verticalScrollBar(), QAbstractSlider::SliderSingleStepAdd},
            {Qt::Key_PageUp, verticalScrollBar(), QAbstractSlider::SliderPageStepSub},
            {Qt::Key_PageDown, verticalScrollBar(), QAbstractSlider::SliderPageStepAdd},
            {Qt::Key_Home, verticalScrollBar(), QAbstractSlider::SliderToMinimum},
            {Qt::Key_End, verticalScrollBar(), QAbstractSlider::SliderToMaximum},
            {Qt::Key_Left, horizontalScrollBar(), QAbstractSlider::SliderSingleStepSub},
            {Qt::Key_Right, horizontalScrollBar(), QAbstractSlider::SliderSingleStepAdd},
        };
        for (const auto& m : moves) {
            if (e->key() != m.key) continue;
            m.bar->triggerAction(m.action);
            e->accept();
            return;
        }
        QListWidget::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        QAbstractScrollArea::focusInEvent(e);
        viewport()->update();
    }

private:
    WidestLineDelegate* widths_;
};

}  // namespace

std::function<void(LogWindow::LoaderStage, const std::atomic<bool>&)>& LogWindow::loaderHook() {
    static std::function<void(LoaderStage, const std::atomic<bool>&)> hook;
    return hook;
}

bool LogWindow::Sink::logLine(std::string line) {
    postCommand(target_, CMD_LOG_LINE, 0, std::move(line));
    return true;
}

QStringList LogWindow::entriesOf(const std::string& fileText) {
    QStringList out;
    std::size_t pos = 0;
    while (pos < fileText.size()) {
        std::size_t end = fileText.find('\n', pos);
        const std::size_t next = end == std::string::npos ? fileText.size() : end + 1;
        if (end == std::string::npos) end = fileText.size();
        if (end > pos && fileText[end - 1] == '\r') --end;
        // Older files may hold bytes that are not UTF-8: shown as Latin-1.
        const QString line = QString::fromStdString(qv::i18n::toValidUtf8(fileText.substr(pos, end - pos)));
        if (line.isEmpty()) out << line;
        for (qsizetype at = 0; at < line.size();) {
            qsizetype cut = at, chars = 0;
            while (cut < line.size() && chars < entryLength) {
                cut += line.at(cut).isHighSurrogate() && cut + 1 < line.size() ? 2 : 1;
                ++chars;
            }
            out << line.mid(at, cut - at);
            at = cut;
        }
        pos = next;
    }
    return out;
}

LogWindow::LogWindow(int id, QObject* owner, const QString& title) : owner_(owner), sink_(this) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QString("window%1").arg(id));
    setWindowTitle(title);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(10);
    list_ = new LogList(this);
    autoScroll_ = new QCheckBox(QString::fromStdString(widgetText(txt::logAutoScroll)), this);
    autoScroll_->setChecked(cfg.autoScrollLog != 0);
    loadingText_ = new QLabel(qtext(txt::logLoading), this);
    loadingText_->setAlignment(Qt::AlignCenter);
    clear_ = new QPushButton(QString::fromStdString(widgetText(txt::logClear)), this);
    // A clear during loading would empty the list before the loaded lines
    // arrive; it waits for them.
    clear_->setEnabled(false);
    grid->addWidget(loadingText_, 0, 0, 1, 3);
    grid->addWidget(list_, 0, 0, 1, 3);
    list_->hide();
    grid->addWidget(autoScroll_, 1, 0);
    grid->setColumnStretch(1, 1);
    grid->addWidget(clear_, 1, 2);
    grid->setRowStretch(0, 1);

    if (cfg.logWindow.isEmpty()) {
        resize(QSize(520, 320).expandedTo(minimumSizeHint()));
        centreWindow(this, nullptr);
    } else {
        placeAt(this, cfg.logWindow);
    }

    connect(autoScroll_, &QCheckBox::toggled, this, [](bool on) {
        // From the state, not a complement: a stored 1 means on too.
        cfg.autoScrollLog = on ? -1 : 0;
        cfg.settingsChanged = 1;
    });
    connect(clear_, &QPushButton::clicked, this, &LogWindow::clearLog);

    startLoading();
    show();
    activateWindow();
}

void LogWindow::startLoading() {
    stop_ = false;
    loading_ = true;
    clear_->setEnabled(false);
    list_->hide();
    loadingText_->show();
    loader_ = std::thread([this] { load(); });
}

void LogWindow::reload(const QString& title) {
    setWindowTitle(title);
    stopLoader();
    initLogWin(nullptr);
    // Whatever of the old file is still on its way stays out of the list.
    QCoreApplication::removePostedEvents(this, CommandEvent::eventType());
    QCoreApplication::removePostedEvents(this, LoadedEvent::eventType());
    list_->clear();
    startLoading();
}

LogWindow::~LogWindow() {
    stopLoader();
    initLogWin(nullptr);
    if (owner_) postCommand(owner_, CMD_LOGWINDOW_CLOSED);
}

void LogWindow::load() {
    startPauseLog();
    if (auto& hook = loaderHook()) hook(LoaderStage::paused, stop_);
    QStringList lines;
    bool stopped = false;
    if (const std::string path = cfg.logPath(); !path.empty()) {
        std::ifstream in(path, std::ios::binary);
        std::string text, line;
        while (in && !(stopped = stop_.load())) {
            if (!std::getline(in, line)) break;
            text += line;
            text += '\n';
        }
        if (!stopped) lines = entriesOf(text);
    }
    if (!stopped && !stop_) {
        // Posted before the registration, so the live lines come after them;
        // registered before the pause ends, so no line falls between.
        QCoreApplication::postEvent(this, new LoadedEvent(std::move(lines)));
        initLogWin(&sink_);
    }
    // Ended by the thread that holds it, also when the window closes early:
    // otherwise every later log call would wait for ever.
    stopPauseLog();
    if (auto& hook = loaderHook()) hook(LoaderStage::resumed, stop_);
}

void LogWindow::stopLoader() {
    stop_ = true;
    if (loader_.joinable()) loader_.join();
}

void LogWindow::showLoaded(const QStringList& lines) {
    list_->setUpdatesEnabled(false);
    // Live lines may already be there: the file's lines go before them.
    list_->insertItems(0, lines);
    list_->setUpdatesEnabled(true);
    loadingText_->hide();
    list_->show();
    list_->scrollToBottom();
    loading_ = false;
    clear_->setEnabled(true);
}

void LogWindow::appendLine(const QString& line) {
    list_->addItem(line);
    if (cfg.autoScrollLog != 0) list_->scrollToBottom();
}

void LogWindow::clearLog() {
    startPauseLog();
    bool removed = true;
    std::string why;
    const std::string path = cfg.logPath();
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) {
            removed = false;
            why = ec.message();
        }
    }
    if (removed) {
        // Lines of the old file still on their way must not follow the clear.
        flushLogWin(1000);
        QCoreApplication::removePostedEvents(this, CommandEvent::eventType());
        list_->clear();
    }
    stopPauseLog();
    if (removed) putsLog(txt::logCleared, 1);
    else printfLog(0, txt::logClearFailed, path, why);
}

bool LogWindow::event(QEvent* e) {
    if (e->type() == LoadedEvent::eventType()) {
        showLoaded(static_cast<LoadedEvent*>(e)->lines);
        return true;
    }
    if (e->type() == CommandEvent::eventType()) {
        auto* c = static_cast<CommandEvent*>(e);
        if (c->id != CMD_LOG_LINE) return false;
        appendLine(QString::fromStdString(c->text));
        return true;
    }
    return QWidget::event(e);
}

void LogWindow::closeEvent(QCloseEvent* e) {
    stopLoader();
    initLogWin(nullptr);
    storeRect(this, cfg.logWindow);
    e->accept();
}
