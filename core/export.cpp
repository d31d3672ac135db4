#include "core/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "core/ascii.h"
#include "core/charset.h"
#include "core/config.h"
#include "core/log.h"
#include "core/mime.h"
#include "core/msgheader.h"
#include "core/pgp.h"
#include "core/squishmsg.h"
#include "core/uuparts.h"

namespace {

// The inside of a MIME quoted-string: a file name holding '"' or '\' must
// not end the parameter early.
std::string quotedString(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

constexpr const char* uuFirstPart = "Quorvane.u01";

std::int64_t systemClock() { return static_cast<std::int64_t>(std::time(nullptr)); }
ExportClock exportClock = systemClock;

std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Counter and time of one built header: the Message-ID and the MIME
// boundary are made from the same pair. The counter value is taken and
// counted up in one step: the mail and news exporters may build at the same
// time, and two messages of one second must not share an id.
struct IdStamp {
    std::uint32_t counter;
    std::int64_t time;

    static IdStamp take() { return {cfg.msgIdCounter.fetch_add(1), exportClock()}; }
    std::string msgId() const {
        return "<QV099." + hex(counter) + hex(static_cast<std::uint64_t>(time)) + "." + cfg.iAddress + ">";
    }
    std::string boundary() const {
        return "=_=_QV099." + hex(counter) + hex(static_cast<std::uint64_t>(time)) + "=_=_";
    }
};

// Appends one header line built from text ending in LF. A CR right before
// the LF goes; any other line break inside the value would end the header
// early or start a forged line, so it becomes a blank.
void addLine(std::string& header, std::string line) {
    if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
    header += line;
}

// Every ":" from position `from` on becomes ".".
std::string dotsAfter(std::string line, std::size_t from) {
    for (std::size_t i = from; i < line.size(); ++i)
        if (line[i] == ':') line[i] = '.';
    return line;
}

std::string fieldText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

bool hasEightBit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Appends prefix + value + suffix + LF as a header line. The value is text
// of the message base (code page 437); it leaves in ISO 8859-1, and when it
// then holds 8-bit or control bytes (or "=?", which a reader would decode) as
// RFC 2047 "Q" encoded words, folded so that no line passes 76 characters.
// The encoded-word alphabet is safe inside a comment as well.
void addTextLine(std::string& header, const std::string& prefix, std::string_view value,
                 std::string_view suffix = {}) {
    std::string text(value);
    changeTxt437_8859_1(text);
    // As addLine: a CR at the end of the line goes, any other line break
    // would end the header line and becomes a blank.
    if (suffix.empty() && !text.empty() && text.back() == '\r') text.pop_back();
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    const bool plain = text.find("=?") == std::string::npos &&
                       std::none_of(text.begin(), text.end(), [](char c) {
                           const auto u = static_cast<unsigned char>(c);
                           return u >= 0x80 || (u < 0x20 && c != '\t') || u == 0x7F;
                       });
    if (plain) {
        addLine(header, prefix + text + std::string(suffix) + "\n");
        return;
    }
    static constexpr std::string_view open = "=?ISO-8859-1?Q?", close = "?=";
    static constexpr char hexDigit[] = "0123456789ABCDEF";
    constexpr std::size_t maxLine = 76, maxWord = 75;
    std::string line = prefix;
    std::string word;
    bool lineStart = true;  // the next word follows the prefix or a fold directly
    auto room = [&] {
        const std::size_t used = line.size() + (lineStart ? 0 : 1) + suffix.size();
        return used >= maxLine ? std::size_t{0} : std::min(maxWord, maxLine - used);
    };
    auto putWord = [&] {
        if (!lineStart) line += ' ';
        line += open;
        line += word;
        line += close;
        word.clear();
        lineStart = false;
    };
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        char piece[3] = {static_cast<char>(c), 0, 0};
        std::size_t n = 1;
        if (c == ' ') {
            piece[0] = '_';
        } else if (!ascii::isAlnum(ch) && !std::strchr("!*+-/", ch)) {
            piece[0] = '=';
            piece[1] = hexDigit[c >> 4];
            piece[2] = hexDigit[c & 15];
            n = 3;
        }
        if (open.size() + word.size() + n + close.size() > room()) {
            if (!word.empty()) putWord();
            header += line;
            header += '\n';
            line = " ";
            lineStart = true;
        }
        word.append(piece, n);
    }
    if (!word.empty()) putWord();
    line += suffix;
    header += line;
    header += '\n';
}

// The MIME lines of a plain text body. With encoding 0 a body of pure ASCII
// has none; an 8-bit body is declared as ISO 8859-1 in every setting.
void addTextMimeLines(std::string& header, const std::string& body, bool quotedPrintable) {
    if (cfg.encoding == 0 && !hasEightBit(body)) return;
    addLine(header, "Mime-Version: 1.0\n");
    addLine(header, "Content-Type: text/plain; charset=ISO-8859-1\n");
    addLine(header, quotedPrintable ? "Content-Transfer-Encoding: quoted-printable\n"
                                    : "Content-Transfer-Encoding: 8bit\n");
}

void addMailer(std::string& header) {
    addLine(header, dotsAfter("X-Mailer: Quorvane V0.99 at " + cfg.fAddress + "\n", 10));
}

// Steps shared by both builders for the stored message: read it, put the new
// Message-ID into its MSGID entry and rewrite it, then turn its text into
// export form. False when the message could not be read (nothing changed).
bool prepareMessage(_msgapi* area, _msgh*& msg, _xmsg& xmsg, unsigned long number,
                    const std::string& msgId, std::string& text, std::string& control,
                    std::string& program) {
    const auto num = static_cast<unsigned>(number);
    if (!msg) {
        printfLog(0, txt::messageOpenFailed, num);
        return false;
    }
    const std::uint32_t textLen = MsgGetTextLen(msg);
    const std::uint32_t ctrlLen = MsgGetCtrlLen(msg);
    std::vector<std::uint8_t> textBuf(std::size_t{textLen} + 1, 0);
    std::vector<std::uint8_t> ctrlBuf(std::size_t{ctrlLen} + 1, 0);
    if (MsgReadMsg(msg, nullptr, 0, textLen, textBuf.data(), ctrlLen, ctrlBuf.data()) < 0) {
        // Rewriting now would store an empty text in place of the message.
        printfLog(0, txt::messageOpenFailed, num);
        return false;
    }
    text.assign(reinterpret_cast<const char*>(textBuf.data()));
    control.assign(reinterpret_cast<const char*>(ctrlBuf.data()));
    setMsgIdKludge(control, msgId);

    MsgCloseMsg(msg);
    msg = MsgOpenMsg(area, MOPEN_CREATE, number);
    bool rewritten = false;
    if (msg) {
        rewritten = MsgWriteMsg(msg, 0, &xmsg, textBuf.data(), textLen, textLen,
                                static_cast<std::uint32_t>(control.size() + 1),
                                reinterpret_cast<const std::uint8_t*>(control.c_str())) == 0;
        if (!rewritten) {
            // A failed rewrite leaves the stored message as it was.
            MsgCloseMsg(msg);
            msg = nullptr;
        }
    }
    if (!rewritten) {
        printfLog(0, txt::messageOpenFailed, num);
        msg = MsgOpenMsg(area, MOPEN_RW, number);
    }

    program = delLast2Zeilen(text);
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lf += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lf += text[i];
        }
    }
    text.swap(lf);
    if (cfg.maxCharsPerLine != 0) splitZeilen(text);
    return true;
}

std::string newsreaderName(const std::string& control, const std::string& program) {
    std::string pid = pidKludge(control.c_str());
    return pid.empty() ? program : pid;
}

// ---- state of the mail in progress ------------------------------------------

struct MailState {
    std::string recipient;
    std::string uuFile;
    std::string mimeFile;
    std::string replyId;
    std::string newsreader;
    bool fromList = false;
    bool isReply = false;
    int parts = 0;
    int partIndex = 0;
    std::string base64;
};
MailState mail;

// The first line of the text and the text after it.
std::string_view firstLine(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

// Words of a line, split at blanks and tabs.
std::vector<std::string> words(std::string_view line, std::size_t max) {
    std::vector<std::string> w;
    std::size_t i = 0;
    while (w.size() < max) {
        i = line.find_first_not_of(" \t", i);
        if (i == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", i), line.size());
        w.emplace_back(line.substr(i, end - i));
        i = end;
    }
    return w;
}

// Takes the control lines off the top of the body; extra header lines are
// collected into `extra`.
void readControlLines(std::string& text, std::string& extra) {
    for (;;) {
        const std::vector<std::string> w = words(firstLine(text), 2);
        if (w.empty()) return;
        const std::string keyword = ascii::toUpper(w[0]);
        const std::string value = w.size() > 1 ? w[1] : std::string();
        if (keyword == "TO:" && mail.recipient.empty())
            mail.recipient = value;
        else if (keyword == "UUENCODE:" && mail.uuFile.empty())
            mail.uuFile = value;
        else if (keyword == "MIMEENCODE:" && mail.mimeFile.empty())
            mail.mimeFile = value;
        else if (keyword == "HEADERLINE:") {
            if (!value.empty()) extra += value + "\n";
        } else {
            return;
        }
        delFirstZeile(text);
    }
}

// The posting address of entry i (from 1) of the mailing lists in mail area
// order; null when there is none.
const std::string* postingAddress(int i) {
    if (i <= 0) return nullptr;
    QVFilterArea* list = nullptr;
    if (i <= cfg.senderListCount) {
        if (cfg.senderLists) list = cfg.senderLists[i - 1];
    } else if (i <= cfg.senderListCount + cfg.toListCount) {
        if (cfg.toLists) list = cfg.toLists[i - cfg.senderListCount - 1];
    } else if (i <= cfg.senderListCount + cfg.toListCount + cfg.fromListCount) {
        if (cfg.fromLists) list = cfg.fromLists[i - cfg.senderListCount - cfg.toListCount - 1];
    }
    return list ? &list->subject : nullptr;
}

bool beginsWithRe(const std::string& subject) {
    const std::size_t at = subject.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || subject.size() - at < 3) return false;
    return ascii::startsWithNoCase(std::string_view(subject).substr(at), "RE:");
}

// A regular file we can read; a device or pipe named in a mail would never
// end or would block the run.
bool readableRegularFile(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

// Removes the part files that no mail will take any more.
void dropRemainingParts() {
    if (mail.uuFile.empty()) return;
    for (int k = mail.partIndex + 1; k <= mail.parts; ++k) ::unlink(uuPartName(uuFirstPart, k).c_str());
    mail.partIndex = mail.parts;
}

}  // namespace

void setExportClock(ExportClock clock) { exportClock = clock ? clock : systemClock; }

int makeNews(std::string& header, std::string& body, _msgapi*& area, _msgh*& msg, _xmsg& xmsg,
             int areaIndex, unsigned long msgNumber) {
    header.clear();
    body.clear();
    if (areaIndex < 0 || areaIndex >= cfg.areaCount || !cfg.areaTable || !cfg.areaTable[areaIndex])
        return makeNotBuilt;
    const QVArea& newsArea = *cfg.areaTable[areaIndex];

    const IdStamp id = IdStamp::take();
    std::string text, control, program;
    if (!prepareMessage(area, msg, xmsg, msgNumber, id.msgId(), text, control, program)) return makeNotBuilt;
    const std::string newsreader = newsreaderName(control, program);

    // What leaves is ISO 8859-1 whatever the encoding setting.
    changeTxt437_8859_1(text);
    if (cfg.encoding == 2) changeToMimeQuoted(text);
    const int lines = anzahlZeilen(text);
    std::optional<std::string> replyId;
    getReplyAddr(control.c_str(), &replyId);

    addTextLine(header, "From: " + cfg.iAddress + " (", cfg.name, ")");
    addLine(header, "Newsgroups: " + newsArea.name + "\n");
    addTextLine(header, "Subject: ", fieldText(xmsg.subj, sizeof xmsg.subj));
    addLine(header, getDate(xmsg.date_written));
    if (replyId) addLine(header, "References: " + *replyId + "\n");
    addLine(header, "Message-ID: " + id.msgId() + "\n");
    if (!cfg.replyTo.empty()) addLine(header, "Reply-To: " + cfg.replyTo + "\n");
    if (!cfg.organisation.empty()) addTextLine(header, "Organization: ", cfg.organisation);
    if (replyId) addLine(header, "In-Reply-To: " + *replyId + "\n");
    if (cfg.noArchive) addLine(header, "X-no-archive: yes\n");
    addMailer(header);
    if (!newsreader.empty()) addTextLine(header, "X-Newsreader: ", dotsAfter(newsreader, 0));
    addTextMimeLines(header, text, cfg.encoding == 2);
    addLine(header, "Lines: " + std::to_string(static_cast<unsigned>(lines)) + "\n");

    body.swap(text);
    return makeBuilt;
}

int makeEmail(std::string& header, std::string& body, _msgapi*& area, _msgh*& msg, _xmsg& xmsg,
              int listIndex, int& state, std::string& recipient, unsigned long msgNumber) {
    header.clear();
    body.clear();
    mail.mimeFile.clear();
    mail.isReply = false;
    const IdStamp id = IdStamp::take();
    std::string extra;

    if (state <= 0) {
        // Part files of an earlier message that was given up are stale.
        dropRemainingParts();
        mail.fromList = false;
        mail.newsreader.clear();
        mail.recipient.clear();
        mail.uuFile.clear();
        mail.replyId.clear();
        mail.parts = 0;
        mail.partIndex = 0;
        mail.base64.clear();
        state = 1;
        std::string control, program;
        if (!prepareMessage(area, msg, xmsg, msgNumber, id.msgId(), body, control, program)) {
            state = 0;
            return makeNotBuilt;
        }

        readControlLines(body, extra);
        if (mail.recipient.empty() && listIndex != 0) {
            if (const std::string* posting = postingAddress(listIndex)) mail.recipient = *posting;
            mail.fromList = true;
        }
        mail.newsreader = newsreaderName(control, program);
        std::optional<std::string> answered;
        const std::optional<std::string> replyAddr = getReplyAddr(control.c_str(), &answered);
        if (replyAddr) mail.isReply = true;
        if (answered) mail.replyId = *answered;
        if (mail.recipient.empty())
            mail.recipient = replyAddr ? *replyAddr : fieldText(xmsg.to, sizeof xmsg.to);
        printfLog(1, txt::mailRecipient, mail.recipient);

        if (!mail.uuFile.empty()) {
            mail.parts = uuencode(mail.uuFile, uuFirstPart);
            mail.partIndex = 0;
            if (mail.parts == 0) mail.uuFile.clear();
            else state = mail.parts;
        }
        if (!mail.mimeFile.empty()) {
            if (readableRegularFile(mail.mimeFile)) mail.base64 = base64EncodeFile(mail.mimeFile);
            if (mail.base64.empty()) {
                printfLog(0, txt::attachmentReadFailed, mail.mimeFile);
                mail.mimeFile.clear();
            }
        }
    } else {
        printfLog(1, txt::mailRecipient, mail.recipient);
    }

    if (!mail.uuFile.empty())
        body = adduufile(std::move(body), mail.partIndex, uuFirstPart, mail.uuFile, mail.parts);

    std::string subject = fieldText(xmsg.subj, sizeof xmsg.subj);
    if (mail.isReply && cfg.exportRe && !beginsWithRe(subject)) subject = "Re: " + subject;
    const std::string boundary = id.boundary();

    addLine(header, getDate(xmsg.date_written));
    addTextLine(header, "From: " + cfg.iAddress + " (", cfg.name, ")");
    addLine(header, "To: " + mail.recipient + "\n");
    if (!mail.uuFile.empty() && mail.parts > 1)
        addTextLine(header, "Subject: ", subject,
                    " (" + std::to_string(mail.partIndex) + "/" + std::to_string(mail.parts) + ")");
    else
        addTextLine(header, "Subject: ", subject);
    addLine(header, "Message-ID: " + id.msgId() + "\n");
    if (!cfg.replyTo.empty()) addLine(header, "Reply-To: " + cfg.replyTo + "\n");
    if (!cfg.organisation.empty()) addTextLine(header, "Organization: ", cfg.organisation);
    if (!mail.replyId.empty()) addLine(header, "In-Reply-To: " + mail.replyId + "\n");
    header += extra;
    if (cfg.noArchive && mail.fromList) addLine(header, "X-no-archive: yes\n");
    addMailer(header);
    if (!mail.newsreader.empty()) addTextLine(header, "X-Reader: ", dotsAfter(mail.newsreader, 0));

    // What leaves is ISO 8859-1 whatever the encoding setting, and PGP signs
    // or encrypts exactly that: converting a signed text would break its
    // signature.
    changeTxt437_8859_1(body);
    int failed = 0;
    if (testPGPAdrEncodeOff(mail.recipient)) {
        failed = makeEmailPgpOff;
    } else if (const std::string* key = testPGPAdrEncodeSign(mail.recipient)) {
        if (encodeSignPGPTxt(body, *key) != 0) failed = makeEmailEncodeSignFailed;
    } else if (const std::string* key2 = testPGPAdrEncode(mail.recipient)) {
        if (encodePGPTxt(body, *key2) != 0) failed = makeEmailEncodeFailed;
    } else if ((cfg.signMail || testPGPAdrSign(mail.recipient)) && !testPGPAdrNoSign(mail.recipient)) {
        if (signPGPTxt(body) != 0) {
            if (cfg.signMail) {
                cfg.addError(errMailExport);
                failed = makeEmailSignMailFailed;
            } else {
                failed = makeEmailSignFailed;
            }
        }
    }
    if (failed) {
        header.clear();
        body.clear();
        dropRemainingParts();
        state = 0;
        recipient = mail.recipient;
        return failed;
    }

    const bool quotedPrintable = cfg.encoding == 2 && mail.uuFile.empty();
    if (quotedPrintable) changeToMimeQuoted(body);

    if (!mail.mimeFile.empty()) {
        addLine(header, "Mime-Version: 1.0\n");
        addLine(header, "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n");
    } else {
        addTextMimeLines(header, body, quotedPrintable);
    }

    if (!mail.mimeFile.empty()) {
        std::string partHeader = "Content-Type: text/plain; charset=ISO-8859-1\n";
        partHeader += cfg.encoding == 2 && mail.uuFile.empty() ? "Content-Transfer-Encoding: quoted-printable\n"
                                                                : "Content-Transfer-Encoding: 8bit\n";
        makeMimeBoundary(body, boundary, partHeader);
        addMimeBoundary(body, boundary,
                        "Content-Type: application/octet-stream; name=\"" + quotedString(fbase(mail.mimeFile)) +
                            "\"\nContent-Transfer-Encoding: base64\n");
        body += mail.base64;
        addMimeBoundary(body, boundary, "");
        mail.base64.clear();
    }

    --state;
    recipient = mail.recipient;
    return makeBuilt;
}
