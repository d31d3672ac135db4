// The MIME decoders and encoders on arbitrary bytes: none may crash, loop or
// grow a text it decodes, and every encoding must decode back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/charset.h"
#include "core/mime.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string lfToCr(std::string s) {
    for (char& c : s)
        if (c == '\n') c = '\r';
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);

    std::string qp = in;
    changeFromMimeQuoted(qp);
    check(qp.size() <= in.size());

    std::string words = in;
    changeEncodedMimeWords(words);
    check(words.size() <= in.size());

    const std::string bytes = base64Decode(in);
    check(bytes.size() <= in.size() * 3 / 4 + 1);
    check(base64Decode(base64Encode(in)) == in);

    std::string enc = in;
    changeToMimeQuoted(enc);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i <= enc.size(); ++i) {
        if (i == enc.size() || enc[i] == '\n') {
            check(i - lineStart <= 76);
            lineStart = i + 1;
        }
    }
    // Quoted-printable round trip, as export and import see it; a NUL is
    // never decoded, so texts holding one are left out.
    if (in.find('\0') == std::string::npos) {
        std::string back = lfToCr(enc);
        changeFromMimeQuoted(back);
        check(back == lfToCr(in));
    }

    std::string cs = in;
    changeTxt8859_1_437(cs);
    changeTxt437_8859_1(cs);
    check(cs.size() == in.size());
    check(utf8To437(in).size() <= in.size());
    return 0;
}
