/*
 * Looks up numbered texts in up to two attached catalogues, the current one first and the English
 * one behind it, and formats them. Loading happens outside attachLock, and only the swap of the
 * shared pointers happens under it. Readers copy both pointers through snapshot, so a catalogue
 * stays alive while it is read even if another thread attaches or detaches at the same time. When
 * no catalogue yields a usable text, every lookup ends in the "[text N]" marker.
 */
#include "core/texts.h"

#include <memory>
#include <mutex>

#include "platform/i18n/catalogue.h"
#include "platform/i18n/printfcheck.h"

using qv::i18n::Catalogue;

namespace {

// Attached at start-up, read from every thread afterwards: readers copy the
// pointers under the lock and then work without it.
struct Attached {
    std::shared_ptr<const Catalogue> current;
    std::shared_ptr<const Catalogue> english;  // answers for what current lacks
};

std::mutex attachLock;
Attached attached;

// Copying both shared_ptrs under the lock keeps each catalogue alive for this caller even if it is
// replaced right after.
Attached snapshot() {
    std::lock_guard<std::mutex> g(attachLock);
    return attached;
}

// For example, number 42 gives "[text 42]".
std::string missingText(unsigned number) { return "[text " + std::to_string(number) + "]"; }

}  // namespace

const std::vector<NamedTextId>& allTextIds() {
    static const std::vector<NamedTextId> ids = {
#define QV_TEXT(name, number, args) {#name, TextId{number, args}},
#include "core/textids.def"
#undef QV_TEXT
    };
    return ids;
}

std::string catalogueName(const std::string& code) { return "QVaneL" + code; }
std::string catalogueFileName(const std::string& code) { return catalogueName(code) + ".txt"; }

bool attachCatalogueFile(const std::string& path, bool english, std::string* error) {
    auto c = std::make_shared<Catalogue>();
    // A failed load returns before the lock is taken, so the attached pair stays as it was.
    if (!qv::i18n::loadCatalogue(path, *c, error)) return false;
    std::shared_ptr<const Catalogue> loaded = std::move(c);
    std::lock_guard<std::mutex> g(attachLock);
    attached.current = loaded;
    // Only an English load fills the fallback slot; a later language replaces current but leaves
    // english in place.
    if (english) attached.english = loaded;
    return true;
}

namespace {
// The files a language's catalogue may be; none for a code that is no
// language (a code names a file beside the program, never a path).
std::vector<std::string> catalogueCandidates(const std::string& code, const std::string& programDir) {
    // Only exactly two ASCII letters pass, so a code holding a slash, a dot or a space yields no
    // candidates.
    bool plain = code.size() == 2;
    for (char ch : code)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) plain = false;
    if (!plain) return {};
    const std::string file = catalogueFileName(code);
    const std::string dir = programDir.empty() ? std::string(".") : programDir;
    return {dir + "/" + file, dir + "/../share/quorvane/" + file};
}
}  // namespace

bool attachCatalogue(const std::string& code, const std::string& programDir, std::string* error) {
    const std::vector<std::string> candidates = catalogueCandidates(code, programDir);
    if (candidates.empty()) {
        if (error) *error = "no language \"" + code + "\"";
        return false;
    }
    std::string why;
    for (const std::string& path : candidates) {
        std::string e;
        // The comparison is case-sensitive: "en" attaches as current only, never as the English
        // fallback.
        if (attachCatalogueFile(path, code == "EN", &e)) return true;
        // Two failures read "first; second".
        why += (why.empty() ? "" : "; ") + e;
    }
    if (error) *error = why;
    return false;
}

bool catalogueInstalled(const std::string& code, const std::string& programDir) {
    for (const std::string& path : catalogueCandidates(code, programDir)) {
        // Loads into a throwaway local catalogue without taking attachLock, so nothing attached
        // changes.
        Catalogue c;
        if (qv::i18n::loadCatalogue(path, c)) return true;
    }
    return false;
}

void detachCatalogues() {
    std::lock_guard<std::mutex> g(attachLock);
    attached = Attached{};
}

std::string attachedCataloguePath() {
    Attached a = snapshot();
    return a.current ? a.current->path : std::string();
}

std::string withoutMnemonic(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        // An '&' is dropped and the next character copied as it is: "&&" gives "&", "&Fetch" gives
        // "Fetch". A trailing lone '&' is kept because no character follows it.
        if (text[k] == '&' && k + 1 < text.size()) ++k;
        out += text[k];
    }
    return out;
}

std::string resString(TextId id) { return withoutMnemonic(widgetText(id)); }

std::string widgetText(TextId id) {
    Attached a = snapshot();
    // Current comes first, English second, and an empty slot is skipped.
    for (const auto& c : {a.current, a.english})
        if (c)
            if (const std::string* t = c->find(id.number)) return *t;
    return missingText(id.number);
}

namespace texts_detail {

std::string formatArgs(TextId id, const Arg* args, std::size_t count) {
    std::vector<qv::i18n::FormatArg> fa;
    fa.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Arg& a = args[k];
        fa.push_back({static_cast<qv::i18n::FormatArg::Kind>(a.kind), a.i, a.u, a.f, a.s});
    }
    // A null letter string counts as declaring no arguments.
    const std::string_view declared = id.args ? id.args : "";
    Attached att = snapshot();
    std::string out;
    for (const auto& c : {att.current, att.english})
        if (c)
            if (const std::string* t = c->find(id.number))
                if (qv::i18n::formatChecked(withoutMnemonic(*t), declared, fa.data(), count, out)) return out;
    out = missingText(id.number);
    // The arguments follow the marker as renderArg renders them, the first after a space and each
    // further one after " | ".
    for (std::size_t k = 0; k < count; ++k) out += (k ? " | " : " ") + qv::i18n::renderArg(fa[k]);
    return out;
}

}  // namespace texts_detail
