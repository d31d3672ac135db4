#include "commandline.h"

#include "config.h"
#include "runcommands.h"
#include "texts.h"

namespace {

std::string upper(const std::string& s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

}  // namespace

int CommandLine::runCommand() const {
    if (rejected) return 0;
    if (in && out) return CMD_EXCHANGE;
    if (in) return CMD_IMPORT;
    if (out) return CMD_EXPORT;
    return 0;
}

CommandLine parseArguments(const std::vector<std::string>& args,
                           const std::function<bool(const std::string& text)>& box) {
    CommandLine cl;
    auto argumentBox = [&](const std::string& text) {
        if (!box(text)) cl.rejected = true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string u = upper(arg);
        const bool option = u.size() >= 2 && (u[0] == '-' || u[0] == '/');
        const char letter = option ? u[1] : 0;
        if (u.compare(0, 2, "IN") == 0) {
            cl.in = true;
        } else if (u.compare(0, 3, "OUT") == 0) {
            cl.out = true;
        } else if (letter == 'L') {
            cl.link = false;
        } else if (letter == 'I' || letter == 'C') {
            ++i;
        } else if (letter == 'N') {
            cl.mail = false;
        } else if (letter == 'P') {
            cl.skipPrograms = true;
        } else if (letter == 'G') {
            const bool has = i + 1 < args.size();
            const std::string value = has ? args[i + 1] : std::string();
            ++i;
            bool digits = !value.empty() && value.size() <= 2;
            for (char c : value) digits = digits && c >= '0' && c <= '9';
            const int n = digits ? std::stoi(value) : 0;
            if (digits && n >= 1 && n <= 10) {
                cfg.maxThreadsSaved = cfg.maxThreads;
                cfg.maxThreads = n;
            } else {
                argumentBox(resString(txt::optionBoxStart) + " " + arg + " " + value + " " +
                            resString(txt::optionBadThreads));
            }
        } else if (letter == 'M') {
            cl.news = false;
        } else if (letter == 'R') {
            cl.keep = true;
        } else if (letter == 'S' || letter == 'U' || letter == 'T') {
            const int t = letter == 'S' ? transportSoup : letter == 'U' ? transportUucp : transportTcpip;
            cfg.importMail = cfg.importNews = cfg.exportMail = cfg.exportNews = t;
        } else if (letter == 'D') {
            cfg.debug = 1;
            cfg.traceFiles = 1;
            cl.debug = true;
        } else {
            argumentBox(resString(txt::optionBoxStart) + " " + arg + " " + resString(txt::optionUnknown));
        }
    }
    return cl;
}
