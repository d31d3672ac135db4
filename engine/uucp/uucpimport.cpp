// UUCP import: the mailbox file and the news batch files of the spool
// folders, taken away under the mail system's lock, read in rounds and
// removed once stored and on disk.

#include "engine/uucp/uucpimport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ascii.h"
#include "core/childprogram.h"
#include "core/config.h"
#include "core/log.h"
#include "core/msgheader.h"
#include "engine/fileio.h"
#include "engine/framing.h"
#include "engine/incoming.h"
#include "engine/storedfiles.h"
#include "platform/posixfile/posixfile.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view privateSuffix = ".qvimport";
// A batch that breaks a bound is renamed to its name with this after it,
// which no run reads.
constexpr std::string_view setAsideSuffix = ".toolarge";

// One article of a batch, from its "#! rnews" line through its body: the
// bound of one NNTP reply, so an article that a server hands out whole comes
// through UUCP too. The reading holds no more of a batch at once.
constexpr std::uint64_t articleBound = 64ull << 20;
// What one packed batch may unpack to. Feeds cut their batches at a few
// hundred kilobytes to a few megabytes; this bounds the time and the areas'
// disk that a packed bomb can take.
constexpr std::uint64_t batchBound = 256ull << 20;

std::string inFolder(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A name that stays inside its folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

void lockFile(int fd, int op) {
    while (::flock(fd, op) != 0 && errno == EINTR) {
    }
}

// Opens a spool file for reading: a plain file, never through a link.
qv::OwnedFd openSpoolFile(const std::string& path) {
    qv::OwnedFd fd(qv::openFile(path, O_RDONLY | O_NOFOLLOW));
    struct stat st{};
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        fd.reset();
        errno = err;
    }
    return fd;
}

// The stored messages reach the disk before the spool file that held them
// goes.
bool flushStored(const StoredFiles& stored, std::uint32_t errorBit) {
    std::string failed;
    int err = 0;
    if (stored.flush(failed, err)) return true;
    printfLog(0, txt::uucpAreaSyncFailed, failed, errorText(err));
    cfg.addError(errorBit);
    return false;
}

// What a reader made of the bytes of one round.
struct RoundRead {
    int count = 0;
    // Nothing could be read from them, or a failure here cut the reading
    // short (logged): the file stays whole.
    bool keep = false;
    // They break a bound (logged): the file is set aside.
    bool setAside = false;
};
// The bytes of one round of the open file `fd` at `path`, from `offset` on.
struct Round {
    std::string_view bytes;
    std::uint64_t offset;
    int fd;
    const std::string& path;
};
using Reader = std::function<RoundRead(const Round&)>;

struct Rounds {
    int count = 0;
    bool opened = false;  // there was a file to read
    bool removed = false;
    bool setAside = false;  // it broke a bound: it stays, to be set aside
};

// Reads the open spool file `fd` (at `path`) in rounds. Each round takes the
// file's size under the lock, so no delivery is half in it, and reads what
// was added since the last round. A file still growing after a round (a
// delivery that had opened it before it was renamed) is read again; with
// `remove`, a file that held nothing new under the lock is removed there,
// after the areas are on disk. A stop, a store failure, bytes the reader
// could make nothing of or a failure here keep it; bytes that break a bound
// leave it to be set aside.
Rounds readRounds(int fd, const std::string& path, bool remove, const Reader& read,
                  const StoredFiles& stored, std::uint32_t errorBit) {
    Rounds out;
    out.opened = true;
    std::uint64_t done = 0;
    for (;;) {
        lockFile(fd, LOCK_EX);
        struct stat st{};
        if (::fstat(fd, &st) != 0) {
            lockFile(fd, LOCK_UN);
            return out;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size <= done) {
            if (remove && !cfg.abbruch && flushStored(stored, errorBit)) {
                if (::unlink(path.c_str()) == 0) {
                    out.removed = true;
                } else {
                    printfLog(0, txt::uucpSpoolRemoveFailed, path, errorText(errno));
                    cfg.addError(errorBit);
                }
            }
            lockFile(fd, LOCK_UN);
            return out;
        }
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        lockFile(fd, LOCK_UN);
        if (map == MAP_FAILED) {
            printfLog(0, txt::uucpSpoolReadFailed, path, errorText(errno));
            cfg.addError(errorBit);
            return out;
        }
        const RoundRead r =
            read(Round{std::string_view(static_cast<const char*>(map), size).substr(done), done, fd, path});
        out.count += r.count;
        out.setAside = r.setAside;
        ::munmap(map, size);
        done = size;
        if (cfg.abbruch || !remove || r.keep || r.setAside) return out;
    }
}

// Reads a spool file where it is; it stays.
Rounds readInPlace(const std::string& path, const Reader& read, std::uint32_t errorBit) {
    const qv::OwnedFd fd = openSpoolFile(path);
    if (fd.get() < 0) return {};
    return readRounds(fd.get(), path, false, read, StoredFiles(), errorBit);
}

// Reads a file left under the private name by an earlier run and removes it.
Rounds readLeftover(const std::string& priv, const Reader& read, const StoredFiles& stored,
                    std::uint32_t errorBit) {
    const qv::OwnedFd fd = openSpoolFile(priv);
    if (fd.get() < 0) {
        // It blocks the spool file, which is not taken while it is there.
        printfLog(0, txt::uucpSpoolReadFailed, priv, errorText(errno));
        cfg.addError(errorBit);
        return {};
    }
    return readRounds(fd.get(), priv, true, read, stored, errorBit);
}

// Takes the spool file at `path` away to `priv` under the lock a delivering
// mail system takes, reads it and removes it. A delivery that holds the lock
// finishes first; one after the rename makes a new spool file.
Rounds takeAndRead(const std::string& path, const std::string& priv, const Reader& read,
                   const StoredFiles& stored, std::uint32_t errorBit) {
    const qv::OwnedFd fd = openSpoolFile(path);
    if (fd.get() < 0) return {};
    lockFile(fd.get(), LOCK_EX);
    // The name must still be this file: it may have been taken meanwhile.
    struct stat byFd{}, byName{};
    if (::fstat(fd.get(), &byFd) != 0 || ::lstat(path.c_str(), &byName) != 0 || byFd.st_ino != byName.st_ino ||
        byFd.st_dev != byName.st_dev) {
        lockFile(fd.get(), LOCK_UN);
        return {};
    }
    // Never over a file of the same private name.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, priv.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        lockFile(fd.get(), LOCK_UN);
        printfLog(0, txt::uucpSpoolTakeFailed, path, errorText(err));
        cfg.addError(errorBit);
        return {};
    }
    lockFile(fd.get(), LOCK_UN);
    return readRounds(fd.get(), priv, true, read, stored, errorBit);
}

// ---- stores -------------------------------------------------------------------

// Mail storage that remembers what it wrote.
class UucpMailStore : public MessageStore {
public:
    StoredFiles stored;
    AreaBatch areas;

    StoreResult mail(MsgHeader& header, std::string& body, const ReaderVariant& v) override {
        const StoredMail m = storeIncomingMail(header, body, mailRules(v), &areas);
        if (m.result == StoreResult::failed) {
            cfg.addError(errMailImport);
            cfg.abbruch = 1;
        } else if (m.result == StoreResult::stored) {
            stored.addArea(m.routing.areaPath);
        }
        return m.result;
    }
    StoreResult article(MsgHeader&, std::string&, int, const ReaderVariant&) override {
        return StoreResult::dropped;
    }
};

// One copy of an article per listed group that has a fetched area.
class UucpNewsStore : public MessageStore {
public:
    StoredFiles stored;
    int copies = 0;

    StoreResult mail(MsgHeader&, std::string&, const ReaderVariant&) override { return StoreResult::dropped; }

    StoreResult article(MsgHeader& header, std::string& body, int, const ReaderVariant& v) override {
        StoreResult result = StoreResult::dropped;
        std::vector<int> done;
        for (const std::string& group : groupNames(header.newsgroups)) {
            if (cfg.abbruch) break;
            const int index = areaOf(group);
            if (index < 0 || std::find(done.begin(), done.end(), index) != done.end()) continue;
            done.push_back(index);
            // Each area gets the article as it came: the storage changes
            // the header (Reply-To) and the body (Origin, MIME).
            MsgHeader h = header;
            std::string b = body;
            const StoreResult r = inner_.article(h, b, index, v);
            if (r == StoreResult::failed) return r;
            if (r == StoreResult::stored) {
                ++copies;
                stored.addArea(cfg.areaTable[index]->path);
                result = r;
            }
        }
        return result;
    }

    // The first blank-separated word of every comma-separated item; an item
    // without a word ends the list.
    static std::vector<std::string> groupNames(std::string_view list) {
        std::vector<std::string> names;
        constexpr std::string_view blanks = " \t\r\n";
        std::size_t pos = 0;
        for (;;) {
            const std::size_t comma = list.find(',', pos);
            const std::string_view item = list.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
            const std::size_t start = item.find_first_not_of(blanks);
            if (start == std::string_view::npos) break;
            const std::size_t end = item.find_first_of(blanks, start);
            names.emplace_back(item.substr(start, end == std::string_view::npos ? end : end - start));
            if (comma == std::string_view::npos) break;
            pos = comma + 1;
        }
        return names;
    }

private:
    // The first news area of that exact name, unless it is not fetched.
    static int areaOf(const std::string& group) {
        for (int i = 0; cfg.areaTable && i < cfg.areaCount; ++i) {
            const QVArea* a = cfg.areaTable[i];
            if (a && a->name == group) return a->typeOfImport == 4 ? -1 : i;
        }
        return -1;
    }

    SquishStore inner_;
};

Reader mailReader(UucpMailStore& store) {
    return [&store](const Round& round) {
        PacketFile f;
        f.openMemory(round.bytes);
        const int count = readMailFile(f, uucpMailboxReader, store);
        store.areas.release();  // the end of what this round read
        return RoundRead{count};
    };
}

// Where the packed data of a batch that a news feed packed as rnews unpacks
// it begins: after the first line "#! gunbatch" (gzip) or "#! cunbatch"
// (compress). None for any other batch.
std::optional<std::size_t> packedDataAt(std::string_view bytes) {
    const std::size_t lf = bytes.find('\n');
    std::string_view first = bytes.substr(0, lf);
    if (!first.starts_with("#! gunbatch") && !first.starts_with("#! cunbatch")) return std::nullopt;
    first.remove_prefix(11);
    if (first.find_first_not_of(" \t\r") != std::string_view::npos) return std::nullopt;
    return lf == std::string_view::npos ? bytes.size() : lf + 1;
}

// What one batch gave.
struct BatchRead {
    NewsFileRead read;
    // How far the reading came: through the end, stopped by a bound (the
    // batch is set aside), or cut short by a failure here (it stays whole).
    enum class End { whole, bound, local } end = End::whole;
};

// Reads a batch framed by `f` with the bound on one article, and says which
// bound stopped it.
void readBatch(PacketFile& f, const std::string& path, UucpNewsStore& store, BatchRead& out) {
    f.limitRecords(articleBound);
    readNewsFile(f, uucpNewsBatchReader, -1, store, &out.read);
    if (f.fault() == ReadFault::record) {
        printfLog(0, txt::uucpArticleTooLarge, path, static_cast<unsigned long>(articleBound));
        out.end = BatchRead::End::bound;
    } else if (f.fault() == ReadFault::stream) {
        printfLog(0, txt::uucpBatchTooLarge, path, static_cast<unsigned long>(batchBound));
        out.end = BatchRead::End::bound;
    }
}

// A failure here while a batch was unpacked: logged, and the batch stays
// whole for the next run.
void unpackFailedHere(const std::string& path, int err, BatchRead& out) {
    printfLog(0, txt::uucpUnpackFailedHere, path, errorText(err));
    cfg.addError(errNewsImport);
    out.end = BatchRead::End::local;
}

// Unpacks with the system's gzip, which reads the gzip and the compress form
// alike, started without a shell, and reads the batch it gives through a
// pipe as it comes: no work file, and no more of it held than one article.
// gzip reads the spool file itself from where the packed data begins.
void readPackedBatch(const Round& round, std::uint64_t packedAt, UucpNewsStore& store, BatchRead& out) {
    const std::string& path = round.path;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return unpackFailedHere(path, errno, out);
    qv::OwnedFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    if (::lseek(round.fd, static_cast<off_t>(packedAt), SEEK_SET) < 0) return unpackFailedHere(path, errno, out);
    qv::SpawnRequest req;
    req.program = "gzip";
    req.args = {"-dc"};
    req.inputFd = round.fd;
    req.outputFd = writeEnd.get();
    req.errorOutput = "/dev/null";
    int err = 0;
    const pid_t pid = qv::startProgram(req, &err);
    writeEnd.reset();  // gzip holds the only writing end: its end is the stream's
    if (pid < 0) {
        printfLog(0, txt::uucpProgramNotStarted, req.program, errorText(err));
        cfg.addError(errNewsImport);
        return;  // no article: the batch stays as unreadable
    }
    qv::SpawnStop stop;
    stop.flag = &cfg.abbruch;
    std::optional<qv::SpawnResult> result;
    // 2 is gzip's warning (bytes after the packed data): all was unpacked.
    const auto sound = [&result] {
        return result->success() || (result->kind == qv::SpawnResult::Kind::exited && result->value == 2);
    };
    PacketFile f;
    f.openStream(readEnd.get(), batchBound, [&] {
        result = qv::waitProgram(pid, stop);
        return sound();
    }, &cfg.abbruch);
    readBatch(f, path, store, out);
    if (!result) {
        // Read no further: the closed pipe ends gzip.
        readEnd.reset();
        result = qv::waitProgram(pid, stop);
        // A read from the pipe failed.
        if (f.fault() == ReadFault::source && !cfg.abbruch) unpackFailedHere(path, EIO, out);
        return;
    }
    if (cfg.abbruch || sound() || out.end != BatchRead::End::whole) return;
    if (result->kind == qv::SpawnResult::Kind::exited) {
        // A fault in the packed data: a later run could read no more of it.
        printfLog(0, txt::uucpBatchUnpackFailed, path, result->value);
        cfg.addError(errNewsImport);
    } else if (result->kind == qv::SpawnResult::Kind::waitFailed) {
        unpackFailedHere(path, result->value, out);
    } else {
        // Killed: nothing wrong with the batch.
        printfLog(0, txt::uucpUnpackerKilled, result->value, path);
        cfg.addError(errNewsImport);
        out.end = BatchRead::End::local;
    }
}

Reader newsReader(UucpNewsStore& store) {
    return [&store](const Round& round) {
        const int before = store.copies;
        BatchRead batch;
        if (const std::optional<std::size_t> packed = packedDataAt(round.bytes)) {
            readPackedBatch(round, round.offset + *packed, store, batch);
        } else {
            PacketFile f;
            f.openMemory(round.bytes);
            readBatch(f, round.path, store, batch);
        }
        if (batch.read.cutLast) {
            printfLog(0, txt::uucpArticleCut, round.path);
            cfg.addError(errNewsImport);
        }
        RoundRead r{store.copies - before};
        if (cfg.abbruch) return r;
        if (batch.end == BatchRead::End::bound) {
            cfg.addError(errNewsImport);
            r.setAside = true;
        } else if (batch.end == BatchRead::End::local) {
            r.keep = true;
        } else if (batch.read.articles == 0) {
            // Removed, a batch in a form not read here would be lost.
            printfLog(0, txt::uucpBatchUnreadable, round.path);
            cfg.addError(errNewsImport);
            r.keep = true;
        }
        return r;
    };
}

// Renames a batch that broke a bound, at `from`, to its name `name` with
// ".toolarge" (then ".toolarge.1", ...) in its folder, never over a file: no
// later run reads it, and it stays for someone to look at. false when it
// stays where it is.
bool setBatchAside(const std::string& dir, const std::string& from, const std::string& name) {
    std::string to;
    int err = EEXIST;
    for (int i = 0; i < 100 && err == EEXIST; ++i) {
        to = inFolder(dir, name + std::string(setAsideSuffix) + (i == 0 ? "" : "." + std::to_string(i)));
        err = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    }
    if (err == 0) {
        printfLog(1, txt::uucpBatchSetAside, from, to);
        return true;
    }
    printfLog(0, txt::uucpBatchSetAsideFailed, from, errorText(err));
    cfg.addError(errNewsImport);
    return false;
}

struct NewsFile {
    std::string name;  // as the batch was called
    std::string path;  // where it lies now
    bool leftover;     // under the private name
};

// Leftovers of an earlier run first, then the batches, each in name order.
std::vector<NewsFile> newsFiles(const std::string& dir) {
    std::vector<NewsFile> leftovers, batches;
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        if (it->symlink_status(sec).type() != fs::file_type::regular || sec) continue;
        if (name.starts_with('.')) {
            if (!name.ends_with(privateSuffix)) continue;
            const std::string original = name.substr(1, name.size() - 1 - privateSuffix.size());
            if (isPlainName(original) && !original.starts_with('.') && ascii::endsWithNoCase(original, ".nns"))
                leftovers.push_back({original, inFolder(dir, name), true});
        } else if (ascii::endsWithNoCase(name, ".nns")) {
            batches.push_back({name, inFolder(dir, name), false});
        }
    }
    const auto byName = [](const NewsFile& a, const NewsFile& b) { return a.name < b.name; };
    std::sort(leftovers.begin(), leftovers.end(), byName);
    std::sort(batches.begin(), batches.end(), byName);
    leftovers.insert(leftovers.end(), batches.begin(), batches.end());
    return leftovers;
}

}  // namespace

std::string uucpMailboxName() {
    return cfg.iAddress.substr(0, cfg.iAddress.find('@')) + ".spb";
}

std::string uucpPrivateName(const std::string& name) { return "." + name + std::string(privateSuffix); }

int readUucpMailbox(const std::string& path) {
    UucpMailStore store;
    const Rounds r = readInPlace(path, mailReader(store), errMailImport);
    if (r.opened) logMailsStored(r.count);
    return r.count;
}

int readUucpNewsBatch(const std::string& path) {
    UucpNewsStore store;
    return readInPlace(path, newsReader(store), errNewsImport).count;
}

int importUucpMail() {
    const std::string name = uucpMailboxName();
    if (!isPlainName(name)) return 0;
    const std::string& dir = cfg.uucpMail;
    const std::string priv = inFolder(dir, uucpPrivateName(name));
    UucpMailStore store;
    const Reader read = mailReader(store);
    // One count line for what this import read (a leftover and the
    // mailbox); none when there was no file.
    Rounds all;
    const auto add = [&all](const Rounds& r) {
        all.count += r.count;
        all.opened = all.opened || r.opened;
        return r;
    };
    const auto spoolFile = [&]() { return findFileNoCase(dir.empty() ? "." : dir, name); };

    if (cfg.keepFiles) {
        add(readInPlace(priv, read, errMailImport));
        if (!cfg.abbruch)
            if (const auto path = spoolFile()) add(readInPlace(*path, read, errMailImport));
    } else {
        // What a stopped or failed run left comes first; while it is there
        // the spool file is not taken, so the private name is never replaced.
        bool leftoverStays = false;
        if (::access(priv.c_str(), F_OK) == 0 || errno != ENOENT)
            leftoverStays = !add(readLeftover(priv, read, store.stored, errMailImport)).removed;
        if (!leftoverStays && !cfg.abbruch)
            if (const auto path = spoolFile()) add(takeAndRead(*path, priv, read, store.stored, errMailImport));
    }
    if (all.opened) logMailsStored(all.count);
    return all.count;
}

int importUucpNews() {
    const std::string& dir = cfg.uucpNews;
    const std::vector<NewsFile> files = newsFiles(dir);
    if (files.empty()) {
        printfLog(1, txt::uucpNewsStored, 0);
        return 0;
    }
    UucpNewsStore store;
    const Reader read = newsReader(store);
    int count = 0;
    std::set<std::string> leftBehind;  // leftovers that stay: their batch is not taken
    for (const NewsFile& f : files) {
        if (cfg.abbruch) break;
        const std::string reading = resString(txt::uucpReadingFile) + " " + f.name;
        putsLog(reading + ".", 1);
        cfg.postText(1, reading);
        if (cfg.keepFiles) {
            count += readInPlace(f.path, read, errNewsImport).count;
            continue;
        }
        if (f.leftover) {
            const Rounds r = readLeftover(f.path, read, store.stored, errNewsImport);
            count += r.count;
            if (!r.removed && !(r.setAside && setBatchAside(dir, f.path, f.name))) leftBehind.insert(f.name);
            continue;
        }
        if (leftBehind.count(f.name)) continue;
        const std::string priv = inFolder(dir, uucpPrivateName(f.name));
        const Rounds r = takeAndRead(f.path, priv, read, store.stored, errNewsImport);
        count += r.count;
        if (r.setAside) setBatchAside(dir, priv, f.name);
    }
    if (count != 0 && !cfg.echotoss.empty()) {
        for (int i = 0; cfg.areaTable && i < cfg.areaCount; ++i) {
            const QVArea* a = cfg.areaTable[i];
            if (a && a->newArticles) cfg.addEchotoss(a->name);
        }
    }
    printfLog(1, txt::uucpNewsStored, count);
    cfg.postText(1, "");
    cfg.postIndicator(1, 0);
    return count;
}
