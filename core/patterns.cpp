// Wildcard matching and the kill, filter-area and mailing-list tests.

#include "core/patterns.h"

#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/config.h"
#include "core/records.h"

namespace {

// One item character of a set: "\" takes the next character literally; a
// "\" at the very end of the pattern stands for itself.
unsigned char setItem(const char*& p) {
    if (*p == '\\' && p[1] != '\0') {
        p += 2;
        return static_cast<unsigned char>(p[-1]);
    }
    return static_cast<unsigned char>(*p++);
}

// Reads the set that starts at the "[" at p. Returns the position after its
// closing "]", or null when the pattern ends first. `accepted` tells whether
// c is in the set, negation applied. A "-" right before the closing "]" is an
// ordinary item, so "[a-]" holds "a" and "-".
const char* scanSet(const char* p, unsigned char c, bool& accepted) {
    ++p;
    bool negate = false;
    if (*p == '!' || *p == '^') {
        negate = true;
        ++p;
    }
    bool in = false;
    while (*p != '\0' && *p != ']') {
        const unsigned char lo = setItem(p);
        if (*p == '-' && p[1] != '\0' && p[1] != ']') {
            ++p;
            const unsigned char hi = setItem(p);
            if (c >= lo && c <= hi) in = true;
        } else if (c == lo) {
            in = true;
        }
    }
    accepted = in != negate;
    return *p == ']' ? p + 1 : nullptr;
}

bool inSet(const char* set, char c) {
    bool accepted = false;
    scanSet(set, static_cast<unsigned char>(c), accepted);
    return accepted;
}

std::string lowered(const char* text) { return ascii::toLower(text ? text : ""); }

bool matches(const std::string& pattern, const std::string& text) {
    return wildcardMatch(pattern.c_str(), text.c_str()) == 0;
}

int firstListMatch(QVFilterArea* const* table, int count, const char* address) {
    if (!table) return 0;
    const std::string a = lowered(address);
    for (int i = 0; i < count; ++i)
        if (table[i] && matches(table[i]->address, a)) return i + 1;
    return 0;
}

}  // namespace

int matchCharSet(const char* set, char c) {
    if (!set || *set == '\0') return 1;
    return inSet(set, c) ? 0 : 1;
}

int wildcardMatch(const char* pattern, const char* text) {
    const char* p = pattern ? pattern : "";
    const char* t = text ? text : "";
    int stars = 0;
    bool mismatch = false;

    // Both loops below only move forward: no element is ever tried twice.
    while (!mismatch && *p != '\0' && *t != '\0') {
        char pc = *p;
        if (pc == '*') {
            ++stars;
            ++p;
            continue;
        }
        if (pc == '+') {
            ++t;
            ++stars;
            ++p;
            continue;
        }
        if (pc == '?') {
            ++t;
            if (stars > 0) --stars;
            ++p;
            continue;
        }
        if (pc == '[') {
            bool unused = false;
            if (const char* end = scanSet(p, 0, unused)) {
                if (stars > 0) {
                    while (*t != '\0' && !inSet(p, *t)) ++t;
                    if (*t != '\0') ++t;
                    else mismatch = true;
                    stars = 0;
                } else if (inSet(p, *t)) {
                    ++t;
                } else {
                    mismatch = true;
                }
                p = end;
                continue;
            }
            // A "[" without its "]" is an ordinary character.
        }
        if (pc == '\\' && p[1] != '\0') pc = *++p;
        ++p;
        if (stars > 0) {
            while (*t != '\0' && *t != pc) ++t;
            if (*t != '\0') ++t;
            else mismatch = true;
            stars = 0;
        } else if (*t == pc) {
            ++t;
        } else {
            mismatch = true;
        }
    }

    if (stars > 0) t += std::strlen(t);
    while (*p == '*') ++p;
    return (!mismatch && *p == '\0' && *t == '\0') ? 0 : 1;
}

int testKill(const char* address, const char* subject, const QVArea* area) {
    if (!area) return 0;
    const std::string a = lowered(address);
    const std::string s = lowered(subject);
    for (const KillEntry* k = area->kills; k; k = k->next)
        if (matches(k->address, a) && matches(k->subject, s)) return 1;
    return 0;
}

int testKillArtikel(const char* address, const char* subject, int index) {
    if (!cfg.areaTable || index < 0 || index >= cfg.areaCount) return 0;
    return testKill(address, subject, cfg.areaTable[index]);
}

int testFilterArea(const char* address, const char* subject) {
    if (!cfg.filterAreaTable) return 0;
    const std::string a = lowered(address);
    const std::string s = lowered(subject);
    for (int i = 0; i < cfg.filterAreaCount; ++i) {
        const QVFilterArea* f = cfg.filterAreaTable[i];
        if (f && matches(f->address, a) && matches(f->subject, s)) return i + 1;
    }
    return 0;
}

int testMLArea(const char* address) {
    return firstListMatch(cfg.senderLists, cfg.senderListCount, address);
}

int testMLTArea(const char* address) {
    return firstListMatch(cfg.toLists, cfg.toListCount, address);
}

int testMLFArea(const char* address) {
    return firstListMatch(cfg.fromLists, cfg.fromListCount, address);
}
