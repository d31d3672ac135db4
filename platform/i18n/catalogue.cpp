/*
 * Parses catalogue text into a map from text number to decoded text, and loads a catalogue file
 * through plain POSIX reads. parseCatalogue walks the content line by line and checks each line in
 * a fixed order: number, range, tab, length, UTF-8, escapes, duplicate. A line that fails is
 * counted in badLines, has its reason recorded through problem, and is skipped. loadCatalogue
 * reads the file, parses it, and hands the result to the caller only when at least one text was
 * accepted.
 */
#include "platform/i18n/catalogue.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/i18n/utf8.h"
#include "platform/posixfile/posixfile.h"

namespace qv::i18n {

namespace {

// Every bad line is counted, but only the first maxReportedProblems get a message, so a file of
// junk cannot grow the list past that limit.
void problem(Catalogue& c, std::size_t line, const char* why) {
    ++c.badLines;
    if (c.problems.size() < maxReportedProblems)
        c.problems.push_back("line " + std::to_string(line) + ": " + why);
}

// Decodes the escapes; false on an unknown one or a lone trailing backslash.
bool unescape(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        default: return false;
        }
    }
    return true;
}

}  // namespace

Catalogue parseCatalogue(std::string_view content) {
    Catalogue c;
    // A leading three-byte marker is dropped so that the first line's number still parses.
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    std::size_t lineNo = 0;
    std::string text;
    while (!content.empty()) {
        ++lineNo;
        // When no line feed remains, the line runs to the end and the whole rest is consumed, so a
        // file without a final line feed still yields its last line.
        std::size_t nl = content.find('\n');
        std::string_view line = content.substr(0, nl);
        content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
        // A trailing carriage return is dropped, so files with CRLF line ends parse the same way.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;

        std::size_t i = 0;
        unsigned long long number = 0;
        // At most 11 digits are read, which keeps number far inside unsigned long long. A digit
        // still following marks the number as too long.
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i < 11) {
            number = number * 10 + static_cast<unsigned>(line[i] - '0');
            ++i;
        }
        if (i == 0) { problem(c, lineNo, "no text number"); continue; }
        // For example, "4294967296" has 10 digits but exceeds 0xFFFFFFFF, and "123456789012" stops
        // after 11 digits with a digit left over. Both are reported as out of range.
        if (number > 0xFFFFFFFFull || (i < line.size() && line[i] >= '0' && line[i] <= '9')) {
            problem(c, lineNo, "text number out of range");
            continue;
        }
        if (i >= line.size() || line[i] != '\t') { problem(c, lineNo, "no tab after the number"); continue; }
        std::string_view raw = line.substr(i + 1);
        // The limit applies to the raw bytes, escapes included, before decoding.
        if (raw.size() > maxTextBytes) { problem(c, lineNo, "text too long"); continue; }
        if (!isValidUtf8(raw)) { problem(c, lineNo, "text is not UTF-8"); continue; }
        if (!unescape(raw, text)) { problem(c, lineNo, "unknown escape"); continue; }
        // emplace keeps the first text given for a number, and a later line with the same number
        // is reported and dropped.
        if (!c.texts.emplace(static_cast<unsigned>(number), text).second) {
            problem(c, lineNo, "number seen before");
            continue;
        }
    }
    return c;
}

bool loadCatalogue(const std::string& path, Catalogue& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    // Plain reads: a stream would set up the C++ locale machinery, which a
    // batch start needs for nothing else.
    const OwnedFd fd(openFile(path, O_RDONLY));
    if (!fd.valid()) return fail(std::strerror(errno));
    struct stat st {};
    // A failing fstat is not treated as an error. Only a stat that shows something other than a
    // regular file, such as a directory or a pipe, is refused.
    if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) return fail("not a regular file");
    std::string content;
    const int err = readToEnd(fd.get(), content, maxCatalogueBytes);
    // EFBIG from readToEnd is taken as content beyond maxCatalogueBytes; any other non-zero result
    // is reported as a read error.
    if (err == EFBIG) return fail("file too large");
    if (err != 0) return fail("read error");
    Catalogue c = parseCatalogue(content);
    c.path = path;
    // A file whose lines all fail is refused as well. out is assigned only after every check
    // passes, so it is untouched on any failure.
    if (c.texts.empty()) return fail("no texts in the file");
    out = std::move(c);
    return true;
}

}  // namespace qv::i18n
