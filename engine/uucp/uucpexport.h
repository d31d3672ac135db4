#pragma once
// UUCP export: every article goes to `rnews`, every mail record to the mail
// system's `sendmail -t -i` (the recipients from the header; from PATH, else
// /usr/sbin/sendmail), one program run per record. The text goes to the
// program's standard input from a private temporary file (mkstemp in TMPDIR,
// 0600), removed after the run; the programs get no shell and their output
// goes to /dev/null. The export loops are those of exportloop.h.

#include <chrono>
#include <string>

// Articles handed over, over every news area with waiting articles.
int exportUucpNews();
// Articles of that area handed over.
int exportUucpNewsArea(int areaIndex);
// Mail records handed over.
int exportUucpMail();

// How long rnews or sendmail may run for one record: the time-out setting,
// else 10 minutes. Past it the program is ended (SIGTERM, then SIGKILL) and
// counts as failed.
std::chrono::milliseconds uucpProgramLimit();

// The news hand-over text: the Path and Distribution lines, the header, an
// empty line and the body.
std::string uucpNewsText(const std::string& header, const std::string& body);
