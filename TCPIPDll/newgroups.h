#pragma once
// Asking the news server for newsgroups: the groups created since the last
// query (reported to the user in a netmail), the full list with descriptions
// for the newsgroup tree, and the group list mailed back in answer to a
// command mail.

#include <string>

#include "platform/msgapi/msgapi.h"

class NNTPSocket;

// The groups created since cfg.newstime: added to the newsgroup tree and
// listed in a netmail in the e-mail area. conn null: a connection of its own.
// newstime moves to the server's time only when the whole list was read.
void queryNewGroups(NNTPSocket* conn);

// Replaces the newsgroup tree by the server's LIST, with the descriptions of
// LIST NEWSGROUPS. When LIST cannot be read whole the tree stays as it was.
void fetchAllNewsgroups();

// What a group-list command asks for.
enum class GroupListKind {
    full = 0,       // the whole LIST lines
    namesOnly = 1,  // LIST, the group names only
    described = 2,  // LIST NEWSGROUPS (LIST when the server refuses it)
};

// Mails the server's group list into the area of the command mail, in parts
// of cfg.maxLinesList lines (0: one part), and marks the command mail once the
// whole list is stored (never with keepFiles). The area is open and locked,
// msg open read-write with header read. false when the list did not arrive
// whole or a part could not be stored: the command is to run again.
bool mailGroupList(_msgapi* area, _msgh* msg, _xmsg& header, GroupListKind kind);

// The control information of a report netmail: a MSGID entry with the next
// value of the counter. For the tests too.
std::string reportMsgId();
// The tear and Origin lines that close a report netmail.
std::string reportTearOrigin();
