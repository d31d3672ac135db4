// Framing of message files: the SOUP readers from memory and from a file,
// line forms and the file's lines.
#include "engine/framing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/texts.h"
#include "engine/soup/soupimport.h"
#include "engine/tests/areas_fixture.h"
#include "engine/uucp/uucpimport.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// ---- framing, without a message base ---------------------------------------

struct Framed {
    // Sender address as the header parser left it in MsgHeader::fromAddress; a record with no
    // header lines yields "noAddress", as the header-less row below expects.
    std::string from;
    std::string subject;
    std::string body;
};

// Keeps every message a reader hands over, in place of a message base, so the tests see the
// framing alone.
class RecordingStore : public MessageStore {
public:
    // Records the message before judging it, so a header-only mail shows up in got with an empty
    // body even though it is reported as dropped.
    StoreResult mail(MsgHeader& h, std::string& body, const ReaderVariant&) override {
        got.push_back({h.fromAddress, h.subject, body});
        return body.empty() ? StoreResult::dropped : StoreResult::stored;
    }
    // Articles are always reported as stored; the area number is not looked at.
    StoreResult article(MsgHeader& h, std::string& body, int, const ReaderVariant&) override {
        got.push_back({h.fromAddress, h.subject, body});
        return StoreResult::stored;
    }
    // Messages in the order the reader delivered them; the tests compare them index by index.
    std::vector<Framed> got;
};

// One framing case: a name for failure messages, the reader variant, the raw packet bytes and the
// messages expected in order.
struct FrameRow {
    const char* name;
    // Points at one of the reader globals; its news flag decides whether the test calls
    // readNewsFile or readMailFile.
    const ReaderVariant* reader;
    std::string packet;
    std::vector<Framed> expected;
};

std::vector<FrameRow> frameRows() {
    // The final 'y' differs from the 70000 bytes in front of it, so a line that was cut anywhere,
    // or had its tail lost, fails the comparison at its end.
    const std::string longLine = std::string(70000, 'x') + "y";  // longer than the read buffer
    // Eight 0x01 bytes and a line end; the uucp mailbox row puts this separator before, between
    // and after its messages.
    const std::string sep = std::string(8, '\x01') + "\n";
    return {
        {"mailbox: two messages, last line without line end", &soupMailboxReader,
         "From a Mon\nFrom: a@x.org\nSubject: one\n\nline 1  \r\n>From here\nFrom b Tue\r\n"
         "From: b@x.org\r\nSubject: two\r\n\r\nlast",
         {{"a@x.org", "one", "line 1  \r\n>From here\r\n"}, {"b@x.org", "two", "last\r\n"}}},
        {"mailbox: no separator in front of the first message", &soupMailboxReader,
         "From: a@x.org\n\nbody\n", {{"a@x.org", "", "body\r\n"}}},
        {"mailbox: a header cut short by the next separator is a message", &soupMailboxReader,
         "From a\nFrom: a@x.org\nSubject: cut\nFrom b\nFrom: b@x.org\n\nbody\n",
         {{"a@x.org", "cut", ""}, {"b@x.org", "", "body\r\n"}}},
        {"mailbox: separators with nothing between them are skipped", &soupMailboxReader,
         "From a\nFrom b\n\nFrom c\nFrom: c@x.org\n\nx\nFrom d\n",
         {{"c@x.org", "", "x\r\n"}}},
        {"mailbox: a message of only a header has no body", &soupMailboxReader,
         "From a\nFrom: a@x.org\n\n", {{"a@x.org", "", ""}}},
        {"mailbox: 8-bit bytes and NULs in header and body", &soupMailboxReader,
         "From a\nFrom: a@x.org\nSubject: \xe4\xf6 z\nX-Odd: a\0b\n\nb\0ody\xff\n"s,
         {{"a@x.org", "\xe4\xf6 z", "body\xff\r\n"}}},
        {"mailbox: long lines are read whole", &soupMailboxReader,
         "From: a@x.org\nSubject: " + longLine + "\n\n" + longLine + "\n" + longLine,
         {{"a@x.org", longLine, longLine + "\r\n" + longLine + "\r\n"}}},
        {"uucp mailbox: separators around each message", &uucpMailboxReader,
         sep + "From: a@x.org\n\none  \n" + sep + sep + "From: b@x.org\n" + sep + sep + sep,
         {{"a@x.org", "", "one\r"}, {"b@x.org", "", ""}}},
        {"records: two messages, a truncated length field ends the file", &soupBinaryMailReader,
         record("From: a@x.org\nSubject: one\n\nbody 1\n") + record("From: b@x.org\n\nbody 2\n") + "\0\0"s,
         {{"a@x.org", "one", "body 1\r\n"}, {"b@x.org", "", "body 2\r\n"}}},
        {"records: a line never runs into the next record", &soupBinaryMailReader,
         record("From: a@x.org\n\nno end") + record("From: b@x.org\n\nx\n"),
         {{"a@x.org", "", "no end\r\n"}, {"b@x.org", "", "x\r\n"}}},
        {"records: an empty record is skipped, a header-only record is a message", &soupBinaryMailReader,
         record("") + record("\n\n") + record("From: a@x.org\n\n") + record("From: b@x.org\n\nx\n"),
         {{"a@x.org", "", ""}, {"b@x.org", "", "x\r\n"}}},
        {"records: a cut record keeps the body that is there", &soupBinaryMailReader,
         record("From: a@x.org\n\none\n") + "\0\0\1\0From: b@x.org\n\npart of"s,
         {{"a@x.org", "", "one\r\n"}, {"b@x.org", "", "part of\r\n"}}},
        {"records: a header cut short is a message", &soupBinaryMailReader,
         "\0\0\1\0From: b@x.org\nSubject: no end"s, {{"b@x.org", "no end", ""}}},
        {"records: a header-less text is a message", &soupBinaryMailReader,
         record("\ntext\n"), {{"noAddress", "", "text\r\n"}}},
        {"records: a length beyond the file", &soupBinaryMailReader, "\xff\xff\xff\xff"s, {}},
        {"news: a wrong byte count falls back to Lines", &soupNewsBatchReader,
         "#! rnews 1\nFrom: a@x.org\nLines: 2\n\n#! rnews inside\nl2\n#! rnews 99999\r\n"
         "From: b@x.org\r\nLines: 1\r\n\r\nx\r\n",
         {{"a@x.org", "", "#! rnews inside\r\nl2\r\n"}, {"b@x.org", "", "x\r\n"}}},
        {"news: the byte count frames the body, whatever Lines says", &soupNewsBatchReader,
         "#! rnews 36\nFrom: a@x.org\nLines: 1\n\nl1\n#! rnews\n#! rnews 19\nFrom: b@x.org\n\nx\r\ny",
         {{"a@x.org", "", "l1\r\n#! rnews\r\n"}, {"b@x.org", "", "x\r\ny\r\n"}}},
        {"news: without a fitting count or Lines, up to the next rnews line", &soupNewsBatchReader,
         "#! rnews 5\nFrom: a@x.org\n\nbody\n#! rnews 5\nFrom: c@x.org\nLines: 0\n\n"
         "#! rnews 5\nFrom: b@x.org\nLines: 1\n\nx\n",
         {{"a@x.org", "", "body\r\n"}, {"c@x.org", "", ""}, {"b@x.org", "", "x\r\n"}}},
        {"news: Lines larger than the rest does not swallow the next article", &soupNewsBatchReader,
         "#! rnews 5\nFrom: a@x.org\nLines: 50\n\nl1\n#! rnews 5\nFrom: b@x.org\nLines: 1\n\nx",
         {{"a@x.org", "", "l1\r\n"}, {"b@x.org", "", "x\r\n"}}},
        {"news: a header without end at the end of the batch is an article", &soupNewsBatchReader,
         "#! rnews 5\nFrom: a@x.org\nLines: 1", {{"a@x.org", "", ""}}},
        {"news: an rnews line with nothing after it is skipped", &soupNewsBatchReader,
         "#! rnews 0\n#! rnews 12\nFrom: a@x.org\n\n#! rnews 5\n",
         {{"a@x.org", "", ""}}},
        {"news: long lines are read whole", &soupNewsBatchReader,
         "#! rnews\nFrom: a@x.org\nSubject: " + longLine + "\nLines: 1\n\n" + longLine + "\n",
         {{"a@x.org", longLine, longLine + "\r\n"}}},
    };
}

// The three ways a PacketFile reads: from memory, from a file, and as a
// stream read once front to back (here a file's descriptor, read like a pipe).
enum class Source { memory, file, stream };
// Indexed by int(Source), so its order must match the enumerators' order.
const char* const sourceNames[] = {" (memory)", " (file)", " (stream)"};

// Holds the descriptor next to the PacketFile so it stays open while a stream is read; it stays
// empty for memory and file reads.
struct OpenedPacket {
    PacketFile f;
    qv::OwnedFd fd;
};

// The ASSERTs inside return only from this void function, so each caller wraps the call in
// ASSERT_NO_FATAL_FAILURE to end the test. streamLimit and endCheck are used only for
// Source::stream.
void openAs(OpenedPacket& p, Source source, const fs::path& file, const std::string& bytes,
            std::uint64_t streamLimit = UINT64_MAX, std::function<bool()> endCheck = {}) {
    if (source == Source::memory) {
        p.f.openMemory(bytes);
    } else if (source == Source::file) {
        ASSERT_TRUE(p.f.open(file.string()));
    } else {
        // Opens the same file the test just wrote and hands its descriptor to openStream, together
        // with the byte limit and the end check.
        p.fd = qv::OwnedFd(qv::openFile(file.c_str(), O_RDONLY));
        ASSERT_TRUE(p.fd.valid());
        p.f.openStream(p.fd.get(), streamLimit, std::move(endCheck));
    }
}

// Each row is written to a temporary file and then read three ways. Every way must give the same
// messages and leave no fault, cut and odd input included.
TEST(ImportFraming, ReadersFrameMessagesFromMemoryAndFromFiles) {
    // The process id in the name keeps test processes that run at the same time from sharing one
    // file.
    const fs::path file = fs::temp_directory_path() / ("qv_frame_" + std::to_string(::getpid()));
    for (const FrameRow& row : frameRows()) {
        writeFile(file, row.packet);
        // A fresh PacketFile and store for each source, so no position or result carries over from
        // the previous read.
        for (Source source : {Source::memory, Source::file, Source::stream}) {
            OpenedPacket p;
            ASSERT_NO_FATAL_FAILURE(openAs(p, source, file, row.packet));
            PacketFile& f = p.f;
            RecordingStore store;
            if (row.reader->news)
                readNewsFile(f, *row.reader, 0, store);
            else
                readMailFile(f, *row.reader, store);
            // Even rows with cut or truncated input expect ReadFault::none; the readers frame what
            // is there rather than reporting a fault.
            EXPECT_EQ(f.fault(), ReadFault::none) << row.name;
            // ASSERT rather than EXPECT, so a count mismatch stops the row before got is indexed
            // past its end.
            ASSERT_EQ(store.got.size(), row.expected.size()) << row.name << sourceNames[int(source)];
            for (std::size_t i = 0; i < row.expected.size(); ++i) {
                EXPECT_EQ(store.got[i].from, row.expected[i].from) << row.name << " #" << i << sourceNames[int(source)];
                EXPECT_EQ(store.got[i].subject, row.expected[i].subject) << row.name << " #" << i;
                EXPECT_EQ(store.got[i].body, row.expected[i].body) << row.name << " #" << i;
            }
        }
    }
    fs::remove(file);
}

// count goes right after "#! rnews" with no space added, so callers pass "" for no count or a
// value with its leading space, such as " 90".
std::string rnews(const std::string& subject, const std::string& count, int lines, const std::string& body) {
    return "#! rnews" + count + "\nFrom: a@x.org\nNewsgroups: g\nSubject: " + subject +
           "\nLines: " + std::to_string(lines) + "\n\n" + body;
}
// An article whose "#! rnews" line gives its true byte count.
std::string counted(const std::string& subject, const std::string& body) {
    const std::string a = rnews(subject, "", 1, body);
    // Everything after the first line end: the header, the blank line and the body. For
    // counted("one", "x\n") this is 14+14+13+9+1 header bytes plus 2 body bytes, so the line
    // becomes "#! rnews 53".
    const std::string text = a.substr(a.find('\n') + 1);
    return "#! rnews " + std::to_string(text.size()) + "\n" + text;
}

// A UUCP batch never stores an article cut short at its end, nor one that
// runs past the record bound, however the batch is read; an article that
// ends at the next "#! rnews" line is stored whatever its counts say.
TEST(ImportFraming, UucpBatchesStoreNoArticleCutShortOrPastTheBound) {
    // 300 bytes, so the second article in the bound-200 row runs past the record bound, while
    // "one" stays within it.
    const std::string big(300, 'x');
    struct Row {
        const char* name;
        std::string batch;
        std::uint64_t bound;  // the record bound
        // Subjects of the articles expected to be stored, in order.
        std::vector<std::string> stored;
        // Expected value of NewsFileRead::cutLast after the read.
        bool cutLast;
        ReadFault fault;
    } rows[] = {
        {"the last article ends before its byte count",
         counted("one", "x\n") + rnews("two", " 90", 1, "only part\n"), UINT64_MAX, {"one"}, true, ReadFault::none},
        {"without a byte count, before its Lines count", counted("one", "x\n") + rnews("two", "", 3, "l1\nl2\n"),
         UINT64_MAX, {"one"}, true, ReadFault::none},
        {"a byte count the last article goes past is no cut", rnews("one", " 5", 1, "l1\nl2\n"), UINT64_MAX, {"one"},
         false, ReadFault::none},
        {"lying counts up to the next rnews line",
         rnews("one", " 9999", 50, "l1\n") + rnews("two", " 7", 40, "l1\n") + counted("three", "x\n"), UINT64_MAX,
         {"one", "two", "three"}, false, ReadFault::none},
        {"an article past the record bound ends the batch",
         counted("one", "x\n") + counted("two", big + "\n") + counted("three", "x\n"), 200, {"one"}, false,
         ReadFault::record},
        {"a line past the bound without a line end", counted("one", "x\n") + "#! rnews\n" + big, 200, {"one"}, false,
         ReadFault::record},
        {"a Lines count that looks past the bound is no fault",
         rnews("one", "", 1000, "l1\n") + counted("two", "x\n") + counted("three", "y\n") + counted("four", "z\n"),
         150, {"one", "two", "three", "four"}, false, ReadFault::none},
    };
    const fs::path file = fs::temp_directory_path() / ("qv_bound_" + std::to_string(::getpid()));
    for (const Row& row : rows) {
        writeFile(file, row.batch);
        for (Source source : {Source::memory, Source::file, Source::stream}) {
            // Names the row and the source in every failure inside this scope.
            SCOPED_TRACE(std::string(row.name) + sourceNames[int(source)]);
            OpenedPacket p;
            ASSERT_NO_FATAL_FAILURE(openAs(p, source, file, row.batch));
            // The bound is set after opening and before any read, for all three sources alike.
            p.f.limitRecords(row.bound);
            RecordingStore store;
            NewsFileRead read;
            // Passing &read is what lets the test see cutLast; the other calls in this document
            // leave it out.
            readNewsFile(p.f, uucpNewsBatchReader, 0, store, &read);
            std::vector<std::string> got;
            for (const Framed& m : store.got) got.push_back(m.subject);
            EXPECT_EQ(got, row.stored);
            EXPECT_EQ(read.cutLast, row.cutLast);
            EXPECT_EQ(p.f.fault(), row.fault);
        }
    }
    // A stream that goes past its bound, or whose source failed: the article
    // it was in is not stored.
    const std::string three = counted("one", "x\n") + counted("two", "y\n") + counted("three", "z\n");
    writeFile(file, three);
    // limit is handed to openStream as its byte bound; sound is what the end check returns when it
    // is called.
    const struct {
        const char* name;
        std::uint64_t limit;
        bool sound;
        std::vector<std::string> stored;
        ReadFault fault;
    } streams[] = {
        {"whole", three.size(), true, {"one", "two", "three"}, ReadFault::none},
        {"one byte past its bound", three.size() - 1, true, {"one", "two"}, ReadFault::stream},
        {"its source failed", UINT64_MAX, false, {"one", "two"}, ReadFault::source},
    };
    for (const auto& row : streams) {
        SCOPED_TRACE(row.name);
        OpenedPacket p;
        int checks = 0;
        // The lambda captures row and checks by reference; both outlive the readNewsFile call that
        // invokes it.
        ASSERT_NO_FATAL_FAILURE(openAs(p, Source::stream, file, three, row.limit, [&] {
            ++checks;
            return row.sound;
        }));
        RecordingStore store;
        readNewsFile(p.f, uucpNewsBatchReader, 0, store);
        std::vector<std::string> got;
        for (const Framed& m : store.got) got.push_back(m.subject);
        EXPECT_EQ(got, row.stored);
        EXPECT_EQ(p.f.fault(), row.fault);
        EXPECT_EQ(checks, row.fault == ReadFault::stream ? 0 : 1);
    }
    fs::remove(file);
}

// The rows pin the rule: LF becomes CR LF, CR LF is left alone, a missing line end is added, an
// empty string becomes a bare CR LF, and a lone trailing CR is not taken as a line end, so "a\r"
// becomes "a\r\r\n".
TEST(ImportFraming, EndWithCrLf) {
    const std::pair<std::string, std::string> rows[] = {
        {"a\n", "a\r\n"}, {"a\r\n", "a\r\n"}, {"a", "a\r\n"}, {"", "\r\n"}, {"a\r", "a\r\r\n"}, {"\n", "\r\n"}};
    for (const auto& [in, out] : rows) {
        std::string s = in;
        endWithCrLf(s);
        EXPECT_EQ(s, out) << in;
    }
}

// With the uucp mailbox variant, trailing spaces, the tab and the CR LF are stripped and a bare CR
// is appended, also to a line that had no line end.
TEST(ImportFraming, UucpBodyLinesAreCutTrimmedAndEndInCr) {
    std::string text;
    appendBodyLine(text, "one \t\r\n", uucpMailboxReader);
    appendBodyLine(text, "two", uucpMailboxReader);
    EXPECT_EQ(text, "one\rtwo\r");
}

TEST(ImportFraming, PacketFileReadsLinesAcrossItsBufferAndStopsAtLimits) {
    std::string data;
    for (int i = 0; i < 30000; ++i) data += "line " + std::to_string(i) + "\n";
    const fs::path file = fs::temp_directory_path() / ("qv_pf_" + std::to_string(::getpid()));
    writeFile(file, data);
    PacketFile f;
    ASSERT_TRUE(f.open(file.string()));
    EXPECT_EQ(f.size(), data.size());
    std::string line, all;
    while (f.readLine(line)) all += line;
    EXPECT_EQ(all, data);
    EXPECT_TRUE(f.atEnd());
    f.seek(7);
    ASSERT_TRUE(f.readLine(line, wholeLine, 9));
    EXPECT_EQ(line, "li");
    // The position is now 9, equal to the bound, so nothing is left to read.
    EXPECT_FALSE(f.readLine(line, wholeLine, 9));
    // A seek past the end counts as being at the end, and a 4-byte read there fails.
    f.seek(data.size() + 100);
    EXPECT_TRUE(f.atEnd());
    char b[4];
    EXPECT_FALSE(f.readBytes(b, 4));
    fs::remove(file);
    // Opening fails both for the file just removed and for a directory.
    EXPECT_FALSE(PacketFile().open(file.string()));
    EXPECT_FALSE(PacketFile().open(fs::temp_directory_path().string()));
}

}  // namespace
