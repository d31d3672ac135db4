#pragma once
// The NNTP news import: up to maxThreads connections, one worker thread per
// connection, the areas handed out one at a time as workers finish.

#include <string>

// The articles stored in all areas; 0 when the first connection cannot be
// opened.
int importNNTPNewsAreas();

// The server's numeric address, looked up once per run (cfg.NNTPip) under a
// lock: the news import and the news export may ask at the same time. Throws
// SocketException when the name cannot be resolved.
std::string nntpServerAddress();
