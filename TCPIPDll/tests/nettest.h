#pragma once
// Fixture for the connection tests: the English catalogue, a log file of
// the test's own, the stop flag clear.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TCPIPDll/socket.h"
#include "core/config.h"
#include "core/log.h"
#include "core/texts.h"

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(attachCatalogueFile(QV_SOURCE_DIR "/share/QVaneLEN.txt", true));
        char tmpl[] = "/tmp/qvnetXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(openLog((dir_ / "log").string()), 0);
        cfg.abbruch = 0;
    }
    void TearDown() override {
        closeLog();
        setServiceLookup(nullptr);
        setReplySizeLimit(0);
        cfg.abbruch = 0;
        std::filesystem::remove_all(dir_);
    }
    std::string log() const { return slurp(dir_ / "log"); }
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir_;
};

// The error id of what f throws, 0 when it throws nothing.
template <class F>
int thrownId(F&& f) {
    try {
        f();
    } catch (const SocketException& e) {
        return e.errorId();
    }
    return 0;
}
