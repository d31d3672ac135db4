#include "app/startup.h"

#include "app/instanceguard.h"
#include "app/msgbox.h"
#include "app/runcore/commandline.h"
#include "core/config.h"
#include "core/log.h"
#include "core/settingcheck.h"
#include "core/squishmsg.h"
#include "core/texts.h"
#include "core/version.h"
#include "platform/cli/cli.h"
#include "platform/except/qvexception.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

constexpr char usageText[] =
    "Usage: quorvane [-I profile] [-C file] [-M|-N] [-L] [-R] [-P] [-G n] [-S|-U|-T] [-D] [IN] [OUT]\n"
    "       quorvane -h | --help | --version\n"
    "Fetches (IN) and sends (OUT) Internet mail and news for Squish message areas;\n"
    "without IN and OUT it opens its window, which needs a display.\n"
    "  IN, OUT      fetch, send (both: send, then fetch)\n"
    "  -I profile   the settings profile instead of the default one\n"
    "  -C file      import an old text configuration into the profile (without\n"
    "               a display and without IN and OUT, only that)\n"
    "  -M, -N       mail only, news only\n"
    "  -L           no reply linking\n"
    "  -R           keep the transfer files\n"
    "  -P           skip the start and stop commands\n"
    "  -G n         n parallel news connections (1 to 10)\n"
    "  -S, -U, -T   SOUP, UUCP or TCP/IP in all four directions\n"
    "  -D           debug lines and protocol trace files\n"
    "See man quorvane.\n";

int signalPipe[2] = {-1, -1};
// The last stop signal received; a batch run ends by it after its shut-down.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool batchRun = false;

// Only async-signal-safe work here: the stop flag and one byte to the GUI
// thread, which writes the log line and, outside a run, closes the window.
void onSignal(int sig) {
    cfg.abbruch.store(1);
    stopSignal.store(sig);
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (signalPipe[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
    }
    errno = saved;
}

void installSignalHandlers() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) signalPipe[0] = signalPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
    // A file-size limit must fail the write (and leave the message unmarked),
    // not kill the program halfway through a packet.
    std::signal(SIGXFSZ, SIG_IGN);
}

// The English catalogue stays behind every other one; a failed attach shows
// the Part's box with the catalogue's file name.
int loadResourceLibrary(const std::string& code) {
    std::string error;
    if (attachCatalogue(code, cfg.programDir, &error)) return 0;
    messageBox("", "Error loading " + catalogueFileName(code) + "!", BoxIcon::Warning,
               BoxButtons::Cancel);
    return 1;
}

bool pgpListsInUse() {
    return cfg.encodeList || cfg.decodeList || cfg.encodeSignList || cfg.signList;
}

// Off for this run only: the profile keeps the lists and signing.
void dropPgp() {
    cfg.addError(errLibrary);
    cfg.switchPgpOff();
}

// A second batch run while another one is going: wait for it to end, then
// run. Nothing else of this start has happened yet (no settings, no log).
// True: the lock is ours now. False: *exitCode holds how the start ends.
bool waitForBatchTurn(InstanceGuard& guard, const CommandLine& cl, int* exitCode) {
    using Kind = InstanceGuard::Holder::Kind;
    InstanceGuard::Holder h = guard.holder();
    // The holder writes its kind right after it took the lock.
    for (int i = 0; i < 50 && h.kind == Kind::unknown; ++i) {
        if (guard.acquire(true)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h = guard.holder();
    }
    if (h.kind != Kind::window) {
        const std::string who = h.pid > 0 ? " (process " + std::to_string(h.pid) + ")" : "";
        std::fprintf(stderr,
                     "quorvane: another batch run%s is going; this one waits for it to end (at "
                     "most %ld minutes)\n",
                     who.c_str(), static_cast<long>(batchWaitLimit.count()));
        const InstanceGuard::Turn turn = guard.waitForTurn(batchWaitLimit);
        if (turn == InstanceGuard::Turn::got) {
            std::fprintf(stderr, "quorvane: the other run has ended; this batch run starts now\n");
            return true;
        }
        if (turn == InstanceGuard::Turn::timedOut) {
            std::fprintf(stderr,
                         "quorvane: the other batch run did not end within %ld minutes; this batch "
                         "run did not happen\n",
                         static_cast<long>(batchWaitLimit.count()));
            *exitCode = cl.directionBits();
            return false;
        }
        h = guard.holder();  // a window took the lock meanwhile
    }
    guard.askFirstToRaise();
    std::fprintf(stderr,
                 "quorvane: the program is running with its window (process %ld); it was asked to "
                 "come to the front, and this batch run did not happen\n",
                 static_cast<long>(h.pid));
    *exitCode = 0;
    return false;
}

// The link's target, empty when it is none: one readlink, where
// std::filesystem::read_symlink looks at the link first.
std::string readLink(const std::string& path) {
    std::string target(256, '\0');
    while (target.size() <= 65536) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 4);
    }
    return {};
}

}  // namespace

std::string findProgramFolder(const std::string& selfExe, const char* argv0, const char* pathVariable,
                              std::string* why) {
    namespace fs = std::filesystem;
    const fs::path exe = readLink(selfExe);
    if (exe.is_absolute()) return exe.parent_path().string();
    const std::string name = argv0 ? argv0 : "";
    auto found = [&](const fs::path& candidate) -> std::string {
        std::error_code e;
        const fs::path real = fs::canonical(candidate, e);
        if (e || !fs::is_regular_file(real, e) || ::access(real.c_str(), X_OK) != 0) return {};
        return real.parent_path().string();
    };
    if (name.empty()) {
        if (why) *why = "no program name";
        return {};
    }
    if (name.find('/') != std::string::npos) {
        std::string dir = found(name);
        if (dir.empty() && why) *why = name + " is not there";
        return dir;
    }
    // As the shell searched: PATH's entries in order, an empty one the
    // current folder; without PATH the system's default.
    std::string path;
    if (pathVariable) {
        path = pathVariable;
    } else {
        path.resize(::confstr(_CS_PATH, nullptr, 0));
        if (!path.empty()) {
            ::confstr(_CS_PATH, path.data(), path.size());
            path.pop_back();
        }
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = path.find(':', from);
        const std::string entry = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        const std::string dir = found(fs::path(entry.empty() ? "." : entry) / name);
        if (!dir.empty()) return dir;
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (why) *why = name + " is not in PATH";
    return {};
}

std::string programFolder(const char* argv0, std::string* why) {
    return findProgramFolder("/proc/self/exe", argv0, std::getenv("PATH"), why);
}

bool commandLineBox(const std::string& text) {
    return messageBox("Quorvane", text, BoxIcon::Warning, BoxButtons::Cancel) == BoxAnswer::Ok;
}

bool haveDisplay() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* s = std::getenv(v);
        if (s && *s) return true;
    }
    return false;
}

bool takeStopSignal(int signalFd) {
    unsigned char b;
    if (signalFd < 0 || ::read(signalFd, &b, 1) != 1) return false;
    putsLog(txt::stopSignal, 1);
    return true;
}

void setupPgpEnvironment() {
    if (!cfg.signMail && !pgpListsInUse()) return;
    if (cfg.pgpUser.empty()) {
        putsLog(txt::pgpUserMissing, 0);
        dropPgp();
        return;
    }
    const char* path = std::getenv("PGPPATH");
    if (!path) {
        putsLog(txt::pgpPathMissing, 0);
        dropPgp();
        return;
    }
    cfg.pgpPath = path;
    if (cfg.pgpPath.empty() || cfg.pgpPath.back() != '/') cfg.pgpPath += '/';
    // The pass phrase is handed only to pgp's own environment when it runs,
    // never to this process's environment, which every child would inherit.
}

namespace {

// A batch run with nothing to do (no profile, or one without any area) says
// so where cron shows it, and where to read how to make one; true then.
bool hintWhenNothingToDo(const CommandLine& cl) {
    if (!cfg.emailArea.path.empty() || cfg.areaCount != 0) return false;
    std::error_code ec;
    const std::string hint = cl.textConfig.empty() && !std::filesystem::exists(cfg.INIpath, ec)
                                 ? formatText(txt::noProfile, cfg.INIpath)
                                 : formatText(txt::settingsWithoutAreas,
                                              cl.textConfig.empty() ? cfg.INIpath : cl.textConfig);
    tellStandardError(hint);
    return true;
}

int runQuorvane(int argc, char** argv, FrontEnd& frontEnd) {
    CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.help || cl.version)
        return qv::cli::answer(cl.help ? qv::cli::Ask::help : qv::cli::Ask::version, usageText,
                               std::string("quorvane (Quorvane) ") + QV_VERSION + "\n");
    // -C without IN or OUT and without a display: the conversion alone, for a
    // machine that has no display to make a first profile on.
    const bool convertOnly = !cl.batch() && !cl.textConfig.empty() && !haveDisplay();
    const bool batch = cl.batch() || convertOnly;
    batchRun = batch;
    // Cron reads standard error: every error line goes there too. A reader
    // that went away (a pipe closed early) must not end the run halfway:
    // the write fails, the run goes on (children get the default back).
    if (batch) {
        std::signal(SIGPIPE, SIG_IGN);
        echoErrorLines("quorvane");
    }

    InstanceGuard guard;
    if (!guard.acquire(batch)) {
        int exitCode = 0;
        if (!batch) {
            guard.askFirstToRaise();
            return 0;
        }
        // A conversion that did not happen wrote no profile.
        if (!waitForBatchTurn(guard, cl, &exitCode))
            return convertOnly ? static_cast<int>(errConfig) : exitCode;
    }

    if (!haveDisplay() && !batch) {
        tellStandardError("no display (DISPLAY is not set). Start it in a desktop session, or with IN or OUT for "
                          "a batch run.");
        tellStandardError(usageText);
        return 1;
    }

    const int argsBefore = argc;
    frontEnd.start(argc, argv);
    // The toolkit took its own options (-platform, -style, ...) out of argv:
    // the rest is the program's.
    if (argc != argsBefore) cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // The front end has set the process locale from the environment: the
    // national date and time format can be read now.
    cfg.readNationalFormat();

    std::string why;
    cfg.programDir = programFolder(argv[0], &why);
    if (cfg.programDir.empty()) {
        // The catalogue and the TCP/IP library would otherwise come from
        // wherever the program was started.
        messageBox("", "Quorvane cannot find its own folder (" + why +
                           "): nothing is loaded from the current folder.",
                   BoxIcon::Warning, BoxButtons::Cancel);
        return 1;
    }
    if (loadResourceLibrary(sprachen[0][2]) != 0) return 1;

    ::tzset();
    initmapi();

    if (!cl.profile.empty()) cfg.INIpath = cl.profile;
    if (!cl.textConfig.empty()) {
        // The profile the settings will be saved to: relative names of the
        // program's own files (the log) are taken there, as in every run.
        if (cfg.INIpath.empty()) {
            try {
                cfg.INIpath = config::defaultProfile();
            } catch (const qv::Exception&) {
                // No home: the save at the end says so.
            }
        }
        OldConfigRejection why;
        if (cfg.leseCFG(cl.textConfig, &why) != 0) {
            deinitmapi();
            messageBox("Quorvane", resString(txt::configRejected) + " " + cl.textConfig + ": " + why.text,
                       BoxIcon::Warning, BoxButtons::Cancel);
            return static_cast<int>((cfg.errorFlags.load() | errConfig) & 0xff);
        }
        cfg.settingsChanged = 1;
    } else {
        try {
            cfg.loadINI();
        } catch (const qv::Exception& e) {
            // An unreadable profile is never overwritten: end before anything
            // could save over it.
            messageBox("Quorvane: fatal error", e.report(), BoxIcon::Error, BoxButtons::Cancel);
            deinitmapi();
            return static_cast<int>((cfg.errorFlags.load() | errConfig) & 0xff);
        }
    }

    // The first row's catalogue is attached already: not read a second time.
    const bool languageValid = cfg.language >= 0 && cfg.language < sprachenCount;
    if (!languageValid || (cfg.language != 0 && loadResourceLibrary(sprachen[cfg.language][2]) != 0)) {
        cfg.language = 0;
        if (loadResourceLibrary(sprachen[0][2]) != 0) return 1;
        cfg.settingsChanged = 1;
    }

    // Nothing to do is nothing done: the hint alone, no log, no stage, no
    // error bit, nothing saved. A rejected command line says its own why.
    if (batch && !convertOnly && cl.problems.empty() && hintWhenNothingToDo(cl)) {
        deinitmapi();
        cfg.freePGP();
        return 0;
    }

    if (!cfg.log.empty()) {
        if (openLog(cfg.log) != 0) {
            messageBox("Quorvane", formatText(txt::logOpenFailed, cfg.log), BoxIcon::Error,
                       BoxButtons::Ok);
        }
        putNLLog();
        printfLog(2, txt::logStartLine, QV_VERSION);
    }
    // Settings refused while they were read, before there was a log.
    logRefusedSettings();
    // The guard was taken before there was a log.
    if (!guard.whyNotUsual().empty()) {
        if (guard.guarded())
            printfLog(1, txt::lockFallbackUsed, guard.usualLockPath(), guard.whyNotUsual(), guard.lockPath());
        else
            printfLog(0, txt::lockNoneUsed, guard.usualLockPath(), guard.whyNotUsual());
    }

    // An unset TZ is normal here: the system's zone applies. Only with no
    // zone at all (no TZ and no /etc/localtime) are local times UTC.
    if (!std::getenv("TZ") && ::access("/etc/localtime", R_OK) != 0) putsLog(txt::tzNotSet, 0);

    if (!convertOnly) setupPgpEnvironment();
    installSignalHandlers();

    // A batch run whose command line was rejected must not look like success.
    const bool rejected = convertOnly ? applyCommandLine(cl, commandLineBox)
                                      : frontEnd.run(guard, cl, guard.listen(), signalPipe[0]) && batch;
    if (rejected) tellStandardError(usageText);

    bool saved = false;
    // A conversion whose command line was refused changes no profile.
    if (cfg.settingsChanged && !(convertOnly && rejected)) {
        try {
            cfg.saveINI();
            saved = true;
        } catch (const qv::Exception& e) {
            messageBox("Quorvane: fatal error", e.report(), BoxIcon::Error, BoxButtons::Cancel);
            // The settings of this run are lost: no exit code may say all went well.
            cfg.addError(errConfig);
        }
    }
    if (convertOnly && saved)
        std::printf("%s\n", formatText(txt::configConverted, cl.textConfig, cfg.INIpath).c_str());
    putsLog(txt::programEnd, 1);
    closeLog();
    deinitmapi();
    cfg.freePGP();
    if (rejected) return 1;
    return static_cast<int>(cfg.errorFlags.load() & 0xff);
}

}  // namespace

int quorvaneMain(int argc, char** argv, FrontEnd& frontEnd) {
    const int rc = runQuorvane(argc, argv, frontEnd);
    // A batch run stopped by a signal ends by that signal once everything is
    // saved and closed: a script must not take a half-read packet for a
    // finished run, and 128 + n would read as error bits.
    const int sig = stopSignal.load();
    if (batchRun && sig != 0) {
        std::fflush(nullptr);
        std::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
    }
    return rc;
}
