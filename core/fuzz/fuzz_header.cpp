// Header parser, control information, tear and Origin lines, re-wrapping and
// pattern matching on arbitrary bytes. The first byte chooses the settings;
// the rest is header lines separated by LF (a CR before the LF is dropped).
// An empty line ends the header; what follows is used as patterns.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/control.h"
#include "core/msgheader.h"
#include "core/patterns.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Every entry of the control information is one the system writes.
void checkControl(const std::string& control) {
    check(control.find('\0') == std::string::npos);
    for (std::size_t i = control.find('\x01'); i != std::string::npos; i = control.find('\x01', i + 1)) {
        const std::string_view e = std::string_view(control).substr(i + 1);
        check(e.starts_with("MSGID: ") || e.starts_with("CHRS: ") || e.starts_with("RFC-"));
    }
    check(control.starts_with("\x01MSGID: "));
    check(control.find("\x01MSGID: ", 1) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    cfg.importRe = flags & 1;
    cfg.mailHeader = (flags >> 1) & 1;
    cfg.newsHeader = (flags >> 2) & 1;
    cfg.defCharSet = (flags & 8) ? "IBMPC 2" : "";
    cfg.fAddress = "2:240/5.0";
    const int news = (flags >> 4) & 1;
    const int keep = news ? cfg.newsHeader : cfg.mailHeader;

    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }

    MsgHeader h;
    check(h.testHeader(nullptr, keep) == 1);
    std::size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        check(h.testHeader(lines[i]) == 0);
        check(h.continuation.size() <= maxFieldLength);
        check(!h.headerText || h.headerText->size() < headerTextRoom);
    }
    check(h.testHeader("") == 1);
    check(!h.fromAddress.empty() && !h.messageId.empty());
    check(h.lastAddressHeader == 0 && h.continuation.empty());

    checkControl(makeControl(h, news));
    std::string text = "Body\r";
    addOrigin(h, text);
    check(text.size() == 5 + originLength(h));

    MsgHeader copy;
    MsgHeader::copyHeader(copy, h);
    check(copy == h && h == copy);

    std::string wrapped(input);
    splitZeilen(wrapped, flags >> 5);
    check(wrapped.size() == input.size());

    // The lines after the header, taken in pairs as pattern and text.
    for (std::size_t k = i + 1; k + 1 < lines.size(); k += 2) {
        const std::string pattern(lines[k]);
        const std::string subject(lines[k + 1]);
        wildcardMatch(pattern.c_str(), subject.c_str());
        matchCharSet(pattern.c_str(), subject.empty() ? 'x' : subject[0]);
    }
    return 0;
}
