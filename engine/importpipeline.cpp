// Import pipeline for message files: framing of the readers, mail storage
// and article storage.

#include "importpipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ascii.h"
#include "config.h"
#include "control.h"
#include "log.h"
#include "mime.h"
#include "patterns.h"
#include "pgp.h"
#include "squishmsg.h"

namespace fs = std::filesystem;

// ---- PacketFile ---------------------------------------------------------------

namespace {
// Size of the file-mode buffer. fill reads up to this many bytes at a time and readLineView never
// asks for more, so a longer line comes back in pieces of at most this size.
constexpr std::size_t bufferSize = 64 * 1024;
}

// Only a file-backed reader holds a descriptor; after openMemory or a failed open fd_ is -1 and
// nothing is closed.
PacketFile::~PacketFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Any earlier descriptor is closed first, and on failure the reader is left with no descriptor. A
// directory, pipe or device fails the S_ISREG test and its descriptor is closed. On success the
// buffer is empty at position 0, so the first fill reads from the start of the file.
bool PacketFile::open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_ = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // size_ is taken once here and feeds only postProgress; fill reads on until pread returns 0,
    // so bytes added to the file later are still read.
    size_ = static_cast<std::uint64_t>(st.st_size);
    pos_ = 0;
    buf_.resize(bufferSize);
    bufStart_ = 0;
    bufLen_ = 0;
    eof_ = false;
    return true;
}

// The bytes are viewed, not copied, so they must outlive the reader. In this mode windowAt and
// fill answer from mem_ alone and the buffer fields are not used.
void PacketFile::openMemory(std::string_view data) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_ = true;
    mem_ = data;
    size_ = data.size();
    pos_ = 0;
}

// Gives a pointer to the byte at pos and, in avail, the count of held bytes from there on; outside
// the held data it gives nullptr with avail 0. In memory mode the rest of the input is held; in
// file mode only [bufStart_, bufStart_ + bufLen_). Example: bufStart_ 100, bufLen_ 50, pos 120
// gives avail 30.
const char* PacketFile::windowAt(std::uint64_t pos, std::size_t& avail) const {
    avail = 0;
    if (memory_) {
        if (pos >= mem_.size()) return nullptr;
        avail = mem_.size() - static_cast<std::size_t>(pos);
        return mem_.data() + pos;
    }
    if (pos < bufStart_ || pos >= bufStart_ + bufLen_) return nullptr;
    const std::size_t off = static_cast<std::size_t>(pos - bufStart_);
    avail = bufLen_ - off;
    return buf_.data() + off;
}

// Tries to hold at least want bytes from pos_ and says whether they are held. Memory mode never
// reads. In file mode the held tail from pos_ is moved to the buffer front and the rest refilled
// by pread, so a line crossing the old buffer end becomes contiguous. A want above bufferSize can
// never be met.
bool PacketFile::fill(std::size_t want) {
    std::size_t avail = 0;
    const char* p = windowAt(pos_, avail);
    if (memory_ || avail >= want) return avail >= want;
    // The window already reaches the end of the file: nothing more to read.
    if (eof_ && pos_ >= bufStart_ && (p || pos_ == bufStart_ + bufLen_)) return false;
    if (fd_ < 0) return false;
    // p is null when pos_ lies outside the held range, as after a seek either way; the buffer is
    // then refilled from pos_ with nothing kept.
    if (p) {
        std::memmove(buf_.data(), p, avail);
        bufLen_ = avail;
    } else {
        bufLen_ = 0;
    }
    bufStart_ = pos_;
    // eof_ is set again only if this refill reaches the end, so an earlier end does not stop
    // reading of a file that has grown.
    eof_ = false;
    while (bufLen_ < buf_.size()) {
        const ssize_t n = ::pread(fd_, buf_.data() + bufLen_, buf_.size() - bufLen_,
                                  static_cast<off_t>(bufStart_ + bufLen_));
        // An interrupted read is retried; any other error or a 0 return ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;  // a read error ends the file like its end
            break;
        }
        bufLen_ += static_cast<std::size_t>(n);
    }
    return bufLen_ >= want;
}

// fill(1) first, so in file mode a position past the buffer is read before the test; true only
// when not one byte is held at the position.
bool PacketFile::atEnd() {
    fill(1);
    std::size_t avail = 0;
    windowAt(pos_, avail);
    return avail == 0;
}

// Copying form of readLineView: the line is owned and empty when false is returned.
bool PacketFile::readLine(std::string& line, std::size_t maxLen, std::uint64_t limit) {
    std::string_view v;
    const bool ok = readLineView(v, maxLen, limit);
    line.assign(v);
    return ok;
}

// Returns the next line with its LF as a view into the buffer or memory, valid only until the next
// fill, read or seek. The line is cut at maxLen, bufferSize or limit, whichever comes first, and
// the rest comes back as the next line. Example: pos_ 90, limit 100 and a 20-byte line gives its
// first 10 bytes without the LF.
bool PacketFile::readLineView(std::string_view& line, std::size_t maxLen, std::uint64_t limit) {
    line = {};
    if (pos_ >= limit) return false;
    std::size_t take = std::min<std::size_t>(maxLen, bufferSize);
    // The subtraction follows the pos_ >= limit test above, so it cannot wrap.
    if (limit - pos_ < take) take = static_cast<std::size_t>(limit - pos_);
    fill(take);
    std::size_t avail = 0;
    const char* p = windowAt(pos_, avail);
    if (!p || avail == 0) return false;
    const std::size_t n = std::min(avail, take);
    const void* lf = std::memchr(p, '\n', n);
    // The length includes the LF; with no LF in the first n bytes all n are taken.
    const std::size_t len = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : n;
    line = std::string_view(p, len);
    pos_ += len;
    return true;
}

// All or nothing: when fewer than n bytes remain nothing is copied and pos_ stays, which is how a
// cut-off length field ends the record loop in readMailFile.
bool PacketFile::readBytes(char* out, std::size_t n) {
    fill(n);
    std::size_t avail = 0;
    const char* p = windowAt(pos_, avail);
    if (!p || avail < n) return false;
    std::memcpy(out, p, n);
    pos_ += n;
    return true;
}

// The exact spelling wins; otherwise every regular file whose name equals name ignoring ASCII case
// is collected. The smallest name is taken, so the result does not depend on directory order. An
// empty dir means the current directory. A directory error ends the scan and gives nullopt when
// nothing matched yet.
std::optional<std::string> findFileNoCase(const std::string& dir, std::string_view name) {
    const fs::path base = dir.empty() ? fs::path(".") : fs::path(dir);
    std::error_code ec;
    const fs::path exact = base / std::string(name);
    if (fs::is_regular_file(exact, ec)) return exact.string();
    std::vector<std::string> hits;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        std::error_code ec2;
        if (ascii::equalsNoCase(n, name) && it->is_regular_file(ec2)) hits.push_back(n);
    }
    if (hits.empty()) return std::nullopt;
    std::sort(hits.begin(), hits.end());
    return (base / hits.front()).string();
}

// ---- variants ---------------------------------------------------------------

namespace {
// A line starting with these bytes separates UUCP mailbox messages; uucpMailboxReader consumes it
// in readMailBody, so it never reaches a body.
constexpr std::string_view uucpSeparator("\x01\x01\x01\x01\x01\x01\x01\x01", 8);
}

// A "From " line is left for the next header scan, which reads it and ends without a header; the
// loop then scans again from the line after it.
const ReaderVariant soupMailboxReader{
    .kind = ReaderKind::soupMailbox, .separator = "From ", .news = false, .lengthRecords = false,
    .consumeSeparator = false, .fromLists = false, .fullMime = false, .namedFilterLog = false,
    .crLfLines = true, .enterReplyLinks = false, .progressBar = 0};
// No separator: each message is framed by a 4-byte big-endian length record, and the empty
// separator turns every separator test off.
const ReaderVariant soupBinaryMailReader{
    .kind = ReaderKind::soupBinaryMail, .separator = "", .news = false, .lengthRecords = true,
    .consumeSeparator = false, .fromLists = true, .fullMime = true, .namedFilterLog = true,
    .crLfLines = true, .enterReplyLinks = false, .progressBar = 0};
const ReaderVariant uucpMailboxReader{
    .kind = ReaderKind::uucpMailbox, .separator = uucpSeparator, .news = false, .lengthRecords = false,
    .consumeSeparator = true, .fromLists = true, .fullMime = true, .namedFilterLog = true,
    .crLfLines = false, .enterReplyLinks = false, .progressBar = 0};
// The two news variants differ in line ends and in UUCP batches skipping some articles in
// readNewsFile and marking new articles. Only the SOUP one keeps its area open between articles in
// SquishStore::article.
const ReaderVariant soupNewsBatchReader{
    .kind = ReaderKind::soupNewsBatch, .separator = "#! rnews", .news = true, .lengthRecords = false,
    .consumeSeparator = false, .fromLists = false, .fullMime = false, .namedFilterLog = false,
    .crLfLines = true, .enterReplyLinks = true, .progressBar = 1};
const ReaderVariant uucpNewsBatchReader{
    .kind = ReaderKind::uucpNewsBatch, .separator = "#! rnews", .news = true, .lengthRecords = false,
    .consumeSeparator = false, .fromLists = false, .fullMime = false, .namedFilterLog = false,
    .crLfLines = false, .enterReplyLinks = true, .progressBar = 1};

// ---- line forms -------------------------------------------------------------

void endWithCrLf(std::string& line) {
    // Every result ends in CR LF: a lone LF gets a CR before it, a line without LF gets both, and
    // CR LF is kept. Examples: "ab\n" gives "ab\r\n", and an empty line gives "\r\n".
    if (!line.empty() && line.back() == '\n') {
        if (line.size() >= 2 && line[line.size() - 2] == '\r') return;
        line.insert(line.size() - 1, 1, '\r');
        return;
    }
    line += "\r\n";
}

namespace {

// Only spaces and tabs are removed, and only at the end.
std::string_view trimTrailingBlanks(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The line without its line end (the earlier of its last CR and last LF).
std::string_view cutLineEnd(std::string_view line) {
    const std::size_t end = getLast0doder0a(line);
    return end == std::string_view::npos ? line : line.substr(0, end);
}

}  // namespace

// NUL bytes are dropped first. crLfLines variants end every line in CR LF whatever it had. Other
// variants drop the line end and trailing blanks and end the line with one CR: "Hi \t\r\n" gives
// "Hi\r".
void appendBodyLine(std::string& text, std::string_view line, const ReaderVariant& v) {
    std::string clean;
    if (line.find('\0') != std::string_view::npos) {
        clean.reserve(line.size());
        for (char c : line)
            if (c != '\0') clean += c;
        // clean lives to the end of the function, so the view stays valid for every use of line
        // below.
        line = clean;
    }
    if (v.crLfLines) {
        if (!line.empty() && line.back() == '\n') {
            if (line.size() >= 2 && line[line.size() - 2] == '\r') {
                text.append(line);
            } else {
                text.append(line.substr(0, line.size() - 1));
                text += "\r\n";
            }
        } else {
            text.append(line);
            text += "\r\n";
        }
        return;
    }
    text.append(trimTrailingBlanks(cutLineEnd(line)));
    text += '\r';
}

// ---- framing ----------------------------------------------------------------

std::optional<std::uint64_t> scanMessageHeader(PacketFile& file, MsgHeader& header, int keep,
                                               std::string_view separator,
                                               std::uint64_t recordEnd) {
    // testHeader is called with nullptr and keep before any line is read. Then each line, without
    // its end and trailing blanks, is fed to it until it returns nonzero, and the position after
    // that line, where the body starts, is returned. A separator line, recordEnd or end of file
    // gives nullopt, with the lines read already consumed.
    header.testHeader(nullptr, keep);
    std::string_view line;
    while (file.position() < recordEnd && file.readLineView(line, maxImportLine, recordEnd)) {
        if (!separator.empty() && line.starts_with(separator)) return std::nullopt;
        if (header.testHeader(trimTrailingBlanks(cutLineEnd(line))) != 0) return file.position();
    }
    return std::nullopt;
}

// Lines longer than maxImportLine arrive in pieces, and each piece is appended as a line of its
// own. Reading stops at recordEnd, at end of file or at a separator line.
void readMailBody(PacketFile& file, const ReaderVariant& v, std::uint64_t recordEnd,
                  std::string& text) {
    text.clear();
    std::string_view line;
    for (;;) {
        const std::uint64_t start = file.position();
        if (!file.readLineView(line, maxImportLine, recordEnd)) break;
        if (!v.separator.empty() && line.starts_with(v.separator)) {
            // The next header scan meets the separator and passes over it.
            if (!v.consumeSeparator) file.seek(start);
            break;
        }
        appendBodyLine(text, line, v);
    }
}

// Reads up to lines lines with no separator test, so a separator line within the count is taken as
// body text. End of file ends the body early.
void readArticleBody(PacketFile& file, const ReaderVariant& v, std::uint32_t lines,
                     std::string& text) {
    text.clear();
    std::string_view line;
    for (std::uint32_t i = 0; i < lines; ++i) {
        if (!file.readLineView(line)) break;
        appendBodyLine(text, line, v);
    }
}

namespace {

// Posts the share read, scaled to 0 to 255, on the variant's indicator: position 512 of 1024 gives
// 127 (127.5 cut). The share is capped at 1 because a seek from a length record can pass the size
// taken at open. An empty file posts nothing.
void postProgress(const PacketFile& file, const ReaderVariant& v) {
    if (file.size() == 0) return;
    double share = static_cast<double>(file.position()) / static_cast<double>(file.size());
    if (share > 1.0) share = 1.0;
    cfg.postIndicator(v.progressBar, static_cast<unsigned char>(share * 255.0));
}

// Each byte is cast to unsigned char before shifting so bytes from 0x80 up are not sign-extended.
// Bytes 00 00 01 02 give 258.
std::uint32_t bigEndian32(const char* b) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
}

}  // namespace

// Counts only mails the store reports stored; dropped ones are read and skipped, and failed ends
// reading. cfg.abbruch is checked before each message, so a store failure that sets it also ends
// the loop.
int readMailFile(PacketFile& file, const ReaderVariant& v, MessageStore& store) {
    MsgHeader header;
    header.initHeader();
    const int keep = cfg.mailHeader;
    std::string body;
    int count = 0;

    // Seeking to the previous record's end before each length field means a header scan or body
    // that stopped early never shifts the next record. The first pass seeks to 0.
    if (v.lengthRecords) {
        std::uint64_t dataStart = 0, length = 0;
        while (!cfg.abbruch) {
            file.seek(dataStart + length);
            postProgress(file, v);
            char field[4];
            if (!file.readBytes(field, 4)) break;
            length = bigEndian32(field);
            dataStart = file.position();
            const std::uint64_t recordEnd = dataStart + length;
            // A record without a complete header is passed over whole by the seek at the loop top.
            if (!scanMessageHeader(file, header, keep, {}, recordEnd)) continue;
            readMailBody(file, v, recordEnd, body);
            const StoreResult r = store.mail(header, body, v);
            if (r == StoreResult::failed) break;
            if (r == StoreResult::stored) ++count;
        }
    } else {
        while (!cfg.abbruch && !file.atEnd()) {
            postProgress(file, v);
            // The lines read by a failed scan are lost; scanning goes on from where it stopped.
            if (!scanMessageHeader(file, header, keep, v.separator)) continue;
            readMailBody(file, v, noRecordEnd, body);
            const StoreResult r = store.mail(header, body, v);
            if (r == StoreResult::failed) break;
            if (r == StoreResult::stored) ++count;
        }
    }
    postProgress(file, v);
    header.freeHeader();
    return count;
}

// Frames each article as a header plus its Lines count, all stored into areaIndex. Counting and
// stopping follow readMailFile.
int readNewsFile(PacketFile& file, const ReaderVariant& v, int areaIndex, MessageStore& store) {
    MsgHeader header;
    header.initHeader();
    const int keep = cfg.newsHeader;
    std::string body;
    int count = 0;
    while (!cfg.abbruch && !file.atEnd()) {
        postProgress(file, v);
        if (!scanMessageHeader(file, header, keep, v.separator)) continue;
        // Without a Lines value the body cannot be framed; its lines are
        // scanned as the next header, up to the next separator.
        if (header.lines == 0) continue;
        if (v.kind == ReaderKind::uucpNewsBatch && (header.newsgroups.empty() || header.control))
            continue;
        // The body is framed before any test, so that an article that is not
        // stored (killed, own) never leaves its lines to the next scan.
        readArticleBody(file, v, header.lines, body);
        // A UUCP batch stores one copy per listed group here, each from a
        // fresh copy of the header and body.
        const StoreResult r = store.article(header, body, areaIndex, v);
        if (r == StoreResult::failed) break;
        if (r == StoreResult::stored) ++count;
    }
    postProgress(file, v);
    header.freeHeader();
    return count;
}

// ---- mail storage -----------------------------------------------------------

namespace {

// Maps a 1-based list number from the pattern tests to its entry. Zero, negative numbers, numbers
// past count and a null table give nullptr, meaning no list.
const QVFilterArea* listAt(QVFilterArea** table, int count, int number) {
    if (!table || number < 1 || number > count) return nullptr;
    return table[number - 1];
}

// create_directories with an error code does not throw; a folder that cannot be made is not
// reported here.
void ensureAttachmentDir() {
    if (cfg.attachments.empty()) return;
    std::error_code ec;
    fs::create_directories(cfg.attachments, ec);
}

// Saves a single base64 body as a file in the attachment directory; the
// name used, or nullopt when it could not be written.
std::optional<std::string> saveSingleAttachment(const std::string& text, const std::string& fileName) {
    ensureAttachmentDir();
    std::string dir = cfg.attachments;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string target = getUniqueFilename(dir + attachmentFileName(fileName));
    // Up to ten names are tried. A decode that fails while no entry exists at the name is not a
    // name clash, so it gives up at once.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (mimeDecode(text, target) == 0) return fbase(target);
        // Another writer took the name meanwhile: the next free one.
        std::error_code ec;
        // symlink_status counts a dangling link at the name as taken.
        if (!fs::exists(fs::symlink_status(target, ec))) return std::nullopt;
        target = getUniqueFilename(target);
    }
    return std::nullopt;
}

}  // namespace

// Empty bodies and killed senders give dropped; a failed Squish write gives failed and stops the
// run. The body is moved out. Routing uses the original addresses; Posted-By replaces From before
// the kill test, and Reply-To only after it.
StoreResult storeIncomingMail(MsgHeader& header, std::string& body, const ReaderVariant& v) {
    printfLog(1, txt::mailFrom, header.fromAddress);
    cfg.postText(0, header.fromAddress);
    if (body.empty()) return StoreResult::dropped;

    // Target: mailing lists, then filter areas, then the e-mail area.
    std::string areaPath = cfg.emailArea.path;
    std::string addressee = cfg.name;
    const QVFilterArea* list = nullptr;
    // The first match wins: sender lists, then To lists, then From lists, the last only for
    // variants with fromLists.
    if (!header.sender.empty())
        list = listAt(cfg.senderLists, cfg.senderListCount, testMLArea(header.sender.c_str()));
    if (!list && !header.to.empty())
        list = listAt(cfg.toLists, cfg.toListCount, testMLTArea(header.to.c_str()));
    if (!list && v.fromLists && !header.fromAddress.empty())
        list = listAt(cfg.fromLists, cfg.fromListCount, testMLFArea(header.fromAddress.c_str()));
    if (list) {
        areaPath = list->path;
        addressee = cfg.strAll;
        printfLog(1, txt::mailToList, list->name);
        if (!header.postedByAddress.empty()) {
            header.fromAddress = header.postedByAddress;
            header.fromName = header.postedByName;
        }
    } else if (const int f = testFilterArea(header.fromAddress.c_str(), header.subject.c_str());
               f > 0 && f <= cfg.filterAreaCount && cfg.filterAreaTable && cfg.filterAreaTable[f - 1]) {
        const QVFilterArea* filter = cfg.filterAreaTable[f - 1];
        areaPath = filter->path;
        if (v.namedFilterLog)
            printfLog(1, txt::mailToFilterArea, filter->name);
        else
            putsLog(txt::mailFromFiltered, 1);
    }

    // The e-mail area's kill list holds whatever the target.
    if (testKill(header.fromAddress.c_str(), header.subject.c_str(), &cfg.emailArea)) {
        putsLog(txt::mailKilled, 1);
        return StoreResult::dropped;
    }
    if (header.fromName.empty()) header.fromName = header.fromAddress;
    // A reply written in the area goes to the Reply-To address (also in MSGID).
    if (!header.replyTo.empty()) header.fromAddress = header.replyTo;
    // The PGP test sees the address after Reply-To has replaced it.
    const bool decode = testPGPAdrDecode(header.fromAddress) != 0;

    std::string text = std::move(body);
    if (decode) {
        if (std::optional<std::string> plain = decodePGPTxt(text)) text = std::move(*plain);
    }

    // Only full-MIME variants with contentType 4, encoding 3 and a file name. Such a mail gets its
    // tear and Origin lines after saving, so the base64 text handed on carries none.
    const bool singleAttachment = v.fullMime && header.contentType == 4 && header.encoding == 3 &&
                                  !header.fileName.empty();
    if (!singleAttachment) addOrigin(header, text);

    std::uint32_t attr = MSGPRIVATE;
    if (header.fromName == cfg.name) attr |= MSGSCANNED;  // own mail that comes back is never sent

    if (v.fullMime) {
        if (header.contentType == 3) {
            ensureAttachmentDir();
            // A nonzero result from processMimeMultipart sets contentType to 2.
            if (processMimeMultipart(text, header.boundary) != 0) header.contentType = 2;
        } else if (header.encoding == 2) {
            changeFromMimeQuoted(text);
        } else if (singleAttachment) {
            // When the file cannot be written the mail keeps its base64 text.
            if (std::optional<std::string> saved = saveSingleAttachment(text, header.fileName)) {
                text = formatText(txt::attachmentSaved, *saved);
                text += '\r';
            }
            addOrigin(header, text);
        }
    } else if (header.encoding == 2) {
        changeFromMimeQuoted(text);
    }

    const std::string control = makeControl(header, 0);
    // A non-empty X-Mailer value is given as the FidoNet address; otherwise cfg.fAddress is.
    const std::string& fido = header.xMailer.empty() ? cfg.fAddress : header.xMailer;
    const long n = squishmsg(areaPath.c_str(), text.c_str(), header.fromName.c_str(), fido.c_str(),
                             addressee.c_str(), header.subject.c_str(), control.c_str(),
                             header.date ? &*header.date : nullptr, attr);
    // squishmsg returns -1 on failure; cfg.abbruch set here stops both reader loops before their
    // next message.
    if (n == -1) {
        cfg.addError(errMailImport);
        cfg.abbruch = 1;
        return StoreResult::failed;
    }
    return StoreResult::stored;
}

// ---- SquishStore --------------------------------------------------------------

SquishStore::~SquishStore() { finish(); }

// Closes the area held between articles and forgets it and the reply-link tail, so the next
// article reopens the area and finds the tail again. A second call does nothing more, as openArea_
// is then null.
void SquishStore::finish() {
    if (openArea_) {
        closeAreaLocked(openArea_);
    }
    openArea_ = nullptr;
    openIndex_ = -1;
    linkTail_ = nullptr;
}

// Mail needs no held area: storeIncomingMail writes to its target path each time.
StoreResult SquishStore::mail(MsgHeader& header, std::string& body, const ReaderVariant& v) {
    return storeIncomingMail(header, body, v);
}

StoreResult SquishStore::article(MsgHeader& header, std::string& body, int areaIndex,
                                 const ReaderVariant& v) {
    // A bad area index or empty slot drops the article silently, without an error or a stop.
    if (!cfg.areaTable || areaIndex < 0 || areaIndex >= cfg.areaCount || !cfg.areaTable[areaIndex])
        return StoreResult::dropped;
    QVArea& area = *cfg.areaTable[areaIndex];

    if (testKillArtikel(header.fromAddress.c_str(), header.subject.c_str(), areaIndex)) {
        printfLog(1, txt::articleKilled, area.name);
        return StoreResult::dropped;
    }
    if (header.fromName.empty()) header.fromName = header.fromAddress;
    if (!header.replyTo.empty()) header.fromAddress = header.replyTo;
    // The kill test comes before the empty-body test, so a killed article is logged even when it
    // is empty.
    if (body.empty()) return StoreResult::dropped;

    const std::string& addressee = header.xToName.empty() ? cfg.strAll : header.xToName;
    addOrigin(header, body);
    const std::string control = makeControl(header, 1);

    // Own articles come back from the server; they are in the area already.
    if (header.fromName == cfg.name &&
        (header.fromAddress == cfg.iAddress || (cfg.checkReplyAddress && header.fromAddress == cfg.replyTo)))
        return StoreResult::dropped;

    if (header.encoding == 2) changeFromMimeQuoted(body);

    // Only SOUP batches keep the area open between articles; others close it after each store or
    // failure.
    const bool keepOpen = v.kind == ReaderKind::soupNewsBatch;
    // A change of area closes the held one first. An open failure returns failed, and
    // openAreaLocked is asked to stop the run.
    if (!openArea_ || openIndex_ != areaIndex) {
        finish();
        _msgapi* a = openAreaLocked(area.path, errNewsImport, OnAreaFailure::stopRun);
        if (!a) return StoreResult::failed;
        openArea_ = a;
        openIndex_ = areaIndex;
    }

    // An article under the user's name that is not recognised as his own
    // above (another address, a Reply-To while checkReplyAddress is off, a
    // namesake) would pass the outgoing scan and be posted again under the
    // user's address, run after run: it is stored as already sent, as own
    // mail is.
    const std::uint32_t attr = header.fromName == cfg.name ? MSGSCANNED : 0;
    const std::string& fido = header.xMailer.empty() ? cfg.fAddress : header.xMailer;
    const long n = squishmsg2(openArea_, body.c_str(), header.fromName.c_str(), fido.c_str(),
                              addressee.c_str(), header.subject.c_str(), control.c_str(),
                              header.date ? &*header.date : nullptr, attr);
    if (n == -1) {
        // A SOUP batch leaves its area open after a failure; the next finish or the destructor
        // closes it.
        if (!keepOpen) finish();
        cfg.addError(errNewsImport);
        cfg.abbruch = 1;
        return StoreResult::failed;
    }
    // Only UUCP batches mark the area as having new articles.
    if (v.kind == ReaderKind::uucpNewsBatch) area.newArticles = 1;

    // In-Reply-To is preferred; References is used only when it is empty.
    const std::string& refs = header.inReplyTo.empty() ? header.references : header.inReplyTo;
    if (v.enterReplyLinks && !refs.empty()) {
        const std::uint32_t uid = MsgMsgnToUid(openArea_, static_cast<std::uint32_t>(n));
        // The tail is found by walking area.replyLinks only when unset, that is after each finish;
        // with an empty list the new node becomes the head below.
        if (!linkTail_) {
            linkTail_ = area.replyLinks;
            while (linkTail_ && linkTail_->next) linkTail_ = linkTail_->next;
        }
        MsgIdList* node = addLink(linkTail_, uid, refs);
        if (!area.replyLinks) area.replyLinks = node;
    }
    if (!keepOpen) finish();
    return StoreResult::stored;
}
