#pragma once
// The NNTP connection: opened with its greeting and "mode reader", a few
// commands with their reply tests, closed with QUIT.

#include <cstdint>
#include <ctime>
#include <string_view>

#include "TCPIPDll/socket.h"

// What a reply code tells the news client. A code is in the first class
// that names it: the named codes before the 4xx and 5xx ranges.
enum class NntpReply {
    success,     // 2xx
    gone,        // no such article (423, 430): there is nothing to fetch
    authWanted,  // 480: log in, then send the command again
    temporary,   // any other 4xx
    refused,     // 5xx: the server does not know or permit the command
    unexpected,  // 1xx, 3xx, or no code where a final reply was due
};
NntpReply nntpReplyClass(int code);

// XOVER's "nothing in this range" (420, 423): an empty list, not a missing
// article.
bool nntpNoneInRange(int code);

// The numbers of a GROUP reply line ("211 count first last group"), 64 bits
// each, in numbers[0..2]: how many were read (0 to 3). A field that is no
// plain decimal number, or one beyond 64 bits, ends the reading; the fields
// not read are set to 0.
int parseGroupNumbers(std::string_view reply, std::uint64_t numbers[3]);

// How an AUTHINFO exchange ended.
enum class NntpAuth { accepted, refused, noUser, noPassword };

// How asking the server for its time ended. notSent and noAnswer: the DATE
// exchange broke off (a stop, a time-out), so its reply may still come.
enum class ServerDate { ok, notSent, noAnswer, refused, unreadable, outOfRange };

class NNTPSocket : public Socket {
public:
    NNTPSocket(const char* host, int timeoutMs, int port = 0);
    ~NNTPSocket();
    // Reads one reply line into reply(); its code, as replyCode().
    int readReply();
    // The three-digit code of reply(); 0 when it starts with none.
    int replyCode() const;
    // Numbers above the range of int arrive as INT_MAX; a field the reply
    // lacks leaves its variable as it was.
    void selectGroup(const char* group, int& count, int& first, int& last);
    NntpAuth authInfo(const char* user, const char* password);
    int slave();
    ServerDate getDate(char* buffer, int size);
    ServerDate getServerDate(std::time_t& result);
    void closeNNTP();

    // How this server names the articles of a range, learned on this
    // connection: 0 LISTGROUP, 1 XOVER, 2 neither (numbers are walked).
    int rangeCommand = 0;

private:
    void openNNTP(const char* host, int port);
};
