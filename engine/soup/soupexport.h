#pragma once
// The SOUP reply packet in the current directory, an output of the export
// loops: articles into NEWS.MSG, mails into MAIL.MSG (4-byte big-endian
// length, header, LF, body per record) and one line per reply file in
// REPLIES. The REPLIES line of a file is on disk before the first message
// whose record went into that file is marked, so a packet never holds marked
// messages that REPLIES does not name.

#include <string>

#include "engine/exportloop.h"

// SOUP export, called by the export threads; the number of articles or mail
// records written.
int exportSoupNews();
int exportSoupNewsArea(int areaIndex);
int exportSoupMail();

// The REPLIES line of a reply file ("NEWS" or "MAIL"), appended unless a
// line starting with the prefix is there. False when REPLIES could not be
// written (logged, export bit set) or the prefix is neither of the two.
bool addSoupRepliesLine(const std::string& prefix);
