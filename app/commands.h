#pragma once
// Command events of the main window: the ids (runcommands.h) travel in an
// event that the receiver's thread handles.

#include "app/runcore/runcommands.h"

#include <QCoreApplication>
#include <QEvent>
#include <string>

// A posted command with its second parameter: a value, or a text whose copy
// travels with the event and is freed with it.
class CommandEvent : public QEvent {
public:
    static QEvent::Type eventType() {
        static const int t = QEvent::registerEventType();
        return static_cast<QEvent::Type>(t);
    }
    CommandEvent(int id, long value = 0, std::string text = {})
        : QEvent(eventType()), id(id), value(value), text(std::move(text)) {}
    int id;
    long value;
    std::string text;
};

// Thread-safe: queues the command for the receiver's thread.
inline void postCommand(QObject* receiver, int id, long value = 0, std::string text = {}) {
    if (receiver) QCoreApplication::postEvent(receiver, new CommandEvent(id, value, std::move(text)));
}
