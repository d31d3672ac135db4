// Replays a fuzz target's saved inputs in the ordinary build, so an input
// that once made a fuzzer fail is tried by every build, the sanitizer builds
// included. Arguments: folders (or files); every regular file in a folder is
// one input. Fails on a crash (the process dies), on an input that runs for
// more than two minutes, or when the process grows past the fuzz run's
// memory bound.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr long kMemoryBoundKiB = 2048L * 1024;  // the fuzz run's -rss_limit_mb
constexpr unsigned kSecondsPerInput = 120;

char current[4096] = "";

void onAlarm(int) {
    static const char msg[] = "fuzz replay: input runs too long: ";
    (void)!write(2, msg, sizeof msg - 1);
    (void)!write(2, current, std::strlen(current));
    (void)!write(2, "\n", 1);
    _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        const fs::path p = fs::absolute(argv[i], ec);
        if (fs::is_directory(p, ec)) {
            for (const auto& e : fs::directory_iterator(p, ec))
                if (e.is_regular_file(ec)) inputs.push_back(e.path());
        } else if (fs::is_regular_file(p, ec)) {
            inputs.push_back(p);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz replay: no inputs found\n");
        return 1;
    }
    // Read everything first: a target's start-up may leave the start folder.
    std::vector<std::string> data;
    for (const fs::path& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", p.c_str());
            return 1;
        }
        data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (LLVMFuzzerInitialize) {
        int n = 1;
        char* args[] = {argv[0], nullptr};
        char** a = args;
        LLVMFuzzerInitialize(&n, &a);
    }
    signal(SIGALRM, onAlarm);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::snprintf(current, sizeof current, "%s", inputs[i].c_str());
        alarm(kSecondsPerInput);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data[i].data()), data[i].size());
        alarm(0);
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        if (ru.ru_maxrss > kMemoryBoundKiB) {
            std::fprintf(stderr, "fuzz replay: %s grew the process to %ld KiB\n", current, ru.ru_maxrss);
            return 1;
        }
    }
    std::printf("fuzz replay: %zu inputs, peak %ld KiB\n", inputs.size(), [] {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        return ru.ru_maxrss;
    }());
    return 0;
}
