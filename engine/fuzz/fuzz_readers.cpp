// Framing of the message-file readers: header scan, separators, length
// records and Lines framing, on any bytes. The first byte picks the reader,
// and from 160 on a news reader reads with a record bound of that byte less
// 150 bytes.
// No message base is touched: a store that only checks what it is handed.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/framing.h"
#include "engine/soup/soupimport.h"
#include "engine/uucp/uucpimport.h"

namespace {

class CheckingStore : public MessageStore {
public:
    // A body line adds at most two bytes to each line.
    explicit CheckingStore(std::size_t inputSize) : limit_(3 * inputSize + 2) {}
    StoreResult mail(MsgHeader&, std::string& body, const ReaderVariant&) override { return check(body); }
    StoreResult article(MsgHeader&, std::string& body, int, const ReaderVariant&) override {
        return check(body);
    }

private:
    StoreResult check(const std::string& body) {
        if (body.size() > limit_) std::abort();
        if (body.find('\0') != std::string::npos) std::abort();
        return StoreResult::stored;
    }
    std::size_t limit_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const ReaderVariant* const readers[] = {&soupMailboxReader, &soupBinaryMailReader,
                                                   &soupNewsBatchReader, &uucpMailboxReader,
                                                   &uucpNewsBatchReader};
    const ReaderVariant& v = *readers[data[0] % 5];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    PacketFile file;
    file.openMemory(bytes);
    // Nothing past the record bound is ever handed out.
    const std::size_t bound = v.news && data[0] >= 160 ? data[0] - 150u : 0;
    if (bound != 0) file.limitRecords(bound);
    CheckingStore store(bound != 0 ? std::min(bound, bytes.size()) : bytes.size());
    const int count = v.news ? readNewsFile(file, v, 0, store) : readMailFile(file, v, store);
    // Every message stored took at least one byte of its own.
    if (count < 0 || static_cast<std::size_t>(count) > bytes.size()) std::abort();
    return 0;
}
