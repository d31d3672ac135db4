// Quoted-printable, encoded words, base64, the multipart split and the
// boundary lines.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/mime.h"
#include "core/tests/testutil_helper.h"
#include "core/texts.h"

namespace fs = std::filesystem;

namespace {

// One table row: a label printed when the row fails, the input, and the result expected after the
// call under test.
struct Case {
    const char* name;
    std::string in;
    std::string out;
};

// ---------------------------------------------------------------- decoding

TEST(MimeQuoted, DecodesEscapesAndSoftBreaksOnly) {
    // A '=' is replaced only when two hex digits giving a nonzero byte follow it, or when CR
    // follows it as a soft break. Any other '=' stays with the bytes behind it. The decoded '=' of
    // "=3D41" is not read again, so the result is "=41". In "=4=\r1" the soft break is removed
    // first, which leaves "=41" and so "A". In "==41" the first '=' has no hex digit after it and
    // stays, giving "=A".
    const Case cases[] = {
        {"byte", "caf=E9", "caf\xE9"},
        {"lower-case hex", "caf=e9", "caf\xE9"},
        {"soft break joins lines", "a=\rb", "ab"},
        {"decoded = is not examined again", "=3D41", "=41"},
        {"no hex digits", "=ZZ", "=ZZ"},
        {"one hex digit", "=4x", "=4x"},
        {"blank instead of a digit", "= 4", "= 4"},
        {"blank after one digit", "=4 b", "=4 b"},
        {"sign", "=+4 =-4", "=+4 =-4"},
        {"zero stays", "=00", "=00"},
        {"= at the end", "ab=", "ab="},
        {"= and one digit at the end", "ab=4", "ab=4"},
        {"escape split by a soft break", "=4=\r1", "A"},
        {"== then escape", "==41", "=A"},
        {"two soft breaks", "=\r=\r", ""},
        {"line ends stay", "a\rb\r", "a\rb\r"},
        {"empty", "", ""},
    };
    // Each row is decoded in place on a copy, so the table itself is never changed.
    for (const Case& c : cases) {
        std::string s = c.in;
        changeFromMimeQuoted(s);
        EXPECT_EQ(s, c.out) << c.name;
    }
}

// ---------------------------------------------------------------- encoding

TEST(MimeQuoted, EncodesForExport) {
    // A single line of 100 characters forces a soft break: 73 'a' plus '=' make a 74-character
    // line, and the other 27 follow on the next line.
    const std::string a100(100, 'a');
    // Encoding rules: '=', eight-bit bytes and CR become =XX. "From" followed by a blank is
    // escaped only on a line after the first, and a line holding only "." is escaped too. A blank
    // or tab before a line end gets a soft break after it, and text without a final LF ends in a
    // soft break. In the crossing case, 72 'a' plus "=3D" is written whole before the soft break,
    // so the escape is never split across two lines.
    const Case cases[] = {
        {"equals sign", "x = 1\n", "x =3D 1\n"},
        {"long line soft break after 73 characters", a100 + "\n",
         std::string(73, 'a') + "=\n" + std::string(27, 'a') + "\n"},
        {"From on a later line", "Hi\nFrom here\n", "Hi\n=46rom here\n"},
        {"From on the first line stays", "From here\n", "From here\n"},
        {"From without blank stays", "Hi\nFromage\n", "Hi\nFromage\n"},
        {"dot line", ".\n", "=2E\n"},
        {"dot inside a line", "a.b\n", "a.b\n"},
        {"trailing blank", "a \n", "a =\n\n"},
        {"trailing tab", "a\t\n", "a\t=\n\n"},
        {"no final line end", "abc", "abc=\n"},
        {"eight-bit and CR", "\xE9t\xE9\r\n", "=E9t=E9=0D\n"},
        {"escape crossing the limit", std::string(72, 'a') + "=\n",
         std::string(72, 'a') + "=3D=\n\n"},
        {"empty", "", ""},
    };
    // Encoding also works in place on a copy of the input.
    for (const Case& c : cases) {
        std::string s = c.in;
        changeToMimeQuoted(s);
        EXPECT_EQ(s, c.out) << c.name;
    }
}

// Round-trip test on random texts. Every encoded line stays at 76 characters or fewer. Decoding
// gives the input back once LF line ends are turned into the CR that the import side uses.
TEST(MimeQuoted, LinesStayWithin76AndDecodeBack) {
    // A fixed seed gives the same 200 texts on every run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // Lengths run from 0 to 399, so the empty text and texts of several lines are both
        // covered.
        const int n = static_cast<int>(rng() % 400);
        for (int i = 0; i < n; ++i) {
            int c = static_cast<int>(rng() % 255) + 1;  // no NUL
            if (c == '\r') c = '\n';                    // export texts end lines in LF
            // A quarter of the bytes are drawn from blank, LF, '.' and 'F', so the special cases
            // of trailing blanks, dot lines and "From" line starts come up often.
            if (rng() % 4 == 0) c = " \n.F"[rng() % 4];
            text += static_cast<char>(c);
        }
        std::string enc = text;
        changeToMimeQuoted(enc);
        std::size_t lineStart = 0;
        // Letting i reach enc.size() also checks a last line that has no LF. Setting lineStart to
        // i + 1 keeps the LF itself out of the 76.
        for (std::size_t i = 0; i <= enc.size(); ++i) {
            if (i == enc.size() || enc[i] == '\n') {
                EXPECT_LE(i - lineStart, 76u);
                lineStart = i + 1;
            }
        }
        // The import side sees CR line ends.
        for (char& c : enc)
            if (c == '\n') c = '\r';
        // The expected result is the original text with the same LF-to-CR change, because the
        // decoder keeps line ends as they are.
        std::string want = text;
        for (char& c : want)
            if (c == '\n') c = '\r';
        changeFromMimeQuoted(enc);
        EXPECT_EQ(enc, want) << "round " << round;
    }
}

// ---------------------------------------------------------------- encoded words

TEST(MimeWords, DecodesEncodedWords) {
    // Q and B words in ISO-8859-1 or UTF-8 come out in code page 437, and other charsets pass
    // through as their bytes. A '*' language suffix on the charset is ignored, and an encoding
    // field is taken as Q when its last letter is q. Whitespace between two adjacent words, folded
    // line breaks included, is dropped, but other text between words stays. Words with a blank
    // inside, an empty charset or encoding, or extra question marks stay as written. Control bytes
    // become blanks, and "=00" or a bad escape stays literal.
    const Case cases[] = {
        {"umlauts to code page 437", "=?ISO-8859-1?Q?Gr=FC=DFe?=", "Gr\x81\xE1" "e"},
        {"underscore is a blank", "=?iso-8859-1?q?a_b?=", "a b"},
        {"escaped underscore", "=?ISO-8859-1?Q?a=5Fb?=", "a_b"},
        {"base64 word", "=?ISO-8859-1?B?YWJj?=", "abc"},
        {"base64 word in UTF-8", "=?UTF-8?B?R3LDvMOfZQ==?=", "Gr\x81\xE1" "e"},
        {"word starting with an escape", "=?ISO-8859-1?Q?=FCber?=", "\x81" "ber"},
        {"word starting with an escape, lower case", "=?iso-8859-1?q?=E4rger?= da", "\x84rger da"},
        {"blank between words goes", "Re: =?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?= x", "Re: ab x"},
        {"line break between words goes", "=?ISO-8859-1?Q?a?=\r\n\t=?ISO-8859-1?B?Yg==?=", "ab"},
        {"text between words stays", "=?ISO-8859-1?Q?a?= - =?ISO-8859-1?Q?b?=", "a - b"},
        {"Q and B mixed",
         "=?ISO-8859-1?Q?a?= =?ISO-8859-1?B?Yg==?= =?ISO-8859-1?Q?c?=", "abc"},
        {"UTF-8 Q word", "=?UTF-8?Q?x=C3=BC?=", "x\x81"},
        {"other charset as its bytes", "=?KOI8-R?Q?=C1?=", "\xC1"},
        {"language suffix", "=?ISO-8859-1*de?Q?=FC?=", "\x81"},
        {"unknown encoding stays, later words decoded", "=?ISO-8859-1?X?a?= =?ISO-8859-1?Q?b?=",
         "=?ISO-8859-1?X?a?= b"},
        {"control bytes become blanks", "=?ISO-8859-1?Q?a=0D=0Ab=01?=", "a  b "},
        {"blank inside is no word", "=?ISO-8859-1?Q?a b?=", "=?ISO-8859-1?Q?a b?="},
        {"inside running text", "x=?ISO-8859-1?Q?=FC?=y", "x\x81y"},
        {"bad escape stays", "=?ISO-8859-1?Q?a=?=", "a="},
        {"zero escape stays", "=?ISO-8859-1?Q?a=00?=", "a=00"},
        {"?= before =?", "x ?= =?a?q?b", "x ?= =?a?q?b"},
        {"overlapping =?=", "=?=", "=?="},
        {"three question marks", "=?a?b?c?d?=", "=?a?b?c?d?="},
        {"empty encoding", "=?a??c?=", "=?a??c?="},
        {"empty charset", "=??Q?c?=", "=??Q?c?="},
        {"no word", "plain", "plain"},
        {"encoding ending in q", "=?ISO-8859-1?xq?a?=", "a"},
        {"empty text", "=?ISO-8859-1?Q?\?=", ""},
    };
    // Encoded words are replaced in place.
    for (const Case& c : cases) {
        std::string s = c.in;
        changeEncodedMimeWords(s);
        EXPECT_EQ(s, c.out) << c.name;
    }
}

// ---------------------------------------------------------------- base64

TEST(MimeBase64, Decodes) {
    // line76 is 19 four-character groups (76 characters, 57 bytes). line100 is 25 groups (100
    // characters, 75 bytes), which shows that a line longer than 76 is decoded whole, not cut.
    std::string line76, line100;  // "QUFB" is "AAA"
    for (int i = 0; i < 19; ++i) line76 += "QUFB";
    for (int i = 0; i < 25; ++i) line100 += "QUFB";
    // Line ends are skipped and the bits carry across them, and leading blanks and tabs are
    // skipped too. A padding '=', a blank inside the data or a line starting with "--" ends the
    // data. A last group without padding still gives its bytes: "QUJDRA" yields four.
    const Case cases[] = {
        {"three bytes", "QUJD", "ABC"},
        {"no padding at the end", "QUJDRA", "ABCD"},
        {"padding ends the data", "QQ==\rQUJD", "A"},
        {"lines joined, bits carried", "QU\rJD\r", "ABC"},
        {"runs of line ends", "\r\n\r\nQUJD\r\n\r\nREVG", "ABCDEF"},
        {"leading white space", "  \tQUJD", "ABC"},
        {"blank inside ends the data", "QU JD", "A"},
        {"delimiter line ends the data", "QUJD\r--b1\rREVG", "ABC"},
        {"line of 76", line76, std::string(57, 'A')},
        {"line of 100 decoded whole", line100, std::string(75, 'A')},
        {"empty", "", ""},
    };
    // base64Decode returns a new string and leaves its input unchanged.
    for (const Case& c : cases) EXPECT_EQ(base64Decode(c.in), c.out) << c.name;
}

// The encoder writes lines of 60 characters, which is 45 input bytes. Every line, the last one
// included, ends in LF, and empty input gives an empty string.
TEST(MimeBase64, EncodesInLinesOf60AndDecodesBack) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("A"), "QQ==\n");
    EXPECT_EQ(base64Encode("AB"), "QUI=\n");
    EXPECT_EQ(base64Encode("ABC"), "QUJD\n");
    // 45 bytes of 0xFF fill exactly one 60-character line of '/'. A 46th byte spills into a second
    // line padded with "==".
    const std::string b45 = base64Encode(std::string(45, '\xFF'));
    EXPECT_EQ(b45, std::string(60, '/') + "\n");
    EXPECT_EQ(base64Encode(std::string(46, '\xFF')), std::string(60, '/') + "\n/w==\n");

    std::mt19937 rng(3);
    // These sizes sit on both sides of the 3-byte group and 45-byte line limits, and the large
    // ones span many lines.
    for (std::size_t n : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 1000u, 4099u}) {
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng());
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
    }
}

// ---------------------------------------------------------------- files

class MimeFiles : public InTempDir {
protected:
    // The base SetUp runs first. Backup and Files are then created in the working folder, and
    // cfg.attachments is pointed at Files. The old setting is kept so that TearDown can restore it
    // before the base tears down.
    void SetUp() override {
        InTempDir::SetUp();
        fs::create_directory("Backup");
        fs::create_directory("Files");
        savedAttachments_ = cfg.attachments;
        cfg.attachments = "Files";
    }
    void TearDown() override {
        cfg.attachments = savedAttachments_;
        InTempDir::TearDown();
    }
    // Returns the file names of a folder in sorted order, so comparisons do not depend on the
    // order the directory is read in.
    std::vector<std::string> names(const fs::path& d) {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(d)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    std::string savedAttachments_;
};

// mimeDecode returns 0 after writing a new file. It returns 1, and writes nothing, when the name
// already exists, is a link (even a dangling one), or lies in a missing folder. The decoded lines
// are joined without their CRs.
TEST_F(MimeFiles, MimeDecodeWritesANewFileOnly) {
    EXPECT_EQ(mimeDecode("QUJD\rREVG\r", "out.bin"), 0);
    EXPECT_EQ(readFile("out.bin"), "ABCDEF");

    // An existing file is never replaced.
    EXPECT_EQ(mimeDecode("QUJD", "out.bin"), 1);
    EXPECT_EQ(readFile("out.bin"), "ABCDEF");

    // A link is not followed, not even a dangling one.
    fs::create_symlink(dir_ / "target", "link.bin");
    EXPECT_EQ(mimeDecode("QUJD", "link.bin"), 1);
    // The link target does not exist afterwards, which proves the link was not followed.
    EXPECT_FALSE(fs::exists(dir_ / "target"));

    // The missing folder is not created for the file.
    EXPECT_EQ(mimeDecode("QUJD", "missing-dir/x.bin"), 1);
}

// An empty file and a missing file both give an empty string, so the result alone cannot tell them
// apart.
TEST_F(MimeFiles, Base64EncodeFile) {
    writeFile("in.bin", "ABC");
    EXPECT_EQ(base64EncodeFile("in.bin"), "QUJD\n");
    writeFile("empty.bin", "");
    EXPECT_EQ(base64EncodeFile("empty.bin"), "");
    EXPECT_EQ(base64EncodeFile("missing.bin"), "");
}

// These parts belong to a multipart body with boundary "b1" and CR line ends. Each part opens with
// its delimiter line, then its header lines and a blank line, then its body. The tests join them
// into whole mails.
const std::string plainPart =
    "--b1\r"
    "Content-Type: text/plain; charset=ISO-8859-1\r"
    "\r"
    "Hello\r"
    "World\r";
const std::string attachmentPart =
    "--b1\r"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r"
    "Content-Transfer-Encoding: base64\r"
    "\r"
    "QUJD\r"
    "REVG\r";
const std::string quotedPart =
    "--b1\r"
    "Content-Type: text/plain\r"
    "Content-Transfer-Encoding: quoted-printable\r"
    "\r"
    "caf=E9 =\r"
    "ok\r";

// Builds the text expected in place of a saved attachment: CR, the attachmentSaved catalogue text
// with the file name filled in, then two CRs.
std::string notice(const std::string& name) {
    return "\r" + formatText(txt::attachmentSaved, name) + "\r\r";
}
// Builds the text expected between two copied text parts.
std::string separator() { return "\r" + formatText(txt::mimePartSeparator) + "\r\r"; }

// The preamble before the first delimiter and the epilogue after "--b1--" are dropped. Text parts
// are copied with quoted-printable decoded, and the attachment is written to Files and replaced by
// a notice.
TEST_F(MimeFiles, SplitsTextPartsAndSavesAttachments) {
    const std::string mail = "This is a MIME message.\r\r" + plainPart + attachmentPart + quotedPart +
                             "--b1--\repilogue\r";
    std::string text = mail;
    EXPECT_EQ(processMimeMultipart(text, "b1"), 1);
    EXPECT_EQ(text, "Hello\rWorld" + notice("data.bin") + separator() + "caf\xE9 ok");
    EXPECT_EQ(readFile("Files/data.bin"), "ABCDEF");
    // The whole mail, exactly as it arrived, is kept as a numbered backup.
    EXPECT_EQ(readFile("Backup/multiP.001"), mail);

    // A second mail: the backup counts up, the attachment gets a free name,
    // and the notice names the file written.
    text = mail;
    // On the same mail a second time, the backup number goes up to 002. Because data.bin exists,
    // the counter replaces the name's last character, giving data.bi1.
    processMimeMultipart(text, "b1");
    EXPECT_EQ(text, "Hello\rWorld" + notice("data.bi1") + separator() + "caf\xE9 ok");
    EXPECT_EQ(readFile("Backup/multiP.002"), mail);
    EXPECT_EQ(names("Files"), (std::vector<std::string>{"data.bi1", "data.bin"}));
    EXPECT_EQ(readFile("Files/data.bi1"), "ABCDEF");
}

// Mail is private whatever the umask: the saved attachment and the backup
// copy are the owner's alone; the folders that hold them keep their mode.
TEST_F(MimeFiles, SavedAttachmentsAndBackupCopiesArePrivate) {
    // Gives the permission bits of a path. A failed stat gives 07777, so a missing file never
    // matches 0600.
    auto mode = [](const char* p) {
        struct stat st {};
        return ::stat(p, &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    // Files is set to 0755 and the umask is cleared. Any 0600 on a new file must then come from
    // the code, not from the umask. The old mask is restored right after the split.
    ASSERT_EQ(::chmod("Files", 0755), 0);
    const mode_t old = ::umask(0);
    std::string text = "x\r" + plainPart + attachmentPart + "--b1--\r";
    EXPECT_EQ(processMimeMultipart(text, "b1"), 1);
    ::umask(old);
    EXPECT_EQ(mode("Files/data.bin"), 0600u);
    EXPECT_EQ(mode("Backup/multiP.001"), 0600u);
    EXPECT_EQ(mode("Files"), 0755u);
}

// One split row: a whole mail, the value processMimeMultipart should return, and the text it
// should leave behind.
struct Split {
    const char* name;
    std::string mail;
    int result;
    std::string text;
};

// The result is 1 when a copied text part declares charset ISO-8859-1, and 0 otherwise. A body may
// begin with its delimiter, and CR LF line ends work. With no closing delimiter the last part is
// kept. A delimiter counts only at the start of a line, and "--b1x" also counts as one.
TEST_F(MimeFiles, ResultAndPartsByContentType) {
    const Split cases[] = {
        {"body begins with its delimiter", plainPart + "--b1--\r", 1, "Hello\rWorld"},
        {"quoted-printable only", quotedPart + "--b1--\r", 0, "caf\xE9 ok"},
        {"quoted-printable Latin-1",
         "--b1\rContent-Type: text/plain; format=flowed; charset=iso-8859-1\r"
         "Content-Transfer-Encoding: quoted-printable\r\rcaf=E9\r--b1--\r",
         1, "caf\xE9"},
        {"no closing delimiter: last part kept", plainPart + quotedPart, 1, "Hello\rWorld" + separator() + "caf\xE9 ok"},
        {"first part without closing delimiter", plainPart, 1, "Hello\rWorld"},
        {"CR LF line ends", "--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n--b1--\r\n", 0, "x"},
        {"empty body", "--b1\rContent-Type: text/plain\r\r--b1--\r", 0, ""},
        {"delimiter must start a line", "x --b1\r" + plainPart + "--b1--", 1, "Hello\rWorld"},
        {"longer boundary is a delimiter too", "--b1x\rContent-Type: text/plain\r\rx\r--b1--", 0, "x"},
    };
    for (const Split& c : cases) {
        std::string text = c.mail;
        EXPECT_EQ(processMimeMultipart(text, "b1"), c.result) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// In each of these cases the function returns 0 and the text stays byte for byte as it was: no
// delimiter, text that ends inside a part header, a delimiter at the very end, or an empty
// boundary.
TEST_F(MimeFiles, LeavesTextUnchangedWhenNothingCanBeSplit) {
    const Case cases[] = {
        {"no delimiter", "just text\r", ""},
        {"text ends inside the part header", "--b1\rContent-Type: text/plain\r", ""},
        {"delimiter at the very end", "text\r--b1", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(processMimeMultipart(text, "b1"), 0) << c.name;
        EXPECT_EQ(text, c.in) << c.name;
    }
    std::string text = plainPart + "--b1--\r";
    EXPECT_EQ(processMimeMultipart(text, ""), 0);
    EXPECT_EQ(text, plainPart + "--b1--\r");
}

// The tear and Origin lines the importer put behind the MIME body stay at
// the end, closing delimiter or not.
TEST_F(MimeFiles, TailBehindTheBodyStays) {
    // The third argument tells processMimeMultipart how many bytes at the end of the text are the
    // tail. The tail is kept aside and put back after the split text.
    const std::string tail = "\r--- \r * Origin: Org (a@x)\r";
    // The rows share one Files folder and run in order, so the three attachments land as data.bin,
    // data.bi1 and data.bi2. The epilogue is dropped but the tail is kept, and text with nothing
    // to split, tail included, is left unchanged.
    const Split cases[] = {
        {"closed", plainPart + attachmentPart + "--b1--\repilogue\r" + tail, 1,
         "Hello\rWorld" + notice("data.bin") + tail},
        {"unclosed, attachment last", plainPart + attachmentPart + tail, 1,
         "Hello\rWorld" + notice("data.bi1") + tail},
        {"unclosed, text last", attachmentPart + plainPart + tail, 1, notice("data.bi2") + "Hello\rWorld" + tail},
        {"nothing to split", "text\r" + tail, 0, "text\r" + tail},
    };
    for (const Split& c : cases) {
        std::string text = c.mail;
        EXPECT_EQ(processMimeMultipart(text, "b1", tail.size()), c.result) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    for (const char* name : {"Files/data.bin", "Files/data.bi1", "Files/data.bi2"}) EXPECT_EQ(readFile(name), "ABCDEF");
}

// An attachment that cannot be written (no folder, a file in its place, a
// full disk) stays in the text as its part; the failure is logged with the
// file name and sets the mail import bit.
TEST_F(MimeFiles, AttachmentThatCannotBeWrittenStaysInTheText) {
    // The log is opened inside the test folder, so each failure message can be searched for the
    // folder and file name.
    ASSERT_EQ(openLog((dir_ / "log").string()), 0);
    // errorFlags is cleared for each case and restored at the end.
    const std::uint32_t savedErrors = cfg.errorFlags.load();
    writeFile("plain-file", "x");
    // A limit of 0 stands for no limit. The disk-full case allows 1024 bytes, and the attachment's
    // decoded size of 1200 bytes is larger.
    const struct {
        const char* name;
        const char* folder;
        std::uintmax_t limit;  // 0: none
    } cases[] = {{"missing folder", "missing", 0}, {"a file as the folder", "plain-file", 0}, {"disk full", "Files", 1024}};
    // Larger than the limit, which leaves room for the log.
    std::string encoded = base64Encode(std::string(1200, 'x'));
    // The encoder's LF line ends become CR, to match the rest of the mail.
    for (char& ch : encoded)
        if (ch == '\n') ch = '\r';
    // The final line end is dropped, because the mail text adds one before the closing delimiter.
    encoded.pop_back();
    const std::string part = "Content-Type: application/octet-stream; name=\"data.bin\"\r"
                             "Content-Transfer-Encoding: base64\r\r" + encoded;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.attachments = c.folder;
        cfg.errorFlags = 0;
        std::string text = plainPart + "--b1\r" + part + "\r--b1--\r";
        {
            // The limit object lives only inside this block, so the checks below run without it.
            // With no limit set, the largest value with the top bit clear is used.
            FileSizeLimit limit(c.limit ? c.limit : ~std::uintmax_t{0} >> 1);
            EXPECT_EQ(processMimeMultipart(text, "b1"), 1);
        }
        // The failed part stays in the text after a separator, header lines included, and no
        // notice is written.
        EXPECT_EQ(text, "Hello\rWorld" + separator() + part);
        EXPECT_EQ(cfg.errorFlags.load() & 0x08u, 0x08u);
        EXPECT_NE(readFile(dir_ / "log").find(std::string(c.folder) + "/data.bin"), std::string::npos)
            << readFile(dir_ / "log");
        // Nothing is left in Files, so a partly written file from the disk-full case does not
        // remain.
        EXPECT_FALSE(fs::exists("Files/data.bin"));
    }
    closeLog();
    cfg.errorFlags = savedErrors;
}

// In the working folder (which is also the packet folder) an attachment never
// takes the name of a file the program reads or writes there.
TEST_F(MimeFiles, AttachmentNeverTakesTheNameOfAWorkingFile) {
    // The log setting points into a subfolder, yet its file name still counts in the working
    // folder whatever its case, as the "quorvane.log" row shows.
    const std::string savedLog = cfg.log;
    cfg.log = "logs/Quorvane.log";
    // AREAS.1 already exists, so the AREAS attachment skips .1 and gets .2, and the existing file
    // keeps its contents.
    writeFile("AREAS.1", "taken");
    // The folder "" or "." is the working folder. There, names the program uses are given ".1" in
    // any letter case. A name that only looks like one, or an ordinary name, is kept. In Files
    // even MAIL.MSG is kept.
    const struct {
        const char* folder;
        const char* name;
        const char* saved;
    } cases[] = {
        {"", "MAIL.MSG", "MAIL.MSG.1"},       {"", "news.msg", "news.msg.1"},
        {"", "0000001.MSG", "0000001.MSG.1"}, {"", "replies", "replies.1"},
        {"", "AREAS", "AREAS.2"},             {"", "Quorvane.u01", "Quorvane.u01.1"},
        {"", "quorvane.U12", "quorvane.U12.1"}, {"", "allgrps.txt", "allgrps.txt.1"},
        {"", "NNTPS1.trc", "NNTPS1.trc.1"},   {"", "quorvane.log", "quorvane.log.1"},
        {"", "email.sqd", "email.sqd.1"},     {"", "Quorvane.msg", "Quorvane.msg.1"},
        {".", "REPLIES", "REPLIES.1"},        {"", "Quorvane.u1x", "Quorvane.u1x"},
        {"", "readme.txt", "readme.txt"},     {"Files", "MAIL.MSG", "MAIL.MSG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.attachments = c.folder;
        std::string text = "--b1\rContent-Type: application/x; name=\"" + std::string(c.name) +
                           "\"\rContent-Transfer-Encoding: base64\r\rQUJD\r--b1--\r";
        processMimeMultipart(text, "b1");
        EXPECT_EQ(text, notice(c.saved));
        // An empty folder means the working folder, which needs no prefix.
        const std::string folder = *c.folder ? std::string(c.folder) + "/" : "";
        EXPECT_EQ(readFile(folder + c.saved), "ABC");
        // When a name was changed, nothing may have been written under the original name.
        if (std::string(c.saved) != c.name) {
            EXPECT_FALSE(fs::exists(folder + c.name));
        }
    }
    EXPECT_EQ(readFile("AREAS.1"), "taken");
    cfg.log = savedLog;
}

// The notice for a tiny attachment with a long name is longer than the input
// it replaces; the text part behind it must come through whole.
TEST_F(MimeFiles, NoticeLongerThanItsPartKeepsTheFollowingText) {
    // The part "QQ==" decodes to a single byte, so the notice with its 150-character name is
    // longer than the input it replaces. The text part behind it must not be overwritten.
    const std::string name(150, 'n');
    std::string text =
        "--b1\rContent-Type: image/gif; name=\"" + name + "\"\rContent-Transfer-Encoding: base64\r\rQQ==\r" +
        plainPart + "--b1--\r";
    processMimeMultipart(text, "b1");
    EXPECT_EQ(text, notice(name) + "Hello\rWorld");
    EXPECT_EQ(readFile("Files/" + name), "A");
}

// Catalogue texts are UTF-8; in the message they take the character set of
// the copied parts, the attachment name stays as the mail gave it.
TEST_F(MimeFiles, NoticesInTheCharacterSetOfTheMessage) {
    // Writes a catalogue with the two texts under their numbers, both holding non-ASCII characters
    // in UTF-8.
    writeFile("catalogue.txt", std::to_string(txt::attachmentSaved.number) + "\tSaved \xC2\xBB%s\xC2\xAB \xC3\xA4\n" +
                                   std::to_string(txt::mimePartSeparator.number) + "\t-- \xC3\xBC \xE2\x82\xAC --\n");
    std::string error;
    // On failure the reason is put in error and shown with the assertion.
    ASSERT_TRUE(attachCatalogueFile("catalogue.txt", true, &error)) << error;
    const std::string attachmentLatin1 =
        "--b1\rContent-Type: application/x; name=\"d\xE9.bin\"\rContent-Transfer-Encoding: base64\r\rQUJD\r";

    std::string text = attachmentLatin1 + plainPart + plainPart + "--b1--\r";
    EXPECT_EQ(processMimeMultipart(text, "b1"), 1);
    // The result is 1 here, so the catalogue texts are turned into the parts' character set. One
    // catalogue character comes out as '?', and the attachment name's bytes pass unchanged.
    EXPECT_EQ(text, "\rSaved \xBB" "d\xE9.bin\xAB \xE4\r\rHello\rWorld\r-- \xFC ? --\r\rHello\rWorld");

    text = attachmentLatin1 + quotedPart + quotedPart + "--b1--\r";
    EXPECT_EQ(processMimeMultipart(text, "b1"), 0);
    // The result is 0, so the notices take the other character set. data.bi1 is used because the
    // first file exists.
    EXPECT_EQ(text, "\rSaved \xAF" "d\xE9.bi1\xAE \x84\r\rcaf\xE9 ok\r-- \x81 ? --\r\rcaf\xE9 ok");
    // Detaching means later tests use the built-in texts again.
    detachCatalogues();
}

// Without a Backup folder no copy is kept, but the split still succeeds.
TEST_F(MimeFiles, WorksWithoutBackupDirectory) {
    fs::remove("Backup");
    std::string text = plainPart + "--b1--\r";
    EXPECT_EQ(processMimeMultipart(text, "b1"), 1);
    EXPECT_EQ(text, "Hello\rWorld");
}

// Only the last component of a name is kept, with '/', '\' and a drive colon each ending a
// component. ".", "..", an empty name and a name ending in a separator become "attachment".
// Control bytes and DEL become '_'.
TEST_F(MimeFiles, AttachmentNamesFromMailStayInTheAttachmentDirectory) {
    const Case cases[] = {
        {"parent directories", "../../evil.txt", "evil.txt"},
        {"absolute path", "/etc/passwd", "passwd"},
        {"DOS path", "..\\..\\win.ini", "win.ini"},
        {"drive", "C:boot.ini", "boot.ini"},
        {"dot dot", "..", "attachment"},
        {"dot", ".", "attachment"},
        {"empty", "", "attachment"},
        {"trailing slash", "dir/", "attachment"},
        {"control bytes", "a\x01" "b\x7F" "c", "a_b_c"},
        {"plain", "report 2024.pdf", "report 2024.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(attachmentFileName(c.in), c.out) << c.name;

    // A 304-character name is cut to exactly maxAttachmentNameLength, and its ".pdf" ending is
    // kept.
    const std::string longName = std::string(300, 'x') + ".pdf";
    const std::string cut = attachmentFileName(longName);
    EXPECT_EQ(cut.size(), maxAttachmentNameLength);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
    // A multi-byte character is not cut in two.
    std::string utf8;
    // 150 two-byte sequences make 300 bytes. An even length after the cut shows that no sequence
    // was split.
    for (int i = 0; i < 150; ++i) utf8 += "\xC3\xA4";
    const std::string cutUtf8 = attachmentFileName(utf8);
    EXPECT_LE(cutUtf8.size(), maxAttachmentNameLength);
    EXPECT_EQ(cutUtf8.size() % 2, 0u);

    // End to end: the file lands in the attachment directory and nowhere else.
    std::string text =
        "--b1\rContent-Type: application/x; name=\"../../escaped.bin\"\rContent-Transfer-Encoding: base64\r\r"
        "QUJD\r--b1--\r";
    // The "../../" from the mail is stripped, so the file lands only in Files.
    processMimeMultipart(text, "b1");
    EXPECT_EQ(text, notice("escaped.bin"));
    EXPECT_EQ(readFile("Files/escaped.bin"), "ABC");
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escaped.bin"));
    EXPECT_FALSE(fs::exists("escaped.bin"));
}

// An existing data.bin and a dangling link named data.bi1 are both passed over. The data goes to
// data.bi2, and the link target is never created.
TEST_F(MimeFiles, AttachmentNeverReplacesOrFollowsAnExistingName) {
    writeFile("Files/data.bin", "old");
    fs::create_symlink(dir_ / "outside.bin", "Files/data.bi1");  // dangling
    std::string text = attachmentPart + "--b1--\r";
    processMimeMultipart(text, "b1");
    EXPECT_EQ(readFile("Files/data.bin"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "outside.bin"));
    EXPECT_EQ(readFile("Files/data.bi2"), "ABCDEF");
}

// ---------------------------------------------------------------- boundaries

TEST(MimeBoundary, Lines) {
    // makeMimeBoundary puts LF, "--b1", the header lines and a blank line in front of the text.
    // addMimeBoundary appends a delimiter the same way. With empty headers it appends the closing
    // "--b1--" and two LFs, and this export side uses LF line ends.
    std::string text = "body";
    makeMimeBoundary(text, "b1", "Content-Type: text/plain\n");
    EXPECT_EQ(text, "\n--b1\nContent-Type: text/plain\n\nbody");
    addMimeBoundary(text, "b1", "Content-Type: application/octet-stream\n");
    EXPECT_EQ(text, "\n--b1\nContent-Type: text/plain\n\nbody\n--b1\nContent-Type: application/octet-stream\n\n");
    text = "x";
    addMimeBoundary(text, "b1", "");
    EXPECT_EQ(text, "x\n--b1--\n\n");
}

}  // namespace
