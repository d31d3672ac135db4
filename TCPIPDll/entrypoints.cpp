// The seven entry points the program binds (app/runcore/tcpiplibrary.h).
// Nothing may leave them as an exception: the caller is C across dlopen.

#include "config.h"
#include "log.h"
#include "newgroups.h"
#include "nntpexport.h"
#include "nntpimport.h"
#include "nntpsocket.h"
#include "pop3import.h"
#include "smtpexport.h"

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
    try {
        return exportSmtpMail();
    } catch (const std::exception& e) {
        putsLog(e.what(), 0);
    } catch (...) {
    }
    cfg.addError(errMailExport);
    return 0;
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
    try {
        return importPop3Mail();
    } catch (const std::exception& e) {
        putsLog(e.what(), 0);
    } catch (...) {
    }
    cfg.addError(errMailImport);
    return 0;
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

__attribute__((visibility("default"))) void getNewGroups(void* connection) {
    try {
        queryNewGroups(static_cast<NNTPSocket*>(connection));
    } catch (...) {
        cfg.addError(errNewsImport);
    }
}

__attribute__((visibility("default"))) void getAllNewsgroups() {
    try {
        fetchAllNewsgroups();
    } catch (...) {
        cfg.addError(errNewsImport);
    }
}

}  // extern "C"
