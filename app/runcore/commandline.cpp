/*
 * Reads the argument list into a CommandLine and later puts its settings on cfg. parseCommandLine
 * tests each argument in a fixed order: the standard help and version options, then the words IN
 * and OUT by prefix, then option letters. Anything left over becomes a Problem. applyCommandLine
 * sets cfg from the options and shows one box for each problem.
 */
#include "app/runcore/commandline.h"

#include "app/runcore/runcommands.h"
#include "core/ascii.h"
#include "core/config.h"
#include "core/texts.h"
#include "core/transports.h"
#include "platform/cli/cli.h"

int CommandLine::runCommand() const {
    // Both words together ask for an exchange.
    if (in && out) return CMD_EXCHANGE;
    if (in) return CMD_IMPORT;
    if (out) return CMD_EXPORT;
    return 0;
}

int CommandLine::directionBits() const {
    // An unset box counts as on. -N sets mail to false, so OUT alone gives only errNewsExport.
    bool m = mail.value_or(true), n = news.value_or(true);
    // A run asked for with both kinds switched off still did not happen.
    if (!m && !n) m = n = true;
    int bits = 0;
    if (in && m) bits |= errMailImport;
    if (in && n) bits |= errNewsImport;
    if (out && m) bits |= errMailExport;
    if (out && n) bits |= errNewsExport;
    return bits;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only an argument that starts with '-' or '/' has a letter. The prefix test means "INBOX"
        // also sets in.
        const bool option = arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/');
        const char letter = option ? ascii::toUpper(arg[1]) : 0;
        // The option's value: the next argument, taken even when it looks
        // like a word or an option.
        auto value = [&]() -> std::optional<std::string> {
            // Moves i on, so the value is never parsed as an argument of its own; after the last
            // argument there is none.
            if (++i < args.size()) return args[i];
            return std::nullopt;
        };
        if (const qv::cli::Ask ask = qv::cli::standardOption(arg); ask != qv::cli::Ask::nothing) {
            (ask == qv::cli::Ask::help ? cl.help : cl.version) = true;
        } else if (ascii::startsWithNoCase(arg, "IN")) {
            cl.in = true;
        } else if (ascii::startsWithNoCase(arg, "OUT")) {
            cl.out = true;
        } else if (letter == 'L') {
            cl.link = false;
        } else if (letter == 'I') {
            if (const auto v = value()) cl.profile = *v;
        } else if (letter == 'C') {
            if (const auto v = value()) cl.textConfig = *v;
        } else if (letter == 'N') {
            cl.mail = false;
        } else if (letter == 'P') {
            cl.skipPrograms = true;
        } else if (letter == 'G') {
            const std::string v = value().value_or("");
            int n = 0;
            // "-G 11" or a -G with no value records the problem "-G 11" or "-G ".
            if (v.size() <= 2 && ascii::parseNumber(v, n) && n >= 1 && n <= 10)
                cl.threads = n;
            else
                cl.problems.push_back({CommandLine::Problem::Kind::badThreads, arg + " " + v});
        } else if (letter == 'M') {
            cl.news = false;
        } else if (letter == 'R') {
            cl.keep = true;
        } else if (const TransportInfo* t = transportByOption(letter)) {
            cl.transport = t->code;
        } else if (letter == 'D') {
            cl.debug = true;
        } else if (letter == 'H') {
            cl.help = true;
        } else {
            cl.problems.push_back({CommandLine::Problem::Kind::unknownOption, arg});
        }
    }
    return cl;
}

bool applyCommandLine(const CommandLine& cl, const std::function<bool(const std::string& text)>& box) {
    if (cl.threads) {
        // The profile keeps its own count (written from maxThreadsSaved).
        cfg.maxThreadsSaved = cfg.maxThreads;
        cfg.maxThreads = *cl.threads;
    }
    if (cl.transport) chooseTransport(cfg, *cl.transport);
    if (cl.debug) cfg.debug = cfg.traceFiles = 1;
    bool rejected = false;
    for (const CommandLine::Problem& p : cl.problems) {
        const TextId why =
            p.kind == CommandLine::Problem::Kind::badThreads ? txt::optionBadThreads : txt::optionUnknown;
        // Every problem gets its box even after a Cancel; a single Cancel is enough to reject the
        // run.
        if (!box(resString(txt::optionBoxStart) + " " + p.typed + " " + resString(why))) rejected = true;
    }
    return rejected;
}
