// A batch run without a display: the steps the main window takes for a
// batch start (command line, TCP/IP library, the run, the stop signals),
// without any window and without Qt, so that a cron job pays for none of
// it.

#include "app/instanceguard.h"
#include "app/msgbox.h"
#include "app/runcore/batchhost.h"
#include "app/runcore/commandline.h"
#include "app/runcore/runcommands.h"
#include "app/runcore/tcpiplibrary.h"
#include "app/startup.h"
#include "core/config.h"
#include "platform/except/qvexception.h"

#include <clocale>

namespace {

class BatchFrontEnd : public FrontEnd {
public:
    // The process locale from the environment, as the toolkit would take it.
    void start(int&, char**) override { std::setlocale(LC_ALL, ""); }

    bool run(InstanceGuard& guard, const CommandLine& cl, int guardFd, int signalFd) override {
        bool rejected = false;
        {
            BatchHost host;
            RunControl& run = host.runControl();
            rejected = applyCommandLine(cl, commandLineBox);
            // The window's check boxes start as the run control's do.
            const std::optional<bool> states[] = {cl.mail, cl.news, cl.keep, cl.link};
            const RunControl::Box boxes[] = {RunControl::mailBox, RunControl::newsBox,
                                             RunControl::keepBox, RunControl::linkBox};
            for (int i = 0; i < 4; ++i)
                if (states[i]) run.setTicked(boxes[i], *states[i]);
            run.setSkipPrograms(cl.skipPrograms);
            run.setBatchMode(cl.batch());
            // In the window's order: a rejected command line closes before
            // the run command, a failed binding after it.
            if (rejected) host.post(CMD_CLOSE_MAIN);
            else if (const int id = cl.runCommand()) host.post(id);
            if (!rejected && (cfg.importMail == transportTcpip || cfg.importNews == transportTcpip ||
                              cfg.exportMail == transportTcpip || cfg.exportNews == transportTcpip)) {
                if (!tcpipLibrary().loaded() && tcpipLibrary().load(cfg.programDir) != 0)
                    host.post(CMD_CLOSE_MAIN);
            }
            try {
                host.loop({{guardFd, [&guard] { guard.takeRaiseRequest(); }},
                           {signalFd, [&] {
                                while (takeStopSignal(signalFd)) {
                                    if (run.active()) run.stop();
                                    else host.close();
                                }
                            }}});
            } catch (const qv::Exception& e) {
                messageBox("Quorvane: fatal error", e.report(), BoxIcon::Error, BoxButtons::Cancel);
            }
        }
        tcpipLibrary().unload();
        return rejected;
    }
};

}  // namespace

std::unique_ptr<FrontEnd> makeBatchFrontEnd() { return std::make_unique<BatchFrontEnd>(); }
