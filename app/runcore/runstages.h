#pragma once
// The functions a run's stages call, by transport. The run control calls
// them on worker threads; tests put stand-ins in their place.

#include <functional>

struct RunStages {
    std::function<void()> scanMailAreas;
    std::function<void()> scanNewsAreas;
    // By transport code: 0 TCP/IP (through the transfer library), 1 SOUP,
    // 2 UUCP. The imports return the number of messages stored.
    std::function<int()> exportMail[3];
    std::function<int()> exportNews[3];
    std::function<int()> importMail[3];
    std::function<int()> importNews[3];
    // New newsgroups of the news server, after a POP3 import.
    std::function<void()> getNewGroups;
    std::function<void(int bar)> linkMailReplies;
    std::function<void(int bar)> linkNewsReplies;
};

// The table the run control uses, filled with the program's own stages.
RunStages& runStages();
// Puts the program's own stages back (tests).
void resetRunStages();
