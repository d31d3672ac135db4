// The seven entry points the program binds (app/runcore/tcpiplibrary.h).
// Nothing may leave them as an exception: the caller is C across dlopen.

#include "config.h"
#include "log.h"
#include "nntpexport.h"
#include "nntpimport.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <unistd.h>
#include <sys/socket.h>

namespace {

// A transfer this build does not have yet fails visibly: an error line and
// its direction's error bit, never a silent success.
int notAvailable(const char* what, unsigned bit) noexcept {
    try {
        printfLog(0, txt::tcpipTransferMissing, what);
        cfg.addError(bit);
    } catch (...) {
    }
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int exportSMTPMail() {
    return notAvailable("exportSMTPMail", errMailExport);
}

__attribute__((visibility("default"))) int exportNNTPNews(int) {
    try {
        return exportNNTPNewsAreas();
    } catch (...) {
        cfg.addError(errNewsExport);
        return 0;
    }
}

__attribute__((visibility("default"))) int importPOP3Mail() {
    return notAvailable("importPOP3Mail", errMailImport);
}

__attribute__((visibility("default"))) int importNNTPNews() {
    try {
        return importNNTPNewsAreas();
    } catch (...) {
        cfg.addError(errNewsImport);
        return 0;
    }
}

// The sockets need no start-up call here; a socket that cannot be made at all
// (no network stack, descriptor limit) is worth one line before any transfer.
__attribute__((visibility("default"))) int initSockets() {
    try {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            printfLog(0, txt::tcpipSocketsFailed, std::strerror(errno));
            return 1;
        }
        ::close(s);
        return 0;
    } catch (...) {
        return 1;
    }
}

__attribute__((visibility("default"))) void getNewGroups(void*) {
    notAvailable("getNewGroups", errNewsConnection);
}

__attribute__((visibility("default"))) void getAllNewsgroups() {
    notAvailable("getAllNewsgroups", errNewsConnection);
}

}  // extern "C"
