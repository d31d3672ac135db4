/*
 * Google Test cases for Profile. The in-memory cases build profiles with the setters or parse
 * literal text, then check lookups, the written form and which lines are reported as malformed.
 * The ProfileFile cases save and load real files inside a fresh temporary folder. They cause
 * failures by changing the file size limit, folder permissions and file types, then check that the
 * earlier file content and the folder listing are unchanged.
 */
#include "platform/profile/qvprofile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qv::Profile;

namespace {

// Creates a uniquely named folder under the system temporary folder with mkdtemp, and on
// destruction removes it with everything inside.
class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "qvprofile.XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back first so that a folder a test made read-only, as
        // UnwritableFolder does, can still be emptied. Errors are ignored.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// All 256 byte values in order, including NUL, controls, quote, backslash and high bytes, which
// reaches every branch of appendQuoted.
std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

}  // namespace

TEST(Profile, RoundTripOfArbitraryBytesNamesAndIntegers) {
    Profile p;
    p.setBytes("common", "name", "Jane Doe");
    p.setBytes("common", "empty", "");
    p.setBytes("common", "all", allBytes());
    p.setBytes("TCP/IP", "key with = and [x] and \"q\"", allBytes());
    // An application name made of every byte and an empty key both need the quoted name form.
    p.setBytes(allBytes(), "", "x");
    p.setInteger("common", "min", INT32_MIN);
    p.setInteger("common", "max", INT32_MAX);
    p.setUnsigned("common", "umax", UINT32_MAX);
    p.setInteger("MIME", "zero", 0);

    std::vector<std::size_t> bad;
    Profile back = Profile::parse(p.serialize(), &bad);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(back, p);
    // Applications come back in first-use order, not sorted.
    EXPECT_EQ(back.applications(), (std::vector<std::string>{"common", "TCP/IP", allBytes(), "MIME"}));
    EXPECT_EQ(back.bytes("common", "empty"), std::string());
    EXPECT_EQ(back.bytes("common", "all"), allBytes());
    EXPECT_EQ(back.integer("common", "min"), INT32_MIN);
    EXPECT_EQ(back.unsignedInteger("common", "umax"), UINT32_MAX);

    // Readable text: no byte outside printable ASCII besides line ends.
    for (char c : p.serialize())
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(static_cast<unsigned char>(c));
}

TEST(Profile, WrittenFormIsTheDocumentedOne) {
    Profile p;
    p.setBytes("TCP/IP", "POP3server", "pop.example.org");
    p.setInteger("TCP/IP", "timeout", -5);
    p.setBytes("TCP/IP", "x", std::string("a\"\\\t\x01\xe9", 6));
    // The comparison skips the first line, which is the header comment. The value bytes quote,
    // backslash, tab, 0x01 and 0xe9 become \", \\, \t, \x01 and \xe9.
    EXPECT_EQ(p.serialize().substr(p.serialize().find('\n') + 1),
              "[TCP/IP]\nPOP3server = s \"pop.example.org\"\ntimeout = i -5\n"
              "x = s \"a\\\"\\\\\\t\\x01\\xe9\"\n");
}

TEST(Profile, TypeAndRangeMismatchCountsAsMissing) {
    // Each number is stored once and can be read through either accessor when it fits: -1 fits
    // only int32, 4294967295 only uint32, and 7 both. A byte string never reads as a number.
    Profile p = Profile::parse(
        "[a]\nstr = s \"5\"\nneg = i -1\nbig = i 4294967295\nnum = i 7\n");
    EXPECT_EQ(p.integer("a", "str"), std::nullopt);
    EXPECT_EQ(p.bytes("a", "num"), std::nullopt);
    EXPECT_EQ(p.unsignedInteger("a", "neg"), std::nullopt);
    EXPECT_EQ(p.integer("a", "neg"), -1);
    EXPECT_EQ(p.integer("a", "big"), std::nullopt);
    EXPECT_EQ(p.unsignedInteger("a", "big"), 4294967295u);
    EXPECT_EQ(p.integer("a", "num"), 7);
    EXPECT_EQ(p.unsignedInteger("a", "num"), 7u);
    EXPECT_EQ(p.integer("a", "absent"), std::nullopt);
    EXPECT_EQ(p.integer("b", "num"), std::nullopt);
}

TEST(Profile, MalformedLinesAreSkippedAndTheRestIsRead) {
    struct Case {
        const char* line;
    };
    // Each case is rejected for its own reason: an out-of-range or overlong integer, missing
    // digits, no space after the type letter, an unknown type, an unquoted or broken string, a raw
    // control byte, trailing text, a missing = or key, a missing value, or a broken header.
    const Case cases[] = {
        {"k = i 4294967296"},
        {"k = i -2147483649"},
        {"k = i 99999999999999999999999999999999"},
        {"k = i"},
        {"k = i -"},
        {"k = i 12x"},
        {"k = i12"},
        {"k = x 1"},
        {"k = s abc"},
        {"k = s \"unterminated"},
        {"k = s \"bad \\q escape\""},
        {"k = s \"short \\x4\""},
        {"k = s \"ctl \x01 byte\""},
        {"k = s \"a\" trailing"},
        {"k s \"a\""},
        {"= i 1"},
        {"k = "},
        {"[unclosed"},
        {"[a] x"},
        {"[]"},
    };
    for (const Case& c : cases) {
        std::string text = std::string("[a]\nbefore = i 1\n") + c.line + "\nafter = i 2\n";
        std::vector<std::size_t> bad;
        Profile p = Profile::parse(text, &bad);
        EXPECT_FALSE(p.contains("a", "k")) << c.line;
        EXPECT_EQ(p.integer("a", "before"), 1) << c.line;
        // After a broken section line nothing lands in the section before it.
        bool brokenSection = c.line[0] == '[';
        EXPECT_EQ(p.contains("a", "after"), !brokenSection) << c.line;
        const std::vector<std::size_t> expected =
            brokenSection ? std::vector<std::size_t>{3, 4} : std::vector<std::size_t>{3};
        EXPECT_EQ(bad, expected) << c.line;
    }
}

TEST(Profile, LenientPartsOfTheGrammar) {
    std::vector<std::size_t> bad;
    // Covers CRLF line ends, an indented comment and a blank line, a quoted section name with
    // spaces inside the brackets, tabs around =, no space before =, leading zeros, a repeated key,
    // an empty section, a reopened section, and a last line without LF.
    Profile p = Profile::parse(
        "  # comment\r\n\t\n[ \"TCP/IP\" ]\r\n  k\t=\ts \"x\"  \r\n"
        "k2=i 007\nk2 = i 8\n[other]\n[TCP/IP]\nk3 = i 1",
        &bad);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(p.bytes("TCP/IP", "k"), "x");
    EXPECT_EQ(p.integer("TCP/IP", "k2"), 8);  // last line wins, in the first one's place
    EXPECT_EQ(p.integer("TCP/IP", "k3"), 1);  // sections merge; last line without LF
    EXPECT_EQ(p.keys("TCP/IP"), (std::vector<std::string>{"k", "k2", "k3"}));
    EXPECT_EQ(p.applications(), (std::vector<std::string>{"TCP/IP", "other"}));
}

TEST(Profile, RawHighBytesAreTakenAsThemselves) {
    // Raw UTF-8 bytes inside the quotes are kept, and escape hex digits may mix cases, as in \xfF.
    Profile p = Profile::parse("[a]\nk = s \"M\xc3\xbcller\\x41\\xfF\"\n");
    EXPECT_EQ(p.bytes("a", "k"), "M\xc3\xbcller" "A\xff");
}

TEST(Profile, KeyBeforeAnySectionIsMalformed) {
    std::vector<std::size_t> bad;
    Profile p = Profile::parse("k = i 1\n[a]\n", &bad);
    EXPECT_EQ(bad, std::vector<std::size_t>{1});
    EXPECT_EQ(p.keys("a").size(), 0u);
}

TEST(Profile, SetReplacesInPlaceAndPrefixLookup) {
    Profile p;
    p.setInteger("a", "x", 1);
    p.setInteger("a", "y", 2);
    p.setBytes("a", "x", "now text");
    EXPECT_EQ(p.keys("a"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(p.bytes("a", "x"), "now text");
    p.setInteger("a", "area1kill2address", 1);
    p.setInteger("a", "area1kills", 1);
    p.setInteger("a", "area10name", 1);
    // area10name sorts before area1kill because '0' is less than '1', so it lies outside the
    // prefix run.
    EXPECT_EQ(p.keysWithPrefix("a", "area1kill"),
              (std::vector<std::string>{"area1kill2address", "area1kills"}));
    EXPECT_TRUE(p.remove("a", "x"));
    EXPECT_FALSE(p.contains("a", "x"));
    EXPECT_EQ(p.integer("a", "y"), 2);
}

TEST(ProfileFile, SaveAndLoadWithMode0600) {
    TempDir d;
    std::string f = d.file("Quorvane.ini");
    EXPECT_EQ(Profile::load(f), Profile{});  // missing file: empty profile
    Profile p;
    p.setBytes("common", "name", allBytes());
    p.setUnsigned("TCP/IP", "newstime", 3000000000u);
    ::umask(022);
    p.save(f);
    EXPECT_EQ(Profile::load(f), p);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the profile is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);

    // An existing file of another mode gets 0600 too.
    ::chmod(f.c_str(), 0644);
    p.save(f);
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProfileFile, SaveThroughSymlinkKeepsTheLink) {
    TempDir d;
    std::string real = d.file("real.ini"), link = d.file("link.ini");
    writeFile(real, "[a]\n");
    fs::create_symlink(real, link);
    Profile p;
    p.setInteger("a", "k", 5);
    p.save(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Profile::load(real).integer("a", "k"), 5);
}

TEST(ProfileFile, FailedSaveLeavesThePreviousFileWhole) {
    TempDir d;
    std::string f = d.file("Quorvane.ini");
    Profile old;
    old.setBytes("common", "name", "old");
    old.save(f);
    const std::string before = readFile(f);

    Profile big;
    // 2000 entries of 256 mostly escaped bytes come to far more than the 4096-byte limit set
    // below.
    for (int i = 0; i < 2000; ++i) big.setBytes("areas", "area" + std::to_string(i), allBytes());

    // A write error: the file size limit makes write() fail with EFBIG.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that going over the limit makes the write fail with EFBIG instead of
    // ending the test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        big.save(f);
    } catch (const qv::ProfileError& e) {
        threw = true;
        EXPECT_NE(std::string(e.what()).find(f), std::string::npos);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    // The old bytes are unchanged, and the count of one shows that no partial file remains.
    EXPECT_EQ(readFile(f), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);

    // The rename fails: the target is a folder.
    std::string folder = d.file("sub");
    fs::create_directory(folder);
    // save finds that the target is not a regular file and refuses it. The folder survives, and
    // the listing now holds the profile and the folder.
    EXPECT_THROW(old.save(folder), qv::ProfileError);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 2);

    // No folder to write into: a path below a plain file.
    EXPECT_THROW(old.save(f + "/x.ini"), qv::ProfileError);
    // A path below a plain file cannot be created, and the plain file keeps its content.
    EXPECT_EQ(readFile(f), before);
}

TEST(ProfileFile, UnwritableFolder) {
    // root is not stopped by folder permissions, so a missing subfolder is used to make the save
    // fail instead.
    if (::geteuid() == 0) {
        // root writes anywhere: use a folder that does not exist instead.
        TempDir d;
        EXPECT_THROW(Profile{}.save(d.file("none/Quorvane.ini")), qv::ProfileError);
        return;
    }
    TempDir d;
    std::string f = d.file("Quorvane.ini");
    Profile old;
    old.setInteger("a", "k", 1);
    old.save(f);
    ::chmod(d.path().c_str(), 0500);
    Profile p;
    p.setInteger("a", "k", 2);
    // With the folder at 0500 no new file can be created beside the profile, so the save throws
    // and the old value 1 is still what gets read.
    EXPECT_THROW(p.save(f), qv::ProfileError);
    ::chmod(d.path().c_str(), 0700);
    EXPECT_EQ(Profile::load(f).integer("a", "k"), 1);
}

TEST(ProfileFile, InterruptedSaveLeftoverIsIgnored) {
    TempDir d;
    std::string f = d.file("Quorvane.ini");
    Profile p;
    p.setInteger("a", "k", 1);
    p.save(f);
    // A file named like an unfinished save beside the profile must not be read in place of the
    // profile.
    writeFile(d.file(".Quorvane.ini.ABCDEF"), "[a]\nk = i 2\n");  // half-done save
    EXPECT_EQ(Profile::load(f).integer("a", "k"), 1);
}

TEST(ProfileFile, UnreadableOrHugeFilesThrow) {
    TempDir d;
    EXPECT_THROW(Profile::load(d.path()), qv::ProfileError);  // a folder
    std::string fifo = d.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(Profile::load(fifo), qv::ProfileError);  // neither hangs nor reads
    EXPECT_THROW(Profile{}.save(fifo), qv::ProfileError);
    // save refuses the FIFO before writing anything, so it is still a FIFO afterwards.
    EXPECT_TRUE(fs::is_fifo(fifo));
    std::string f = d.file("huge.ini");
    {
        std::ofstream out(f, std::ios::binary);
        out << "[a]\n";
    }
    fs::resize_file(f, Profile::maxFileSize + 1);  // sparse: costs no disk
    // The size fstat reports is one byte over maxFileSize, so load throws before reading.
    EXPECT_THROW(Profile::load(f), qv::ProfileError);
}
