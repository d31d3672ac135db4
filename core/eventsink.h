#pragma once
// What the core library posts to the program: progress values, progress texts
// and log lines. The program registers a sink (the main window, the log
// window); the core never sees a window. Every call may come from any thread
// and only queues the event; it returns false when it could not be queued.

#include <string>

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual bool progressValue(int bar, int value) = 0;
    virtual bool progressText(int bar, std::string text) = 0;
    virtual bool logLine(std::string line) = 0;
};
