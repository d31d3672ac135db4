#include "runstages.h"

#include "config.h"
#include "log.h"
#include "outgoingscan.h"
#include "replylinks.h"
#include "soupexport.h"
#include "soupimport.h"
#include "tcpiplibrary.h"
#include "uucpexport.h"
#include "uucpimport.h"

namespace {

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
    s.exportMail[2] = exportUucpMail;
    s.exportNews[0] = [] { return throughLibrary(&Tcpip::exportNNTPNews, 1); };
    s.exportNews[1] = exportSoupNews;
    s.exportNews[2] = exportUucpNews;
    s.importMail[0] = [] { return throughLibrary(&Tcpip::importPOP3Mail); };
    s.importMail[1] = importSoupMail;
    s.importMail[2] = importUucpMail;
    s.importNews[0] = [] { return throughLibrary(&Tcpip::importNNTPNews); };
    s.importNews[1] = importSoupNews;
    s.importNews[2] = importUucpNews;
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
