#include "core/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fcntl.h>
#include <locale.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "core/config.h"
#include "core/eventsink.h"
#include "platform/i18n/utf8.h"
#include "platform/posixfile/posixfile.h"

namespace {

constexpr std::size_t maxWindowLine = 4095;

// The log lock is `m`; a pause is a flag with an owner rather than a held
// mutex, so the pausing thread can still log (to the window only) and a
// second start of the same pause cannot deadlock.
struct LogState {
    std::mutex m;
    std::condition_variable unpaused;
    bool paused = false;
    std::thread::id pauseOwner;
    bool reopenAfterPause = false;
    std::FILE* file = nullptr;
    std::string path;  // of the last openLog; a pause reopens it
    std::string echoPrefix;  // "program: " while error lines go to stderr too

    // Lines for the receiver, in file order, handed over by one thread.
    std::mutex qm;
    std::condition_variable queued;
    std::condition_variable idle;
    std::deque<std::string> queue;
    EventSink* sink = nullptr;
    // Whether sink is set, readable without qm: a line with no receiver (a
    // batch run has none) takes no second lock.
    std::atomic<bool> hasSink{false};
    std::uint64_t generation = 0;  // grows when the queue is dropped
    bool inCall = false;
    bool workerStarted = false;
};

// Never destroyed: threads may still log while static objects go away.
LogState& S() {
    static LogState* s = new LogState;
    return *s;
}

std::atomic<int> errorCount{0};

locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Called under the log lock. Lines of the same second share the text, so a
// burst of lines (an import logs every message) converts the time once.
const std::string& timeStamp() {
    static std::time_t last = -1;
    static std::string text;
    const std::time_t now = std::time(nullptr);
    if (now == last) return text;
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[20];
    if (strftime_l(buf, sizeof buf, "%d %b %H:%M:%S", &tm, cLocale()) == 0) text = "?? ??? ??:??:??";
    else text = buf;
    last = now;
    return text;
}

// One call is one line of UTF-8: stray bytes are taken as ISO 8859-1, and
// control characters other than the tab become blanks, so text from outside
// can neither break the file's encoding nor forge further lines.
std::string cleanText(std::string_view text) {
    std::string s = qv::i18n::toValidUtf8(text);
    for (char& c : s)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = ' ';
    return s;
}

std::FILE* openAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) ::close(fd);
    return f;
}

void deliveryThread() {
    LogState& s = S();
    std::unique_lock<std::mutex> lk(s.qm);
    for (;;) {
        s.queued.wait(lk, [&] { return s.sink && !s.queue.empty(); });
        EventSink* sink = s.sink;
        std::string line = s.queue.front();
        const std::uint64_t generation = s.generation;
        s.inCall = true;
        lk.unlock();
        const bool ok = sink->logLine(std::move(line));
        lk.lock();
        s.inCall = false;
        if (ok) {
            if (s.generation == generation) s.queue.pop_front();
        } else {
            // The receiver's queue is full: try again shortly, unless it
            // unregisters meanwhile.
            s.queued.wait_for(lk, std::chrono::milliseconds(10), [&] { return s.sink != sink; });
        }
        s.idle.notify_all();
    }
}

// Caller holds s.m, so lines enter the queue in file order.
void enqueue(LogState& s, std::string line) {
    if (!s.hasSink.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(s.qm);
    if (!s.sink) return;
    if (line.size() > maxWindowLine) line.resize(qv::i18n::utf8CutPoint(line, maxWindowLine));
    s.queue.push_back(std::move(line));
    s.queued.notify_one();
}

// Takes the log lock; a pause held by another thread makes the call wait.
std::unique_lock<std::mutex> lockLog(LogState& s) {
    std::unique_lock<std::mutex> lk(s.m);
    const auto me = std::this_thread::get_id();
    s.unpaused.wait(lk, [&] { return !s.paused || s.pauseOwner == me; });
    return lk;
}

void writeLine(int level, std::string_view text, bool lineEnd, bool shown = false) {
    const std::string body = cleanText(text);
    LogState& s = S();
    auto lk = lockLog(s);
    std::string line = level == 0 ? "# " : "+ ";
    line += timeStamp();
    line += ' ';
    line += body;
    if (level == 0) errorCount.fetch_add(1, std::memory_order_relaxed);
    if (level == 0 && !shown && !s.echoPrefix.empty()) {
        // Under the log lock, so standard error keeps the file's order; the
        // cleaned text, so a server reply cannot send the terminal controls.
        const std::string echo = s.echoPrefix + body + '\n';
        std::fwrite(echo.data(), 1, echo.size(), stderr);
    }
    if (s.file) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        if (lineEnd) std::fputc('\n', s.file);
        std::fflush(s.file);
    }
    enqueue(s, std::move(line));
}

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char buf[1024];
    const int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0) return format;
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

}  // namespace

int openLog(const char* path) {
    LogState& s = S();
    std::lock_guard<std::mutex> g(s.m);
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.path = path ? cfg.inProfileFolder(path) : "";
    // A relative log lives in the profile's folder, which a first start may
    // not have made yet.
    if (path && !s.path.empty() && s.path != path)
        qv::makePrivateFolders(std::filesystem::path(s.path).parent_path().string());
    std::FILE* f = s.path.empty() ? nullptr : openAppend(s.path);
    if (s.paused) {
        // The pause keeps the file closed; its end opens this one.
        s.reopenAfterPause = f != nullptr;
        if (f) std::fclose(f);
    } else {
        s.file = f;
    }
    return f ? 0 : 1;
}

void closeLog() {
    LogState& s = S();
    std::lock_guard<std::mutex> g(s.m);
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.reopenAfterPause = false;
}

std::string logFilePath() {
    LogState& s = S();
    std::lock_guard<std::mutex> g(s.m);
    if (!s.file && !s.reopenAfterPause) return {};
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(s.path, ec);
    return ec ? s.path : p.string();
}

void putsLog(const char* text, int level) { writeLine(level, text ? text : "", true); }

void putsLog(TextId id, int level) { writeLine(level, formatText(id), true); }

void putsLogShown(const std::string& text, int level) { writeLine(level, text, true, true); }

void echoErrorLines(const std::string& program) {
    LogState& s = S();
    std::lock_guard<std::mutex> g(s.m);
    s.echoPrefix = program.empty() ? std::string() : program + ": ";
}

void printfLog(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(format, ap);
    va_end(ap);
    writeLine(level, text, true);
}

void printfLog2(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(format, ap);
    va_end(ap);
    writeLine(level, text, false);
}

void putNLLog() {
    LogState& s = S();
    auto lk = lockLog(s);
    if (s.file) {
        std::fputc('\n', s.file);
        std::fflush(s.file);
    }
    enqueue(s, std::string());
}

int getAnzahlFehler() { return errorCount.load(std::memory_order_relaxed); }

void clearAnzahlFehler() { errorCount.store(0, std::memory_order_relaxed); }

void initLogWin(EventSink* sink) {
    LogState& s = S();
    std::unique_lock<std::mutex> lk(s.qm);
    if (sink && !s.workerStarted) {
        std::thread(deliveryThread).detach();
        s.workerStarted = true;
    }
    if (!sink) {  // lines for a window that is gone
        s.queue.clear();
        ++s.generation;
    }
    s.sink = sink;
    s.hasSink.store(sink != nullptr, std::memory_order_release);
    s.queued.notify_all();
    // The caller may destroy the old receiver once this returns.
    s.idle.wait(lk, [&] { return !s.inCall; });
}

void startPauseLog() {
    LogState& s = S();
    auto lk = lockLog(s);
    if (s.paused) return;  // already ours
    s.paused = true;
    s.pauseOwner = std::this_thread::get_id();
    s.reopenAfterPause = s.file != nullptr;
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

void stopPauseLog() {
    LogState& s = S();
    std::lock_guard<std::mutex> g(s.m);
    if (!s.paused || s.pauseOwner != std::this_thread::get_id()) return;
    if (s.reopenAfterPause && !s.path.empty()) s.file = openAppend(s.path);
    s.reopenAfterPause = false;
    s.paused = false;
    s.unpaused.notify_all();
}

bool flushLogWin(int timeoutMs) {
    LogState& s = S();
    std::unique_lock<std::mutex> lk(s.qm);
    return s.idle.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                           [&] { return !s.sink || (s.queue.empty() && !s.inCall); });
}
