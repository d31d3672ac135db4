/*
 * Test helpers over real Squish areas: a log sink guarded by a mutex that keeps every line,
 * readers that open an area through the message API and copy out each message, whole-file helpers,
 * and the SOUP record builder. AreaTest::SetUp moves the process into a fresh temporary folder,
 * loads the English texts, starts the message API and routes the log to the sink. Its TearDown
 * undoes this: it frees the tables the test built, replays keep()'s restorers newest first and
 * removes the folder. ImportFixture adds import settings and an "areas" subfolder. Its TearDown
 * clears the e-mail area's kills and SOUP fields before the base teardown runs.
 */
#include "engine/tests/areas_fixture.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/squishmsg.h"
#include "core/texts.h"

namespace fs = std::filesystem;

bool RecordingSink::logLine(std::string line) {
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(std::move(line));
    return true;
}

// Returns a copy, so the caller reads it while other threads keep logging.
std::vector<std::string> RecordingSink::lines() {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
}

std::string RecordingSink::all() {
    std::lock_guard<std::mutex> g(m_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
}

std::string subjects(const std::string& path) {
    std::string s;
    for (const StoredMsg& m : readArea(path)) s += std::string(m.x.subj) + ";";
    return s;
}

std::vector<StoredMsg> readArea(const std::string& path) {
    std::vector<StoredMsg> out;
    _msgapi* a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) return out;
    // Numbers run from 1 to the high message; one that cannot be opened is skipped, so the result
    // can be shorter.
    for (std::uint32_t n = 1; n <= MsgGetHighMsg(a); ++n) {
        _msgh* m = MsgOpenMsg(a, MOPEN_READ, n);
        if (!m) continue;
        StoredMsg s;
        const std::uint32_t tl = MsgGetTextLen(m), cl = MsgGetCtrlLen(m);
        std::string text(tl, '\0'), control(cl, '\0');
        MsgReadMsg(m, &s.x, 0, tl, reinterpret_cast<std::uint8_t*>(text.data()), cl,
                   reinterpret_cast<std::uint8_t*>(control.data()));
        // Assigning through c_str() cuts each buffer at its first NUL, so the trailing NUL of
        // Squish text, and anything after an inner NUL, is dropped.
        s.text = text.c_str();
        s.control = control.c_str();
        out.push_back(s);
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
    return out;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
    // The stream is a temporary, so the bytes are flushed and the file closed at the end of the
    // statement.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string record(const std::string& message) {
    // A 300-byte message gives the bytes 00 00 01 2C before it.
    const auto n = static_cast<std::uint32_t>(message.size());
    std::string r{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
    return r + message;
}

// ---- AreaTest ------------------------------------------------------------------

void AreaTest::SetUp() {
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created folder's name.
    std::string tmpl = (fs::temp_directory_path() / "qv_areas_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    oldCwd_ = fs::current_path();
    // Relative area paths and packet files of each test land inside the fresh folder.
    fs::current_path(dir_);
    attachCatalogue("EN", QV_BIN_DIR);
    initmapi();
    keep(cfg.emailArea.name) = "Email";
    keep(cfg.emailArea.path) = "email";
    cfg.abbruch = 0;
    cfg.errorFlags = 0;
    initLogWin(&sink_);
}

void AreaTest::TearDown() {
    // Pending log lines reach the sink before it is detached.
    flushLogWin(5000);
    initLogWin(nullptr);
    cfg.cleanImpExp();
    freeTable(cfg.areaTable, cfg.areaCount);
    freeTable(cfg.filterAreaTable, cfg.filterAreaCount);
    freeTable(cfg.senderLists, cfg.senderListCount);
    freeTable(cfg.toLists, cfg.toListCount);
    freeTable(cfg.fromLists, cfg.fromListCount);
    // Newest first, so a setting kept twice ends at the value it had before the first keep().
    for (auto r = restore_.rbegin(); r != restore_.rend(); ++r) (*r)();
    restore_.clear();
    cfg.abbruch = 0;
    cfg.errorFlags = 0;
    deinitmapi();
    // The old directory is restored before the folder is removed; removal errors go into ec and
    // are ignored.
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string AreaTest::log() {
    flushLogWin(5000);
    return sink_.all();
}

QVArea* AreaTest::addNewsArea(const std::string& name) {
    // The table holds 16 slots and is not enlarged; areaCount indexes the next free slot.
    if (!cfg.areaTable) cfg.areaTable = new QVArea*[16];
    auto* a = new QVArea;
    a->name = name;
    a->path = name;
    cfg.areaTable[cfg.areaCount++] = a;
    return a;
}

QVFilterArea* AreaTest::addList(QVFilterArea**& table, int& count, const std::string& name) {
    // Eight slots, not enlarged, per list table.
    if (!table) table = new QVFilterArea*[8];
    auto* f = new QVFilterArea;
    f->name = name;
    f->path = name;
    table[count++] = f;
    return f;
}

void AreaTest::keepExportUser() {
    keep(cfg.name) = "Fred Tester";
    keep(cfg.iAddress) = "fred@example.org";
    keep(cfg.fAddress) = "2:240/5.1";
    keep(cfg.replyTo).clear();
    keep(cfg.organisation).clear();
    keep(cfg.encoding) = 0;
    keep(cfg.keepFiles) = 0;
    keep(cfg.signMail) = 0;
    keep(cfg.maxCharsPerLine) = 79;
}

void AreaTest::keepNntpServer(int timeout) {
    keep(cfg.NNTPserver) = "127.0.0.1";
    keep(cfg.NNTPip) = "";
    keep(cfg.timeout) = timeout;
}

void AreaTest::keepPop3Server(int timeout) {
    keep(cfg.POP3server) = "127.0.0.1";
    keep(cfg.POP3ip) = "";
    keep(cfg.timeout) = timeout;
}

void AreaTest::keepSmtpServer(int timeout, int traceFiles) {
    keep(cfg.SMTPserver) = "127.0.0.1";
    keep(cfg.SMTPip) = "";
    keep(cfg.POP3server) = "";
    keep(cfg.POP3ip) = "";
    keep(cfg.domain) = "";
    keep(cfg.timeout) = timeout;
    keep(cfg.traceFiles) = traceFiles;
}

void AreaTest::keepNoFiles() {
    keep(cfg.keepFiles) = 0;
    keep(cfg.traceFiles) = 0;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is kept only when one was set, so the destructor can tell an empty value from
    // none.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_, old_.c_str(), 1);
    else
        ::unsetenv(name_);
}

// ---- ImportFixture ----------------------------------------------------------------

void ImportFixture::SetUp() {
    // If the base SetUp failed an assertion, this one stops instead of building on a missing
    // folder.
    ASSERT_NO_FATAL_FAILURE(AreaTest::SetUp());
    fs::create_directories("areas");
    keep(cfg.name) = "Fred Tester";
    keep(cfg.iAddress) = "fred@example.org";
    keep(cfg.fAddress) = "2:240/5.1";
    keep(cfg.replyTo) = "";
    keep(cfg.strAll) = "all";
    keep(cfg.attachments) = "Files";
    keep(cfg.echotoss) = "";
    keep(cfg.defCharSet) = "";
    // Not kept again: the keep() in AreaTest::SetUp already restores the value from before both.
    cfg.emailArea.path = "areas/email";
    keep(cfg.mailHeader) = 0;
    keep(cfg.newsHeader) = 0;
    keep(cfg.checkReplyAddress) = 0;
    keep(cfg.importRe) = 1;
}

void ImportFixture::TearDown() {
    // The kills from addKill and the SOUP prefix and type set by readSoupAreas are cleared here,
    // since AreaTest's teardown does not reset them.
    cfg.emailArea.deleteKills();
    cfg.emailArea.soupPrefix.clear();
    cfg.emailArea.soupType = 0;
    cfg.freePGP(cfg.decodeList);
    AreaTest::TearDown();
}

int ImportFixture::addNewsArea(const std::string& name) {
    AreaTest::addNewsArea(name)->path = "areas/" + name;
    // The new area's index, as readSoupNewsBatch takes it.
    return cfg.areaCount - 1;
}

QVFilterArea* ImportFixture::addList(QVFilterArea**& table, int& count, const std::string& name,
                                  const std::string& address, const std::string& subject) {
    QVFilterArea* f = AreaTest::addList(table, count, name);
    f->path = "areas/" + name;
    f->address = address;
    f->subject = subject;
    return f;
}

void ImportFixture::addKill(QVArea& area, const std::string& address, const std::string& subject) {
    auto* k = new KillEntry;
    k->address = address;
    k->subject = subject;
    // Prepended: the newest kill heads the list.
    k->next = area.kills;
    area.kills = k;
}
