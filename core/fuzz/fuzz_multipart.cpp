// The multipart split on arbitrary mails. Input: the boundary, a LF, the
// mail; without a LF the whole input is the mail and the boundary is "b1".
// Runs in a directory that no longer exists, so neither the backup copy nor
// an attachment is written and no files pile up.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/mime.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Inputs, corpus folders and the place for crashing inputs are named
    // relative to the start directory; make them absolute before leaving it.
    char* start = getcwd(nullptr, 0);
    if (!start) abort();
    static std::vector<std::string> keep;
    static std::vector<char*> args;
    bool prefixGiven = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (i > 0 && arg.rfind("-artifact_prefix=", 0) == 0) {
            prefixGiven = true;
            if (arg.size() > 17 && arg[17] != '/') arg.insert(17, std::string(start) + "/");
        } else if (i > 0 && arg[0] != '-') {
            if (char* full = realpath(arg.c_str(), nullptr)) {
                arg = full;
                free(full);
            }
        }
        keep.push_back(arg);
    }
    if (!prefixGiven) keep.push_back("-artifact_prefix=" + std::string(start) + "/");
    free(start);
    for (std::string& a : keep) args.push_back(a.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(keep.size());
    *argv = args.data();

    // An empty directory, removed at once: nothing can be created in it,
    // and nothing is left behind however the run ends.
    char workDir[] = "/tmp/qv-fuzz-multipart-XXXXXX";
    if (!mkdtemp(workDir) || chdir(workDir) != 0 || rmdir(workDir) != 0) abort();
    cfg.attachments = "no-such-directory";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string boundary = "b1";
    const std::size_t nl = in.find('\n');
    if (nl != std::string_view::npos && nl <= 70) {
        boundary = std::string(in.substr(0, nl));
        in.remove_prefix(nl + 1);
    }
    std::string text(in);
    const int r = processMimeMultipart(text, boundary);
    if (r != 0 && r != 1) __builtin_trap();
    return 0;
}
