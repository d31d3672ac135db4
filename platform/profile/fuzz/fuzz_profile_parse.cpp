// Any text parses without a crash, and what it gives survives a write and a
// second read unchanged.
#include "platform/profile/qvprofile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::Profile p = qv::Profile::parse(text);
    std::vector<std::size_t> bad;
    qv::Profile back = qv::Profile::parse(p.serialize(), &bad);
    if (!bad.empty() || !(back == p)) std::abort();
    return 0;
}
