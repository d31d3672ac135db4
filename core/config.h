#pragma once
// All settings and the shared run state: one object `cfg` of class `config`.
//
// There is no lock. Settings are read and written with plain loads and
// stores; the settings windows cannot be open during a run. The members that
// several threads change at once are atomic: `abbruch`, `settingsChanged`
// and `errorFlags` (bits are only ever added, with addError).
//
// Times are kept as 64-bit std::time_t; the profile clamps them to its
// unsigned 32-bit field when it stores them.
//
// Tables (`areaTable`, `filterAreaTable`, `senderLists`, `toLists`,
// `fromLists`) are arrays made with `new T*[n]`; entries at or beyond the
// count are unused. `cfg` owns the tables and lists its members point to, but
// its destructor does not free them: freeAreas, freePGP and freeTable
// (records.h) do.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/eventsink.h"
#include "core/records.h"

// The run's error bits, carried by the exit code of a batch run.
enum ErrorBit : std::uint32_t {
    errNewsConnection = 0x01,  // a news server connection
    errMailSession = 0x02,     // a POP3 or SMTP session
    errNewsImport = 0x04,
    errMailImport = 0x08,
    errNewsExport = 0x10,
    errMailExport = 0x20,
    errConfig = 0x40,
    errLibrary = 0x80,  // TCP/IP library, PGP environment, news reply linking
};

// A window's last position and size; all zero = none stored.
struct QVRect {
    int left = 0;
    int bottom = 0;
    int right = 0;
    int top = 0;

    bool isEmpty() const { return left == 0 && bottom == 0 && right == 0 && top == 0; }
    friend bool operator==(const QVRect&, const QVRect&) = default;
};

// A list window's font, as the UI layer describes it (for example Qt's
// QFont::toString()). Empty = the system default font.
struct QVFont {
    std::string description;

    bool isDefault() const { return description.empty(); }
    friend bool operator==(const QVFont&, const QVFont&) = default;
};

// A transport's code (core/transports.h describes each): the number a
// direction's setting (importMail, importNews, exportMail, exportNews), and
// so the profile, keeps; a code once given keeps its meaning. Unscoped, as
// the settings hold plain ints, and spelt Transport::soup; a code read from
// a profile may name no transport.
namespace transportcodes {
enum Transport : int { tcpip = 0, soup = 1, uucp = 2 };
}
using transportcodes::Transport;

// The older names of the first three codes, as settings code compares them.
inline constexpr Transport transportTcpip = Transport::tcpip;
inline constexpr Transport transportSoup = Transport::soup;
inline constexpr Transport transportUucp = Transport::uucp;

// Progress bars the core posts to: 0 mail, 1 news, k + 1 NNTP connection k,
// then the reply linking; at most maxThreads (10) + 2 bars.
inline constexpr int progressBarCount = 12;
// Entries of the progress cache (one per possible bar number).
inline constexpr int progressCacheSize = 20;

// Date order and separators of date and time texts.
struct NationalFormat {
    int dateOrder = 1;  // 0 month-day-year, 2 year-month-day, else day-month-year
    char dateSeparator = '.';
    char timeSeparator = ':';
};

// Why config::leseCFG rejected a file.
struct OldConfigRejection {
    // The line, counted by the line ends the reader takes (CR, LF, CR LF); 0
    // when the reason is the file as a whole.
    int line = 0;
    // For a person: "line 3 \"FOO bar\": FOO is no keyword" (the line cut
    // and made printable), or the reason alone.
    std::string text;
};

class config {
public:
    // The largest values the settings windows take, and what they clamp to on
    // the way back.
    static constexpr int maxCharsPerLineLimit = 79;
    static constexpr int maxLinesLimit = 20000;  // maxLinesE and maxLinesList
    static constexpr int maxThreadsLimit = 10;

    config();
    ~config();
    config(const config&) = delete;
    config& operator=(const config&) = delete;

    // Members in declared order.
    int areaCount = 0;
    int maxCharsPerLine = 79;
    int debug = 0;
    int filterAreaCount = 0;
    int traceFiles = 0;
    int maxThreads = 3;
    int maxThreadsSaved = 0;
    int autoScrollLog = -1;
    int newGroups = 0;
    int readIni = 0;
    int keepFiles = 0;
    int mailHeader = 1;
    int newsHeader = 0;
    int signMail = 0;
    int senderListCount = 0;
    int encoding = 0;  // 0 none, 1 8bit, 2 quoted-printable
    int charSet = 0;
    int toListCount = 0;
    int fromListCount = 0;
    std::atomic<std::uint32_t> msgIdCounter{0};  // never saved; both imports draw from it
    std::atomic<std::uint32_t> errorFlags{0};
    int watchdog = 0;
    int language = 0;  // row of sprachen
    // Each direction's Transport code.
    int importMail = transportSoup;
    int importNews = transportSoup;
    int exportMail = transportSoup;
    int exportNews = transportSoup;
    std::atomic<int> abbruch{0};
    std::atomic<int> settingsChanged{0};
    int maxLinesList = 1000;
    int maxLinesE = 1000;
    int unsecureReply = 0;
    int showLog = 0;
    int noArchive = 1;
    int timeout = 90000;          // milliseconds; 0 = none
    int emailExTimeout = 120000;  // milliseconds
    std::time_t newstime = 0;
    int checkReplyAddress = 0;
    int importRe = 1;
    int exportRe = 1;
    std::string name;
    std::string iAddress;
    std::string fAddress;
    std::string replyTo;
    std::string organisation;
    std::string defCharSet;
    std::string log = "Quorvane.log";
    std::string echotoss;
    std::string pgpPass;
    std::string pgpUser;
    std::string uucpNews;
    std::string uucpMail;
    std::string domain;
    std::string POP3server;
    std::string POP3ip;  // cached per run, never saved
    std::string POP3user;
    std::string POP3pass;
    std::string SMTPserver;
    std::string SMTPip;  // cached per run, never saved
    std::string NNTPserver;
    std::string NNTPip;  // cached per run, never saved
    std::string pgpPath;     // set at start, never saved
    std::string programDir;  // set at start, never saved
    std::string prgStart;
    std::string prgStop;
    std::string INIpath;
    std::string strAll = "all";
    std::string NNTPuser;
    std::string NNTPpass;
    std::string attachments = "Files";

    // Window rectangles; the member name is the profile's key prefix.
    QVRect mainWindow;
    QVRect workingWindow;
    QVRect logWindow;
    QVRect areaWindow;
    QVRect newAreaWindow;
    QVRect killsWindow;
    QVRect msgListsWindow;
    QVRect newMListWindow;
    QVRect fAreaWindow;
    QVRect newFAreaWindow;
    QVRect pgpSignWindow;
    QVRect newPGPSignWindow;
    QVRect pgpNoSignWindow;
    QVRect pgpDecodeWindow;
    QVRect newKillWindow;
    QVRect pgpEncodeWindow;
    QVRect newPGPEncodeWindow;
    QVRect pgpEncodeSignWindow;
    QVRect newPGPEncodeSignWindow;
    QVRect configWindow;
    QVRect NGListWindow;

    // Fonts of the list windows.
    QVFont areaWindowFont;
    QVFont killsWindowFont;
    QVFont msgListsWindowFont;
    QVFont fAreaWindowFont;
    QVFont pgpSignWindowFont;
    QVFont pgpNoSignWindowFont;
    QVFont pgpDecodeWindowFont;
    QVFont pgpEncodeWindowFont;
    QVFont pgpEncodeSignWindowFont;
    QVFont NGListWindowFont;

    // Receiver of progress posts; not owned. Set by the program when its main
    // window exists.
    EventSink* eventWindow = nullptr;

    QVArea** areaTable = nullptr;
    QVArea emailArea;  // name "Email"
    QVFilterArea** filterAreaTable = nullptr;
    QVFilterArea** senderLists = nullptr;
    QVFilterArea** toLists = nullptr;
    QVFilterArea** fromLists = nullptr;
    pgpadr* encodeList = nullptr;
    pgpadr* decodeList = nullptr;
    pgpadr* encodeSignList = nullptr;
    pgpadr* signList = nullptr;
    pgpadr* noSignList = nullptr;

    char dateSeparator = '.';
    char timeSeparator = ':';
    int dateOrder = 1;

    // Adds error bits (the errBit* values) with an atomic OR; bits are never removed.
    void addError(std::uint32_t bits) { errorFlags.fetch_or(bits); }

    // Changes a stored setting (a member of cfg or of an area) and marks the
    // settings for the save at the end of the run; a change nobody marks is
    // lost with the process.
    template <class T, class V>
    void changeSetting(T& setting, const V& value) {
        if (setting == value) return;
        setting = value;
        settingsChanged = 1;
    }

    // Settings profile (core/profile.cpp).
    // A relative name of one of the program's own files (the log, the trace
    // files, the article-number files) taken in the profile's folder, so that
    // every kind of start finds the same file; an absolute or empty one as it
    // stands.
    std::string inProfileFolder(const std::string& name) const;
    // The log file's whole path; empty when there is no log file.
    std::string logPath() const { return inProfileFolder(log); }
    void loadINI();
    int saveINI();
    // The default profile: $XDG_CONFIG_HOME/quorvane/Quorvane.ini, else
    // ~/.config/quorvane/Quorvane.ini; throws qv::Exception when neither
    // XDG_CONFIG_HOME nor HOME is set.
    static std::string defaultProfile();
    // Old text configuration (core/oldconfig.cpp); 0 = read without error.
    // A rejected file fills *why when it is given.
    int leseCFG(const std::string& file, OldConfigRejection* why = nullptr);

    // National date and time format. The constructor reads it; the program
    // reads it again after setlocale. The C and POSIX locales count as
    // missing, and then all three values take the fallbacks '.', ':' and 1.
    void readNationalFormat();
    // Sets the format from strftime patterns such as "%d.%m.%Y" and
    // "%H:%M:%S" (null = missing); for the locale reader and for tests.
    void applyNationalFormat(const char* dateFormat, const char* timeFormat);
    // The format a pair of patterns gives; false when either is missing or
    // cannot be understood.
    static bool parseNationalFormat(const char* dateFormat, const char* timeFormat,
                                    NationalFormat& out);

    // Progress value 0 (empty) to 255 (full) of a bar; an unchanged value is
    // not posted again. A negative bar resets the progress cache.
    void postIndicator(int bar, unsigned char value);
    // The value for `done` of `total` steps: full at the total and past it,
    // 0 without a total.
    static unsigned char progressValue(double done, double total);
    void postProgress(int bar, double done, double total) { postIndicator(bar, progressValue(done, total)); }
    // Text of a bar; null = empty text. It drops a per-message text that
    // still waits.
    void postText(int bar, const char* text);
    void postText(int bar, const std::string& text);
    // A text that changes with every message (the sender of each mail):
    // only the latest waits, and goes out with the bar's next new value, so
    // the window wakes once per step of the bar rather than once per
    // message.
    void postStepText(int bar, const std::string& text);

    // Date-and-time texts of the national format.
    std::string stringFromDate(std::time_t time) const;
    std::string dateFormatAsString() const;
    std::string timeFormatAsString() const;
    // 0 when the text denotes no time.
    std::time_t dateFromString(const std::string& text) const;
    // 0 when the first word is a valid date (time); else an error code.
    int checkDateString(const std::string& text) const;
    int checkTimeString(const std::string& text) const;

    // Appends the line to the echotoss file; serialised between threads.
    void addEchotoss(const char* line);
    void addEchotoss(const std::string& line) { addEchotoss(line.c_str()); }

    // Records and lists (core/records.cpp).
    void freeAreas();
    void cleanImpExp();
    void addPGP(pgpadr*& list, const std::string& address, const std::string& id);
    void freePGP(pgpadr*& list);
    // Frees the five lists, the kept ones too, and ends a switch-off.
    void freePGP();

    // PGP switched off for this run (no PGP user or PGPPATH): signing is off
    // and the five lists are empty for the run, while the values the profile
    // holds are kept aside, so that a save stores them unchanged and the
    // windows edit them. loadINI and freePGP end it.
    void switchPgpOff();
    bool pgpSwitchedOff() const { return pgpKept_.off; }
    // Signing and a PGP list (&config::signList, ...) as the profile keeps
    // them: the run's own while PGP is on, the kept ones while it is off.
    int& storedSignMail() { return pgpKept_.off ? pgpKept_.signMail : signMail; }
    int storedSignMail() const { return pgpKept_.off ? pgpKept_.signMail : signMail; }
    pgpadr*& storedPgpList(pgpadr* config::*list);
    const pgpadr* storedPgpList(pgpadr* config::*list) const;

private:
    struct KeptPgp {
        bool off = false;
        int signMail = 0;
        pgpadr* lists[5] = {};
    };
    KeptPgp pgpKept_;
};

extern config cfg;

// Stores `value` into the text setting `member` under the rule the profile's
// key table gives it (core/profilekeys.h): one that reaches a command line is
// refused when it is not one line (settingcheck.h), and the refusal logs
// `name`, or the profile's "[section] key" when `name` is empty. The settings
// window and the old configuration store their texts through here, so a
// setting's key and rule are written in one place. False when refused.
bool storeSetting(config& c, std::string config::*member, std::string value, std::string_view name = {});

// Languages of the user interface: {name in the settings, notice after a
// change of language, two-letter code of the catalogue}. `language` is a row.
inline constexpr int sprachenCount = 4;
extern const char* const sprachen[sprachenCount][3];

// The name itself when no file of that name exists, else the first free name
// derived from it (x.001 -> x.002, x.txt -> x.tx1, x -> x.1). Creates nothing.
std::string getUniqueFilename(const std::string& name);
