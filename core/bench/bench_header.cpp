// Header parsing speed: realistic mail and news headers, generated here,
// fed line by line through MsgHeader with the lines kept (as for mail), then
// the control information built. Prints headers and lines per second.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/control.h"
#include "core/msgheader.h"

namespace {

using Header = std::vector<std::string>;

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
    // Both ends of the distribution are inclusive, so the index runs from 0 to size - 1; `from`
    // must not be empty.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

std::string word(std::mt19937& rng, int minLen, int maxLen) {
    // The length is drawn once, from minLen to maxLen inclusive, then each letter from a to z.
    std::uniform_int_distribution<int> len(minLen, maxLen), ch('a', 'z');
    std::string w;
    for (int n = len(rng); n > 0; --n) w += static_cast<char>(ch(rng));
    return w;
}

Header makeHeader(std::mt19937& rng, int i) {
    static const std::vector<std::string> first = {"Joe", "Anna", "Klaus", "Marie", "Peter", "Ute", "Sam"};
    static const std::vector<std::string> last = {"Bloggs", "Schmidt", "Meyer", "Dupont", "Rossi", "Nowak"};
    static const std::vector<std::string> domains = {"example.org", "mail.example.com", "uni-x.de", "isp.net"};
    static const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const std::vector<std::string> mailers = {"Mutt/1.5.21", "Quorvane V0.99 at 2.240/5.1",
                                                     "Microsoft Outlook Express 6.00", "Pine 4.64"};
    const std::string f = pick(rng, first), l = pick(rng, last), d = pick(rng, domains);
    const std::string address = f + "." + l + "@" + d;
    // Every third header, i = 0, 3, 6 and so on, is news. It gets one Received field instead of
    // five, Newsgroups instead of To, and no Sender.
    const bool news = i % 3 == 0;
    Header h;
    for (int r = 0, n = news ? 1 : 5; r < n; ++r)
        h.push_back("Received: from " + word(rng, 4, 10) + "." + d + " (" + word(rng, 4, 10) + " [10.0." +
                    std::to_string(r) + ".1])\n\tby mx." + d + " with ESMTP id " + word(rng, 10, 14) +
                    "\n\tfor <list@example.org>; Mon, 5 Jun 1995 12:34:56 +0100");
    // Odd i gives a quoted display name with an angle address; even i gives the bare address with
    // the name as a comment.
    h.push_back(i % 2 ? "From: \"" + f + " " + l + "\" <" + address + ">"
                      : "From: " + address + " (" + f + " " + l + ")");
    h.push_back(news ? "Newsgroups: comp.lang.c,de.comp.os.os2" : "To: List <list@example.org>");
    // Three headers out of four, those with i not divisible by 4, get a reply subject.
    h.push_back("Subject: " + std::string(i % 4 ? "Re: " : "") + word(rng, 3, 8) + " " + word(rng, 3, 8) + " " +
                word(rng, 2, 6));
    // The day cycles from 1 to 28: i = 30 gives day 3.
    h.push_back("Date: Mon, " + std::to_string(1 + i % 28) + " " + pick(rng, months) + " 1995 12:34:56 +0100");
    h.push_back("Message-ID: <" + word(rng, 8, 16) + "." + std::to_string(i) + "@" + d + ">");
    // The same three of four carry references, with References continued on a tab-led second line,
    // as a folded field.
    if (i % 4) {
        h.push_back("References: <" + word(rng, 10, 16) + "@" + d + ">");
        h.push_back("\t<" + word(rng, 10, 16) + "@" + d + ">");
        h.push_back("In-Reply-To: <" + word(rng, 10, 16) + "@" + d + ">");
    }
    h.push_back("MIME-Version: 1.0");
    // Every fifth header is multipart, with its boundary folded onto a continuation line.
    if (i % 5 == 0) {
        h.push_back("Content-Type: multipart/mixed;");
        h.push_back("\tboundary=\"------------" + word(rng, 20, 24) + "\"");
    } else {
        h.push_back("Content-Type: text/plain; charset=iso-8859-1");
        h.push_back("Content-Transfer-Encoding: quoted-printable");
    }
    h.push_back("X-Mailer: " + pick(rng, mailers));
    if (i % 2) h.push_back("Organization: " + word(rng, 5, 12) + " " + word(rng, 5, 12));
    if (!news) h.push_back("Sender: owner-list@example.org");
    h.push_back("Lines: " + std::to_string(10 + i % 200));
    // Received lines above hold folded parts: split them into header lines.
    Header lines;
    for (const std::string& field : h) {
        std::size_t start = 0;
        // Each line feed ends one header line. A Received field with two line feeds becomes three
        // lines, and the last piece is pushed after the loop.
        for (std::size_t nl; (nl = field.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(field.substr(start, nl - start));
        lines.push_back(field.substr(start));
    }
    return lines;
}

}  // namespace

int main() {
    cfg.mailHeader = 1;
    cfg.importRe = 1;
    // A fixed seed generates the same 2000 headers on every run.
    std::mt19937 rng(42);
    std::vector<Header> headers;
    std::size_t lineCount = 0, byteCount = 0;
    // All headers are generated before timing starts, so generation is not measured.
    for (int i = 0; i < 2000; ++i) {
        headers.push_back(makeHeader(rng, i));
        lineCount += headers.back().size();
        // The + 1 counts the line end that each line has in a message.
        for (const std::string& l : headers.back()) byteCount += l.size() + 1;
    }

    MsgHeader h;
    std::size_t sink = 0;
    auto runOnce = [&] {
        for (const Header& lines : headers) {
            h.testHeader(nullptr, 1);
            for (const std::string& l : lines) h.testHeader(l);
            // An empty line ends the header, as a blank line does in a message; makeControl then
            // builds from the completed header.
            h.testHeader("");
            // The sizes are summed so the results are used; main reports failure when the sum
            // stays 0.
            sink += makeControl(h, 0).size();
        }
    };
    // The warm-up round is left out of the timing.
    runOnce();  // warm-up

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    int rounds = 0;
    double seconds = 0;
    do {
        runOnce();
        ++rounds;
        // Only whole rounds are timed, and the loop stops at the first round that ends after 2 s.
        seconds = std::chrono::duration<double>(clock::now() - start).count();
    } while (seconds < 2.0);

    // The number of headers parsed; for example, 30 rounds x 2000 headers = 60000, divided by the
    // elapsed seconds for the rate.
    const double n = static_cast<double>(rounds) * static_cast<double>(headers.size());
    std::printf("header parsing: %zu headers of %.1f lines (%.0f bytes) on average\n", headers.size(),
                static_cast<double>(lineCount) / headers.size(), static_cast<double>(byteCount) / headers.size());
    std::printf("  %.0f headers/s, %.0f lines/s, %.1f MB/s (with makeControl)\n", n / seconds,
                n * static_cast<double>(lineCount) / headers.size() / seconds,
                n * static_cast<double>(byteCount) / headers.size() / seconds / 1e6);
    // Exit status 1 when no control information was ever produced.
    return sink == 0;
}
