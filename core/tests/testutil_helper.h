#pragma once
// Files and folders for the tests: whole-file reads and writes, and fresh
// temporary folders that go away with the test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

std::string readFile(const std::filesystem::path& p);
// The mode is set whatever the umask, so that tests see the same bytes
// (a uuencode "begin" line) and stand-in scripts can be made runnable.
void writeFile(const std::filesystem::path& p, const std::string& bytes,
               std::filesystem::perms mode = std::filesystem::perms(0644));

// A fresh folder below the temporary folder, removed with all it holds, also
// when a test took away its permissions.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const;  // path() + "/" + name

private:
    std::string path_;
};

// Runs each test in a fresh temporary folder `dir_` as the working folder;
// TearDown goes back to the folder the test started in.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TempDir tmp_;
    const std::filesystem::path dir_{tmp_.path()};
    std::filesystem::path old_;
};

// Lowers the file size limit, as a full disk would: writes beyond `bytes`
// fail, with SIGXFSZ ignored. end() or the destructor puts back the old limit
// and handler.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes);
    ~FileSizeLimit() { end(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return active_; }
    bool end();  // false when the old limit could not be put back

private:
    rlimit old_{};
    struct sigaction oldAction_ {};
    bool handlerSet_ = false;
    bool active_ = false;
};

// A locale built for the test in a private folder (localedef, LOCPATH) and
// put in force for LC_ALL; the old locale comes back when the object goes.
// error() is empty when it is in force, else says why not.
class TestLocale {
public:
    TestLocale(const std::string& source, const std::string& charset);  // ("de_DE", "UTF-8")
    ~TestLocale();
    TestLocale(const TestLocale&) = delete;
    TestLocale& operator=(const TestLocale&) = delete;

    const std::string& error() const { return error_; }

private:
    TempDir dir_;
    std::string old_;
    std::string error_;
};

// Skips the test where the machine cannot build the locale; under CI it fails.
#define QV_REQUIRE_LOCALE(locale)                                   \
    do {                                                            \
        if (!(locale).error().empty()) {                            \
            if (std::getenv("CI")) FAIL() << (locale).error();      \
            GTEST_SKIP() << (locale).error();                       \
        }                                                           \
    } while (0)
