#include "app/runcore/runstages.h"

#include "app/runcore/tcpiplibrary.h"
#include "core/config.h"
#include "core/log.h"
#include "engine/outgoingscan.h"
#include "engine/replylinks.h"
#include "engine/soup/soupexport.h"
#include "engine/soup/soupimport.h"
#include "engine/uucp/uucpexport.h"
#include "engine/uucp/uucpimport.h"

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
    s.exportMail[Transport::tcpip] = [] { return throughLibrary(&Tcpip::exportSMTPMail); };
    s.exportMail[Transport::soup] = exportSoupMail;
    s.exportMail[Transport::uucp] = exportUucpMail;
    s.exportNews[Transport::tcpip] = [] { return throughLibrary(&Tcpip::exportNNTPNews, 1); };
    s.exportNews[Transport::soup] = exportSoupNews;
    s.exportNews[Transport::uucp] = exportUucpNews;
    s.importMail[Transport::tcpip] = [] { return throughLibrary(&Tcpip::importPOP3Mail); };
    s.importMail[Transport::soup] = importSoupMail;
    s.importMail[Transport::uucp] = importUucpMail;
    s.importNews[Transport::tcpip] = [] { return throughLibrary(&Tcpip::importNNTPNews); };
    s.importNews[Transport::soup] = importSoupNews;
    s.importNews[Transport::uucp] = importUucpNews;
    s.getNewGroups = [] {
        if (auto f = tcpipLibrary().entry().getNewGroups) f(nullptr);
    };
    s.linkMailReplies = linkMailReplies;
    s.linkNewsReplies = linkNewsReplies;
    return s;
}

}  // namespace

std::optional<Transport> transportOf(int code) {
    for (Transport t : {Transport::tcpip, Transport::soup, Transport::uucp})
        if (code == static_cast<int>(t)) return t;
    return std::nullopt;
}

RunStages& runStages() {
    static RunStages stages = programStages();
    return stages;
}

void resetRunStages() { runStages() = programStages(); }
