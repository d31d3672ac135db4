// SOUP import: AREAS, then the mail file and the news files through the
// import pipeline.

#include "engine/soup/soupimport.h"

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/msgheader.h"
#include "engine/framing.h"
#include "engine/incoming.h"

namespace {

// Held while AREAS is read and while an import copies the prefixes it needs.
std::mutex& soupAreasLock() {
    // A function-local static, so the mutex exists before the first import thread takes it,
    // whatever the order of static initialisation.
    static std::mutex lock;
    return lock;
}

// The packet names files by prefix; the message file is the prefix plus ".msg", looked up through
// findFileNoCase in the current directory; empty when it is not found.
std::optional<std::string> messageFile(const std::string& prefix) {
    return findFileNoCase(".", prefix + ".msg");
}

// With stop, cfg.abbruch is also raised, which makes importSoupNews end before its next area.
void badAreasLine(bool stop) {
    putsLog(txt::soupAreasBadLine, 0);
    cfg.addError(errMailImport);
    if (stop) cfg.abbruch = 1;
}

// Caller holds soupAreasLock.
int readSoupAreasLocked() {
    // Returns 1 only when AREAS is missing or cannot be opened; rejected lines still give 0, with
    // their areas left without a prefix.
    const std::optional<std::string> path = findFileNoCase(".", "AREAS");
    PacketFile file;
    if (!path || !file.open(*path)) return 1;

    // A packet names every area it carries: what an earlier packet said no
    // longer holds (its file names are reused by the next packet).
    cfg.emailArea.soupPrefix.clear();
    cfg.emailArea.soupType = 0;
    // Because every prefix is cleared first, an area the file omits keeps an empty prefix, and
    // both importers skip it.
    for (int i = 0; cfg.areaTable && i < cfg.areaCount; ++i) {
        if (!cfg.areaTable[i]) continue;
        cfg.areaTable[i]->soupPrefix.clear();
        cfg.areaTable[i]->soupType = 0;
    }

    std::string piece;
    bool end = false;
    while (!end && file.readLine(piece)) {
        std::string_view line = piece;
        // DOS and OS/2 text files may end in Ctrl-Z.
        if (const std::size_t z = line.find('\x1a'); z != std::string_view::npos) {
            line = line.substr(0, z);
            // This line is still parsed; the loop ends after it, so bytes past the Ctrl-Z are
            // ignored.
            end = true;
        }
        if (const std::size_t e = getLast0doder0a(line); e != std::string_view::npos)
            line = line.substr(0, e);
        if (line.empty()) continue;

        // A line is prefix TAB name TAB encoding, and anything after a third tab is ignored;
        // "0000001\talt.test\tun" gives prefix 0000001, area alt.test, type 'n'.
        const std::size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos) {
            badAreasLine(true);
            break;
        }
        const std::string prefix(line.substr(0, tab1));
        const std::string_view rest = line.substr(tab1 + 1);
        const std::size_t tab2 = rest.find('\t');
        // A missing second tab also ends the reading, but without raising cfg.abbruch.
        if (tab2 == std::string_view::npos) {
            badAreasLine(false);
            break;
        }
        const std::string name(rest.substr(0, tab2));
        std::string_view encoding = rest.substr(tab2 + 1);
        encoding = encoding.substr(0, encoding.find('\t'));
        // A blank encoding ends the reading, as does a prefix that is "..", contains '/', '\\' or
        // NUL.
        if (encoding.find_first_not_of(' ') == std::string_view::npos || !isPlainSoupPrefix(prefix)) {
            badAreasLine(true);
            break;
        }

        QVArea* area = nullptr;
        char type = 0;
        // "un"/"uc" map by name to a news area. "bn"/"mn" match only the e-mail area's name and
        // give 'm' or 'p'; importSoupMail picks its reader from that letter.
        if (encoding == "un" || encoding == "uc") {
            for (int i = 0; cfg.areaTable && i < cfg.areaCount && !area; ++i)
                if (cfg.areaTable[i] && cfg.areaTable[i]->name == name) area = cfg.areaTable[i];
            type = 'n';
        } else if (encoding == "bn" || encoding == "mn") {
            if (name == cfg.emailArea.name) area = &cfg.emailArea;
            type = encoding == "bn" ? 'm' : 'p';
        } else {
            // An unknown encoding or area skips only this line: later lines still get their
            // prefixes, but cfg.abbruch is set.
            printfLog(0, txt::soupBadEncoding, encoding, name);
            cfg.addError(errMailImport);
            cfg.abbruch = 1;
            continue;
        }
        if (!area) {
            printfLog(0, txt::soupNoArea, name);
            cfg.addError(errMailImport);
            cfg.abbruch = 1;
            continue;
        }
        // A later line with the same area name overwrites the earlier prefix.
        area->soupPrefix = prefix;
        area->soupType = type;
    }
    return 0;
}

int readMail(const std::string& prefix, const ReaderVariant& v) {
    const std::optional<std::string> path = messageFile(prefix);
    PacketFile file;
    // A missing or unopenable message file counts as zero stored, with nothing logged.
    if (!path || !file.open(*path)) return 0;
    SquishStore store;
    const int count = readMailFile(file, v, store);
    logMailsStored(count);
    return count;
}

int readNews(int index, const std::string& prefix) {
    const std::optional<std::string> path = messageFile(prefix);
    PacketFile file;
    if (!path || !file.open(*path)) return 0;
    SquishStore store;
    const int count = readNewsFile(file, soupNewsBatchReader, index, store);
    store.finish();
    const std::string& name = cfg.areaTable[index]->name;
    printfLog(1, txt::articlesStoredInArea, name, count);
    // The area goes on the echotoss list only when an echotoss file is configured and an article
    // was stored.
    if (count != 0 && !cfg.echotoss.empty()) cfg.addEchotoss(name);
    return count;
}

bool validIndex(int index) {
    return cfg.areaTable && index >= 0 && index < cfg.areaCount && cfg.areaTable[index];
}

}  // namespace

// The explicit length 3 keeps the NUL in the set; a plain C string would end before it.
bool isPlainSoupPrefix(const std::string& prefix) {
    return prefix != ".." && prefix.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

int readSoupAreas() {
    std::lock_guard<std::mutex> hold(soupAreasLock());
    return readSoupAreasLocked();
}

int importSoupMail() {
    std::string prefix;
    char type = 0;
    {
        std::lock_guard<std::mutex> hold(soupAreasLock());
        // AREAS is reread on each import, and the prefix is copied under the lock, so the file is
        // read after release with a copy the other thread cannot change.
        if (readSoupAreasLocked() != 0) {
            putsLog(txt::soupNoAreasFile, 1);
            return 0;
        }
        prefix = cfg.emailArea.soupPrefix;
        type = cfg.emailArea.soupType;
    }
    if (prefix.empty()) return 0;
    // Type 'p' (from "mn") reads a mailbox; any other type reads binary length records.
    return readMail(prefix, type == 'p' ? soupMailboxReader : soupBinaryMailReader);
}

int importSoupNews() {
    std::vector<std::pair<int, std::string>> files;
    {
        std::lock_guard<std::mutex> hold(soupAreasLock());
        if (readSoupAreasLocked() != 0) {
            putsLog(txt::soupNoAreasFile, 1);
            return 0;
        }
        for (int i = 0; cfg.areaTable && i < cfg.areaCount; ++i) {
            const QVArea* a = cfg.areaTable[i];
            // Skipped: areas with typeOfImport 4, areas AREAS did not name, and areas whose type
            // is not 'n'.
            if (!a || a->typeOfImport == 4 || a->soupPrefix.empty() || a->soupType != 'n') continue;
            files.emplace_back(i, a->soupPrefix);
        }
    }
    int count = 0;
    for (const auto& [index, prefix] : files) {
        // cfg.abbruch stops before the next area; the areas already read keep their counts in the
        // total.
        if (cfg.abbruch) break;
        const std::string& name = cfg.areaTable[index]->name;
        printfLog(1, txt::newsArea, name);
        cfg.postText(1, resString(txt::fetchingArea) + " " + name);
        count += readNews(index, prefix);
    }
    return count;
}

// Unlike the import entry points, these do not reread AREAS; they use the prefix the last reading
// left, and an empty one gives 0.
int readSoupMailbox() {
    std::string prefix;
    {
        std::lock_guard<std::mutex> hold(soupAreasLock());
        prefix = cfg.emailArea.soupPrefix;
    }
    return prefix.empty() ? 0 : readMail(prefix, soupMailboxReader);
}

int readSoupBinaryMail() {
    std::string prefix;
    {
        std::lock_guard<std::mutex> hold(soupAreasLock());
        prefix = cfg.emailArea.soupPrefix;
    }
    return prefix.empty() ? 0 : readMail(prefix, soupBinaryMailReader);
}

int readSoupNewsBatch(int areaIndex) {
    std::string prefix;
    {
        std::lock_guard<std::mutex> hold(soupAreasLock());
        // An index outside the table, or at an empty slot, gives 0.
        if (!validIndex(areaIndex)) return 0;
        prefix = cfg.areaTable[areaIndex]->soupPrefix;
    }
    return prefix.empty() ? 0 : readNews(areaIndex, prefix);
}
