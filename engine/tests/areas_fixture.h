#pragma once
// For the tests over real Squish areas: a sink that records the log lines, a
// reader of a whole area, and fixtures that run each test in a fresh working
// folder and put back every setting the test changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/eventsink.h"
#include "platform/msgapi/msgapi.h"

class RecordingSink : public EventSink {
public:
    bool progressValue(int, int) override { return true; }
    bool progressText(int, std::string) override { return true; }
    bool logLine(std::string line) override;
    std::vector<std::string> lines();
    std::string all();  // every line so far, each ended by "\n"

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

struct StoredMsg {
    _xmsg x{};
    std::string text;
    std::string control;
};

// Every message of the area, in number order; none when it cannot be opened.
std::vector<StoredMsg> readArea(const std::string& path);
// The subjects of an area in order, each followed by ";".
std::string subjects(const std::string& path);

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

// A SOUP record: the length as four bytes, high byte first, then the message.
std::string record(const std::string& message);

// A fresh working folder, the English texts, the message base, the log going
// to sink_, the e-mail area "Email" at "email", and no stop or error flag.
// TearDown frees the area and list tables and puts back what keep() saw.
class AreaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Remembers the setting's value for TearDown; assign to the result.
    template <class T>
    T& keep(T& setting) {
        restore_.push_back([&setting, old = setting] { setting = old; });
        return setting;
    }

    std::string log();  // the log lines so far

    // The user Fred Tester (fred@example.org, 2:240/5.1) as the export tests
    // build his messages: no Reply-To or Organization, encoding 0, lines of
    // 79 characters, no signing, messages marked after the export.
    void keepExportUser();

    // A server on the loopback with no local address to bind to, and the
    // time-out in milliseconds. The SMTP one comes without a POP3 server or
    // a domain and with the trace files on or off.
    void keepNntpServer(int timeout);
    void keepPop3Server(int timeout);
    void keepSmtpServer(int timeout, int traceFiles);
    // Neither the kept nor the trace files are written.
    void keepNoFiles();

    static QVArea* addNewsArea(const std::string& name);  // at path `name`
    static QVFilterArea* addList(QVFilterArea**& table, int& count, const std::string& name);

    std::filesystem::path dir_, oldCwd_;
    RecordingSink sink_;

private:
    std::vector<std::function<void()>> restore_;
};

// Sets an environment variable for its lifetime, then puts back what was
// there (or removes it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The import settings as a user might have them, the areas below "areas/"
// and the attachments in "Files".
class ImportFixture : public AreaTest {
protected:
    void SetUp() override;
    void TearDown() override;

    int addNewsArea(const std::string& name);
    static QVFilterArea* addList(QVFilterArea**& table, int& count, const std::string& name,
                                 const std::string& address, const std::string& subject = "*");
    static void addKill(QVArea& area, const std::string& address, const std::string& subject);
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
};
