// Catalogue files and their texts come from outside the program: parsing and
// formatting must survive any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/i18n/catalogue.h"
#include "platform/i18n/printfcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv::i18n;
    const Catalogue c = parseCatalogue(std::string_view(reinterpret_cast<const char*>(data), size));
    const FormatArg args[] = {{FormatArg::Text, 0, 0, 0, "text"}, {FormatArg::Signed, -3, 0, 0, {}},
                              {FormatArg::Unsigned, 0, 9, 0, {}}, {FormatArg::Double, 0, 0, 1e308, {}}};
    for (const auto& [number, text] : c.texts) {
        std::string letters, out;
        if (formatLetters(text, letters)) {
            // Feed the letters back so formatting really runs.
            FormatArg fitted[8];
            std::size_t n = 0;
            for (char l : letters) {
                if (n == 8) break;
                fitted[n++] = l == 's' ? args[0] : l == 'f' ? args[3] : l == 'c' ? FormatArg{FormatArg::Char, 'x', 0, 0, {}}
                            : l == 'd' || l == 'l' ? args[1] : args[2];
            }
            formatChecked(text, letters, fitted, n, out);
        }
        formatChecked(text, "sd", args, 2, out);
    }
    return 0;
}
