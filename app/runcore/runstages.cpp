#include "runstages.h"

#include "config.h"
#include "log.h"
#include "outgoingscan.h"
#include "replylinks.h"
#include "soupexport.h"
#include "soupimport.h"
#include "tcpiplibrary.h"

namespace {

// A transport that this build does not have fails like one whose setting is
// missing: an error line and the direction's error bit, never a silent
// success.
std::function<int()> unavailable(const char* what, unsigned bit) {
    return [what, bit] {
        printfLog(0, "%s is not available in this build", what);
        cfg.addError(bit);
        return 0;
    };
}

// A transfer of the bound TCP/IP library; without the library (its load
// failed and was logged) the direction fails instead of passing for done.
template <class F, class... A>
int throughLibrary(F Tcpip::*entry, A... args) {
    if (auto f = tcpipLibrary().entry().*entry) return static_cast<int>(f(args...));
    putsLog(txt::tcpipLibraryLoadFailed, 0);
    cfg.addError(errLibrary);
    return 0;
}

RunStages programStages() {
    RunStages s;
    s.scanMailAreas = scanMailAreas;
    s.scanNewsAreas = scanNewsAreas;
    s.exportMail[0] = [] { return throughLibrary(&Tcpip::exportSMTPMail); };
    s.exportMail[1] = exportSoupMail;
    s.exportMail[2] = unavailable("UUCP mail export", errMailExport);
    s.exportNews[0] = [] { return throughLibrary(&Tcpip::exportNNTPNews, 1); };
    s.exportNews[1] = exportSoupNews;
    s.exportNews[2] = unavailable("UUCP news export", errNewsExport);
    s.importMail[0] = [] { return throughLibrary(&Tcpip::importPOP3Mail); };
    s.importMail[1] = importSoupMail;
    s.importMail[2] = unavailable("UUCP mail import", errMailImport);
    s.importNews[0] = [] { return throughLibrary(&Tcpip::importNNTPNews); };
    s.importNews[1] = importSoupNews;
    s.importNews[2] = unavailable("UUCP news import", errNewsImport);
    s.getNewGroups = [] {
        if (auto f = tcpipLibrary().entry().getNewGroups) f(nullptr);
    };
    s.linkMailReplies = linkMailReplies;
    s.linkNewsReplies = linkNewsReplies;
    return s;
}

}  // namespace

RunStages& runStages() {
    static RunStages stages = programStages();
    return stages;
}

void resetRunStages() { runStages() = programStages(); }
