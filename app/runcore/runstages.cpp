/*
 * Builds the table of functions the run control calls for each stage: the two outgoing scans, the
 * two reply linkers, each listed transport's four transfers, and a new-groups step that goes
 * through the bound TCP/IP library, doing nothing while no library is bound.
 */
#include "app/runcore/runstages.h"

#include "app/runcore/tcpiplibrary.h"
#include "core/transports.h"
#include "engine/outgoingscan.h"
#include "engine/replylinks.h"

namespace {

RunStages programStages() {
    RunStages s;
    s.scanMailAreas = scanMailAreas;
    s.scanNewsAreas = scanNewsAreas;
    // A transport's stages were attached beside its code, before main.
    for (const TransportInfo& t : transports()) {
        const TransportStages own = attachedStages(t.code);
        s.exportMail[t.code] = own.exportMail;
        s.exportNews[t.code] = own.exportNews;
        s.importMail[t.code] = own.importMail;
        s.importNews[t.code] = own.importNews;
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
    // Filled on the first call; resetRunStages assigns into this same object, so references to the
    // table stay valid.
    static RunStages stages = programStages();
    return stages;
}

void resetRunStages() { runStages() = programStages(); }
