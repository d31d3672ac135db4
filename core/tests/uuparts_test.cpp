// Uuencoded part files: exact bytes of the encoding, splitting by maxLinesE,
// the framing of adduufile, and the failures that send a mail without the
// file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "core/tests/testutil_helper.h"
#include "core/texts.h"
#include "core/uuparts.h"

namespace fs = std::filesystem;

namespace {

std::string bytes0to(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(i);
    return s;
}

class UuParts : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        savedLines_ = cfg.maxLinesE;
        attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true);
        ASSERT_EQ(openLog((dir_ / "log").string()), 0);
    }
    void TearDown() override {
        closeLog();
        cfg.maxLinesE = savedLines_;
        InTempDir::TearDown();
    }
    std::string log() { return readFile(dir_ / "log"); }
    // Files in the working directory other than the log and the sources.
    int partFilesLeft() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("Quorvane.u", 0) == 0) ++n;
        return n;
    }

    int savedLines_ = 0;
};

}  // namespace

TEST(UuPartName, LastTwoCharactersBecomeThePartNumber) {
    EXPECT_EQ(uuPartName("Quorvane.u01", 1), "Quorvane.u01");
    EXPECT_EQ(uuPartName("Quorvane.u01", 2), "Quorvane.u02");
    EXPECT_EQ(uuPartName("Quorvane.u01", 12), "Quorvane.u12");
    EXPECT_EQ(uuPartName("Quorvane.u01", 100), "Quorvane.u100");
}

// Golden bytes; the data lines agree with Python's binascii.b2a_uu(...,
// backtick=True).
TEST_F(UuParts, GoldenBytesOfOnePart) {
    struct Case {
        const char* name;
        std::string data;
        const char* expected;
    };
    const Case cases[] = {
        {"empty.bin", "", "begin 644 empty.bin\n`\nend\n\n"},
        {"a.txt", "A", "begin 644 a.txt\n!00``\n`\nend\n\n"},
        {"fox.txt", "The quick brown fox jumps over the lazy dog.!",
         "begin 644 fox.txt\n"
         "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RXA\n"
         "`\nend\n\n"},
    };
    cfg.maxLinesE = 1000;
    for (const Case& c : cases) {
        writeFile(c.name, c.data);
        ASSERT_EQ(uuencode(c.name, "Quorvane.u01"), 1) << c.name;
        EXPECT_EQ(readFile("Quorvane.u01"), c.expected) << c.name;
        EXPECT_EQ(partFilesLeft(), 1);
        fs::remove("Quorvane.u01");
    }
}

TEST_F(UuParts, BeginLineCarriesPermissionBitsAndBaseName) {
    fs::create_directory("sub");
    writeFile("sub/run.sh", "x", fs::perms(0750));
    cfg.maxLinesE = 1000;
    ASSERT_EQ(uuencode((dir_ / "sub/run.sh").string(), "Quorvane.u01"), 1);
    EXPECT_EQ(readFile("Quorvane.u01").substr(0, 17), "begin 750 run.sh\n");
}

TEST_F(UuParts, SplitsByMaxLinesE) {
    writeFile("d.bin", bytes0to(100));
    cfg.maxLinesE = 3;  // two encoded lines per part
    ASSERT_EQ(uuencode("d.bin", "Quorvane.u01"), 2);
    EXPECT_EQ(readFile("Quorvane.u01"),
              "begin 644 d.bin\n"
              "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL\n"
              "M+2XO,#$R,S0U-C<X.3H[/#T^/T!!0D-$149'2$E*2TQ-3D]045)35%565UA9\n");
    EXPECT_EQ(readFile("Quorvane.u02"), "*6EM<75Y?8&%B8P``\n`\nend\n\n");
}

// Splitting only cuts the one encoding into files: joined, the parts are
// the unsplit encoding, and each part holds at most maxLinesE - 1 lines
// besides begin and end.
TEST_F(UuParts, PartsJoinToTheUnsplitEncoding) {
    struct Case {
        int maxLinesE;
        int size;
        int parts;
    };
    const Case cases[] = {
        {0, 1000, 1}, {1, 1000, 1}, {2, 90, 3},  {2, 100, 4},
        {4, 90, 1},   {4, 100, 2},  {4, 135, 2}, {21, 45 * 100, 6},
    };
    for (const Case& c : cases) {
        writeFile("src", bytes0to(c.size));
        cfg.maxLinesE = 0;
        ASSERT_EQ(uuencode("src", "whole.u01"), 1);
        const std::string whole = readFile("whole.u01");
        cfg.maxLinesE = c.maxLinesE;
        ASSERT_EQ(uuencode("src", "Quorvane.u01"), c.parts) << c.maxLinesE << " " << c.size;
        std::string joined;
        for (int k = 1; k <= c.parts; ++k) {
            const std::string part = readFile(uuPartName("Quorvane.u01", k));
            if (c.maxLinesE >= 2) {
                int lines = 0;
                for (char ch : part) lines += ch == '\n';
                lines -= (k == 1) + (k == c.parts) * 2;  // begin line, "end" and the empty line
                EXPECT_LE(lines, c.maxLinesE - 1) << "part " << k;
                EXPECT_GE(lines, 1) << "part " << k;
            }
            joined += part;
            fs::remove(uuPartName("Quorvane.u01", k));
        }
        EXPECT_EQ(joined, whole) << c.maxLinesE << " " << c.size;
        EXPECT_EQ(partFilesLeft(), 0);
    }
}

TEST_F(UuParts, AdduufileFramesEachPartAndRemovesItsFile) {
    writeFile("d.bin", bytes0to(100));
    cfg.maxLinesE = 3;
    ASSERT_EQ(uuencode((dir_ / "d.bin").string(), "Quorvane.u01"), 2);
    const std::string part1 = readFile("Quorvane.u01");
    const std::string part2 = readFile("Quorvane.u02");
    int index = 0;
    std::string text = adduufile("Hello\n", index, "Quorvane.u01", (dir_ / "d.bin").string(), 2);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(text, "Hello\n\nFile: d.bin -- part 1 of 2 -- UUENCODED by Quorvane V0.99\n\n" + part1 +
                        "\nFile: d.bin -- end of part 1 of 2\n\n");
    EXPECT_FALSE(fs::exists("Quorvane.u01"));
    text = adduufile("", index, "Quorvane.u01", "d.bin", 2);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(text, "\nFile: d.bin -- part 2 of 2 -- UUENCODED by Quorvane V0.99\n\n" + part2 +
                        "\nFile: d.bin -- end of part 2 of 2\n\n");
    EXPECT_EQ(partFilesLeft(), 0);
}

TEST_F(UuParts, MissingPartLeavesTheTextAsItWas) {
    int index = 0;
    EXPECT_EQ(adduufile("Body\n", index, "Quorvane.u01", "gone.bin", 1), "Body\n");
    EXPECT_EQ(index, 1);
    EXPECT_NE(log().find("# "), std::string::npos);
    EXPECT_NE(log().find("Quorvane.u01"), std::string::npos) << log();
}

// A source that cannot be read as a file gives no parts and says so; a pipe
// must not block the run.
TEST_F(UuParts, UnreadableSources) {
    fs::create_directory("adir");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    for (const char* source : {"missing.bin", "adir", "fifo"}) {
        EXPECT_EQ(uuencode(source, "Quorvane.u01"), 0) << source;
        EXPECT_NE(log().find("Cannot open the file " + std::string(source)), std::string::npos) << log();
    }
    EXPECT_EQ(partFilesLeft(), 0);
}

TEST_F(UuParts, PartFileThatCannotBeCreated) {
    writeFile("d.bin", "data");
    EXPECT_EQ(uuencode("d.bin", "nodir/Quorvane.u01"), 0);
    EXPECT_NE(log().find("Cannot create a work file"), std::string::npos) << log();
    // Nor is a link followed to write the part somewhere else.
    fs::create_symlink(dir_ / "target", "Quorvane.u01");
    EXPECT_EQ(uuencode("d.bin", "Quorvane.u01"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "target"));
    fs::remove("Quorvane.u01");
    // A later part that cannot be created takes the earlier ones with it.
    fs::create_symlink(dir_ / "target", "Quorvane.u02");
    writeFile("d.bin", bytes0to(100));
    cfg.maxLinesE = 2;
    EXPECT_EQ(uuencode("d.bin", "Quorvane.u01"), 0);
    EXPECT_FALSE(fs::exists("Quorvane.u01"));
    EXPECT_FALSE(fs::exists(dir_ / "target"));
    EXPECT_TRUE(fs::is_symlink("Quorvane.u02"));  // not ours: left alone
    fs::remove("Quorvane.u02");
}

// A part that cannot be written (here: the file size limit, as on a full
// disk) stops the encoding and removes the part file.
TEST_F(UuParts, WriteFailureRemovesThePart) {
    writeFile("big.bin", std::string(20000, 'x'));
    cfg.maxLinesE = 0;
    FileSizeLimit limit(8000);  // the log fits, the part of 27 KB does not
    ASSERT_TRUE(limit.active());
    const int parts = uuencode("big.bin", "Quorvane.u01");
    limit.end();
    EXPECT_EQ(parts, 0);
    EXPECT_EQ(partFilesLeft(), 0);
    EXPECT_NE(log().find("Cannot write to a uuencoded part file"), std::string::npos) << log();
    EXPECT_NE(log().find("Uuencoding stopped"), std::string::npos) << log();
}
