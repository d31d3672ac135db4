/*
 * Checks that settings are one line and collects refusals as deferred log calls, because settings
 * are read before the log opens. note appends under a mutex. logRefusedSettings swaps the queue
 * out under the lock and then runs the calls after releasing it.
 */
#include "core/settingcheck.h"

#include <functional>
#include <mutex>
#include <vector>

#include "core/log.h"

namespace {

std::mutex refusedMutex;

// The log lines of the refusals noted since the last logRefusedSettings.
std::vector<std::function<void()>>& refusals() {
    static std::vector<std::function<void()>> lines;
    return lines;
}

void note(std::function<void()> line) {
    const std::lock_guard<std::mutex> lock(refusedMutex);
    refusals().push_back(std::move(line));
}

}  // namespace

bool isOneLineSetting(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set of characters searched for; a view built from
    // the literal alone would stop at it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool takeOneLineSetting(std::string_view key, std::string& member, std::string value) {
    if (!isOneLineSetting(value)) {
        note([k = std::string(key)] { printfLog(0, txt::settingNotOneLine, k); });
        return false;
    }
    member = std::move(value);
    return true;
}

void noteRefusedNumber(TextId why, int value) {
    note([why, value] { printfLog(0, why, value); });
}

void logRefusedSettings() {
    std::vector<std::function<void()>> lines;
    {
        const std::lock_guard<std::mutex> lock(refusedMutex);
        // The lines are printed after the lock is released, so printfLog never runs with the mutex
        // held. Refusals noted meanwhile wait for the next call.
        lines.swap(refusals());
    }
    for (const auto& line : lines) line();
}
