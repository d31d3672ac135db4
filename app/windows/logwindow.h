#pragma once
// The log window: the log file, read on a loader thread while the log is
// paused, then every new line as it is written. At most one exists (the main
// window sees to that); it deletes itself when closed and then tells its
// owner with CMD_LOGWINDOW_CLOSED.

#include "core/eventsink.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <thread>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

class LogWindow : public QWidget {
    Q_OBJECT
public:
    LogWindow(int id, QObject* owner, const QString& title);
    ~LogWindow() override;

    QListWidget* list() const { return list_; }
    QCheckBox* autoScrollBox() const { return autoScroll_; }
    QPushButton* clearButton() const { return clear_; }
    // True until the loaded lines are in the list.
    bool loading() const { return loading_; }
    // The owner gets no notice (the program is ending).
    void forgetOwner() { owner_ = nullptr; }

    // Clears the log file and the list.
    void clearLog();
    // The log file has changed: shows the new file's lines under the title.
    void reload(const QString& title);

    // A log file's lines as list entries: at most 255 characters each, a
    // longer line split on character boundaries.
    static QStringList entriesOf(const std::string& fileText);

    // Tests: runs on the loader thread right after the log is paused and
    // right after the pause ends; the flag turns true when the window asks
    // the loader to stop.
    enum class LoaderStage { paused, resumed };
    static std::function<void(LoaderStage, const std::atomic<bool>& stop)>& loaderHook();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    class Sink : public EventSink {
    public:
        explicit Sink(QObject* target) : target_(target) {}
        bool progressValue(int, int) override { return true; }
        bool progressText(int, std::string) override { return true; }
        bool logLine(std::string line) override;

    private:
        QObject* target_;
    };

    void load();
    void startLoading();
    void showLoaded(const QStringList& lines);
    void stopLoader();
    void appendLine(const QString& line);

    QPointer<QObject> owner_;
    Sink sink_;
    QListWidget* list_;
    QCheckBox* autoScroll_;
    QLabel* loadingText_;
    QPushButton* clear_;
    std::thread loader_;
    std::atomic<bool> stop_{false};
    bool loading_ = true;
    bool registered_ = false;
};
