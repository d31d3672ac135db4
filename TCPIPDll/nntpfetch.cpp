// The news of one area over one NNTP connection.

#include "TCPIPDll/nntpfetch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "TCPIPDll/nntpsocket.h"
#include "core/ascii.h"
#include "core/config.h"
#include "core/log.h"
#include "core/msgheader.h"
#include "core/newsgroups.h"
#include "core/patterns.h"
#include "engine/framing.h"
#include "engine/incoming.h"
#include "platform/posixfile/posixfile.h"

namespace {

// Articles: cut, trimmed lines ending in CR, the area kept open from the
// first article to the end of the area.
const ReaderVariant nntpArticles{
    .separator = "", .news = true, .lengthRecords = false, .consumeSeparator = false, .fromLists = false,
    .fullMime = false, .namedFilterLog = false, .crLfLines = false, .enterReplyLinks = true,
    .keepAreaOpen = true, .filedByNewsgroups = false, .progressBar = 1};

// Articles whose HEAD and BODY are in flight at once: one round trip per
// command would cap every connection at a few dozen articles a second on a
// slow line.
constexpr std::size_t window = 16;
// Articles in flight while an area's list is fetched: their commands are a
// few bytes each, so a deep window keeps a far server busy at no cost.
constexpr std::size_t fetchWindow = 64;

bool isStop(const SocketException& e) { return e.errorId() == sockerr::stopped || cfg.abbruch; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The designators of an area's articles: a range of numbers (a large group
// costs no memory), the numbers the server named, or Message-IDs.
struct ArticleList {
    std::vector<std::string> ids;
    std::vector<std::uint64_t> numbers;
    std::uint64_t from = 1, to = 0;  // the range when both are empty
    std::size_t size() const {
        if (!ids.empty()) return ids.size();
        if (!numbers.empty()) return numbers.size();
        return to >= from ? to - from + 1 : 0;
    }
    std::string at(std::size_t i) const {
        if (!ids.empty()) return ids[i];
        return std::to_string(numbers.empty() ? from + i : numbers[i]);
    }
};

// An article the server refuses (other than "no such article") holds its
// area up: the area ends before it and the next run starts there. In the
// third run that it is refused it is passed over, so that one article the
// server never gives cannot stop an area for good. The runs are counted in a
// small file beside the profile: area, designator, runs.
constexpr int refusedRunsLimit = 3;
constexpr const char* refusedFile = "newsrefused.txt";

class RefusedArticles {
public:
    void load() {
        std::lock_guard<std::mutex> hold(m_);
        runs_.clear();
        changed_ = false;
        std::ifstream in(newsgroupsPath(refusedFile), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t t1 = line.find('\t');
            const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
            const int runs = std::atoi(line.c_str());
            if (t2 == std::string::npos || runs <= 0) continue;
            runs_[{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)}] = runs;
        }
    }
    void save() {
        std::lock_guard<std::mutex> hold(m_);
        if (!changed_) return;
        const std::string path = newsgroupsPath(refusedFile);
        if (runs_.empty()) {
            if (std::remove(path.c_str()) != 0 && errno != ENOENT) logFailure(path, errno);
            return;
        }
        std::string text;
        for (const auto& [key, runs] : runs_)
            text += std::to_string(runs) + '\t' + key.first + '\t' + key.second + '\n';
        if (const int err = qv::replaceFile(path, text, 0644)) logFailure(path, err);
    }
    // The runs in which the article was refused, this one included.
    int refusedNow(const std::string& area, const std::string& designator) {
        std::lock_guard<std::mutex> hold(m_);
        changed_ = true;
        return ++runs_[{area, designator}];
    }
    void forget(const std::string& area, const std::string& designator) {
        std::lock_guard<std::mutex> hold(m_);
        changed_ |= runs_.erase({area, designator}) != 0;
    }
    // The area got past every article it was held up at.
    void forgetArea(const std::string& area) {
        std::lock_guard<std::mutex> hold(m_);
        for (auto it = runs_.lower_bound({area, std::string()}); it != runs_.end() && it->first.first == area;) {
            it = runs_.erase(it);
            changed_ = true;
        }
    }

private:
    static void logFailure(const std::string& path, int err) {
        printfLog(0, txt::refusedListSaveFailed, path, std::strerror(err));
    }

    std::mutex m_;
    std::map<std::pair<std::string, std::string>, int> runs_;
    bool changed_ = false;
};

RefusedArticles refusedArticles;

// Walking numbers costs a command each, also for a number with no article.
// A range of more numbers than a window is asked for the numbers that exist:
// GROUP's count cannot tell, as servers may count articles long gone.
bool worthAsking(std::uint64_t lo, std::uint64_t hi) { return hi >= lo && hi - lo >= window; }

enum class Visit { next, stop, failed };
enum class Named { ok, unknown, failed };
// How HEAD for an article's Date ended; loginFailed is logged.
enum class HeadDate { read, gone, refused, loginFailed };

// The article number at the start of a line, 0 when there is none.
std::uint64_t leadingNumber(const std::string& line) {
    if (line.empty() || line[0] < '0' || line[0] > '9') return 0;
    return std::strtoull(line.c_str(), nullptr, 10);
}

class AreaFetch {
public:
    AreaFetch(NNTPSocket& c, int index, int bar) : c_(c), index_(index), area_(*cfg.areaTable[index]), bar_(bar) {}
    ~AreaFetch() { header_.freeHeader(); }
    int run();

private:
    bool makeList();
    bool group(std::uint64_t& first, std::uint64_t& last);
    bool listByNumber();
    bool scanByDate(std::uint64_t first, std::uint64_t last);
    bool listByNewnews();
    Named named(std::uint64_t lo, std::uint64_t hi, std::vector<std::uint64_t>& out);
    template <class F>
    bool downward(std::uint64_t first, std::uint64_t last, F&& visit);
    HeadDate headDate(std::uint64_t n, std::time_t& date);
    bool holdsUp(const std::string& designator);
    bool refused(const std::string& designator, std::uint64_t number, int repliesLeft);
    void fetchAll();
    bool fetchOne(const std::string& designator, bool& retry);
    void readHeader();
    void readBody();
    void drain(int replies);
    // The reply to command names article `named` where the number asked for
    // was due; false.
    bool outOfStep(const std::string& command, std::uint64_t named);
    void highWater(std::uint64_t a, bool stored);
    void logReply() { printfLog(0, "%s: %s", area_.name.c_str(), c_.replyForLog().c_str()); }
    // The article number an article reply names after its code (0: none).
    std::uint64_t replyNumber() const {
        const char* p = c_.reply() + 3;
        while (*p == ' ') ++p;
        return std::strtoull(p, nullptr, 10);
    }
    void fail() {
        cfg.addError(errNewsImport);
        out_.error = true;
    }

    NNTPSocket& c_;
    int index_;
    QVArea& area_;
    int bar_;
    ArticleList list_;
    FetchOutcome out_;
    MsgHeader header_;
    std::string body_, line_;
    int owed_ = 0;  // replies to commands sent and not yet read
    std::uint64_t heldAt_ = 0;  // the date scan met a refused article here
    bool authTried_ = false;
    SquishStore store_;
};

int AreaFetch::run() {
    std::time_t now = 0;
    const ServerDate date = c_.getServerDate(now);
    out_.serverTime = now;
    // The DATE exchange broke off (a stop, a time-out): its reply may still
    // come and must not be read as the next command's.
    if (date == ServerDate::notSent || date == ServerDate::noAnswer) {
        if (!cfg.abbruch) fail();
        setAreaFetchState(area_, out_);
        return 0;
    }
    bool listed;
    try {
        listed = makeList();
    } catch (const SocketException& e) {
        listed = false;
        if (isStop(e)) {
            setAreaFetchState(area_, out_);
            return 0;
        }
    }
    if (!listed) {
        fail();
        setAreaFetchState(area_, out_);
        return 0;
    }
    const std::size_t n = list_.size();
    if (n == 0) {
        if (!heldAt_) printfLog(1, txt::fetchNothingNew, area_.name);
        out_.complete = true;
    } else {
        if (n == 1)
            printfLog(1, txt::fetchOneArticle, area_.name);
        else
            printfLog(1, txt::fetchArticles, area_.name, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
        fetchAll();
        store_.finish();
    }
    if (heldAt_) {
        // Everything below the refused article was listed and, when the
        // fetch got to its end, handled: the mark goes up to it, and the next
        // run goes on from there by number.
        if (out_.complete) {
            highWater(heldAt_ - 1, false);
            out_.marked = true;
        }
        fail();
        out_.complete = false;
    }
    if (out_.complete && !cfg.keepFiles) refusedArticles.forgetArea(area_.name);
    if (out_.stored > 0 && !cfg.echotoss.empty()) cfg.addEchotoss(area_.name);
    setAreaFetchState(area_, out_);
    return out_.stored;
}

bool AreaFetch::makeList() {
    if (area_.onlyLast != 0) return listByNumber();
    if (area_.lastDate != 0 && area_.typeOfImport == 5) {
        std::uint64_t first, last;
        return group(first, last) && scanByDate(first, last);
    }
    if (area_.typeOfImport == 0 || area_.typeOfImport == 2 || area_.lastDate == 0) return listByNumber();
    return listByNewnews();
}

bool AreaFetch::group(std::uint64_t& first, std::uint64_t& last) {
    const int code = nntpCommand(c_, "GROUP " + area_.name);
    if (code == -1) return false;
    if (nntpReplyClass(code) != NntpReply::success) {
        logReply();
        return false;
    }
    // Without all three the group's range is unknown: taken for 0 it would
    // count as fetched with nothing new, and its fetch kind and date move on.
    std::uint64_t numbers[3];  // count, first, last
    if (parseGroupNumbers(c_.reply(), numbers) < 3) {
        printfLog(0, txt::nntpGroupNumbersUnreadable, area_.name, c_.replyForLog());
        return false;
    }
    first = numbers[1];
    last = numbers[2];
    return true;
}

bool AreaFetch::listByNumber() {
    std::uint64_t first, last;
    if (!group(first, last)) return false;
    printfLog(1, txt::fetchByNumber, area_.name, static_cast<unsigned long>(area_.lastNum));
    if (area_.onlyLast != 0) {
        printfLog(1, txt::fetchLastOnly, area_.name, area_.onlyLast);
        out_.method = ListMethod::lastN;
        const std::size_t want = area_.onlyLast > 0 ? static_cast<std::size_t>(area_.onlyLast) : 0;
        std::vector<std::uint64_t> found;  // newest first
        std::uint64_t lowest = 0;          // the last number probed
        bool probed = false;
        const bool ok = want == 0 || downward(first, last, [&](std::uint64_t n, bool known) {
            if (!known) {
                probed = true;
                const int code = nntpCommand(c_, "STAT " + std::to_string(n));
                if (code == -1) return Visit::failed;
                const NntpReply r = nntpReplyClass(code);
                if (r == NntpReply::refused) {
                    logReply();
                    return Visit::failed;
                }
                lowest = n;
                if (r != NntpReply::success) return Visit::next;
            }
            found.push_back(n);
            return found.size() < want ? Visit::next : Visit::stop;
        });
        if (!ok) return false;
        if (probed) {
            if (lowest != 0) {
                list_.from = lowest;
                list_.to = last;
            }
        } else {
            list_.numbers.assign(found.rbegin(), found.rend());
        }
        return true;
    }
    if ((area_.lastNum > last || area_.lastNum == 0) && area_.lastDate != 0) return scanByDate(first, last);
    out_.method = ListMethod::byNumber;
    const std::uint64_t start = std::max<std::uint64_t>(std::uint64_t{area_.lastNum} + 1, first);
    if (last == 0 || start > last) return true;
    if (worthAsking(start, last)) {
        const Named r = named(start, last, list_.numbers);
        if (r == Named::failed) return false;
        if (r == Named::ok) return true;
    }
    list_.from = start;
    list_.to = last;
    return true;
}

// The numbers of the articles in lo..hi, ascending, as the server names them:
// LISTGROUP with a range, or XOVER where that is not known. unknown: the
// server knows neither, and the connection remembers it.
Named AreaFetch::named(std::uint64_t lo, std::uint64_t hi, std::vector<std::uint64_t>& out) {
    out.clear();
    const std::string range = std::to_string(lo) + "-" + std::to_string(hi);
    while (c_.rangeCommand < 2) {
        const bool listgroup = c_.rangeCommand == 0;
        const int code = nntpCommand(c_, listgroup ? "LISTGROUP " + area_.name + " " + range : "XOVER " + range);
        if (code == -1) return Named::failed;
        if (code == 211 || code == 224) {
            bool outside = false;
            while (c_.readWholeDataLine(line_)) {
                const std::uint64_t n = leadingNumber(line_);
                if (n >= lo && n <= hi)
                    out.push_back(n);
                else
                    outside = true;
            }
            // A server that lists the whole group whatever the range (the
            // older LISTGROUP) would send it for every range: XOVER from now.
            if (listgroup && outside) c_.rangeCommand = 1;
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return Named::ok;
        }
        if (!listgroup && nntpNoneInRange(code)) return Named::ok;
        if (nntpReplyClass(code) != NntpReply::refused) {
            logReply();
            return Named::failed;
        }
        ++c_.rangeCommand;
    }
    return Named::unknown;
}

// Calls visit(n, known) for the article numbers of first..last from the
// newest down until it says stop; known: the server named n as an article.
// A range wider than a window is asked for in windows from the top that
// double in size; otherwise, or when the server knows no command for that,
// every number is visited. false when an answer failed.
template <class F>
bool AreaFetch::downward(std::uint64_t first, std::uint64_t last, F&& visit) {
    if (first > last || last == 0) return true;
    if (worthAsking(first, last)) {
        std::vector<std::uint64_t> numbers;
        std::uint64_t hi = last, size = 64;
        for (;;) {
            const std::uint64_t lo = hi - first >= size ? hi - size + 1 : first;
            const Named r = named(lo, hi, numbers);
            if (r == Named::failed) return false;
            if (r == Named::unknown) break;
            for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
                const Visit v = visit(*it, true);
                if (v != Visit::next) return v == Visit::stop;
            }
            if (lo == first) return true;
            hi = lo - 1;
            if (size < (std::uint64_t{1} << 62)) size *= 2;
        }
        last = hi;
    }
    for (std::uint64_t n = last; n >= first && n != 0; --n) {
        const Visit v = visit(n, false);
        if (v != Visit::next) return v == Visit::stop;
    }
    return true;
}

// Newest first, down to the first article older than lastDate; listed (and
// fetched) oldest first, so that the high-water mark covers what is stored
// when the area is cut short. A refused article drops what was found above
// it: the area ends before it.
bool AreaFetch::scanByDate(std::uint64_t first, std::uint64_t last) {
    printfLog(1, txt::fetchBackwardScan, area_.name);
    out_.method = ListMethod::byDate;
    std::vector<std::uint64_t> found;
    const bool ok = downward(first, last, [&](std::uint64_t n, bool) {
        std::time_t date = 0;
        const HeadDate r = headDate(n, date);
        if (r == HeadDate::loginFailed) return Visit::failed;
        if (r == HeadDate::refused && holdsUp(std::to_string(n))) {
            found.clear();
            heldAt_ = n;
        } else if (r == HeadDate::read) {
            // An article whose age cannot be judged counts as new: passed
            // over it would never come, and held at it its area would stay
            // stuck for as long as the server keeps it.
            if (date == 0)
                printfLog(1, txt::articleUndated, area_.name, std::to_string(n));
            else if (area_.lastDate > date)
                return Visit::stop;
            found.push_back(n);
        }
        return Visit::next;
    });
    if (!ok) return false;
    list_.numbers.assign(found.rbegin(), found.rend());
    return true;
}

// read with the Date of article n (0 when it has none or it cannot be read);
// refused is logged. The first Date field counts, unfolded by the header
// reader's rule.
HeadDate AreaFetch::headDate(std::uint64_t n, std::time_t& date) {
    const int code = nntpCommand(c_, "HEAD " + std::to_string(n));
    if (code == -1) return HeadDate::loginFailed;
    const NntpReply r = nntpReplyClass(code);
    if (r == NntpReply::gone) return HeadDate::gone;
    if (r != NntpReply::success) {
        logReply();
        return HeadDate::refused;
    }
    std::string value;
    bool inDate = false, seen = false;
    while (c_.readWholeDataLine(line_)) {
        const std::string_view l = line_;
        if (!startsHeaderField(l)) {
            if (inDate && !appendFoldedLine(value, l)) inDate = false;
            continue;
        }
        inDate = !seen && ascii::startsWithNoCase(l, "date:");
        if (inDate) {
            seen = true;
            value.assign(l.substr(5, maxFieldLength));
        }
    }
    date = seen ? parseArticleDate(value) : 0;
    return HeadDate::read;
}

// A refusal of the article, logged already: true when the area has to stop
// before it; false when it was refused in enough runs and is passed over.
bool AreaFetch::holdsUp(const std::string& designator) {
    if (cfg.keepFiles) return true;
    const int runs = refusedArticles.refusedNow(area_.name, designator);
    if (runs < refusedRunsLimit) return true;
    refusedArticles.forget(area_.name, designator);
    printfLog(0, txt::articlePassedOver, area_.name, designator, runs);
    cfg.addError(errNewsImport);
    return false;
}

// HEAD or BODY of the article refused: false when the area stops before it.
// Otherwise it is passed over: the replies still owed for it are read and
// the mark goes up to its number (0 for a Message-ID).
bool AreaFetch::refused(const std::string& designator, std::uint64_t number, int repliesLeft) {
    logReply();
    if (holdsUp(designator)) {
        fail();
        return false;
    }
    drain(repliesLeft);
    highWater(number, false);
    return true;
}

bool AreaFetch::listByNewnews() {
    printfLog(1, txt::fetchSinceDate, area_.name, cfg.stringFromDate(area_.lastDate));
    out_.method = ListMethod::newnews;
    const int code = nntpCommand(c_, "NEWNEWS " + area_.name + " " + newnewsTime(area_.lastDate));
    if (code == -1) return false;
    if (nntpReplyClass(code) != NntpReply::success) {
        logReply();
        return false;
    }
    while (c_.readWholeDataLine(line_)) {
        const std::string_view id = trimmed(line_);
        if (!id.empty()) list_.ids.emplace_back(id);
    }
    return true;
}

void AreaFetch::fetchAll() {
    const std::size_t n = list_.size();
    std::size_t sent = 0, done = 0;
    try {
        while (done < n && !cfg.abbruch) {
            if (sent < n && sent - done < fetchWindow / 2 + 1) {
                std::string batch;
                for (; sent < n && sent - done < fetchWindow; ++sent) {
                    const std::string d = list_.at(sent);
                    batch += "HEAD " + d + "\r\nBODY " + d + "\r\n";
                    owed_ += 2;
                }
                c_.soCommands(batch);
            }
            cfg.postProgress(bar_, out_.stored, static_cast<double>(n));
            bool retry = false;
            if (!fetchOne(list_.at(done), retry)) break;
            if (retry)
                sent = done;
            else
                ++done;
        }
        out_.complete = done == n && !out_.error;
        // The next area on this connection must not meet these replies.
        if (owed_ > 0 && !cfg.abbruch) drain(owed_);
    } catch (const SocketException& e) {
        if (!isStop(e)) fail();
    }
}

// HEAD and BODY of one article, both sent already. false ends the area;
// retry: the commands in flight were refused for want of authentication,
// which is given now, and must be sent again.
bool AreaFetch::fetchOne(const std::string& designator, bool& retry) {
    int code = c_.readReply();
    --owed_;
    switch (nntpReplyClass(code)) {
        case NntpReply::success: break;
        case NntpReply::authWanted:
            if (!authTried_) {
                authTried_ = true;
                drain(owed_);
                if (c_.authInfo(cfg.NNTPuser.c_str(), cfg.NNTPpass.c_str()) != NntpAuth::accepted) {
                    printfLog(0, txt::nntpAuthFailed, cfg.NNTPserver);
                    fail();
                    return false;
                }
                retry = true;
                return true;
            }
            logReply();
            fail();
            return false;
        // Only "no such article" means there is nothing to fetch.
        case NntpReply::gone: drain(1); return true;
        default: return refused(designator, leadingNumber(designator), 1);
    }
    // Asked for by number, the reply must name that number: another one is
    // the reply to another command, and taken for this article it would
    // store the wrong text and move the mark past articles never fetched.
    const std::uint64_t asked = leadingNumber(designator);
    const std::uint64_t a = replyNumber();
    if (asked != 0 && a != asked) return outOfStep("HEAD " + designator, a);
    readHeader();
    // The stored mark holds 32 bits: a larger number would wrap and fetch
    // the group again in every run.
    if (a > UINT32_MAX) {
        printfLog(0, txt::articleNumberTooLarge, area_.name, std::to_string(a));
        fail();
        return false;
    }

    code = c_.readReply();
    --owed_;
    switch (nntpReplyClass(code)) {
        case NntpReply::success: break;
        case NntpReply::authWanted:
            logReply();
            fail();
            return false;
        case NntpReply::gone:
            logReply();
            printfLog(0, txt::articleSkipped, area_.name, static_cast<unsigned long>(a));
            cfg.addError(errNewsImport);
            return true;
        default: return refused(designator, a, 0);
    }
    if (asked != 0 && replyNumber() != asked) return outOfStep("BODY " + designator, replyNumber());
    readBody();

    header_.articleNumber = static_cast<std::uint32_t>(a);
    const bool killed = testKillArtikel(header_.fromAddress.c_str(), header_.subject.c_str(), index_) != 0;
    const StoreResult r = store_.article(header_, body_, index_, nntpArticles);
    if (r == StoreResult::failed) {
        out_.error = true;
        return false;
    }
    if (r == StoreResult::stored) {
        ++out_.stored;
    } else if (!killed) {
        printfLog(1, txt::articleSkipped, area_.name, static_cast<unsigned long>(a));
    }
    highWater(a, r == StoreResult::stored);
    return true;
}

bool AreaFetch::outOfStep(const std::string& command, std::uint64_t named) {
    printfLog(0, txt::nntpArticleOutOfStep, area_.name, command, std::to_string(named));
    fail();
    // Every reply after it is unpaired: the connection takes no more.
    c_.dropBroken();
    owed_ = 0;
    return false;
}

void AreaFetch::readHeader() {
    header_.testHeader(nullptr, cfg.newsHeader);
    bool ended = false;
    while (c_.readWholeDataLine(line_))
        if (!ended && header_.testHeader(trimmed(line_)) != 0) ended = true;
    if (!ended) header_.testHeader(std::string_view());
}

void AreaFetch::readBody() {
    body_.clear();
    while (c_.readWholeDataLine(line_)) appendBodyLine(body_, line_, nntpArticles);
}

// Reads and drops the next replies, multi-line ones to their end.
void AreaFetch::drain(int replies) {
    for (int i = 0; i < replies; ++i) {
        const int code = c_.readReply();
        --owed_;
        if (nntpReplyClass(code) == NntpReply::success)
            while (c_.readWholeDataLine(line_)) {
            }
    }
}

void AreaFetch::highWater(std::uint64_t a, bool stored) {
    if (cfg.keepFiles || a > UINT32_MAX) return;
    if (stored && a == 0)
        area_.lastNum = 0;
    else
        area_.lastNum = std::max<std::uint32_t>(area_.lastNum, static_cast<std::uint32_t>(a));
    cfg.settingsChanged = 1;
}

int monthOf(std::string_view m) {
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (ascii::startsWithNoCase(m, names[i])) return i;
    return -1;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool number(std::string_view s, int& v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    return true;
}

}  // namespace

void loadRefusedArticles() { refusedArticles.load(); }
void saveRefusedArticles() { refusedArticles.save(); }

void importNNTPArea(ThreadSlot& slot) {
    const int bar = slot.slotNumber + 1;
    cfg.postIndicator(bar, 0);
    slot.count = 0;
    {
        AreaFetch fetch(*slot.connection, slot.areaIndex, bar);
        slot.count = fetch.run();
    }
    cfg.postIndicator(bar, 0);
    cfg.postText(bar, "");
}

int nntpCommand(NNTPSocket& conn, const std::string& command) {
    conn.soPuts(command);
    const int code = conn.readReply();
    if (nntpReplyClass(code) != NntpReply::authWanted) return code;
    if (conn.authInfo(cfg.NNTPuser.c_str(), cfg.NNTPpass.c_str()) != NntpAuth::accepted) {
        printfLog(0, txt::nntpAuthFailed, cfg.NNTPserver);
        return -1;
    }
    conn.soPuts(command);
    return conn.readReply();
}

std::time_t parseArticleDate(std::string_view value) {
    if (const std::size_t comma = value.find(','); comma != std::string_view::npos) value.remove_prefix(comma + 1);
    const std::vector<std::string_view> w = words(value);
    if (w.size() < 4) return 0;
    std::tm tm{};
    int day, year;
    const int month = monthOf(w[1]);
    if (!number(w[0], day) || month < 0 || !number(w[2], year)) return 0;
    if (w[2].size() <= 2) year += year < 50 ? 2000 : 1900;
    else if (w[2].size() == 3) year += 1900;
    int h = 0, m = 0, s = 0;
    const std::string_view t = w[3];
    const std::size_t c1 = t.find(':');
    if (c1 == std::string_view::npos || !number(t.substr(0, c1), h)) return 0;
    const std::string_view rest = t.substr(c1 + 1);
    const std::size_t c2 = rest.find(':');
    if (!number(rest.substr(0, c2), m)) return 0;
    if (c2 != std::string_view::npos && !number(rest.substr(c2 + 1), s)) return 0;
    long offset = 0;  // seconds east of UTC
    if (w.size() > 4) {
        const std::string_view z = w[4];
        int hhmm = 0;
        if ((z[0] == '+' || z[0] == '-') && z.size() == 5 && number(z.substr(1), hhmm)) {
            offset = (hhmm / 100 * 60 + hhmm % 100) * 60L;
            if (z[0] == '-') offset = -offset;
        } else {
            static const struct {
                const char* name;
                int hours;
            } zones[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                         {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
            for (const auto& zone : zones)
                if (ascii::equalsNoCase(z, zone.name)) offset = zone.hours * 3600L;
        }
    }
    if (day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return 0;
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    const std::time_t t0 = timegm(&tm);
    return t0 == static_cast<std::time_t>(-1) ? 0 : t0 - offset;
}

std::string newnewsTime(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d%02d%02d GMT", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void setAreaFetchState(QVArea& area, const FetchOutcome& o) {
    cfg.settingsChanged = 1;
    if (o.error || !o.complete) {
        if ((o.stored > 0 || o.marked) && (o.method == ListMethod::byNumber || o.method == ListMethod::byDate) &&
            (area.typeOfImport == 3 || area.typeOfImport == 5))
            area.typeOfImport = 2;
        return;
    }
    if (o.serverTime != 0) area.lastDate = o.serverTime;
    if (o.method == ListMethod::lastN) {
        area.onlyLast = 0;
        return;
    }
    switch (area.typeOfImport) {
        case 0: area.typeOfImport = 1; break;
        case 3:
            if (o.stored > 0) area.typeOfImport = 2;
            break;
        case 5: area.typeOfImport = o.stored > 0 ? 2 : 3; break;
        default: break;
    }
}
