// The private network namespace the peer tests run in.
#include "testpeers/testpeers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::testpeers {

// Any non-empty value counts, so CI=0 still makes missing peers fail.
bool inCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

namespace detail {
void sweepNamespace();
}

namespace {

std::string bringLoUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string err;
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) err = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
    else {
        // Read-modify-write keeps lo's other flags.
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) err = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
    ::close(fd);
    return err;
}

}  // namespace

std::string readAll(const std::filesystem::path& p) {
    // Binary mode keeps CRLF intact; a file that cannot be opened yields "".
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string enterNetNamespace() {
    // The static initializer runs once per process, so every caller gets the first outcome and a
    // failure is never retried.
    static const std::string result = [] {
        if (::geteuid() != 0)
            return std::string("the peer tests need root (a private network namespace, servers that "
                               "switch to their own users)");
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        // Whatever a server left behind (a reader process still serving a
        // client, say) goes with the test process.
        std::atexit([] { detail::sweepNamespace(); });
        return bringLoUp();
    }();
    return result;
}

}  // namespace qv::testpeers
