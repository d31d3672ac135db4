#include "tcpiplibrary.h"

#include "config.h"
#include "log.h"

#include <dlfcn.h>

int TcpipLibrary::load(const std::string& dir) {
    if (module_) return 0;
    const std::string path = dir + "/libqvtcpip.so";
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        putsLog(txt::tcpipLibraryLoadFailed, 0);
        if (const char* why = ::dlerror()) putsLog(why, 0);
        cfg.addError(errLibrary);
        return 1;
    }
    Tcpip t;
    const struct {
        const char* name;
        void** slot;
    } entries[] = {
        {"exportSMTPMail", reinterpret_cast<void**>(&t.exportSMTPMail)},
        {"exportNNTPNews", reinterpret_cast<void**>(&t.exportNNTPNews)},
        {"importPOP3Mail", reinterpret_cast<void**>(&t.importPOP3Mail)},
        {"initSockets", reinterpret_cast<void**>(&t.initSockets)},
        {"importNNTPNews", reinterpret_cast<void**>(&t.importNNTPNews)},
        {"getNewGroups", reinterpret_cast<void**>(&t.getNewGroups)},
        {"getAllNewsgroups", reinterpret_cast<void**>(&t.getAllNewsgroups)},
    };
    for (int i = 0; i < 7; ++i) {
        *entries[i].slot = ::dlsym(module, entries[i].name);
        if (!*entries[i].slot) {
            putsLog(txt::tcpipLibraryEntryMissing, 0);
            cfg.addError(errLibrary);
            ::dlclose(module);
            return i + 2;
        }
    }
    module_ = module;
    entry_ = t;
    entry_.initSockets();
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
