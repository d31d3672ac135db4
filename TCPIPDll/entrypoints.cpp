// The seven entry points the program binds (app/runcore/tcpiplibrary.h).
// Nothing may leave them as an exception: the caller is C across dlopen.

#include "TCPIPDll/newgroups.h"
#include "TCPIPDll/nntpexport.h"
#include "TCPIPDll/nntpimport.h"
#include "TCPIPDll/nntpsocket.h"
#include "TCPIPDll/pop3import.h"
#include "TCPIPDll/smtpexport.h"
#include "core/config.h"
#include "core/log.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <type_traits>
#include <unistd.h>
#include <sys/socket.h>

namespace {

// Runs one transfer; an exception becomes a log line and its direction's
// error bit, with nothing transferred.
template <class F>
auto guarded(unsigned bit, F transfer) noexcept -> decltype(transfer()) {
    try {
        return transfer();
    } catch (const std::exception& e) {
        try {
            putsLog(e.what(), 0);
        } catch (...) {
        }
    } catch (...) {
    }
    cfg.addError(bit);
    if constexpr (!std::is_void_v<decltype(transfer())>) return {};
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int exportSMTPMail() {
    return guarded(errMailExport, [] { return exportSmtpMail(); });
}

__attribute__((visibility("default"))) int exportNNTPNews(int) {
    return guarded(errNewsExport, [] { return exportNNTPNewsAreas(); });
}

__attribute__((visibility("default"))) int importPOP3Mail() {
    return guarded(errMailImport, [] { return importPop3Mail(); });
}

__attribute__((visibility("default"))) int importNNTPNews() {
    return guarded(errNewsImport, [] { return importNNTPNewsAreas(); });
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
    guarded(errNewsImport, [connection] { queryNewGroups(static_cast<NNTPSocket*>(connection)); });
}

__attribute__((visibility("default"))) void getAllNewsgroups() {
    guarded(errNewsImport, [] { fetchAllNewsgroups(); });
}

}  // extern "C"
