#include "engine/newsfiles.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/config.h"

namespace {

// Closes the file and tells whether everything written reached it.
bool closeAfterWrite(std::FILE* f, bool ok) {
    if (std::fflush(f) != 0)
        ok = false;
    if (std::fclose(f) != 0)
        ok = false;
    return ok;
}

}  // namespace

int readNewsTime(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return 1;
    char line[80];
    bool haveLine = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!haveLine)
        return 2;

    std::tm t{};
    if (std::sscanf(line, "%04d%02d%02d%02d%02d%02d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return 2;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // The line holds the local time that writeNewsTime broke down with the
    // daylight saving of that moment; let mktime find that again. A flag fixed
    // from the time of reading would put every time of the other season an
    // hour off.
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1))
        return 3;

    cfg.newstime = when;
    for (int i = 0; i < cfg.areaCount; ++i)
        cfg.areaTable[i]->lastDate = when;
    cfg.settingsChanged = 1;
    return 0;
}

int writeNewsTime(const std::string& path) {
    if (cfg.newstime == 0)
        return 1;
    std::time_t when = cfg.newstime;
    std::tm t{};
    if (!localtime_r(&when, &t))
        return 3;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return 2;
    bool ok = std::fprintf(f, "%04d%02d%02d%02d%02d%02d\n", t.tm_year + 1900, t.tm_mon + 1,
                           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec) >= 0;
    return closeAfterWrite(f, ok) ? 0 : 3;
}

int writeNewsrc(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return 1;
    bool ok = true;
    for (int i = 0; i < cfg.areaCount && ok; ++i) {
        const QVArea& a = *cfg.areaTable[i];
        ok = std::fprintf(f, "%s: %u\n", a.name.c_str(), static_cast<unsigned>(a.lastNum)) >= 0;
    }
    return closeAfterWrite(f, ok) ? 0 : 2;
}

int readNewsrc(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return 1;
    // A line longer than the buffer is read on in pieces, each taken as a
    // line of its own.
    char line[1024];
    while (!std::feof(f) && std::fgets(line, sizeof line, f)) {
        char word[257];
        unsigned number = 0;
        if (std::sscanf(line, "%256s %u", word, &number) != 2)
            continue;
        size_t len = std::strlen(word);
        if (len > 0)
            word[len - 1] = '\0';   // the colon after the name
        for (int i = 0; i < cfg.areaCount; ++i) {
            QVArea& a = *cfg.areaTable[i];
            if (a.name == word) {
                a.lastNum = number;
                break;
            }
        }
    }
    std::fclose(f);
    cfg.settingsChanged = 1;
    return 0;
}
