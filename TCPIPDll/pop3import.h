#pragma once
// Mail import over POP3: every waiting mail is fetched, framed and stored
// the way a mail of a packet is, and deleted on the server. The server
// forgets deleted mails only at QUIT, which goes out once the areas written
// in the session are on disk and only while every reply could be paired with
// its command; a session that ends any other way deletes nothing, and its
// mails come again next run.

// The number of mails stored (an empty mail counts).
int importPop3Mail();

// What a server's status line means, by the command it answers: +OK takes
// it; -ERR refuses it, which ends the import with QUIT, except that a
// refused LIST only leaves the mails' sizes unknown. A line of neither form
// breaks the dialogue: with other commands in flight it cannot be paired
// with its command (out of step: the session ends without QUIT, so the
// server deletes nothing of it), alone it ends the import as a refusal does.
enum class Pop3Command { user, pass, stat, list, retr, dele };
enum class Pop3Status { ok, err, other };
enum class Pop3Verdict { taken, withoutSizes, refused, broken, outOfStep };
Pop3Verdict pop3Verdict(Pop3Command command, Pop3Status status, bool crowded);

// Points of a session where a test may end the process.
// done: mail n is stored (or dropped) and its DELE asked for, to go with the
// next command (with a pipelining server the next mails may be asked for).
// stored: mail n is in its area, its reply link not yet entered.
enum class Pop3Point { retrieved, storing, beforeQuit, done, stored };
using Pop3Probe = void (*)(Pop3Point point, int mailNumber);
void setPop3Probe(Pop3Probe probe);  // nullptr: none
