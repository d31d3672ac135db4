#pragma once
// Framing of files that hold many Internet messages one after another (SOUP
// packets, UUCP spools): the file and its lines, what a reader variant says,
// the header scan, the body framing and the reader loops.
//
// The reader loops hand each message (parsed header and body text) to a
// MessageStore, so the framing can be run and fuzzed without a message base.
// Storage into the areas is in incoming.h.
//
// No Qt here: the run control calls these from its worker threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/msgheader.h"
#include "platform/posixfile/posixfile.h"

// ---- message files ----------------------------------------------------------

inline constexpr std::uint64_t noRecordEnd = UINT64_MAX;
// readLine without a length bound: the whole line.
inline constexpr std::size_t wholeLine = SIZE_MAX;

// Why the reading of a file ended before its end (PacketFile::fault).
enum class ReadFault {
    none,
    record,  // a record ran past the record bound (limitRecords)
    stream,  // a stream gave more than its bound
    source,  // a stream's source failed (its end check said so), a read failed, or a stop
};

// A message file read byte for byte (no line-end translation), from a file
// through a buffer of fixed size, from memory, or from a stream (a pipe) that
// is read once, front to back. Memory use grows only with the longest line
// taken whole, and with a record bound never past it.
class PacketFile {
public:
    PacketFile() = default;
    PacketFile(const PacketFile&) = delete;
    PacketFile& operator=(const PacketFile&) = delete;

    // false when the file cannot be opened for reading (or is no plain file).
    bool open(const std::string& path);
    // Reads from the bytes given; they must outlive the object.
    void openMemory(std::string_view data);
    // Reads the stream `fd` (not taken over), at most `limit` bytes of it:
    // a stream that goes on past them ends there with ReadFault::stream. At
    // its end `endCheck` says whether it ended soundly (else ReadFault::source).
    // `stop` set ends the reading with ReadFault::source. Only bytes from the
    // record mark on are kept, so the readers never go back past it.
    void openStream(int fd, std::uint64_t limit, std::function<bool()> endCheck,
                    const std::atomic<int>* stop = nullptr);
    bool isOpen() const { return fd_.valid() || memory_ || streamFd_ >= 0; }

    // Size when opened; 0 for an empty file and for a stream.
    std::uint64_t size() const { return size_; }
    std::uint64_t position() const { return pos_; }
    bool atEnd();
    // A position past the end is allowed; reading there finds the end.
    void seek(std::uint64_t pos) { pos_ = pos; }

    // A record (one message) starts at the position: nothing before it is
    // read again, and the record bound counts from here.
    void markRecord() { mark_ = pos_; }
    // No byte past `bytes` from the record mark is handed out: a line read
    // that would pass it stops there with ReadFault::record, so no line is
    // ever held longer than that.
    void limitRecords(std::uint64_t bytes) { recordLimit_ = bytes; }
    ReadFault fault() const { return fault_; }
    // The record bound was passed only to look ahead (a line count that may
    // not fit): no fault after all.
    void clearRecordFault() {
        if (fault_ == ReadFault::record) fault_ = ReadFault::none;
    }

    // The next line with its LF, at most maxLen bytes, never past limit.
    // false at the end (or at limit).
    bool readLine(std::string& line, std::size_t maxLen = wholeLine,
                  std::uint64_t limit = noRecordEnd);
    // The whole next line as a view, valid until the next read or seek: of
    // the read buffer where the line fits in it, else of `spill`. Saves the
    // copy where the line is only looked at or copied on.
    bool readLineView(std::string_view& line, std::string& spill,
                      std::uint64_t limit = noRecordEnd);
    // Whether the bytes at the position begin with prefix (nothing is read).
    bool startsWith(std::string_view prefix);
    // Exactly n bytes; false (position unchanged) when fewer are left.
    bool readBytes(char* out, std::size_t n);

private:
    void reset();
    bool fill(std::size_t want);  // makes at least `want` bytes from pos_ available, if the file has them
    bool fillStream(std::size_t want);
    // The bytes held from pos on; windowAt stops at the record bound.
    const char* rawWindow(std::uint64_t pos, std::size_t& avail) const;
    const char* windowAt(std::uint64_t pos, std::size_t& avail) const;
    std::uint64_t recordEnd() const;
    void setFault(ReadFault f);
    // At most maxLen bytes of the next line, as a view of the buffer.
    bool readPiece(std::string_view& piece, std::size_t maxLen, std::uint64_t limit);

    qv::OwnedFd fd_;
    bool memory_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    std::vector<char> buf_;
    std::uint64_t bufStart_ = 0;  // file offset of buf_[0]
    std::size_t bufLen_ = 0;
    bool eof_ = false;  // the file gave no more bytes at bufStart_ + bufLen_
    std::string_view mem_;

    int streamFd_ = -1;
    std::uint64_t streamLimit_ = UINT64_MAX;
    bool pastLimit_ = false;  // the stream went on past streamLimit_
    std::function<bool()> endCheck_;
    const std::atomic<int>* stop_ = nullptr;

    std::uint64_t mark_ = 0;
    std::uint64_t recordLimit_ = UINT64_MAX;
    ReadFault fault_ = ReadFault::none;
};

// Finds `name` in dir without regard to letter case (packets made by DOS and
// OS/2 programs say AREAS and 0000001.MSG): the exact name first, else the
// first matching plain file in name order. nullopt when there is none.
std::optional<std::string> findFileNoCase(const std::string& dir, std::string_view name);

// ---- reader variants --------------------------------------------------------

struct ReaderVariant {
    std::string_view separator;  // line start that separates messages; empty: length records
    bool news;
    bool lengthRecords;       // 4-byte length before each message
    bool consumeSeparator;    // a body ends after its separator line (else before it)
    bool fromLists;           // the From mailing lists are tried
    bool fullMime;            // multipart and single attachments, else quoted-printable only
    bool namedFilterLog;      // filter-area log line names the area
    bool crLfLines;           // body lines end in CR LF as they came; else cut, trimmed, CR
    bool enterReplyLinks;
    // An area stays open and locked from its first article to the end of the
    // batch or the area (SquishStore::finish); else it is opened per article.
    bool keepAreaOpen;
    // Articles go to the areas their Newsgroups line names: one that names
    // none, or a control message, is passed over, and an area that gets one
    // is marked for the echotoss list.
    bool filedByNewsgroups;
    int progressBar;
    // The last article of a batch that ends before its "#! rnews" byte count
    // (or, without one, before its Lines count) is cut short: not stored.
    bool wholeArticlesOnly = false;
};

// Each transport keeps its variants beside it (engine/soup/soupimport.h,
// engine/uucp/uucpimport.h; the POP3 and NNTP ones in the TCP/IP library).

// ---- steps ------------------------------------------------------------------

// A line that ends in LF gets CR LF (a CR in front of the LF is not
// doubled); a line without a line end gets CR LF appended.
void endWithCrLf(std::string& line);

// The body line form of the variant, appended to text. NUL bytes are left
// out: stored texts end at their first NUL.
void appendBodyLine(std::string& text, std::string_view line, const ReaderVariant& v);

// What the header scan found.
struct HeaderScan {
    // The header's empty line was read; its body follows.
    bool complete = false;
    // At least one header field line ("Name: value") was read. A header cut
    // short (by a separator, the record end or the end of the file) that
    // holds fields is closed as if its empty line had come: it is a message
    // with an empty body.
    bool fields = false;
};

// Header scan: resets the header, reads whole header lines up to the empty
// line. A line that begins with the separator ends the scan and is left for
// the next message.
HeaderScan scanMessageHeader(PacketFile& file, MsgHeader& header, int keep,
                             std::string_view separator, std::uint64_t recordEnd = noRecordEnd);

// Body of a mail from the current position: up to the next separator line
// (left for the next scan, or consumed by variants that say so), the end of
// the file, or the record end.
void readMailBody(PacketFile& file, const ReaderVariant& v, std::uint64_t recordEnd,
                  std::string& text);

// Body of an article in a news batch. `start` is where the article began
// (after its "#! rnews" line), `byteCount` the count on that line. The first
// that lands exactly on the next "#! rnews" line or on the end of the file
// frames the body: the byte count, then the Lines value; otherwise the body
// runs up to the next "#! rnews" line. The position is left on that line.
// false when the article ends with the file before its byte count (without
// one, before its Lines count): it is cut short.
bool readArticleBody(PacketFile& file, const ReaderVariant& v, std::uint64_t start,
                     std::optional<std::uint64_t> byteCount, std::uint32_t lines,
                     std::string& text);

enum class StoreResult { stored, dropped, failed };

// Receives the framed messages of a reader.
class MessageStore {
public:
    virtual ~MessageStore() = default;
    // A mail with its raw body text (empty: no body lines).
    virtual StoreResult mail(MsgHeader& header, std::string& body, const ReaderVariant& v) = 0;
    // An article for one area, its body as framed (may be empty).
    virtual StoreResult article(MsgHeader& header, std::string& body, int areaIndex,
                                const ReaderVariant& v) = 0;
};

// What a news reader met, besides what it stored.
struct NewsFileRead {
    // The records whose header has a Newsgroups line, stored or not (a file
    // that gave none was no news batch).
    int articles = 0;
    // The last article was cut short and not stored (wholeArticlesOnly).
    bool cutLast = false;
};

// The reader loops over an open file: the number of messages stored. They
// stop at the end of the file, on a store failure, on a fault of the file
// (PacketFile::fault; the message it met is not stored), or when cfg.abbruch
// is set. Progress of the variant's bar goes out before each message and at
// the end. A mail file takes the whole file; a news batch stores into
// areaIndex. A message is framed whenever a header field or a body line was
// read; a record that holds neither is skipped with a log line.
int readMailFile(PacketFile& file, const ReaderVariant& v, MessageStore& store);
int readNewsFile(PacketFile& file, const ReaderVariant& v, int areaIndex, MessageStore& store,
                 NewsFileRead* read = nullptr);
