// The SOUP reply packet as an output of the export loops.

#include "engine/soup/soupexport.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/log.h"
#include "engine/fileio.h"
#include "platform/posixfile/posixfile.h"

namespace {

// One reply file of the packet. It is opened at the first record; every
// record goes out in one write, and a record that could not be written whole
// is cut off again, so the file never holds half a record. After the first
// record the file's REPLIES line is made sure of, before the loop marks the
// message: a packer goes by REPLIES and would drop a file it does not name.
class SoupReplyFile : public ExportOutput {
public:
    SoupReplyFile(const char* name, const char* prefix, TextId openFailed, std::uint32_t errorBit, mode_t mode)
        : name_(name), prefix_(prefix), openFailed_(openFailed), errorBit_(errorBit), mode_(mode) {}
    ~SoupReplyFile() override { close(); }
    SoupReplyFile(const SoupReplyFile&) = delete;
    SoupReplyFile& operator=(const SoupReplyFile&) = delete;

    bool put(const std::string& header, const std::string& body) override {
        if (fd_ < 0) {
            fd_ = ::open(name_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode_);
            if (fd_ < 0) {
                const int err = errno;
                putsLog(openFailed_, 0);
                return fail(err);
            }
        }
        const std::uint64_t length = header.size() + 1 + body.size();
        if (length > 0xffffffffu) return writeFailed(EFBIG);
        struct stat st{};
        if (::fstat(fd_, &st) != 0) return writeFailed(errno);
        std::string record;
        record.reserve(4 + length);
        for (int shift = 24; shift >= 0; shift -= 8)
            record.push_back(static_cast<char>((length >> shift) & 0xff));
        record += header;
        record += '\n';
        record += body;
        if (!qv::writeFull(fd_, record)) {
            const int err = errno;
            cutBack(st.st_size);
            return writeFailed(err);
        }
        if (!listed_) {
            // Logged there, with the export bit. Without the line the record
            // must not stay: its message stays unmarked and goes next run.
            if (!addSoupRepliesLine(prefix_)) {
                cutBack(st.st_size);
                return false;
            }
            listed_ = true;
        }
        return true;
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    void cutBack(off_t size) {
        if (::ftruncate(fd_, size) != 0) putsLog(std::string(name_) + ": " + errorText(errno), 1);
    }
    bool writeFailed(int err) {
        printfLog(0, txt::soupReplyFileWriteFailed, name_);
        return fail(err);
    }
    bool fail(int err) {
        putsLog(std::string(name_) + ": " + errorText(err), 1);
        cfg.addError(errorBit_);
        return false;
    }

    const char* name_;
    const char* prefix_;
    TextId openFailed_;
    std::uint32_t errorBit_;
    mode_t mode_;
    int fd_ = -1;
    bool listed_ = false;  // the REPLIES line is there
};

SoupReplyFile newsReplyFile() {
    return SoupReplyFile("NEWS.MSG", "NEWS", txt::soupNewsFileOpenFailed, errNewsExport, 0666);
}

// Mail is private: the file is readable by its owner only.
SoupReplyFile mailReplyFile() {
    return SoupReplyFile("MAIL.MSG", "MAIL", txt::soupMailFileOpenFailed, errMailExport, 0600);
}

}  // namespace

bool addSoupRepliesLine(const std::string& prefix) {
    const bool news = prefix == "NEWS";
    if (!news && prefix != "MAIL") return false;
    const std::string line = news ? "NEWS\tnews\tB\n" : "MAIL\tmail\tb\n";
    const std::string_view head = std::string_view(line).substr(0, 4);
    // What could be read of it (nothing when it is missing).
    std::string text;
    qv::readFile("REPLIES", text);
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (std::string_view(text).substr(pos, 4) == head) return true;
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    const bool endsInLineFeed = text.empty() || text.back() == '\n';
    // Appending, never truncating: a REPLIES that could not be read still
    // keeps the lines it has.
    qv::OwnedFd fd(qv::openFile("REPLIES", O_WRONLY | O_APPEND | O_CREAT, 0666));
    bool ok = fd.valid();
    int err = errno;
    if (ok) {
        const std::string out = (endsInLineFeed ? "" : "\n") + line;
        ok = qv::writeFull(fd.get(), out);
        err = errno;
        if (const int closed = fd.close(); closed != 0 && ok) {
            ok = false;
            err = closed;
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
    return exportNewsAreas(file);
}

int exportSoupMail() {
    if (cfg.abbruch) return 0;
    SoupReplyFile file = mailReplyFile();
    return exportMailAreas(file);
}
