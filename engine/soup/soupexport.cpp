// Export loops over the outgoing lists, and the SOUP reply packet.

#include "soupexport.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ascii.h"
#include "config.h"
#include "export.h"
#include "log.h"
#include "msgapi.h"
#include "outgoingscan.h"
#include "squishmsg.h"

namespace {

unsigned char progress(int i, int n) {
    return n > 0 ? static_cast<unsigned char>(static_cast<double>(i) / n * 255.0) : 0;
}

int countNodes(const NumberList* l) {
    int n = 0;
    for (; l; l = l->next) ++n;
    return n;
}

std::string errorText(int err) { return std::system_category().message(err); }

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool readHeader(_msgh* msg, _xmsg& xmsg) {
    return MsgReadMsg(msg, &xmsg, 0, 0, nullptr, 0, nullptr) >= 0;
}

// Header only, with MSGSCANNED; the caller logs a failure.
bool markScanned(_msgh* msg, _xmsg& xmsg) {
    xmsg.attr |= MSGSCANNED;
    return MsgWriteMsg(msg, 0, &xmsg, nullptr, 0, 0, 0, nullptr) == 0;
}

void logMarkFailed(std::uint32_t number) {
    printfLog(0, txt::exportMarkFailed, number);
    putsLog(MsgErrorDetail(), 1);
}

bool isMailToProgram(const _xmsg& xmsg) {
    return ascii::toUpper(std::string_view(xmsg.to, strnlen(xmsg.to, sizeof xmsg.to))) == "QUORVANE";
}

// One reply file of the packet. It is opened at the first record; every
// record goes out in one write, and a record that could not be written whole
// is cut off again, so the file never holds half a record.
class SoupReplyFile : public ExportOutput {
public:
    SoupReplyFile(const char* name, TextId openFailed, std::uint32_t errorBit, mode_t mode)
        : name_(name), openFailed_(openFailed), errorBit_(errorBit), mode_(mode) {}
    ~SoupReplyFile() override { close(); }
    SoupReplyFile(const SoupReplyFile&) = delete;
    SoupReplyFile& operator=(const SoupReplyFile&) = delete;

    bool put(const std::string& header, const std::string& body) override {
        if (fd_ < 0) {
            fd_ = ::open(name_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode_);
            if (fd_ < 0) return fail(errno);
        }
        const std::uint64_t length = header.size() + 1 + body.size();
        if (length > 0xffffffffu) return fail(EFBIG);
        struct stat st{};
        if (::fstat(fd_, &st) != 0) return fail(errno);
        std::string record;
        record.reserve(4 + length);
        for (int shift = 24; shift >= 0; shift -= 8)
            record.push_back(static_cast<char>((length >> shift) & 0xff));
        record += header;
        record += '\n';
        record += body;
        if (!writeAll(fd_, record.data(), record.size())) {
            const int err = errno;
            if (::ftruncate(fd_, st.st_size) != 0)
                putsLog(std::string(name_) + ": " + errorText(errno), 1);
            return fail(err);
        }
        return true;
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool fail(int err) {
        putsLog(openFailed_, 0);
        putsLog(std::string(name_) + ": " + errorText(err), 1);
        cfg.addError(errorBit_);
        return false;
    }

    const char* name_;
    TextId openFailed_;
    std::uint32_t errorBit_;
    mode_t mode_;
    int fd_ = -1;
};

SoupReplyFile newsReplyFile() {
    return SoupReplyFile("NEWS.MSG", txt::soupNewsFileOpenFailed, 0x10, 0666);
}

// Mail is private: the file is readable by its owner only.
SoupReplyFile mailReplyFile() {
    return SoupReplyFile("MAIL.MSG", txt::soupMailFileOpenFailed, 0x20, 0600);
}

}  // namespace

int exportNewsArea(int areaIndex, ExportOutput& out) {
    if (!cfg.areaTable || areaIndex < 0 || areaIndex >= cfg.areaCount || !cfg.areaTable[areaIndex])
        return 0;
    QVArea& a = *cfg.areaTable[areaIndex];
    if (!a.outgoing) return 0;
    printfLog(1, "Area %s", a.name.c_str());
    _msgapi* area = openAreaLocked(a.path, errNewsExport, OnAreaFailure::stopRun);
    if (!area) return 0;
    const int n = countNodes(a.outgoing);
    int i = 0;
    int count = 0;
    for (const NumberList* node = a.outgoing; node && !cfg.abbruch; node = node->next) {
        cfg.postIndicator(1, progress(i, n));
        _msgh* msg = MsgOpenMsg(area, MOPEN_RW, node->number);
        if (!msg) continue;
        _xmsg xmsg{};
        // The scan's test again: the message may have changed since.
        if (!readHeader(msg, xmsg) || !isWaitingMessage(xmsg)) {
            MsgCloseMsg(msg);
            continue;
        }
        std::string header, body;
        if (makeNews(header, body, area, msg, xmsg, areaIndex, node->number) != 0) {
            MsgCloseMsg(msg);
            continue;
        }
        if (!out.put(header, body)) {
            MsgCloseMsg(msg);
            break;
        }
        if (!cfg.keepFiles && !markScanned(msg, xmsg)) logMarkFailed(node->number);
        ++count;
        MsgCloseMsg(msg);
        ++i;
    }
    closeAreaLocked(area);
    out.close();
    cfg.postIndicator(1, progress(i, n));
    if (count == 1)
        putsLog(txt::articleSentOne, 1);
    else
        printfLog(1, txt::articlesSent, count);
    return count;
}

int exportNewsAreas(ExportOutput& out) {
    int total = 0;
    for (int k = 0; cfg.areaTable && k < cfg.areaCount; ++k) {
        const QVArea* a = cfg.areaTable[k];
        if (!a || !a->outgoing) continue;
        cfg.postIndicator(1, 0);
        cfg.postText(1, resString(txt::sendingArea) + " " + a->name);
        total += exportNewsArea(k, out);
    }
    return total;
}

int exportMailAreas(ExportOutput& out) {
    if (cfg.abbruch) return 0;
    int count = 0;
    bool stopped = false;
    const int entries = mailAreaCount();
    for (int k = 0; k < entries && !cfg.abbruch && !stopped; ++k) {
        const MailAreaEntry e = mailAreaEntry(k);
        if (!e.path || !*e.outgoing) continue;
        _msgapi* area = openAreaLocked(*e.path, errMailExport, OnAreaFailure::stopRun);
        if (!area) break;
        const int n = countNodes(*e.outgoing);
        int i = 0;
        std::uint32_t killed = 0;
        for (const NumberList* node = *e.outgoing; node && !cfg.abbruch && !stopped; node = node->next) {
            // Every deletion in this area moved the later messages down by one.
            const std::uint32_t number = node->number - killed;
            cfg.postIndicator(0, progress(i, n));
            _msgh* msg = MsgOpenMsg(area, MOPEN_RW, number);
            _xmsg xmsg{};
            if (!msg || !readHeader(msg, xmsg)) {
                if (msg) MsgCloseMsg(msg);
                printfLog(0, txt::messageOpenFailed, number);
                continue;
            }
            if (!isWaitingMessage(xmsg) || isMailToProgram(xmsg)) {
                MsgCloseMsg(msg);
                continue;
            }
            std::string header, body, recipient;
            int remaining = 0;
            int result = makeEmail(header, body, area, msg, xmsg, k, remaining, recipient, number);
            while (result == makeEmailBuilt) {
                cfg.postText(0, recipient);
                if (!out.put(header, body)) {
                    stopped = true;
                    break;
                }
                ++count;
                header.clear();
                body.clear();
                if (remaining <= 0) break;
                result = makeEmail(header, body, area, msg, xmsg, k, remaining, recipient, number);
            }
            if (stopped) {
                MsgCloseMsg(msg);
                break;
            }
            // A mail that could not be read was not exported at all (the
            // builder logged why): marked, it would never go.
            if (result == makeNotBuilt) {
                if (msg) MsgCloseMsg(msg);
                ++i;
                continue;
            }
            if (!cfg.keepFiles) {
                // A mail that failed in the builder went nowhere, or only in
                // part (a later part of a uuencoded file): it is marked but
                // never deleted, so the user still has it.
                const bool built = result == makeEmailBuilt;
                if (built && (xmsg.attr & MSGKILL)) {
                    putsLog(txt::messageKilled, 1);
                    if (MsgKillMsg(area, number) == 0) {
                        ++killed;
                    } else {
                        printfLog(0, txt::exportKillFailed, number);
                        putsLog(MsgErrorDetail(), 1);
                        if (!markScanned(msg, xmsg)) logMarkFailed(number);
                    }
                } else if (!markScanned(msg, xmsg)) {
                    logMarkFailed(number);
                }
            }
            MsgCloseMsg(msg);
            ++i;
        }
        closeAreaLocked(area);
        cfg.postIndicator(0, progress(i, n));
    }
    out.close();
    if (count == 1)
        putsLog(txt::mailSentOne, 1);
    else
        printfLog(1, txt::mailsSent, count);
    return count;
}

bool addSoupRepliesLine(const std::string& prefix) {
    const bool news = prefix == "NEWS";
    if (!news && prefix != "MAIL") return false;
    const std::string line = news ? "NEWS\tnews\tB\n" : "MAIL\tmail\tb\n";
    const std::string_view head = std::string_view(line).substr(0, 4);
    bool endsInLineFeed = true;
    const int in = ::open("REPLIES", O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        std::string text;
        char buf[4096];
        ssize_t r;
        while ((r = ::read(in, buf, sizeof buf)) != 0) {
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(buf, static_cast<std::size_t>(r));
        }
        ::close(in);
        std::size_t pos = 0;
        while (pos < text.size()) {
            if (std::string_view(text).substr(pos, 4) == head) return true;
            const std::size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        endsInLineFeed = text.empty() || text.back() == '\n';
    }
    // Appending, never truncating: a REPLIES that could not be read still
    // keeps the lines it has.
    const int fd = ::open("REPLIES", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    int err = errno;
    if (ok) {
        const std::string out = (endsInLineFeed ? "" : "\n") + line;
        ok = writeAll(fd, out.data(), out.size());
        err = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
    }
    if (!ok) {
        printfLog(0, txt::soupRepliesWriteFailed, news ? "NEWS.MSG" : "MAIL.MSG");
        putsLog(std::string("REPLIES: ") + errorText(err), 1);
        cfg.addError(news ? errNewsExport : errMailExport);
    }
    return ok;
}

int exportSoupNewsArea(int areaIndex) {
    SoupReplyFile file = newsReplyFile();
    return exportNewsArea(areaIndex, file);
}

int exportSoupNews() {
    SoupReplyFile file = newsReplyFile();
    const int total = exportNewsAreas(file);
    if (total != 0) addSoupRepliesLine("NEWS");
    return total;
}

int exportSoupMail() {
    if (cfg.abbruch) return 0;
    SoupReplyFile file = mailReplyFile();
    const int count = exportMailAreas(file);
    if (count != 0) addSoupRepliesLine("MAIL");
    return count;
}
