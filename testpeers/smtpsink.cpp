// aiosmtpd on port 25 with our handler storing each transaction.
#include "testpeers/testpeers.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace qv::testpeers {

namespace {

// Both the module probe and the server launch in start() use this fixed interpreter path rather
// than a PATH lookup.
const char* kPython = "/usr/bin/python3";

}  // namespace

fs::path SmtpServer::spool() const { return tmp_.path() / "spool"; }
fs::path SmtpServer::logFile() const { return tmp_.path() / "aiosmtpd.log"; }

// The namespace is entered before the daemon is spawned, so aiosmtpd binds port 25 inside the
// private namespace where lo is up; any failure comes back as the reason string for
// QV_PEER_REQUIRE.
std::string SmtpServer::start() {
    if (!fs::exists(kPython) || run({kPython, "-c", "import aiosmtpd"}).status != 0)
        return "aiosmtpd is not installed for /usr/bin/python3 (scripts/install-deps.sh --tests)";
    if (auto why = enterNetNamespace(); !why.empty()) return why;
    fs::create_directories(spool());
    // The -c handler class is imported through PYTHONPATH and gets the spool folder as its
    // argument; unbuffered output keeps the log complete if the process is killed.
    if (auto why = daemon_.start({kPython, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:25", "-c",
                                  "qvsmtpsink.Sink", spool().string()},
                                 {{"PYTHONPATH", QV_TESTPEERS_DIR},
                                  {"PYTHONDONTWRITEBYTECODE", "1"},
                                  {"PYTHONUNBUFFERED", "1"}},
                                 logFile(), tmp_.path());
        !why.empty())
        return why;
    // The log is read before stop() so the returned reason carries what the server printed.
    if (!waitForPort(port(), std::chrono::seconds(10))) {
        std::string log = readAll(logFile());
        stop();
        return "aiosmtpd did not start listening:\n" + log;
    }
    return {};
}

void SmtpServer::stop() { daemon_.stop(); }

std::vector<ReceivedMail> SmtpServer::received() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload turns a missing spool into an empty result instead of an exception.
    for (auto& e : fs::directory_iterator(spool(), ec))
        if (e.path().extension() == ".eml" && e.path().filename().string()[0] != '.')
            names.push_back(e.path().stem().string());
    // Transactions come back in the lexicographic order of the file stems.
    std::sort(names.begin(), names.end());
    std::vector<ReceivedMail> out;
    for (auto& n : names) {
        ReceivedMail m;
        std::istringstream env(readAll(spool() / (n + ".env")));
        std::string line;
        // "from X" sets mailFrom (a later one overwrites), each "to X" appends X to rcptTo; a
        // missing .env reads as "" and leaves both empty.
        while (std::getline(env, line)) {
            if (line.rfind("from ", 0) == 0) m.mailFrom = line.substr(5);
            else if (line.rfind("to ", 0) == 0) m.rcptTo.push_back(line.substr(3));
        }
        m.data = readAll(spool() / (n + ".eml"));
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace qv::testpeers
