#pragma once
// The program's log: time-stamped lines appended to one UTF-8 file and copied
// to a registered receiver (the log window). Errors (level 0) are marked with
// "# " and counted for the run; every other level is an ordinary "+ " line.
//
// Text handed to putsLog is written as it stands and never used as a format;
// printfLog takes a format only from the program (checked by the compiler) or
// from the catalogue through a TextId (checked against its arguments).
//
// Lines reach the receiver in the order they reach the file, from a delivery
// thread of the log, so no log call ever waits for the receiver.

#include <string>

#include "core/texts.h"

class EventSink;

// Opens path for appending (created when missing); a relative path is taken
// in the profile's folder (config::inProfileFolder). 0 when open, 1 when it
// failed; the log then has no file.
int openLog(const char* path);
inline int openLog(const std::string& path) { return openLog(path.c_str()); }
// Closes the log file; later lines go to no file, and a pause does not
// reopen it.
void closeLog();
// The path of the open log file (also while a pause keeps it closed), as an
// absolute path; empty when lines go to no file.
std::string logFilePath();

void putsLog(const char* text, int level);
inline void putsLog(const std::string& text, int level) { putsLog(text.c_str(), level); }
void putsLog(TextId id, int level);
// A line whose text the caller has written to standard error itself (a box
// without a display): never echoed a second time.
void putsLogShown(const std::string& text, int level);

// A batch run, which cron watches: from now on every error line also goes to
// standard error as it is written, as "program: text" (no time stamp),
// whether or not a log file is open. Ordinary lines do not, so a run that
// went well writes nothing there. An empty name stops the echo.
void echoErrorLines(const std::string& program);

void printfLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As printfLog, but the file gets no line end.
void printfLog2(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <class... A>
void printfLog(int level, TextId id, const A&... args) {
    putsLog(formatText(id, args...), level);
}

// An empty line in the file (no prefix, no time) and an empty string posted.
void putNLLog();

int getAnzahlFehler();
void clearAnzahlFehler();

// Registers the receiver of every new line; nullptr registers none. When it
// returns, the log no longer uses a receiver that was registered before.
void initLogWin(EventSink* sink);

// Pause: the calling thread holds the log; log calls of other threads wait
// until stopPauseLog, and the log file is closed meanwhile. Lines the pausing
// thread itself logs go only to the receiver. stopPauseLog reopens the file
// that was open and lets the waiting calls go on; only the pausing thread
// ends its pause.
void startPauseLog();
void stopPauseLog();

// Waits until every line logged so far was handed to the receiver, at most
// timeoutMs milliseconds; true when none is left (tests, shut-down).
bool flushLogWin(int timeoutMs);
