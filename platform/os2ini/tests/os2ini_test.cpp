/*
 * Tests the profile reader against files laid out by a separate writer, so the reader is checked
 * on byte layouts it did not produce itself. Writer turns application and key tables into bytes
 * and remembers where each record sits. sample builds one fixed profile, and the damage cases
 * address its records by index. Each damage case patches a fresh sample and expects one status, no
 * applications and a failed lookup. A last test writes the sample to a temporary folder and reads
 * it back through load.
 */
#include "platform/os2ini/os2ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using qv::Os2Ini;
using Status = Os2Ini::Status;

namespace {

// Lays out a profile file from the record tables, independent of the reader:
// header, then per application its record, name, and per key its record,
// name and value. Offsets of the records are kept so tests can damage them.
struct Writer {
    struct Key {
        std::string name, value;
    };
    struct App {
        std::string name;
        std::vector<Key> keys;
    };
    // Input tables; build turns them into bytes.
    std::vector<App> apps;

    std::string bytes;
    std::vector<std::size_t> appAt;  // offset of each application record
    std::vector<std::size_t> keyAt;  // offset of every key record, in order

    // Little-endian, the byte order parse reads; b must already hold the four bytes.
    static void put32(std::string& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    }
    static void put16(std::string& b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<char>(v);
        b[at + 1] = static_cast<char>(v >> 8);
    }
    std::size_t append(const std::string& s) {
        const std::size_t at = bytes.size();
        bytes += s;
        return at;
    }

    std::string build() {
        // A header of 20 zero bytes: the reserved words stay zero, and the first-application and
        // length fields are patched later.
        bytes.assign(20, '\0');
        put32(bytes, 0, 0xFFFFFFFFu);
        // Each new record's offset goes into the previous link field. The first link is the
        // header's first-application word, and later links are the first word of the previous
        // record. The last record's link stays 0 and so ends the chain.
        std::size_t prevApp = 4;  // the header's first-application field
        for (const App& a : apps) {
            const std::size_t rec = append(std::string(20, '\0'));
            appAt.push_back(rec);
            put32(bytes, prevApp, static_cast<std::uint32_t>(rec));
            prevApp = rec;
            const std::size_t nameAt = append(a.name + '\0');
            // Both length copies count the NUL; e.g. "CONNECTION" gets 11.
            put16(bytes, rec + 12, static_cast<std::uint16_t>(a.name.size() + 1));
            put16(bytes, rec + 14, static_cast<std::uint16_t>(a.name.size() + 1));
            put32(bytes, rec + 16, static_cast<std::uint32_t>(nameAt));
            // The second word of an application record links to its first key.
            std::size_t prevKey = rec + 4;
            for (const Key& k : a.keys) {
                const std::size_t kr = append(std::string(24, '\0'));
                keyAt.push_back(kr);
                put32(bytes, prevKey, static_cast<std::uint32_t>(kr));
                prevKey = kr;
                const std::size_t kn = append(k.name + '\0');
                put16(bytes, kr + 8, static_cast<std::uint16_t>(k.name.size() + 1));
                put16(bytes, kr + 10, static_cast<std::uint16_t>(k.name.size() + 1));
                put32(bytes, kr + 12, static_cast<std::uint32_t>(kn));
                // A value gets no NUL of its own, and its length is its raw size: 0 for EMPTY.
                const std::size_t kv = append(k.value);
                put16(bytes, kr + 16, static_cast<std::uint16_t>(k.value.size()));
                put16(bytes, kr + 18, static_cast<std::uint16_t>(k.value.size()));
                put32(bytes, kr + 20, static_cast<std::uint32_t>(kv));
            }
        }
        // Written last, once the size is final; parse compares it with the real size.
        put32(bytes, 8, static_cast<std::uint32_t>(bytes.size()));
        return bytes;
    }
};

Writer sample() {
    Writer w;
    // The cases rely on these indexes: appAt 0 CONNECTION, 1 home, 2 NOKEYS; keyAt 0
    // CURRENT_CONNECTION, 1 POPSRVR, 2 POP_PWD, 3 EMPTY. POP_PWD holds a NUL in the middle, and
    // NOKEYS has an empty key chain.
    w.apps = {{"CONNECTION", {{"CURRENT_CONNECTION", std::string("home\0", 5)}}},
              {"home",
               {{"POPSRVR", std::string("pop.example.org\0", 16)},
                {"POP_PWD", std::string("se\0cret", 7)},
                {"EMPTY", ""}}},
              {"NOKEYS", {}}};
    w.build();
    return w;
}

}  // namespace

TEST(Os2Ini, ReadsApplicationsKeysAndValues) {
    Writer w = sample();
    const Os2Ini ini = Os2Ini::parse(w.bytes);
    ASSERT_EQ(ini.status(), Status::ok);
    EXPECT_EQ(ini.applicationCount(), 3u);
    EXPECT_EQ(ini.string("CONNECTION", "CURRENT_CONNECTION"), "home");
    EXPECT_EQ(ini.string("home", "POPSRVR"), "pop.example.org");
    // Raw bytes as stored; a string stops at the first NUL.
    EXPECT_EQ(ini.value("home", "POP_PWD"), std::string("se\0cret", 7));
    EXPECT_EQ(ini.string("home", "POP_PWD"), "se");
    EXPECT_EQ(ini.string("home", "EMPTY"), "");
    EXPECT_EQ(ini.string("home", "MISSING"), std::nullopt);
    EXPECT_EQ(ini.string("nowhere", "POPSRVR"), std::nullopt);
    // An application without keys still counts, but it has nothing to find.
    EXPECT_EQ(ini.string("NOKEYS", "x"), std::nullopt);
}

TEST(Os2Ini, AnEmptyProfileIsSound) {
    Writer w;
    // The header alone, with first-application offset 0 and length 20, parses as zero
    // applications.
    const Os2Ini ini = Os2Ini::parse(w.build());
    EXPECT_EQ(ini.status(), Status::ok);
    EXPECT_EQ(ini.applicationCount(), 0u);
}

TEST(Os2Ini, DamagedFilesGiveAClearStatusAndNoData) {
    struct Case {
        const char* what;
        std::function<void(Writer&)> damage;
        Status expected;
    } cases[] = {
        {"wrong signature", [](Writer& w) { w.bytes[0] = 0x00; }, Status::badHeader},
        {"reserved word set", [](Writer& w) { w.bytes[16] = 1; }, Status::badHeader},
        {"cut inside the header", [](Writer& w) { w.bytes.resize(12); }, Status::badHeader},
        {"length field too large", [](Writer& w) { Writer::put32(w.bytes, 8, 100000); },
         Status::badLength},
        {"file cut short", [](Writer& w) { w.bytes.pop_back(); }, Status::badLength},
        {"first application past the end",
         [](Writer& w) { Writer::put32(w.bytes, 4, static_cast<std::uint32_t>(w.bytes.size())); },
         Status::badOffset},
        {"application record on the header", [](Writer& w) { Writer::put32(w.bytes, 4, 8); },
         Status::badOffset},
        {"key name offset past the end",
         [](Writer& w) { Writer::put32(w.bytes, w.keyAt[1] + 12, 0xFFFFFFF0u); }, Status::badOffset},
        {"value runs past the end",
         [](Writer& w) {
             // Both copies are changed alike, so the lengths still agree and the fit test fails
             // instead: 65535 bytes from POPSRVR's value run past the file.
             Writer::put16(w.bytes, w.keyAt[1] + 16, 0xFFFF);
             Writer::put16(w.bytes, w.keyAt[1] + 18, 0xFFFF);
         },
         Status::badOffset},
        {"unequal name length copies", [](Writer& w) { Writer::put16(w.bytes, w.appAt[1] + 14, 3); },
         Status::badName},
        {"unequal value length copies", [](Writer& w) { Writer::put16(w.bytes, w.keyAt[2] + 18, 1); },
         Status::badName},
        {"name without its NUL",
         [](Writer& w) { w.bytes[w.bytes.find(std::string("CONNECTION\0", 11)) + 10] = 'X'; },
         Status::badName},
        {"loop in a key chain",
         [](Writer& w) { Writer::put32(w.bytes, w.keyAt[3], static_cast<std::uint32_t>(w.keyAt[1])); },
         Status::chainLoop},
        {"key chain pointing at itself",
         [](Writer& w) { Writer::put32(w.bytes, w.keyAt[0], static_cast<std::uint32_t>(w.keyAt[0])); },
         Status::chainLoop},
        {"application chain back to the first",
         [](Writer& w) { Writer::put32(w.bytes, w.appAt[2], static_cast<std::uint32_t>(w.appAt[0])); },
         Status::chainLoop},
    };
    // Each case starts from a fresh sample, so damage never accumulates. Offset 8 lands inside the
    // header and fails in record(). keyAt[3] linking to keyAt[1] revisits POPSRVR within home's
    // chain. The NUL case finds the application name first, because it comes before
    // CURRENT_CONNECTION in the file.
    for (auto& c : cases) {
        Writer w = sample();
        c.damage(w);
        const Os2Ini ini = Os2Ini::parse(w.bytes);
        EXPECT_EQ(ini.status(), c.expected) << c.what;
        // A failure must also drop the applications that were read before the damage was found.
        EXPECT_EQ(ini.applicationCount(), 0u) << c.what;
        EXPECT_EQ(ini.string("CONNECTION", "CURRENT_CONNECTION"), std::nullopt) << c.what;
    }
}

TEST(Os2Ini, LoadsFromAFileAndReportsAMissingOne) {
    // The process id keeps concurrent runs from sharing one folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("os2ini." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "TCPOS2.INI").string();
    {
        Writer w = sample();
        // The stream is a temporary, so the file is flushed and closed before load opens it.
        std::ofstream(path, std::ios::binary) << w.bytes;
    }
    EXPECT_EQ(Os2Ini::load(path).string("home", "POPSRVR"), "pop.example.org");
    // A missing file never reaches parse and keeps the default status.
    EXPECT_EQ(Os2Ini::load((dir / "none.ini").string()).status(), Status::cannotRead);
    std::filesystem::remove_all(dir);
}
