#pragma once
// Mails To the program's own name are commands to it: the first word of the
// subject names the command (a word that begins with the keyword counts),
// the body carries its arguments. Nothing runs without a news server.
//
//   ALLGROUPSNC  the server's LIST, mailed back
//   ALLGROUPSNR  the same, group names only
//   ALLGROUPS    LIST NEWSGROUPS (LIST when refused), mailed back
//   ONLYLASTN    lines "area number": the next news import of each area
//                fetches only that many of the newest articles

#include <cstdint>
#include <memory>

#include "engine/exportloop.h"
#include "platform/msgapi/msgapi.h"

enum class CommandRun {
    done,           // carried out
    unknown,        // no command word
    noServer,       // a command, left waiting for a news server
    failed,         // a command whose answer did not arrive whole: runs again
};

// Carries out the command of the mail; msg is open read-write, header read.
CommandRun doCommandMail(_msgapi* area, _msgh* msg, _xmsg& header);

// The handler for the mail export: carries out each command mail, then
// deletes one with the kill attribute (keepFiles or not), unless it waits
// for a news server or is to run again.
std::unique_ptr<CommandMailHandler> makeCommandMailHandler();
