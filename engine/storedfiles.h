#pragma once
// What the messages an import stored need on disk before their source is
// deleted (a POP3 server forgets its mails at QUIT, a UUCP spool file is
// removed): the files of every area written, the folders that list them,
// the attachment files saved since the import began, and the folders they
// (or a folder made for them) were created in. Flushed, a stored message
// survives a crash of the machine right after its source is gone.

#include <ctime>
#include <set>
#include <string>

class StoredFiles {
public:
    // Attachment files saved from now on belong to the import.
    StoredFiles();

    void addArea(const std::string& path);
    bool empty() const { return areas_.empty(); }

    // false with the path that could not be written and its errno; nothing
    // is logged here.
    bool flush(std::string& failedPath, int& err) const;

private:
    std::set<std::string> areas_;
    std::time_t since_;
};
