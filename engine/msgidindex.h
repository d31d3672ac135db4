#pragma once
// What reply linking found in an area's MSGID entries, kept beside the area
// (P.qvi) so that the next linking reads only the messages that are new,
// moved or rewritten since. Other Squish programs never look at the file; a
// missing, stale or damaged one costs a reading of the messages concerned,
// never a link. Read and written only while the area is locked.
// See docs/replylinks.md.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace msgidindex {

// One message: its UMSGID, the offset its frame had, and the hash of its
// Message-ID (0: it has no MSGID entry of ours). Frame 0: not known, the
// message is read.
struct Record {
    std::uint32_t uid = 0;
    std::uint32_t frame = 0;
    std::uint64_t idHash = 0;
    bool operator==(const Record&) const = default;
};

// Never 0.
std::uint64_t idHash(std::string_view msgId);

std::string filePath(const std::string& areaPath);

// What the header of a sound file says: the number of records and their
// checksum.
struct Header {
    std::uint32_t count = 0;
    std::uint64_t sum = 0;
};

// Calls take(position, record) for every record of a sound file, ascending
// by UMSGID. False, and take never called, when the file is missing or
// damaged.
bool load(const std::string& file, Header& header,
          const std::function<void(std::uint32_t position, const Record& record)>& take);

// A new file holding these records (ascending by UMSGID, mode 0600), renamed
// over the old one: a run that dies leaves the old file or the new one.
bool write(const std::string& file, const std::vector<Record>& records);

// Records replaced where they stand and records added behind the last one
// (ascending, above every UMSGID in the file), then the header. A run that
// dies before the header leaves a file whose checksum fails, so the next
// linking does not use it.
struct Change {
    std::uint32_t position;
    Record was;
    Record now;
};
bool update(const std::string& file, const Header& loaded, const std::vector<Change>& changes,
            const std::vector<Record>& added);

// Called before every write to the file and before the rename of a new one;
// tests end a run there. Null otherwise.
extern void (*beforeWrite)();

// Called, with the area locked, before this program rewrites the control
// information of the message with this UMSGID: the next linking reads that
// message again.
void forget(const std::string& areaPath, std::uint32_t uid);

}  // namespace msgidindex
