/*
 * Holds the test helpers declared in the header: whole-file reads and writes, a temporary folder
 * made by mkdtemp, a fixture that runs a test inside such a folder, a scoped lower file size
 * limit, and a locale compiled into a private folder. Each helper saves the state it changes when
 * it starts. It puts that state back in its destructor, TearDown or end().
 */
#include "core/tests/testutil_helper.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes, fs::perms mode) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the mode is set; permissions throws if the file could not be created.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(p, mode);
}

TempDir::TempDir() {
    std::string t = (fs::temp_directory_path() / "qvtest.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer, and it makes
    // the folder for the owner only.
    if (!::mkdtemp(t.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + t);
    path_ = t;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions come back first so remove_all can enter folders a test locked; the
    // error_code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

void InTempDir::SetUp() {
    old_ = fs::current_path();
    fs::current_path(dir_);
}

void InTempDir::TearDown() { fs::current_path(old_); }

FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) {
    // Each failed step leaves its flag false, so end() undoes only what took effect.
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &oldAction_) != 0) return;
    handlerSet_ = true;
    rlimit low = old_;
    // Only the soft limit drops, so end() can raise it back to the old soft value under the
    // unchanged hard limit.
    low.rlim_cur = static_cast<rlim_t>(bytes);
    active_ = ::setrlimit(RLIMIT_FSIZE, &low) == 0;
}

bool FileSizeLimit::end() {
    bool ok = true;
    if (active_) ok = ::setrlimit(RLIMIT_FSIZE, &old_) == 0;
    if (handlerSet_) ::sigaction(SIGXFSZ, &oldAction_, nullptr);
    active_ = handlerSet_ = false;
    return ok;
}

TestLocale::TestLocale(const std::string& source, const std::string& charset) {
    const std::string name = source + "." + charset;
    const std::string cmd = "localedef -i " + source + " -f " + charset + " '" + dir_.file(name) + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        error_ = "localedef cannot build " + name;
        return;
    }
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    // The name setlocale returns may be overwritten by the next call, so it is copied into old_
    // first.
    old_ = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, name.c_str())) error_ = "the locale " + name + " cannot be set";
}

TestLocale::~TestLocale() {
    // old_ stays empty when localedef failed, since the locale was never changed then.
    if (!old_.empty()) std::setlocale(LC_ALL, old_.c_str());
    ::unsetenv("LOCPATH");
}
