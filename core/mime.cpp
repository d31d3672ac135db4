#include "core/mime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/charset.h"
#include "core/config.h"
#include "core/log.h"
#include "core/msgheader.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "platform/msgapi/msgapi.h"
#include "platform/posixfile/posixfile.h"

namespace {

constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet value of every byte, -1 outside the alphabet.
struct Base64Values {
    signed char v[256];
    constexpr Base64Values() : v() {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr Base64Values base64Values;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of "=XY" at text[i] when X and Y are both hex digits and the value
// is not 0 (a NUL would cut the text for every reader of C strings); else -1.
int escapedByte(std::string_view text, std::size_t i) {
    if (i + 2 >= text.size() || text[i] != '=') return -1;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return -1;
    const int v = hi * 16 + lo;
    return v == 0 ? -1 : v;
}


}  // namespace

int writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
    qv::OwnedFd fd(qv::openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (!fd.valid()) return errno;
    int err = qv::writeFull(fd.get(), data) ? 0 : errno;
    if (const int closed = fd.close(); err == 0) err = closed;
    if (err != 0) ::unlink(path.c_str());
    return err;
}

void changeFromMimeQuoted(std::string& text) {
    // Both passes jump from "=" to "=" and move the bytes between in blocks;
    // until the first change nothing moves at all.
    char* const base = text.data();
    const std::size_t n = text.size();

    // Soft line breaks first, so that an escape split by one is whole again.
    std::size_t r = 0, w = 0;
    while (r < n) {
        const void* hit = std::memchr(base + r, '=', n - r);
        const std::size_t eq = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : n;
        const std::size_t stop = eq < n && eq + 1 < n && base[eq + 1] == '\r' ? eq : (eq < n ? eq + 1 : n);
        if (w != r) std::memmove(base + w, base + r, stop - r);
        w += stop - r;
        r = stop;
        if (r == eq && r < n) r += 2;  // skip "=" CR
    }
    const std::size_t m = w;

    r = 0;
    w = 0;
    const std::string_view view(base, m);
    while (r < m) {
        const void* hit = std::memchr(base + r, '=', m - r);
        const std::size_t eq = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : m;
        if (w != r) std::memmove(base + w, base + r, eq - r);
        w += eq - r;
        r = eq;
        if (r >= m) break;
        const int b = escapedByte(view, r);
        if (b >= 0) {
            base[w++] = static_cast<char>(b);
            r += 3;
        } else {
            base[w++] = '=';
            r += 1;
        }
    }
    text.resize(w);
}

void changeToMimeQuoted(std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    std::size_t lineLength = 0;
    char previous = 'a';  // anything but LF: "From " at the very start stays
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == '=' || c > 0x7E || (c == '.' && lineLength == 0)) {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
            lineLength += 3;
            previous = 'a';
        } else if (c == '\n') {
            if (previous == ' ' || previous == '\t') out += "=\n";
            out += '\n';
            lineLength = 0;
            previous = '\n';
        } else if (c == 'F' && previous == '\n' && text.compare(i, 5, "From ") == 0) {
            out += "=46rom";
            i += 3;
            lineLength += 6;
            previous = 'a';
        } else {
            out += static_cast<char>(c);
            ++lineLength;
            previous = static_cast<char>(c);
        }
        if (lineLength > 72) {
            out += "=\n";
            lineLength = 0;
            previous = '\n';
        }
    }
    if (lineLength != 0) out += "=\n";
    text = std::move(out);
}

namespace {

bool isLinearWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One encoded word "=?charset?encoding?text?=" starting at text[start]:
// charset and encoding without white space or "?", the text without white
// space or "?". Gives the index behind the closing "?=", npos when there is
// no such word there.
std::size_t parseEncodedWord(std::string_view text, std::size_t start, std::string_view& charset,
                             char& encoding, std::string_view& encoded) {
    constexpr auto none = std::string_view::npos;
    std::size_t i = start + 2;
    auto token = [&](std::size_t from) {
        std::size_t j = from;
        while (j < text.size() && text[j] != '?' && !isLinearWhite(text[j])) ++j;
        return j;
    };
    const std::size_t q1 = token(i);
    if (q1 == i || q1 >= text.size() || text[q1] != '?') return none;
    const std::size_t q2 = token(q1 + 1);
    if (q2 == q1 + 1 || q2 >= text.size() || text[q2] != '?') return none;
    const std::size_t q3 = token(q2 + 1);
    if (q3 + 1 >= text.size() || text[q3] != '?' || text[q3 + 1] != '=') return none;
    charset = text.substr(i, q1 - i);
    charset = charset.substr(0, charset.find('*'));  // an RFC 2231 language goes
    encoding = text[q2 - 1];                          // the last character counts
    encoded = text.substr(q2 + 1, q3 - q2 - 1);
    return q3 + 2;
}

}  // namespace

void changeEncodedMimeWords(std::string& text) {
    std::size_t start = text.find("=?");
    if (start == std::string::npos) return;
    std::string out;
    std::size_t done = 0;         // text before this is in `out`
    bool afterWord = false;       // `done` is the end of a decoded word
    for (; start != std::string::npos; start = text.find("=?", start + 1)) {
        std::string_view charsetName, encoded;
        char encoding = 0;
        const std::size_t end = parseEncodedWord(text, start, charsetName, encoding, encoded);
        if (end == std::string::npos) continue;
        std::string word;
        if (encoding == 'Q' || encoding == 'q') {
            word.reserve(encoded.size());
            for (std::size_t r = 0; r < encoded.size();) {
                const int b = escapedByte(encoded, r);
                if (b >= 0) {
                    word += static_cast<char>(b);
                    r += 3;
                } else {
                    word += encoded[r] == '_' ? ' ' : encoded[r];
                    ++r;
                }
            }
        } else if (encoding == 'B' || encoding == 'b') {
            word = base64Decode(encoded);
        } else {
            continue;  // an unknown encoding stays as it is
        }
        const std::string charset = ascii::toUpper(charsetName);
        if (charset == "ISO-8859-1") changeTxt8859_1_437(word);
        else if (charset == "UTF-8") word = utf8To437(word);
        // A header value is one line: no decoded line break or control byte
        // may end it or start a control entry.
        for (char& c : word)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';

        // White space between two encoded words belongs to neither.
        const std::string_view between(text.data() + done, start - done);
        if (!(afterWord && std::all_of(between.begin(), between.end(), isLinearWhite))) out += between;
        out += word;
        done = end;
        afterWord = true;
        start = end - 1;
    }
    if (done == 0) return;
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

std::string base64Decode(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    char* o = out.data();
    std::uint32_t bits = 0;
    int count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        while (p < end && (*p == '\r' || *p == '\n')) ++p;
        while (p < end && *p != '\r' && *p != '\n' && ascii::isSpace(static_cast<char>(*p))) ++p;
        // Lines of any length are decoded whole: senders do not all keep to 76.
        for (; p < end && *p != '\r' && *p != '\n'; ++p) {
            // On a group boundary, whole groups of four go at once.
            if (count == 0) {
                while (end - p >= 4) {
                    const int a = base64Values.v[p[0]], b = base64Values.v[p[1]];
                    const int c = base64Values.v[p[2]], d = base64Values.v[p[3]];
                    if ((a | b | c | d) < 0) break;
                    const auto w = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
                    o[0] = static_cast<char>(w >> 16);
                    o[1] = static_cast<char>(w >> 8);
                    o[2] = static_cast<char>(w);
                    o += 3;
                    p += 4;
                }
                if (p == end || *p == '\r' || *p == '\n') break;
            }
            const int v = base64Values.v[*p];
            if (v < 0) {
                p = end;
                break;
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            if (count >= 8) {
                count -= 8;
                *o++ = static_cast<char>((bits >> count) & 0xFF);
                bits &= (1u << count) - 1;
            }
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

int mimeDecode(std::string_view text, const std::string& fileName) {
    return writeNewFile(fileName, base64Decode(text)) == 0 ? 0 : 1;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 45 + 2);
    std::size_t lineLength = 0;
    auto put = [&](char c) {
        out += c;
        if (++lineLength == 60) {
            out += '\n';
            lineLength = 0;
        }
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        put(base64Alphabet[(v >> 18) & 63]);
        put(base64Alphabet[(v >> 12) & 63]);
        put(base64Alphabet[(v >> 6) & 63]);
        put(base64Alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        put(base64Alphabet[(v >> 18) & 63]);
        put(base64Alphabet[(v >> 12) & 63]);
        put(rest == 2 ? base64Alphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    if (lineLength > 0) out += '\n';
    return out;
}

std::string base64EncodeFile(const std::string& fileName) {
    std::string data;
    if (qv::readFile(fileName, data) != 0) return {};
    return base64Encode(data);
}

std::string attachmentFileName(std::string_view name) {
    const std::size_t cut = name.find_last_of("\\/:");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string plain(name);
    for (char& c : plain) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
    }
    if (plain.size() > maxAttachmentNameLength) {
        // Keep a short extension, so that the file still opens with its program.
        std::size_t dot = plain.rfind('.');
        std::string ext;
        if (dot != std::string::npos && dot > 0 && plain.size() - dot <= 16) ext = plain.substr(dot);
        std::size_t keep = maxAttachmentNameLength - ext.size();
        // Do not cut a UTF-8 sequence in two.
        while (keep > 0 && (static_cast<unsigned char>(plain[keep]) & 0xC0) == 0x80) --keep;
        plain = plain.substr(0, keep) + ext;
    }
    if (plain.empty() || plain == "." || plain == "..") plain = "attachment";
    return plain;
}

namespace {

// Lines of an import text end in CR; a LF or CR LF is taken as well.
std::size_t lineEnd(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') ++pos;
    return pos;
}

std::size_t afterLineEnd(std::string_view text, std::size_t end) {
    if (end >= text.size()) return text.size();
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return end + 2;
    return end + 1;
}

// Start of the first line at or after `from` (itself a line start) that
// begins with the delimiter; npos when there is none.
std::size_t findDelimiterLine(std::string_view text, std::size_t from, std::string_view delimiter) {
    for (std::size_t p = text.find(delimiter, from); p != std::string_view::npos;
         p = text.find(delimiter, p + 1)) {
        if (p == from || text[p - 1] == '\r' || text[p - 1] == '\n') return p;
    }
    return std::string_view::npos;
}

// Names of files the program reads or writes in the working folder, which
// is also the packet folder: an attachment saved there must not plant one
// (a MAIL.MSG that the next export appends to, an AREAS that the next import
// reads). Letter case does not count: packet files are found without it.
bool reservedWorkingName(std::string_view base) {
    static constexpr std::string_view exact[] = {"AREAS", "REPLIES", "ALLGRPS.TXT", "BACKUP",
                                                 "QUORVANE.PGP", "QUORVANE.ASC"};
    // Packet message files and the hand-over file (.MSG), trace files, and
    // the files of an area that lives in the working folder.
    static constexpr std::string_view endings[] = {".MSG", ".TRC"};
    for (std::string_view e : exact)
        if (ascii::equalsNoCase(base, e)) return true;
    for (std::string_view e : endings)
        if (ascii::endsWithNoCase(base, e)) return true;
    for (std::string_view e : MsgAreaFileEndings)
        if (ascii::endsWithNoCase(base, e)) return true;
    // The uuencoded part files Quorvane.u01, Quorvane.u02, ...
    if (ascii::startsWithNoCase(base, "QUORVANE.U") && base.size() > 10 && ascii::allDigits(base.substr(10)))
        return true;
    for (const std::string* own : {&cfg.log, &cfg.INIpath})
        if (!own->empty() && ascii::equalsNoCase(base, fbase(*own))) return true;
    return false;
}

// True when dir (empty: the working folder) is the working folder itself.
bool isWorkingFolder(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat a {}, b {};
    return ::stat(dir.c_str(), &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes data to a new file under the first free name derived from `name`.
// getUniqueFilename reserves nothing and takes a dangling link for a free
// name, so a name found taken at creation leads to the next one; an existing
// file is never replaced. Gives up after a few names. Returns the name
// written (empty when nothing was, with the errno of the last try in
// *error); *inSequence tells whether it is one of the names
// getUniqueFilename steps through from `name`. `name` itself is tried first:
// creating it fails when it is taken (a dangling link too), so looking it up
// before would only cost a lookup more. With avoidReserved, a name of the
// program's own working files is passed over for the name + ".1" row.
std::string writeUnderFreeName(const std::string& name, std::string_view data, bool* inSequence = nullptr,
                               bool avoidReserved = false, int* error = nullptr) {
    std::string path = name;
    bool sequence = true;
    int rc = EEXIST;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (avoidReserved && reservedWorkingName(fbase(path))) {
            path = getUniqueFilename(path + ".1");
            sequence = false;
            continue;
        }
        rc = writeNewFile(path, data);
        if (rc == 0) {
            if (inSequence) *inSequence = sequence;
            return path;
        }
        if (rc != EEXIST) break;
        std::string next = getUniqueFilename(path);
        if (next == path && attempt == 0) continue;  // `name` was removed meanwhile: free again
        if (next == path) {
            next = getUniqueFilename(path + ".1");
            sequence = false;
        }
        path = std::move(next);
    }
    if (error) *error = rc;
    return {};
}

// Where the search for a free backup name starts. The first free name from
// multiP.001 on is wanted; searching from 001 for every copy made n copies
// cost n*n/2 look-ups. So the last copy this process made is remembered
// with the folder it lies in: while that file still exists, the names before
// it are taken too (unless someone removed copies from the middle meanwhile,
// whose names are then not filled again), and the search starts there.
struct BackupCursor {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string last;
};

// The copy of the whole mail made before it is split; never read again, so
// a failure only loses the copy.
void writeBackupCopy(std::string_view text) {
    static const std::string first = "Backup/multiP.001";
    static std::mutex mutex;  // both import threads make copies
    static BackupCursor cursor;
    const std::lock_guard<std::mutex> lock(mutex);
    struct stat dir {};
    if (::stat("Backup", &dir) != 0) {
        writeUnderFreeName(first, text);  // fails as before: no copy
        return;
    }
    // The search from the last copy looks that copy up first: when it is
    // gone (getUniqueFilename gives its own name back), start from 001.
    std::string start = first;
    if (cursor.valid && cursor.dev == dir.st_dev && cursor.ino == dir.st_ino) {
        std::string next = getUniqueFilename(cursor.last);
        if (next != cursor.last) start = std::move(next);
    }
    bool inSequence = false;
    std::string written = writeUnderFreeName(start, text, &inSequence);
    if (written.empty()) return;
    if (inSequence) cursor = {true, dir.st_dev, dir.st_ino, std::move(written)};
    else cursor.valid = false;  // off the usual names: search from the start next time
}

}  // namespace

std::string saveMimeAttachment(std::string_view base64, std::string_view mailName) {
    std::string dir = cfg.attachments;
    const bool working = isWorkingFolder(dir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string first = dir + attachmentFileName(mailName);
    int error = 0;
    const std::string written = writeUnderFreeName(first, base64Decode(base64), nullptr, working, &error);
    if (written.empty()) {
        printfLog(0, txt::attachmentWriteFailed, first, std::error_code(error, std::generic_category()).message());
        cfg.addError(errMailImport);
        return {};
    }
    return fbase(written);
}

int processMimeMultipart(std::string& text, const std::string& boundary, std::size_t tail) {
    if (text.empty() || boundary.empty()) return 0;
    writeBackupCopy(text);

    const std::string delimiter = "--" + boundary;
    const std::string_view in = std::string_view(text).substr(0, text.size() - std::min(tail, text.size()));
    std::string out;  // never written over the input: a notice may be longer than what it replaces
    // Where catalogue texts (UTF-8) stand in `out`; they are converted at the
    // end, when the character set of the copied parts is known.
    std::vector<std::pair<std::size_t, std::size_t>> catalogueTexts;
    auto putCatalogueText = [&](std::string_view utf8) {
        catalogueTexts.emplace_back(out.size(), utf8.size());
        out += utf8;
    };
    bool wrote = false;
    int textParts = 0;
    int result = 0;

    std::size_t delim = findDelimiterLine(in, 0, delimiter);
    while (delim != std::string_view::npos) {
        // Part header, up to the empty line.
        MsgHeader part;
        part.testHeader(nullptr, cfg.mailHeader);
        const std::size_t partStart = afterLineEnd(in, lineEnd(in, delim));
        std::size_t pos = partStart;
        bool headerEnded = false;
        while (pos < in.size()) {
            const std::size_t end = lineEnd(in, pos);
            std::size_t last = end;
            while (last > pos && (in[last - 1] == ' ' || in[last - 1] == '\t')) --last;
            const std::string_view line = in.substr(pos, last - pos);
            pos = afterLineEnd(in, end);
            if (line.empty()) {
                part.testHeader(std::string_view());
                headerEnded = true;
                break;
            }
            part.testHeader(line);
        }
        const int contentType = part.contentType;
        const int encoding = part.encoding;
        const std::string fileName = part.fileName;
        part.freeHeader();
        if (!headerEnded) break;

        const std::size_t bodyStart = pos;
        // A part without a delimiter line after it (the closing one is
        // missing) runs to the end of the text.
        const std::size_t next = findDelimiterLine(in, bodyStart, delimiter);
        std::size_t bodyEnd = next == std::string_view::npos ? in.size() : next;
        if (bodyEnd > bodyStart && in[bodyEnd - 1] == '\n') --bodyEnd;
        if (bodyEnd > bodyStart && in[bodyEnd - 1] == '\r') --bodyEnd;
        const std::string_view body = in.substr(bodyStart, bodyEnd - bodyStart);

        auto putText = [&](std::string_view partText) {
            if (textParts > 0) {
                out += '\r';
                putCatalogueText(formatText(txt::mimePartSeparator));
                out += "\r\r";
            }
            out += partText;
            ++textParts;
        };
        if (contentType == MsgHeader::typeNamedFile && encoding == MsgHeader::encodingBase64) {
            const std::string saved = saveMimeAttachment(body, fileName);
            if (saved.empty()) {
                // Nothing was written: the part stays in the mail as it came,
                // header and encoded text, so that it is not lost.
                putText(in.substr(partStart, bodyEnd - partStart));
            } else {
                // The name is bytes of the mail: it goes in as it is, between
                // the converted pieces of the notice around a placeholder.
                const std::string notice = formatText(txt::attachmentSaved, "\x01");
                const std::size_t at = notice.find('\x01');
                out += '\r';
                if (at == std::string::npos) {
                    putCatalogueText(notice);
                } else {
                    putCatalogueText(std::string_view(notice).substr(0, at));
                    out += saved;
                    putCatalogueText(std::string_view(notice).substr(at + 1));
                }
                out += "\r\r";
            }
        } else {
            std::string copy(body);
            if (encoding == MsgHeader::encodingQuotedPrintable) changeFromMimeQuoted(copy);
            if (contentType == MsgHeader::typeLatin1Text) result = 1;
            putText(copy);
        }
        wrote = true;

        if (next == std::string_view::npos || in.compare(next + delimiter.size(), 2, "--") == 0) break;
        delim = next;
    }
    if (!wrote) return result;

    // A mail whose text is ISO 8859-1 is stored as such (the importer marks
    // it); any other is taken as code page 437.
    std::string converted;
    converted.reserve(out.size());
    std::size_t done = 0;
    for (const auto& [offset, length] : catalogueTexts) {
        converted.append(out, done, offset - done);
        const std::string_view piece = std::string_view(out).substr(offset, length);
        converted += result ? utf8To8859_1(piece) : utf8To437(piece);
        done = offset + length;
    }
    converted.append(out, done, std::string::npos);
    converted.append(text, in.size(), std::string::npos);  // the caller's tail
    text = std::move(converted);
    return result;
}

void makeMimeBoundary(std::string& text, const std::string& boundary, const std::string& partHeader) {
    std::string head;
    head.reserve(boundary.size() + partHeader.size() + 5 + text.size());
    head += "\n--";
    head += boundary;
    head += '\n';
    head += partHeader;
    head += '\n';
    text.insert(0, head);
}

void addMimeBoundary(std::string& text, const std::string& boundary, const std::string& partHeader) {
    text += "\n--";
    text += boundary;
    if (partHeader.empty()) {
        text += "--\n\n";
    } else {
        text += '\n';
        text += partHeader;
        text += '\n';
    }
}
