#pragma once
// Area and list records held by the settings object.
//
// Lists are singly linked by hand: the last member of each node is `next`,
// and whoever holds the head owns the whole list. A node's destructor frees
// only its own strings; the list functions below walk and free whole lists,
// iteratively, so a list of any length can be freed. Records are never
// copied: code that needs a second record builds a new one.

#include <cstdint>
#include <ctime>
#include <string>

// Kill filter of an area: a message is killed when both patterns match.
struct KillEntry {
    KillEntry() = default;
    KillEntry(const KillEntry&) = delete;
    KillEntry& operator=(const KillEntry&) = delete;

    std::string subject;  // subject pattern
    std::string address;  // sender-address pattern
    KillEntry* next = nullptr;
};

// One entry of a PGP address list.
struct pgpadr {
    pgpadr() = default;
    pgpadr(const pgpadr&) = delete;
    pgpadr& operator=(const pgpadr&) = delete;

    std::string ID;       // PGP key user id; only the encode lists use it
    std::string address;  // e-mail address
    pgpadr* next = nullptr;
};

struct StringList {
    StringList() = default;
    StringList(const StringList&) = delete;
    StringList& operator=(const StringList&) = delete;

    std::string text;
    StringList* next = nullptr;
};

// Pending reply link: the In-Reply-To value (else References) of a stored
// message, and that message's unique id in its area.
struct MsgIdList {
    MsgIdList() = default;
    MsgIdList(const MsgIdList&) = delete;
    MsgIdList& operator=(const MsgIdList&) = delete;

    std::string refs;
    std::uint32_t uid = 0;
    MsgIdList* next = nullptr;
};

// Message number of a message to send in this run.
struct NumberList {
    NumberList() = default;
    NumberList(const NumberList&) = delete;
    NumberList& operator=(const NumberList&) = delete;

    std::uint32_t number = 0;
    NumberList* next = nullptr;
};

// One message area: a news area of `cfg.areaTable`, or `cfg.emailArea`.
class QVArea {
public:
    QVArea() = default;
    ~QVArea();
    QVArea(const QVArea&) = delete;
    QVArea& operator=(const QVArea&) = delete;

    // Free the list and set its head to null; an empty list stays empty.
    void deleteKills();
    void deleteMsgIds();
    void deleteNumbers();

    std::string name;        // newsgroup name (echotoss tag); display name of the e-mail area
    std::string path;        // base path of the Squish area
    int onlyLast = 0;        // next fetch takes only the last N articles; 0 = off
    std::int16_t newArticles = 0;   // UUCP news import stored an article; run time only
    std::uint32_t lastNum = 0;      // article-number high-water mark of the NNTP fetch
    std::time_t lastDate = 0;       // time of the last fetch (server time); 0 = never
    KillEntry* kills = nullptr;
    MsgIdList* replyLinks = nullptr;
    NumberList* outgoing = nullptr;
    std::string soupPrefix;         // run time only
    char soupType = 0;              // run time only
    std::uint8_t typeOfImport = 0;  // fetch kind 0 to 5
};

// A filter area of `cfg.filterAreaTable`, or a mailing list of
// `cfg.senderLists`, `cfg.toLists` or `cfg.fromLists`.
class QVFilterArea {
public:
    QVFilterArea() = default;
    ~QVFilterArea();
    QVFilterArea(const QVFilterArea&) = delete;
    QVFilterArea& operator=(const QVFilterArea&) = delete;

    void deleteMsgIds();
    void deleteNumbers();

    std::string path;
    std::string subject;  // subject pattern; a mailing list's posting address
    std::string address;  // address pattern
    std::string name;     // display name
    NumberList* outgoing = nullptr;
    MsgIdList* replyLinks = nullptr;
};

// Frees a text list and sets the head to null.
void delList(StringList*& head);

// Frees any of the node lists above, iteratively; the head becomes null.
void freeList(KillEntry*& head);
void freeList(pgpadr*& head);
void freeList(StringList*& head);
void freeList(MsgIdList*& head);
void freeList(NumberList*& head);

// Append a reply link at the end of the area's list (walks to the end).
void addLink(QVArea& area, unsigned uid, const std::string& refs);
void addLink(QVFilterArea& area, unsigned uid, const std::string& refs);

// Append after a tail pointer that the caller keeps: a null tail creates the
// node alone. The tail then points to the new node, which is also returned;
// the caller keeps the first node returned as the head.
MsgIdList* addLink(MsgIdList*& tail, unsigned uid, const std::string& refs);
// Append to the list `head` through a tail the caller keeps between calls: a
// null tail is found by one walk to the end, so a run of appends walks once.
void addLink(MsgIdList*& head, MsgIdList*& tail, unsigned uid, const std::string& refs);
StringList* addElement(StringList*& tail, const std::string& text);

// Deletes entries [0, count) of a table made with `new T*[n]`, releases it
// with delete[], and sets the table to null and the count to 0.
void freeTable(QVArea**& table, int& count);
void freeTable(QVFilterArea**& table, int& count);
