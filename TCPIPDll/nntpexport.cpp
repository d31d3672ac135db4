// POST as an output of the news export loop.

#include "TCPIPDll/nntpexport.h"

#include <memory>

#include "TCPIPDll/nntpfetch.h"
#include "TCPIPDll/nntpimport.h"
#include "TCPIPDll/nntpsocket.h"
#include "core/config.h"
#include "core/log.h"
#include "engine/exportloop.h"

namespace {

// A text whose last line has no line end would reach the server glued to the
// end line ("last.\r\n"), and the server would wait for the real one.
std::string withLastLineEnded(const std::string& text) {
    return text.empty() || text.back() == '\n' ? text : text + '\n';
}

// The connection is opened for the first article of an area and closed with
// QUIT when the area is done.
class NntpPost : public ExportOutput {
public:
    bool put(const std::string& header, const std::string& body) override {
        if (!c_ && !connect()) return false;
        try {
            const int code = nntpCommand(*c_, "POST");
            if (code == -1) return stop();  // authentication refused: logged
            if (code / 100 != 3) {
                if (code == 440) printfLog(0, txt::nntpPostingNotAllowed, cfg.NNTPserver);
                logReply();
                return stop();
            }
            c_->soWriteText(withLastLineEnded(header).c_str());
            c_->soWriteLine("");
            c_->soWriteText(withLastLineEnded(body).c_str());
            c_->soPrintf(".\r\n");
            const int posted = c_->readReply();
            if (posted / 100 == 2) return true;
            if (posted == 441) putsLog(txt::nntpArticleRejected, 0);
            logReply();
        } catch (const SocketException&) {
            // The socket layer has logged the cause.
        }
        cfg.addError(errNewsExport);
        return false;
    }
    void close() override { c_.reset(); }

private:
    bool connect() {
        try {
            const std::string host = nntpServerAddress();
            c_ = std::make_unique<NNTPSocket>(host.c_str(), cfg.timeout);
            keepNntpServerAddress(*c_);
            return true;
        } catch (const SocketException& e) {
            if (e.errorId() == sockerr::getIPFailed) printfLog(0, txt::serverNotFound, cfg.NNTPserver);
            cfg.addError(errNewsExport);
            return false;
        }
    }
    void logReply() { putsLog(c_->replyForLog(), 0); }
    // The server will take no article from us in this run.
    bool stop() {
        cfg.addError(errNewsExport);
        cfg.abbruch = 1;
        return false;
    }

    std::unique_ptr<NNTPSocket> c_;
};

}  // namespace

int exportNNTPNewsAreas() {
    NntpPost post;
    return exportNewsAreas(post, NewsLoopStyle::posting);
}
