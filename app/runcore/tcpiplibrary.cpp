/*
 * Binds libqvtcpip.so at run time and routes the TCP/IP transport's four transfer stages through
 * it. load resolves all seven entry points into a local Tcpip, calls initSockets, optionally
 * imports the dialler profile, and only then stores the module and the entry points; an earlier
 * failure closes the module and stores nothing. unload closes the module and nulls every entry
 * point again.
 */
#include "app/runcore/tcpiplibrary.h"

#include "app/runcore/dialler.h"
#include "core/config.h"
#include "core/log.h"
#include "core/transports.h"

#include <dlfcn.h>

namespace {

// A transfer of the bound library; without the library (its load failed
// and was logged) the direction fails instead of passing for done.
template <class F, class... A>
int throughLibrary(F Tcpip::*entry, A... args) {
    // The member pointer picks one slot of the bound entries; a null slot means no library is
    // bound, so the stage logs, sets errLibrary and reports 0.
    if (auto f = tcpipLibrary().entry().*entry) return static_cast<int>(f(args...));
    putsLog(txt::tcpipLibraryLoadFailed, 0);
    cfg.addError(errLibrary);
    return 0;
}

// TCP/IP's stages are the library's transfers. The stage table calls
// tcpipLibrary(), so every program that has the table links this line.
[[maybe_unused]] const bool attached = attachStages(
    Transport::tcpip, {.importMail = [] { return throughLibrary(&Tcpip::importPOP3Mail); },
                       .importNews = [] { return throughLibrary(&Tcpip::importNNTPNews); },
                       .exportMail = [] { return throughLibrary(&Tcpip::exportSMTPMail); },
                       .exportNews = [] { return throughLibrary(&Tcpip::exportNNTPNews, 1); }});

}  // namespace

int TcpipLibrary::load(const std::string& dir) {
    // Already bound: returns 0 without reloading, and the failure line of the earlier attempt is
    // kept.
    if (module_) return 0;
    failureLine_.clear();
    auto fail = [this](TextId text, int result, const std::string& why) {
        failureLine_ = resString(text);
        putsLog(text, 0);
        if (!why.empty()) putsLog(why, 1);
        cfg.addError(errLibrary);
        return result;
    };
    const std::string path = dir + "/libqvtcpip.so";
    // RTLD_NOW resolves every symbol while loading, so an unresolved dependency fails here rather
    // than at a later transfer.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto dlWhy = [] {
        const char* why = ::dlerror();
        return std::string(why ? why : "");
    };
    if (!module) return fail(txt::tcpipLibraryLoadFailed, 1, dlWhy());
    Tcpip t;
    // Ordinal order: the failure code is the position + 2.
    const struct {
        const char* name;
        void** slot;
    } entries[] = {
        {"exportSMTPMail", reinterpret_cast<void**>(&t.exportSMTPMail)},
        {"exportNNTPNews", reinterpret_cast<void**>(&t.exportNNTPNews)},
        {"importPOP3Mail", reinterpret_cast<void**>(&t.importPOP3Mail)},
        {"importNNTPNews", reinterpret_cast<void**>(&t.importNNTPNews)},
        {"initSockets", reinterpret_cast<void**>(&t.initSockets)},
        {"getNewGroups", reinterpret_cast<void**>(&t.getNewGroups)},
        {"getAllNewsgroups", reinterpret_cast<void**>(&t.getAllNewsgroups)},
    };
    // dlerror is cleared before each lookup so that dlWhy reports this lookup's error rather than
    // an older one.
    for (int i = 0; i < 7; ++i) {
        ::dlerror();
        *entries[i].slot = ::dlsym(module, entries[i].name);
        if (!*entries[i].slot) {
            const std::string why = dlWhy();
            ::dlclose(module);
            // Index i returns i + 2: a missing importPOP3Mail, at index 2, returns 4.
            return fail(txt::tcpipLibraryEntryMissing, i + 2, why);
        }
    }
    t.initSockets();
    if (cfg.readIni) {
        std::string line;
        if (importTcpos2Ini(&line) != 0) {
            ::dlclose(module);
            failureLine_ = line;
            cfg.addError(errLibrary);
            // The dialler profile import failing closes the module and returns 9, with the
            // import's own line as the failure line instead of a catalogue text.
            return 9;
        }
    }
    module_ = module;
    entry_ = t;
    return 0;
}

void TcpipLibrary::unload() {
    if (module_) ::dlclose(module_);
    module_ = nullptr;
    entry_ = Tcpip{};
}

TcpipLibrary& tcpipLibrary() {
    static TcpipLibrary library;
    return library;
}
