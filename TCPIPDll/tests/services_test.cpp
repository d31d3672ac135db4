// Connections on a system whose /etc/services lacks the pop3, smtp and nntp
// entries: a forked child gets a private mount namespace with a cut-down copy
// bind-mounted over the real file, so the real look-up is what fails.

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "TCPIPDll/nntpsocket.h"
#include "TCPIPDll/pop3socket.h"
#include "TCPIPDll/smtpsocket.h"
#include "TCPIPDll/tests/nettest.h"

using ServicesTest = NetTest;

namespace {

const char* const lo = "127.0.0.1";

bool inCI() {
    const char* ci = getenv("CI");
    return ci && *ci;
}

// Every line of /etc/services except the entries named.
std::string withoutEntries(const std::string& services) {
    std::istringstream in(services);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (name == "pop3" || name == "smtp" || name == "nntp") continue;
        out += line + "\n";
    }
    return out;
}

// Empty when the child now sees `file` as /etc/services, else the reason.
std::string hideServices(const std::string& file) {
    if (unshare(CLONE_NEWNS) != 0) {
        int err = errno;
        // Without the right in this namespace a user namespace of our own may still allow it.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWNS): ") + strerror(err);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + strerror(errno);
    if (mount(file.c_str(), "/etc/services", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind-mounting over /etc/services: ") + strerror(errno);
    return "";
}

// "id<TAB>text" of what f throws.
std::string outcome(const std::function<void()>& f) {
    try {
        f();
    } catch (const SocketException& e) {
        return std::to_string(e.errorId()) + "\t" + e.text(0);
    }
    return "0\tnothing thrown";
}

}  // namespace

TEST_F(ServicesTest, NoServiceEntries) {
    const std::string services = slurp("/etc/services");
    ASSERT_NE(services.find("\nnntp"), std::string::npos) << "no nntp entry in /etc/services to remove";
    const std::string cut = (dir_ / "services").string();
    {
        std::ofstream(cut) << withoutEntries(services);
    }
    ASSERT_EQ(chmod(cut.c_str(), 0644), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        std::string why = hideServices(cut);
        if (!why.empty()) {
            out = "unavailable\t" + why + "\n";
        } else {
            out += std::to_string(servicePort("ftp")) + "\n";
            out += outcome([] { POP3Socket p; p.timeout = 1000; p.openPOP3(lo); }) + "\n";
            out += outcome([] { SMTPSocket s; s.timeout = 1000; s.openSMTP(lo, "me"); }) + "\n";
            out += outcome([] { NNTPSocket n(lo, 1000); }) + "\n";
        }
        ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;

    if (got.rfind("unavailable\t", 0) == 0) {
        if (inCI()) GTEST_FAIL() << got;
        GTEST_SKIP() << got;
    }
    std::istringstream lines(got);
    std::string ftp, pop3, smtp, nntp;
    std::getline(lines, ftp);
    std::getline(lines, pop3);
    std::getline(lines, smtp);
    std::getline(lines, nntp);
    // The other entries are still there: only the three were taken away.
    EXPECT_EQ(ftp, "21");
    EXPECT_EQ(pop3, std::to_string(sockerr::pop3NoService) + "\topenPOP3(): Unknown service: pop3/tcp.");
    EXPECT_EQ(smtp, std::to_string(sockerr::smtpNoService) + "\topenSMTP(): Unknown service: smtp/tcp.");
    EXPECT_EQ(nntp, std::to_string(sockerr::nntpNoService) + "\topenNNTP(): unknown server.");
    // The parent's view is untouched.
    EXPECT_GT(servicePort("nntp"), 0);
}
