#include "app/runcore/dialler.h"

#include "core/ascii.h"
#include "core/config.h"
#include "core/log.h"
#include "core/settingcheck.h"
#include "platform/os2ini/os2ini.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string findFileNoCase(const std::string& dir, const std::string& name) {
    std::error_code ec;
    const fs::path exact = fs::path(dir) / name;
    if (fs::is_regular_file(exact, ec)) return exact.string();
    // Sorted, so that two names differing only in case always give the same one.
    std::string found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (ascii::equalsNoCase(n, name) && it->is_regular_file(ec) && (found.empty() || it->path().string() < found))
            found = it->path().string();
    }
    return found;
}

int importTcpos2Ini(std::string* failureLine) {
    auto fail = [failureLine](const std::string& line, int result) {
        putsLog(line, 0);
        if (failureLine) *failureLine = line;
        return result;
    };
    const char* etc = std::getenv("ETC");
    if (!etc) return fail(resString(txt::etcNotSet), 1);
    const std::string wanted = (fs::path(etc) / "TCPOS2.INI").string();
    std::string path = findFileNoCase(etc, "TCPOS2.INI");
    if (path.empty()) return fail(formatText(txt::dialerProfileOpenFailed, wanted), 2);
    const qv::Os2Ini ini = qv::Os2Ini::load(path);
    if (!ini.ok()) {
        const std::string line = formatText(txt::dialerProfileOpenFailed, path);
        fail(line, 2);
        printfLog(1, txt::dialerProfileDamaged, path, qv::toString(ini.status()));
        return 2;
    }
    printfLog(1, txt::dialerProfileRead, path);

    // A missing connection or key leaves the setting as it was: the profile
    // holds only what the dialler was given.
    if (auto current = ini.string("CONNECTION", "CURRENT_CONNECTION"); current && !current->empty()) {
        const struct {
            const char* key;
            std::string config::*member;
        } keys[] = {
            {"POPSRVR", &config::POP3server},   {"POP_ID", &config::POP3user},
            {"POP_PWD", &config::POP3pass},     {"MAIL_GW", &config::SMTPserver},
            {"DOMAIN_NAME", &config::domain},   {"DEFAULT_NEWS", &config::NNTPserver},
        };
        // Each value goes into a command line (USER, PASS, HELO) or names a
        // host: one with a line break is refused and the setting stays.
        for (const auto& k : keys)
            if (auto v = ini.string(*current, k.key)) takeOneLineSetting(k.key, cfg.*k.member, std::move(*v));
        logRefusedSettings();
    } else {
        printfLog(1, txt::dialerNoConnection, path);
    }

    if (cfg.debug) {
        printfLog(1, txt::dialerNntpServer, cfg.NNTPserver);
        printfLog(1, txt::dialerSmtpServer, cfg.SMTPserver);
        printfLog(1, txt::dialerDomain, cfg.domain);
        printfLog(1, txt::dialerPop3Server, cfg.POP3server);
        printfLog(1, txt::dialerPop3User, cfg.POP3user);
    }
    return 0;
}
