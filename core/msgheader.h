#pragma once
// The parsed RFC 822 header of one imported mail or article.
//
// A header is fed one line at a time:
//   testHeader(nullptr, keep)   start: forget the last message; with keep
//                               set, collect the raw lines for the control
//                               information (returns 1)
//   testHeader(line)            each header line, line end removed (returns 0)
//   testHeader("")              end of the header: fill the substitutes and
//                               derive `program` (returns 1)
// The first occurrence of a field wins. A line that begins with a blank or
// tab continues the field before it; a line whose text before its first
// colon is a name without white space starts a new field, whatever follows
// the colon. A field is read whole, its folded lines joined, when the next
// field starts or the header ends: the members are complete after the end
// call. Bad input never throws: what cannot be read leaves its member empty.
//
// Strings are bytes in the mail's character set, unconverted; empty means
// absent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/msgapi/msgapi.h"  // _stamp

class MsgHeader {
public:
    // Codes of contentType.
    static constexpr int typeNone = 0;
    static constexpr int typeOther = 1;
    static constexpr int typeLatin1Text = 2;  // text/plain in ISO-8859-1
    static constexpr int typeMultipart = 3;   // multipart/mixed with a boundary
    static constexpr int typeNamedFile = 4;   // application or image with a name
    // Codes of encoding (Content-Transfer-Encoding).
    static constexpr int encodingNone = 0;
    static constexpr int encodingOther = 1;
    static constexpr int encodingQuotedPrintable = 2;
    static constexpr int encodingBase64 = 3;

    MsgHeader() = default;

    std::string subject;
    std::string fromName;
    std::string fromAddress;   // "noAddress" after the end when none
    std::string messageId;     // with its angle brackets; "<noID." fromAddress ">" when none
    std::string xToName;
    std::string xToAddress;
    std::string replyTo;
    std::string organization;
    std::string references;    // the field's value, folded lines joined
    std::string xMailer;       // after the end: the sender's FidoNet address when
                               // this system wrote the message, else empty
    std::string postedByName;
    std::string postedByAddress;
    // Collected lines, each field as 0x01 "RFC-" + line; absent when the
    // lines are not kept. Bytes 0x01 and NUL of the mail are left out, so a
    // header cannot forge control entries.
    std::optional<std::string> headerText;
    std::string inReplyTo;
    std::string sender;
    std::string to;
    std::string newsgroups;
    std::string newsreader;    // first X-Reader or X-Newsreader
    std::string program;       // for the tear line, set at the end
    std::string boundary;      // of a multipart/mixed body
    std::string fileName;      // name parameter of an application or image body
    std::optional<_stamp> date;
    std::uint32_t lines = 0;
    int control = 0;
    int mimeVersion = 0;
    int contentType = typeNone;   // one of the type codes above
    int encoding = encodingNone;  // one of the encoding codes above
    std::uint32_t articleNumber = 0;  // set by the news reader
    int lastAddressHeader = 0;  // field that a folded line continues: 0 none, 9 References,
                                // 10 In-Reply-To, 12 any other (read when it ends),
                                // 13 the same grown to maxFieldLength (takes no more lines)
    std::string continuation;   // the current field so far, name upper-cased, folded lines joined

    // All members empty, as for a new object.
    void initHeader();
    // Releases everything; the same as initHeader.
    void freeHeader();

    // Start call (null line, keep flag read), header line (returns 0) or end
    // call (empty line, returns 1).
    int testHeader(const char* line, int keep = 0);
    int testHeader(std::string_view line);

    // dest becomes a copy of src, every member included.
    static void copyHeader(MsgHeader& dest, const MsgHeader& src);

    // Same message: equal Message-IDs and equal dates where both are present.
    // A value that only this header has is not compared; a value that only
    // the other one has makes them unequal. Not symmetric.
    bool operator==(const MsgHeader& other) const;

private:
    void endOfHeader();
    void collect(std::string_view line, bool field);
    void newField(std::string_view line);
    void continuedField(std::string_view line);
    void closeField();                        // reads the open field
    void readField(const std::string& line);  // one whole field, name upper-cased
    bool take(unsigned member);               // false when the field was taken before
    void setAddressField(int code, std::string_view text);
    void contentTypeField(const std::string& value, std::string_view field);

    // Keyword rows whose field has been taken (bit per row); a field
    // already taken is passed over even when its value was empty.
    std::uint32_t taken_ = 0;
};

// Folded fields longer than this stop growing; their members keep what the
// text up to here gave. References and In-Reply-To keep their first id and
// the newest ones instead.
inline constexpr std::size_t maxFieldLength = 16384;

// Unfolding, for any reader of header lines (line ends removed). A line
// starts a field when it does not begin with white space and its text before
// its first colon is a non-empty name without white space; any other line
// continues the field before it.
bool startsHeaderField(std::string_view line);
// Joins a continuing line to its field: the line break goes, the line's
// leading white space stays (a line without any gets one blank). False, and
// the field unchanged, when the field would grow beyond `bound`.
bool appendFoldedLine(std::string& field, std::string_view line, std::size_t bound = maxFieldLength);

// Room of the collected header lines, closing NUL included.
inline constexpr std::size_t headerTextRoom = 4096;

// Splits an address field's value: "Name <addr>", "addr (Name)", "addr
// [Name]" or a bare address (then the name is the address). The address is
// always set; the name only when name is given and the name found is not
// empty. A quoted name before "<" loses its quotes.
void parseAddressHeader(std::string_view text, std::string& address, std::string* name);

// At the end of the header: `program` from X-Mailer, and for an X-Mailer of
// this system `xMailer` becomes the sender's FidoNet address in it.
void programFromMailer(MsgHeader& header);

// The earlier of the last CR and the last LF of the text (the one that
// exists when only one does); null (npos) when the text has neither.
const char* getLast0doder0a(const char* text);
char* getLast0doder0a(char* text);
std::size_t getLast0doder0a(std::string_view text);

// Re-wraps lines ending in LF that are longer than width + 2 by turning
// blanks into LF; a last line without LF is left alone. Without a width,
// `cfg.maxCharsPerLine`; a width of 0 or less changes nothing.
void splitZeilen(std::string& text);
void splitZeilen(std::string& text, int width);
void splitZeilen(char* text, int width);

// Every ":" becomes ".".
void changeDP(std::string& text);
void changeDP(char* text);

// Cuts the text at its first blank or tab.
void onlyFirstWord(std::string& text);
void onlyFirstWord(char* text);

// Number of LF characters; 0 for null.
int anzahlZeilen(std::string_view text);
int anzahlZeilen(const char* text);
