#include "app/runcore/runstages.h"

#include "app/runcore/tcpiplibrary.h"
#include "core/config.h"
#include "core/log.h"
#include "core/transports.h"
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

// The stages of each transport, one row each.
struct TransportStages {
    Transport transport;
    std::function<int()> exportMail, exportNews, importMail, importNews;
};

RunStages programStages() {
    const TransportStages rows[] = {
        {Transport::tcpip, [] { return throughLibrary(&Tcpip::exportSMTPMail); },
         [] { return throughLibrary(&Tcpip::exportNNTPNews, 1); },
         [] { return throughLibrary(&Tcpip::importPOP3Mail); },
         [] { return throughLibrary(&Tcpip::importNNTPNews); }},
        {Transport::soup, exportSoupMail, exportSoupNews, importSoupMail, importSoupNews},
        {Transport::uucp, exportUucpMail, exportUucpNews, importUucpMail, importUucpNews},
    };
    RunStages s;
    s.scanMailAreas = scanMailAreas;
    s.scanNewsAreas = scanNewsAreas;
    for (const TransportStages& r : rows) {
        s.exportMail[r.transport] = r.exportMail;
        s.exportNews[r.transport] = r.exportNews;
        s.importMail[r.transport] = r.importMail;
        s.importNews[r.transport] = r.importNews;
    }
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
