#pragma once
// One running program per user: a lock file held for the life of the process,
// and a local socket through which a second start asks the first to come to
// the front.

#include <QObject>
#include <string>

class QLocalServer;

class InstanceGuard : public QObject {
    Q_OBJECT
public:
    // Runtime folder of the user: $XDG_RUNTIME_DIR, else /tmp (with the user
    // id in the names so that users do not meet).
    InstanceGuard();
    ~InstanceGuard() override;

    // Takes the lock. False: another instance holds it.
    bool acquire();
    // Second instance: asks the running one to raise its window.
    bool askFirstToRaise() const;
    // First instance: starts listening for raise requests.
    void listen();

    const std::string& lockPath() const { return lockPath_; }
    const std::string& socketPath() const { return socketPath_; }

signals:
    void raiseRequested();

private:
    std::string lockPath_;
    std::string socketPath_;
    int fd_ = -1;
    QLocalServer* server_ = nullptr;
};
