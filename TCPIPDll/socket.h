#pragma once
// One TCP connection with a line reader: non-blocking, every wait in poll
// slices of at most 333 ms so that the stop flag ends it promptly, and data
// already there is taken at once.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/except/qvexception.h"

class SocketException : public qv::Exception {
public:
    SocketException(std::string text, int id, qv::SourceLocation where = qv::SourceLocation::current())
        : qv::Exception(std::move(text), where), id_(id) {}
    int errorId() const { return id_; }
    virtual const char* className() const noexcept { return "SocketException"; }

private:
    int id_;
};

#define QV_SOCKET_EXCEPTION(Name)                                                        \
    class Name : public SocketException {                                                \
    public:                                                                              \
        Name(std::string text, int id, qv::SourceLocation where = qv::SourceLocation::current()) \
            : SocketException(std::move(text), id, where) {}                             \
        const char* className() const noexcept override { return #Name; }               \
    };
QV_SOCKET_EXCEPTION(POP3SocketException)
QV_SOCKET_EXCEPTION(SMTPSocketException)
QV_SOCKET_EXCEPTION(NNTPSocketException)
#undef QV_SOCKET_EXCEPTION

// Error ids carried by the exceptions.
namespace sockerr {
enum : int {
    init = 1, invalidHost = 2, socketFailed = 3, connectFailed = 4,
    nntpNoService = 5, nntpForbidden = 6, nntpBadGreeting = 7,
    smtpNoService = 8, pop3NoService = 9, recvFailed = 10, timeout = 12,
    sendFailed = 13, pop3Protocol = 14, pop3Error = 15, ioctlFailed = 16,
    smtpWrongReply = 17, nntpWrongGroup = 18, getIPFailed = 19, replySkipped = 20, replyLineTooLong = 21,
    stopped = 30,
    smtpTemporary = 100,
};
}

// Port of a service ("pop3", "smtp", "nntp") for tcp, in host order; -1 when
// there is no entry. Tests replace the lookup.
using ServiceLookup = int (*)(const char* name);
int servicePort(const char* name);
void setServiceLookup(ServiceLookup lookup);  // nullptr: getservbyname again

// Adds the re-thrower's location to the exception being handled and throws
// it on; called only inside a handler.
[[noreturn]] void rethrowWithLocation(SocketException& e,
                                      qv::SourceLocation where = qv::SourceLocation::current());

// The three-digit code that starts an NNTP or SMTP reply line; -1 when the
// line does not start with exactly three digits.
int threeDigitCode(std::string_view line);

// The most bytes one multi-line reply (a mail, an article, a list) may hold,
// so that no server can make a reader take all memory: 64 MiB. Counted as
// POP3's LIST counts a mail: each line with two bytes for its line end, a
// stuffed dot and the end line not. Tests lower it (0: the default again).
std::size_t replySizeLimit();
void setReplySizeLimit(std::size_t bytes);

// The longest status or reply line a server may send, its line end not
// counted. RFC 1939, 5321 and 3977 give 512 octets with the line end, but
// real servers send longer texts (a refusal naming a policy and a web
// address, a greeting with a long host name, a Message-ID of 250 octets in
// an NNTP reply), so the bound is eight times that. A longer line ends the
// connection as broken: its rest cannot be told from the next reply.
constexpr std::size_t replyLineLimit = 4096;

class Socket {
public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    void openPort(const char* host, int port);
    // Takes over a connected stream descriptor (a test's or fuzzer's pair).
    void attach(int fd, const char* host);
    // Reads one line without its line end, at most size - 1 characters. Returns
    // false when the line was longer and this is only a piece of it: the rest
    // follows on the next calls, and the next piece is not a line start.
    bool soGets(char* buffer, int size);
    // The next line of a multi-line reply (a mail, an article, a list): false
    // at its end line "."; a doubled leading dot is undone. Both only at the
    // start of a real line, never in a later piece of a cut one. *cut (when
    // given) tells whether more of this line follows.
    bool readDataLine(char* buffer, int size, bool* cut = nullptr);
    // The next line of a multi-line reply, whole, without its line end:
    // false at its end line ".". A doubled leading dot is undone; NUL bytes
    // are dropped and the rest of the line kept. A reply that grows past
    // replySizeLimit() is logged and the connection closed (its rest cannot
    // be told from what follows), and recvFailed thrown; with
    // skipOversizedReplies it is read on to its end line and dropped, and
    // replySkipped thrown with the connection open; only a reply that has
    // not ended within twice the bound is logged and closed.
    bool readWholeDataLine(std::string& line);
    void soWrite(const char* data, int length);
    // Commands: soPuts adds the CR LF, a soPrintf format ends in it. A
    // command that would hold a CR, LF or NUL inside its line is refused
    // (sendFailed), never sent; so is a soPrintf result that does not fit
    // the write buffer. soWrite, soWriteText and soWriteLine carry data.
    void soPuts(std::string_view text);
    void soPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Several commands in one write, each a line ending in CR LF.
    void soCommands(std::string_view commands);
    void soWriteText(const char* text);
    void soWriteLine(const char* line);
    void soClose();
    // Ends the connection as broken, out of step: closed without a word to
    // the server (a QUIT might make it act on commands whose replies were
    // never paired) and counted as an error, so that nothing more goes over it.
    void dropBroken();
    // True when reading would not wait: bytes are buffered or have come (or
    // the peer closed). For pipelined replies taken as they come.
    bool replyWaiting();

    bool openTrace(const char* fileName);
    void closeTrace();

    int isOpen() const { return open; }
    int errorCount() const { return errors; }

    static std::string getIP(const char* host);
    // What a transfer connects to: its cached numeric address, else the
    // server's name, which must resolve (getIPFailed when it does not). The
    // connection tries every address of a name; after it the caller keeps
    // peerAddress() as its cached address.
    static std::string hostToConnect(const std::string& cachedIp, const std::string& server);
    // The numeric address that answered the connect; "" before one did.
    const std::string& peerAddress() const { return peer_; }

    // The last reply line, without its line end; of a longer line its start.
    // POP3 keeps only the text after the status word.
    const char* reply() const { return reply_; }
    // The reply as it is logged: cut at its first CR or LF.
    std::string replyForLog() const;

    int timeout = 0;
    bool skipOversizedReplies = false;
    // The stop flag ends no wait: replies already asked for are still read
    // (a pipelined session reads them before its QUIT); timeout still holds.
    // Set through ReadOnAfterStop.
    bool ignoreStop = false;
    // Called when a read is about to wait on the network (nothing received
    // is waiting): a reader lets go of what others may need meanwhile.
    std::function<void()> beforeWait;
    std::uint32_t bytesRead = 0;
    std::uint32_t bytesWritten = 0;

protected:
    // One status or reply line: of a line longer than the buffer the start
    // is kept and the further pieces are dropped, so that none is taken for
    // a line. A line longer than replyLineLimit drops the connection
    // (replyLineTooLong). The line must end within `timeout` of the start of
    // its reply, however its bytes trickle in (a time-out otherwise);
    // sameReply: it continues the reply of the line before (SMTP's
    // continuation lines), whose start counts.
    void readWholeLine(char* buffer, int size, bool sameReply = false);
    // The same into reply().
    void readReplyLine(bool sameReply = false) { readWholeLine(reply_, sizeof reply_, sameReply); }
    // Puts text (cut to what fits) in place of the reply.
    void setReply(std::string_view text);
    // Sends a command whose text from hideFrom on is a secret: the trace gets
    // only the part before it.
    void writeSecret(const char* data, int length, int hideFrom);
    void sendCommands(std::string_view text, bool single);

    int open = 0;
    int sock = -1;
    int errors = 0;
    FILE* trace = nullptr;
    std::string host_;

private:
    using Clock = std::chrono::steady_clock;
    // budget: milliseconds, 0 for none; until: a point in time the wait
    // never passes.
    bool waitReady(short events, const char* who, int budget, const Clock::time_point* until = nullptr);
    void traceRecord(const char* kind, const char* data, std::size_t length);
    void fillBuffer();
    // length: the characters put into the buffer.
    bool getLine(char* buffer, int size, std::size_t* length = nullptr);
    bool connectOne(const void* addr, unsigned addrlen, int family, int budget, int& lastErrno,
                    bool& socketFailed);
    [[noreturn]] void replyTooLong();
    [[noreturn]] void replyLineTooLong();
    // counted: the bytes of the reply so far, past replySizeLimit().
    [[noreturn]] void replyOversized(bool atLineStart, std::size_t counted);

    char readBuffer[4096];
    char* readPos = readBuffer;
    int readLeft = 0;
    char writeBuffer[4096];
    int hideFrom_ = -1;
    bool midLine_ = false;  // the last soGets returned a piece of a cut line
    std::size_t replyBytes_ = 0;  // of the multi-line reply being read
    bool inReplyLine_ = false;    // a status or reply line is being read: its deadline holds
    Clock::time_point replyStart_{};
    char reply_[1024] = {};
    std::string peer_;
};

// While it lives, replies already asked for are read whatever the stop flag
// says: a server still writing them to a closed connection might never read
// the QUIT, and a record whose reply came is one less sent twice. Once the
// stop flag is set, a wait lasts at most 10 s.
class ReadOnAfterStop {
public:
    explicit ReadOnAfterStop(Socket& s);
    ~ReadOnAfterStop();
    ReadOnAfterStop(const ReadOnAfterStop&) = delete;
    ReadOnAfterStop& operator=(const ReadOnAfterStop&) = delete;

private:
    Socket& s_;
    int timeout_;
};
