// The one writer of a new message into an open, locked Squish area.

#include "core/newmessage.h"

#include <climits>
#include <cstring>

#include "core/log.h"
#include "core/msgfields.h"

namespace {

// Copies at most size - 1 bytes and NUL-pads the rest of the field.
void copyField(char* dst, std::size_t size, const char* src) {
    std::memset(dst, 0, size);
    if (!src) return;
    const std::size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
}

}  // namespace

void logMessageBaseDetail() {
    const std::string& d = MsgErrorDetail();
    if (!d.empty()) putsLog(d, 1);
}

void logAreaRepairs() {
    for (const std::string& line : MsgTakeRepairNotes()) printfLog(0, txt::areaRepaired, line);
}

long writeNewMessage(_msgapi* area, const NewMessage& m, std::uint32_t* uid, const char* areaPath) {
    auto failed = [&] {
        if (areaPath)
            printfLog(0, txt::messageCreateFailed, areaPath);
        else
            printfLog(0, txt::messageCreateFailedInArea);
        logMessageBaseDetail();
    };

    _msgh* msg = MsgOpenMsg(area, MOPEN_CREATE, 0);
    if (!msg) {
        failed();
        return -1;
    }

    _xmsg x{};
    copyField(x.from, sizeof x.from, m.from);
    copyField(x.to, sizeof x.to, m.to);
    copyField(x.subj, sizeof x.subj, m.subject);
    x.orig = parseFidoAddress(m.fidoAddress);
    x.dest = x.orig;
    const _stamp now = currentStamp();
    x.date_written = m.date ? *m.date : now;
    x.date_arrived = now;
    x.attr = m.attr;

    const char* text = m.text ? m.text : "";
    const std::size_t textLen = std::strlen(text) + 1;
    const std::size_t ctrlLen = m.control ? std::strlen(m.control) + 1 : 0;
    int rc = -1;
    if (textLen < UINT32_MAX && ctrlLen < UINT32_MAX) {
        rc = MsgWriteMsg(msg, 0, &x, reinterpret_cast<const std::uint8_t*>(text),
                         static_cast<std::uint32_t>(textLen), static_cast<std::uint32_t>(textLen),
                         static_cast<std::uint32_t>(ctrlLen),
                         m.control ? reinterpret_cast<const std::uint8_t*>(m.control) : nullptr);
    }
    // A message that was not stored must not be reported as stored: the
    // importer would count it and delete its source.
    if (rc != 0) {
        failed();
        MsgCloseMsg(msg);
        return -1;
    }
    const long number = static_cast<long>(MsgGetHighMsg(area));
    if (uid) *uid = x.umsgid;  // the write filled it in
    MsgCloseMsg(msg);
    return number;
}
