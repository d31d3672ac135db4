#include "core/settingcheck.h"

#include <mutex>
#include <vector>

#include "core/log.h"

namespace {

std::mutex refusedMutex;

std::vector<std::string>& refusedKeys() {
    static std::vector<std::string> keys;
    return keys;
}

}  // namespace

bool isOneLineSetting(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool takeOneLineSetting(std::string_view key, std::string& member, std::string value) {
    if (!isOneLineSetting(value)) {
        const std::lock_guard<std::mutex> lock(refusedMutex);
        refusedKeys().emplace_back(key);
        return false;
    }
    member = std::move(value);
    return true;
}

void logRefusedSettings() {
    std::vector<std::string> keys;
    {
        const std::lock_guard<std::mutex> lock(refusedMutex);
        keys.swap(refusedKeys());
    }
    for (const std::string& k : keys) printfLog(0, txt::settingNotOneLine, k);
}
