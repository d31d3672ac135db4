#pragma once
// The NNTP news import: up to maxThreads connections, one worker thread per
// connection, the areas handed out one at a time as workers finish.

#include <string>

class Socket;

// The articles stored in all areas; 0 when the first connection cannot be
// opened.
int importNNTPNewsAreas();

// What a news connection connects to: the numeric address that answered
// earlier in the run (cfg.NNTPip), else the server's name, whose addresses
// the connection tries in turn. Under a lock: the news import and the news
// export may ask at the same time. Throws SocketException when the name
// cannot be resolved.
std::string nntpServerAddress();
// Keeps the address that answered the connection as cfg.NNTPip, when none is
// kept yet.
void keepNntpServerAddress(const Socket& connected);
