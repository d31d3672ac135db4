// The start with windows: the Qt application, the main window and its event
// loop, which also takes the raise requests of a second start and the stop
// signals.

#include "app/instanceguard.h"
#include "app/mainwindow.h"
#include "app/msgbox.h"
#include "app/startup.h"
#include "core/config.h"
#include "core/version.h"
#include "platform/except/qvexception.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Exceptions of the system that leave an event handler end in the fatal-error
// box and a normal shut-down, as they would leave the message loop.
class QvApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const qv::Exception& e) {
            messageBox("Quorvane: fatal error", e.report(), BoxIcon::Error, BoxButtons::Cancel);
            QCoreApplication::exit(0);
            return false;
        }
    }
};

// The offscreen platform of batch runs warns about window hints it cannot
// honour; nobody is there to care.
void quietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (msg.contains(QLatin1String("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, msg)));
}

class WindowFrontEnd : public FrontEnd {
public:
    void start(int& argc, char** argv) override {
        // Started without a display (only a batch run gets here), the
        // windows are drawn nowhere.
        if (!haveDisplay()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            qInstallMessageHandler(quietQtMessages);
        }
        argc_ = argc;
        app_ = std::make_unique<QvApplication>(argc_, argv);
        argc = argc_;  // without the toolkit's own options
        QApplication::setApplicationName("Quorvane");
    }

    bool run(InstanceGuard& guard, const CommandLine& commandLine, int guardFd, int signalFd) override {
        MainWindow* window = nullptr;
        try {
            window = new MainWindow(QString("Quorvane V") + QV_VERSION, commandLine);
            cfg.eventWindow = window->sink();

            std::unique_ptr<QSocketNotifier> raise;
            if (guardFd >= 0) {
                raise = std::make_unique<QSocketNotifier>(guardFd, QSocketNotifier::Read);
                QObject::connect(raise.get(), &QSocketNotifier::activated, window, [&guard, window] {
                    if (guard.takeRaiseRequest()) window->raiseToFront();
                });
            }
            std::unique_ptr<QSocketNotifier> stop;
            if (signalFd >= 0) {
                stop = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
                QObject::connect(stop.get(), &QSocketNotifier::activated, window, [window, signalFd] {
                    while (takeStopSignal(signalFd)) {
                        // Outside a run a terminate request is a normal shut-down.
                        if (window->runActive()) window->stopRun();
                        else window->close();
                    }
                });
            }

            window->show();
            app_->exec();
        } catch (const qv::Exception& e) {
            messageBox("Quorvane: fatal error", e.report(), BoxIcon::Error, BoxButtons::Cancel);
        }
        cfg.eventWindow = nullptr;
        const bool rejected = window && window->commandLineRejected();
        delete window;
        return rejected;
    }

private:
    int argc_ = 0;  // the application keeps a reference to it
    std::unique_ptr<QvApplication> app_;
};

}  // namespace

std::unique_ptr<FrontEnd> makeWindowFrontEnd() { return std::make_unique<WindowFrontEnd>(); }
