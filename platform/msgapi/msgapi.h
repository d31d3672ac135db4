#pragma once
// Squish message base: areas P.sqd / P.sqi in the on-disk format that other
// Squish readers, editors and tossers use. See docs/squish.md.
//
// Conventions: functions returning int give 0 on success and -1 on failure;
// handles come back as nullptr on failure. A failing call sets msgapierr to a
// MsgError code and MsgErrorDetail() to a one-line description (path and what
// is wrong) that callers may append to their log line. Like errno, both are
// per thread and left alone by calls that succeed.
//
// Every call that touches the files takes the area's lock (a write lock on
// byte 0 of the .sqd, shared with other Squish programs) for its own duration
// unless the caller already holds it through MsgLock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- the files of an area -------------------------------------------------
// An area at base path P is P + MsgDataEnding (the messages) and
// P + MsgIndexEnding (the index). Other Squish readers keep their last-read
// marks beside them in P + MsgLastReadEnding, which this layer never touches.
// Nobody outside this layer spells these names.
inline constexpr std::string_view MsgDataEnding = ".sqd";
inline constexpr std::string_view MsgIndexEnding = ".sqi";
inline constexpr std::string_view MsgLastReadEnding = ".sql";
inline constexpr std::string_view MsgAreaFileEndings[] = {MsgDataEnding, MsgIndexEnding, MsgLastReadEnding};

// ---- setup record of MsgOpenApi (30 bytes, zeroed by the caller) ----------
struct MsgApiSetup {
    uint16_t version;       // 1
    uint16_t defaultZone;   // 2
    uint8_t reserved[26];
};

// ---- packed DOS date and time --------------------------------------------
struct _dos_date {
    uint16_t da : 5;   // day 1..31
    uint16_t mo : 4;   // month 1..12
    uint16_t yr : 7;   // years since 1980
};
struct _dos_time {
    uint16_t ss : 5;   // seconds / 2
    uint16_t mm : 6;   // minutes
    uint16_t hh : 5;   // hours
};
struct _stamp {
    _dos_date date;
    _dos_time time;
};

// The two 16-bit words as they stand on disk, and back.
uint16_t stampDateWord(const _stamp& s);
uint16_t stampTimeWord(const _stamp& s);
_stamp stampFromWords(uint16_t dateWord, uint16_t timeWord);

// ---- FidoNet address ------------------------------------------------------
struct _netaddr {
    uint16_t zone;
    uint16_t net;
    uint16_t node;
    uint16_t point;
};

// ---- message header (XMSG, 238 bytes on disk) ------------------------------
constexpr int XMSG_FROM_SIZE = 36;
constexpr int XMSG_TO_SIZE = 36;
constexpr int XMSG_SUBJ_SIZE = 72;
constexpr int XMSG_FTSC_SIZE = 20;
constexpr int MAX_REPLY = 9;

struct _xmsg {
    uint32_t attr;
    char from[XMSG_FROM_SIZE];   // NUL-terminated, at most 35 characters
    char to[XMSG_TO_SIZE];
    char subj[XMSG_SUBJ_SIZE];   // at most 71 characters
    _netaddr orig;
    _netaddr dest;
    _stamp date_written;
    _stamp date_arrived;
    int16_t utc_ofs;             // minutes from UTC, 0 when unknown
    uint32_t replyto;            // UMSGID answered, 0 if none
    uint32_t replies[MAX_REPLY]; // UMSGIDs of replies, 0 = empty slot
    uint32_t umsgid;             // valid when attr has MSGUID
    char ftsc_date[XMSG_FTSC_SIZE];
};

// Attribute bits.
constexpr uint32_t MSGPRIVATE = 0x00001;
constexpr uint32_t MSGCRASH = 0x00002;
constexpr uint32_t MSGREAD = 0x00004;
constexpr uint32_t MSGSENT = 0x00008;
constexpr uint32_t MSGFILE = 0x00010;
constexpr uint32_t MSGFWD = 0x00020;     // in transit
constexpr uint32_t MSGORPHAN = 0x00040;
constexpr uint32_t MSGKILL = 0x00080;    // deleted after export
constexpr uint32_t MSGLOCAL = 0x00100;
constexpr uint32_t MSGHOLD = 0x00200;    // not exported
constexpr uint32_t MSGXX2 = 0x00400;
constexpr uint32_t MSGFRQ = 0x00800;
constexpr uint32_t MSGRRQ = 0x01000;
constexpr uint32_t MSGCPT = 0x02000;
constexpr uint32_t MSGARQ = 0x04000;
constexpr uint32_t MSGURQ = 0x08000;
constexpr uint32_t MSGSCANNED = 0x10000; // exported, or an own message
constexpr uint32_t MSGUID = 0x20000;     // umsgid field is valid

// ---- handles ----------------------------------------------------------------
namespace msgapi_detail {
struct Area;
struct Msg;
}

// Area handle. num_msg and high_msg are refreshed by every call on the area
// (and by MsgLock); after MsgWriteMsg of a new message high_msg is its number.
struct _msgapi {
    uint32_t num_msg;
    uint32_t high_msg;
    msgapi_detail::Area* impl;
};

// Message handle.
struct _msgh {
    msgapi_detail::Msg* impl;
};

typedef _msgapi MSGA;
typedef _msgh MSGH;
typedef _xmsg XMSG;

// ---- modes and types --------------------------------------------------------
constexpr int MSGAREA_NORMAL = 0;     // open an existing area
constexpr int MSGAREA_CRIFNEC = 2;    // create the area when it is missing
// Open an existing area for reading only: files opened for reading, a read
// lock on the same byte (writers wait while it is held), nothing created and
// nothing repaired. A damaged area is read as far as its index reaches;
// MsgNeedsRepair says so. Writes and kills fail with MERR_BADA.
constexpr int MSGAREA_READONLY = 4;

constexpr int MSGTYPE_SQUISH = 0x02;
constexpr int MSGTYPE_ECHO = 0x80;    // echo flag, accepted and ignored

constexpr int MOPEN_CREATE = 0;  // number 0: new message; else rewrite it
constexpr int MOPEN_READ = 1;
constexpr int MOPEN_WRITE = 2;
constexpr int MOPEN_RW = 3;

constexpr int UID_EXACT = 0;
constexpr int UID_NEXT = 1;      // the message with this or the next higher id
constexpr int UID_PREV = 2;      // the message with this or the next lower id

// ---- errors -----------------------------------------------------------------
enum MsgError : int {
    MERR_NONE = 0,
    MERR_BADH = 1,    // bad handle
    MERR_BADF = 2,    // area files damaged or not Squish version 1
    MERR_NOMEM = 3,
    MERR_NODS = 4,    // a write failed (disk full, I/O error)
    MERR_NOENT = 5,   // no such area or message
    MERR_BADA = 6,    // bad argument
    MERR_EOPEN = 7,   // messages still open
    MERR_NOLOCK = 8,  // the area lock could not be taken
    MERR_EACCES = 9,  // the files cannot be opened for reading and writing
    MERR_BADMSG = 10, // this message is damaged (others may still be read)
    MERR_TOOBIG = 11, // the message does not fit the format's 32-bit sizes
    MERR_IO = 12,     // a read failed
};

// msgapierr reads like a variable, as errno does.
int* msgapiErrorLocation();
#define msgapierr (*msgapiErrorLocation())
// Description of the last failure on this thread, e.g.
// "/x/mail.sqd: frame at 1234: bad frame id".
const std::string& MsgErrorDetail();

// What repairs of damaged areas made on this thread since the last call, one
// line each, naming the area, what was found, the messages before and after
// and the frames left out and why; then forgotten. A repair that only
// finishes an interrupted write of this layer adds no line. Callers that
// open areas log each line as an error.
std::vector<std::string> MsgTakeRepairNotes();

// ---- operations -------------------------------------------------------------
int MsgOpenApi(MsgApiSetup* setup);
int MsgCloseApi();

// path is the base path without extension; mode MSGAREA_NORMAL or
// MSGAREA_CRIFNEC; type MSGTYPE_SQUISH, optionally | MSGTYPE_ECHO.
_msgapi* MsgOpenArea(const char* path, int mode, int type);
// MsgOpenArea followed by MsgLock, without letting the lock go in between:
// the open check made under the lock holds for the MsgLock, so it is not made
// a second time. Release with MsgUnlock (or MsgCloseArea).
_msgapi* MsgOpenAreaLocked(const char* path, int mode, int type);
// Fails (MERR_EOPEN) while messages of the area are open; releases a lock
// still held.
int MsgCloseArea(_msgapi* area);
// 1 when an area opened with MSGAREA_READONLY failed the open check when it
// was last checked (the next opening for writing will repair it), else 0.
int MsgNeedsRepair(_msgapi* area);

// Holds the area lock until MsgUnlock; nests.
int MsgLock(_msgapi* area);
int MsgUnlock(_msgapi* area);

// MOPEN_CREATE with number 0 opens a new message, which exists after its
// first MsgWriteMsg; MOPEN_CREATE with an existing number rewrites that
// message (number and UMSGID kept). MOPEN_READ, MOPEN_WRITE, MOPEN_RW open an
// existing message.
_msgh* MsgOpenMsg(_msgapi* area, int mode, uint32_t msgn);
int MsgCloseMsg(_msgh* msg);

// Reads the header into *msg when msg is non-null; the control information
// into ctxt (up to clen bytes) when ctxt is non-null and clen > 0; and text
// bytes from textOffset (up to bytes) into text when text is non-null.
// Returns the number of text bytes read, or -1.
// Text and control information are handed out NUL-terminated even when the
// file holds no closing NUL: MsgGetTextLen / MsgGetCtrlLen count that NUL, so
// buffers of those sizes always receive a complete string.
int32_t MsgReadMsg(_msgh* msgh, _xmsg* msg, uint32_t textOffset, uint32_t bytes, uint8_t* text,
                   uint32_t clen, uint8_t* ctxt);

// append must be 0. With text and ctxt both null (and textlen, clen 0) only
// the header is written. Otherwise the message gets header, control
// information (clen bytes of ctxt) and text (textlen bytes), stored as given;
// lengths count the closing NUL when the caller wants one stored. totlen
// (>= textlen) is the text space to reserve. The message's UMSGID is kept in
// the header with MSGUID set. Returns 0, or -1 when it could not be stored
// (msgapierr MERR_NODS for a failed write); a new message is then not in the
// area.
int MsgWriteMsg(_msgh* msgh, int append, _xmsg* msg, const uint8_t* text, uint32_t textlen,
                uint32_t totlen, uint32_t clen, const uint8_t* ctxt);

// Deletes message msgn; later messages move down by one.
int MsgKillMsg(_msgapi* area, uint32_t msgn);

// 0 when there is no such message.
uint32_t MsgMsgnToUid(_msgapi* area, uint32_t msgn);
uint32_t MsgUidToMsgn(_msgapi* area, uint32_t umsgid, int type);

uint32_t MsgGetTextLen(_msgh* msgh);
uint32_t MsgGetCtrlLen(_msgh* msgh);
uint32_t MsgGetNumMsg(_msgapi* area);
uint32_t MsgGetHighMsg(_msgapi* area);

// Every message's UMSGID and frame offset, in number order, read from the
// index in a few large reads (ours). A message rewritten elsewhere in the
// file, or an area that was packed, shows a new offset. A damaged record is
// passed on as it stands (offset 0 or UMSGID 0xFFFFFFFF).
struct MsgIndexRecord {
    uint32_t umsgid;
    uint32_t frame;
};
int MsgReadIndex(_msgapi* area, std::vector<MsgIndexRecord>& records);

// Hash of a to name as the index stores it (low 31 bits).
uint32_t SquishHash(const char* name);

// Brings the area at path (base path without extension) to disk: both its
// files and the folder that lists them, so that a message stored in it, in a
// new area too, survives a crash. 0, or -1 with errno set and *failedPath
// (when given) naming what could not be written.
int MsgSyncArea(const char* path, std::string* failedPath = nullptr);
