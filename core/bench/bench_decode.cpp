// Decoding throughput of quoted-printable and base64, side by side with the
// system's `base64 -d` on the same base64 text.
//
//   bench_decode [megabytes]   (default 32)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/mime.h"

// Passed to posix_spawnp, so the base64 child runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Best of a few runs, in MB/s of input.
template <class F>
double throughput(std::size_t bytes, F&& run) {
    // Keeps the shortest of five runs. The rate is input bytes / 1e6 / seconds: for example, 43 MB
    // decoded in 0.1 s gives 430 MB/s.
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, seconds(t0, Clock::now()));
    }
    return static_cast<double>(bytes) / 1e6 / best;
}

bool writeFile(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose is checked as well, since buffered data may only fail to be written when the file is
    // flushed on closing.
    return std::fclose(f) == 0 && ok;
}

// Wall time of `base64 -d` reading the file, output to /dev/null; < 0 when
// it could not run or failed.
double systemBase64(const std::string& input) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard input comes from the file and its output is discarded, so the timing
    // covers reading and decoding plus process start, which begins with the clock started before
    // the spawn.
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char prog[] = "base64";
    char opt[] = "-d";
    char* argv[] = {prog, opt, nullptr};
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "base64", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // A wait interrupted by a signal is retried; any other error counts as a failed run.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    const double t = seconds(t0, Clock::now());
    // A child killed by a signal or exiting with a nonzero status counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    // A missing, zero or unparsable argument means 32. Megabytes are decimal: "8" gives 8,000,000
    // bytes.
    const std::size_t size = (mb ? mb : 32) * 1000 * 1000;

    // A fixed seed makes every run decode the same data, so results compare between builds.
    std::mt19937_64 rng(42);
    std::string binary(size, '\0');
    for (char& c : binary) c = static_cast<char>(rng());

    // Mostly text with some 8-bit bytes, as mail bodies are.
    std::string text(size, ' ');
    for (char& c : text) {
        const unsigned r = static_cast<unsigned>(rng() % 100);
        // r runs from 0 to 99. Values 0 and 1 give a line feed (2%), 2 to 7 give a byte from 0xA0
        // to 0xFF (6%), and the rest a lowercase letter.
        c = r < 2 ? '\n' : r < 8 ? static_cast<char>(0xA0 + rng() % 0x60) : static_cast<char>('a' + rng() % 26);
    }
    std::string qp = text;
    changeToMimeQuoted(qp);
    for (char& c : qp)
        if (c == '\n') c = '\r';  // import texts end lines in CR

    const std::string b64 = base64Encode(binary);

    std::printf("input: %zu MB of bytes; quoted-printable text %.1f MB, base64 text %.1f MB\n", mb,
                static_cast<double>(qp.size()) / 1e6, static_cast<double>(b64.size()) / 1e6);

    const double qpRate = throughput(qp.size(), [&] {
        // Decoding works on the string in place, so each timed run also includes copying the
        // encoded text.
        std::string s = qp;
        changeFromMimeQuoted(s);
    });
    std::printf("%-34s %8.1f MB/s\n", "quoted-printable decode", qpRate);

    const double b64Rate = throughput(b64.size(), [&] {
        const std::string out = base64Decode(b64);
        // A wrong output length aborts, so a broken decoder cannot report a rate.
        if (out.size() != binary.size()) std::abort();
    });
    std::printf("%-34s %8.1f MB/s\n", "base64 decode (memory)", b64Rate);

    // The process id in the folder's name keeps concurrent runs from sharing files.
    const std::string dir = std::filesystem::temp_directory_path() / ("qv-bench-decode-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string inFile = dir + "/in.b64";
    const std::string outFile = dir + "/out.bin";
    if (!writeFile(inFile, b64)) {
        std::fprintf(stderr, "cannot write %s\n", inFile.c_str());
        return 1;
    }

    const double fileRate = throughput(b64.size(), [&] {
        // Each run starts without the output file of the run before it.
        std::filesystem::remove(outFile);
        if (mimeDecode(b64, outFile) != 0) std::abort();
    });
    std::printf("%-34s %8.1f MB/s\n", "mimeDecode (memory to file)", fileRate);

    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const double t = systemBase64(inFile);
        if (t < 0) {
            // A single failed run reports the whole measurement as failed instead of a partial
            // best.
            best = -1;
            break;
        }
        best = std::min(best, t);
    }
    if (best < 0)
        std::printf("%-34s %8s\n", "system base64 -d (file to null)", "failed");
    else
        std::printf("%-34s %8.1f MB/s  (includes process start)\n", "system base64 -d (file to null)",
                    static_cast<double>(b64.size()) / 1e6 / best);

    std::filesystem::remove_all(dir);
    return 0;
}
