// Any bytes parse without a crash; a sound result answers its lookups.
#include "platform/os2ini/os2ini.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::Os2Ini ini = qv::Os2Ini::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!ini.ok() && ini.applicationCount() != 0) std::abort();
    (void)ini.string("CONNECTION", "CURRENT_CONNECTION");
    return 0;
}
