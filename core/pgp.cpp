#include "core/pgp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/childprogram.h"
#include "core/config.h"
#include "core/log.h"
#include "core/mime.h"
#include "core/texts.h"
#include "platform/posixfile/posixfile.h"

namespace {

constexpr const char* inputName = "Quorvane.pgp";
constexpr const char* outputName = "Quorvane.asc";
// Room the importers need behind a decrypted text for tear and Origin lines.
constexpr std::size_t decodeReserve = 10240;

int testList(const pgpadr* list, const std::string& address) {
    for (const pgpadr* p = list; p; p = p->next)
        if (ascii::equalsNoCase(p->address, address)) return 1;
    return 0;
}

const std::string* findKey(const pgpadr* list, const std::string& address) {
    for (const pgpadr* p = list; p; p = p->next)
        if (ascii::equalsNoCase(p->address, address)) return &p->ID;
    return nullptr;
}

// A directory of our own for the work files: nobody else can read what pgp
// writes there, whatever its umask, and two calls never share files.
class WorkDir {
public:
    WorkDir() {
        char pattern[] = "Quorvane-pgp.XXXXXX";
        if (::mkdtemp(pattern)) path_ = std::filesystem::absolute(pattern).string();
    }
    ~WorkDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::optional<std::string> readOutput(const std::string& path) {
    std::string data;
    if (qv::readFile(path, data, O_NOFOLLOW) != 0) return std::nullopt;
    return data;
}

std::string programPath() {
    std::string dir = cfg.pgpPath;
    if (dir.empty()) return "pgp";  // looked up in PATH
    if (dir.back() != '/') dir += '/';
    // pgp starts inside the work directory, so a relative path must be made
    // absolute here.
    return std::filesystem::absolute(dir + "pgp").string();
}

// What pgp's environment differs in: PGPPASS with the user's pass phrase when
// one is set (only pgp's process ever sees it; else an inherited one passes),
// and a relative PGPPATH (pgp's key rings) made absolute, as pgp runs
// elsewhere.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> env;
    const char* keys = std::getenv("PGPPATH");
    if (keys && *keys && *keys != '/') {
        std::error_code ec;
        const auto full = std::filesystem::absolute(keys, ec);
        if (!ec) env.push_back("PGPPATH=" + full.string());
    }
    if (!cfg.pgpPass.empty()) env.push_back("PGPPASS=" + cfg.pgpPass);
    return env;
}

// Runs pgp with the arguments in the work directory: its exit status,
// 128 + signal number when a signal ended it, pgpNotStarted when it could
// not be started (then logged here, and notStarted set), pgpStopped when the
// run was stopped meanwhile.
int runPgp(const WorkDir& dir, const std::vector<std::string>& args, bool& notStarted) {
    qv::SpawnRequest req;
    req.program = programPath();
    req.args = args;
    req.workDir = dir.path();
    req.setEnv = childEnvironment();
    // No terminal to answer a question on: pgp in batch mode must not wait
    // for one. A stop ends pgp and all it started.
    req.newSession = true;
    qv::SpawnStop stop;
    stop.flag = &cfg.abbruch;
    const qv::SpawnResult r = qv::runProgram(req, stop);
    for (std::string& e : req.setEnv) std::fill(e.begin(), e.end(), '\0');
    switch (r.kind) {
        case qv::SpawnResult::Kind::exited:
        case qv::SpawnResult::Kind::signalled:
            return r.shellStatus();
        case qv::SpawnResult::Kind::stopped:
            return pgpStopped;
        case qv::SpawnResult::Kind::notStarted:
            // Said here with the path looked for: a bare status 127 would
            // not tell the user that pgp is missing.
            if (r.value == ENOENT) printfLog(0, txt::pgpProgramNotFound, req.program);
            else printfLog(0, txt::pgpProgramNotStarted, req.program, std::strerror(r.value));
            notStarted = true;
            return pgpNotStarted;
        default:
            return pgpNotStarted;
    }
}

// The failure line, unless runPgp has already said that pgp could not start.
void logFailure(int status, bool notStartedSaid) {
    if (!notStartedSaid) printfLog(0, txt::pgpFailed, status);
}

// Encrypt, encrypt and sign, sign: the common steps.
int encodeWith(std::string& text, TextId notice, const std::vector<std::string>& args) {
    putsLog(notice, 1);
    WorkDir dir;
    int status = pgpNoResult;
    bool notStarted = false;
    if (dir.ok() && writeNewFile(dir.file(inputName), text, 0600) == 0) {
        status = runPgp(dir, args, notStarted);
        ::unlink(dir.file(inputName).c_str());
        if (status == 0) {
            std::optional<std::string> out = readOutput(dir.file(outputName));
            if (out) {
                std::string& s = *out;
                std::size_t w = 0;
                for (std::size_t r = 0; r < s.size(); ++r) {
                    if (s[r] == '\r' && r + 1 < s.size() && s[r + 1] == '\n') continue;
                    s[w++] = s[r];
                }
                s.resize(w);
                text = std::move(s);
                return 0;
            }
            status = pgpNoResult;  // success without output counts as a failure
        }
    }
    logFailure(status, notStarted);
    return status;
}

}  // namespace

int testPGPAdrDecode(const std::string& address) { return testList(cfg.decodeList, address); }
int testPGPAdrSign(const std::string& address) { return testList(cfg.signList, address); }
int testPGPAdrNoSign(const std::string& address) { return testList(cfg.noSignList, address); }
const std::string* testPGPAdrEncode(const std::string& address) {
    return findKey(cfg.encodeList, address);
}
const std::string* testPGPAdrEncodeSign(const std::string& address) {
    return findKey(cfg.encodeSignList, address);
}

int testPGPAdrEncodeOff(const std::string& address) {
    if (!cfg.pgpSwitchedOff()) return 0;
    return testList(cfg.storedPgpList(&config::encodeList), address) ||
           testList(cfg.storedPgpList(&config::encodeSignList), address);
}

int encodePGPTxt(std::string& text, const std::string& keyId) {
    return encodeWith(text, txt::pgpEncrypting, {"-ea", "+batchmode", inputName, keyId});
}

int encodeSignPGPTxt(std::string& text, const std::string& keyId) {
    return encodeWith(text, txt::pgpEncryptingSigning,
                      {"-esa", "+batchmode", inputName, keyId, "-u", cfg.pgpUser});
}

int signPGPTxt(std::string& text) {
    return encodeWith(text, txt::pgpSigning, {"-sta", "+batchmode", inputName, "-u", cfg.pgpUser});
}

std::optional<std::string> decodePGPTxt(const std::string& text) {
    putsLog(txt::pgpDecrypting, 1);
    WorkDir dir;
    int status = pgpNoResult;
    bool notStarted = false;
    std::optional<std::string> out;
    if (dir.ok() && writeNewFile(dir.file(inputName), text, 0600) == 0) {
        status = runPgp(dir, {"+batchmode", inputName, "-o", outputName}, notStarted);
        ::unlink(dir.file(inputName).c_str());
        // pgp ends with 1 after some warnings; its output is still good.
        if (status == 0 || status == 1) {
            out = readOutput(dir.file(outputName));
            if (!out) status = pgpNoResult;
        }
    }
    if (!out) {
        logFailure(status, notStarted);
        return std::nullopt;
    }

    // Lines end in CR, LF or CR LF; each becomes a line ending in CR without
    // trailing blanks and tabs.
    const std::string& in = *out;
    std::string result;
    result.reserve(in.size() + decodeReserve + 1);
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t end = i;
        while (end < in.size() && in[end] != '\r' && in[end] != '\n') ++end;
        std::size_t last = end;
        while (last > i && (in[last - 1] == ' ' || in[last - 1] == '\t')) --last;
        result.append(in, i, last - i);
        result += '\r';
        if (end < in.size() && in[end] == '\r' && end + 1 < in.size() && in[end + 1] == '\n') ++end;
        i = end + 1;
    }
    return result;
}
