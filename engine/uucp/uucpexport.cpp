// The UUCP programs as an output of the export loops.

#include "engine/uucp/uucpexport.h"

#include <cerrno>

#include "core/childprogram.h"
#include "core/config.h"
#include "core/log.h"
#include "engine/exportloop.h"
#include "engine/fileio.h"

namespace {

class UucpProgramOutput : public ExportOutput {
public:
    explicit UucpProgramOutput(bool news) : news_(news) {}

    bool put(const std::string& header, const std::string& body) override {
        const std::uint32_t bit = news_ ? errNewsExport : errMailExport;
        WorkFile file;
        if (!file.write(news_ ? uucpNewsText(header, body) : header + "\n" + body)) {
            const int err = errno;
            putsLog(txt::workFileCreateFailed, 0);
            printfLog(1, txt::uucpHandOverDetail, errorText(err));
            cfg.addError(bit);
            return false;
        }
        qv::SpawnRequest req;
        req.input = file.path();
        if (news_) {
            req.program = "rnews";
        } else {
            req.program = "sendmail";
            req.args = {"-t", "-i"};
        }
        qv::SpawnStop stop;
        stop.flag = &cfg.abbruch;
        stop.limit = uucpProgramLimit();
        qv::SpawnResult r = qv::runProgram(req, stop);
        // cron's PATH lacks /usr/sbin, where the mail system puts it.
        if (!news_ && r.kind == qv::SpawnResult::Kind::notStarted && r.value == ENOENT) {
            req.program = "/usr/sbin/sendmail";
            r = qv::runProgram(req, stop);
        }
        if (r.success()) return true;
        // A stopped run is no failure of the program; the message stays
        // unmarked and goes next time.
        if (r.kind == qv::SpawnResult::Kind::stopped) return false;
        if (r.kind == qv::SpawnResult::Kind::notStarted)
            printfLog(1, txt::uucpProgramNotStarted, req.program, errorText(r.value));
        if (r.kind == qv::SpawnResult::Kind::timedOut)
            printfLog(0, txt::uucpProgramTimedOut, req.program, static_cast<int>((stop.limit.count() + 999) / 1000));
        printfLog(0, news_ ? txt::rnewsFailed : txt::rmailFailed, r.shellStatus());
        cfg.addError(bit);
        cfg.abbruch = 1;
        return false;
    }

private:
    bool news_;
};

}  // namespace

std::chrono::milliseconds uucpProgramLimit() {
    // Without a time-out setting a program that hangs would still hold the
    // run for ever.
    constexpr std::chrono::minutes noSetting{10};
    return cfg.timeout > 0 ? std::chrono::milliseconds(cfg.timeout) : noSetting;
}

std::string uucpNewsText(const std::string& header, const std::string& body) {
    // Line ends inside the address would add header lines of their own.
    std::string local = cfg.iAddress.substr(0, cfg.iAddress.find('@'));
    std::erase_if(local, [](char c) { return c == '\r' || c == '\n'; });
    return "Path: " + local + "\nDistribution: world\n" + header + "\n" + body;
}

int exportUucpNewsArea(int areaIndex) {
    UucpProgramOutput out(true);
    return exportNewsArea(areaIndex, out);
}

int exportUucpNews() {
    UucpProgramOutput out(true);
    return exportNewsAreas(out);
}

int exportUucpMail() {
    if (cfg.abbruch) return 0;
    UucpProgramOutput out(false);
    return exportMailAreas(out);
}
