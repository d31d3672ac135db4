#pragma once
// The news of one area over one NNTP connection: the article list (by
// number, the last N, a backward scan by date, NEWNEWS), HEAD and BODY of
// each article with the next commands already in flight, storage through the
// engine, the high-water mark and the area's fetch state.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/records.h"

class NNTPSocket;

// One connection of the news import and the area its worker has.
struct ThreadSlot {
    int areaIndex = 0;
    int count = 0;  // articles the last worker on this slot stored
    NNTPSocket* connection = nullptr;
    int slotNumber = 0;  // progress bar slotNumber + 1
};

// Fetches areaTable[slot.areaIndex] on slot.connection; slot.count gets the
// number stored.
void importNNTPArea(ThreadSlot& slot);

// Sends one command line (without its line end) and reads the reply into
// conn.reply(). A 480 is answered with AUTHINFO (NNTPuser, NNTPpass) and the
// command sent once more. The reply code, or -1 when the authentication
// failed (logged). Throws SocketException.
int nntpCommand(NNTPSocket& conn, const std::string& command);

// The instant that an article's Date value names, with its zone ("+0100",
// "-0500", "GMT", "UT", "Z" or none for UTC); 0 when it cannot be read.
std::time_t parseArticleDate(std::string_view value);

// The NEWNEWS time of t: "yyyymmdd hhmmss GMT".
std::string newnewsTime(std::time_t t);

enum class ListMethod { none, byNumber, lastN, byDate, newnews };

// How a fetch of one area ended, for its fetch state.
struct FetchOutcome {
    ListMethod method = ListMethod::none;
    int stored = 0;
    bool error = false;     // a list, connection, refusal or store error
    bool complete = false;  // every listed article was reached
    std::time_t serverTime = 0;
    bool marked = false;  // the high-water mark covers all before the article it stopped at
};

// Moves lastDate, the fetch kind and onlyLast after an area. An area that
// was not fetched to its end keeps whatever still reaches the articles not
// reached: lastDate, onlyLast and a NEWNEWS kind stay; only a kind 3 or 5
// that stored articles by number, or whose date scan stopped at a refused
// article with the mark up to it, becomes 2 (the high-water mark covers them).
void setAreaFetchState(QVArea& area, const FetchOutcome& outcome);

// The articles that held their areas up in earlier runs (an area stops
// before an article the server refuses, and passes it over in the third run
// that it is refused): read before the workers start, written after they end.
void loadRefusedArticles();
void saveRefusedArticles();
