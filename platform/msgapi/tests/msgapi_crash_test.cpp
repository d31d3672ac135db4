// A writer killed with SIGKILL at random moments inside its write loop:
// afterwards the area opens, its files agree, and every message whose write
// had returned is there with its text and UMSGID.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <vector>

#include "platform/msgapi/tests/area_fixture.h"
#include "platform/msgapi/tests/squish_bytes.h"

namespace {

constexpr int kRounds = 250;
constexpr int kMaxDelayUs = 2000;

enum Op : uint32_t { APPEND = 1, REWRITE = 2, KILL = 3 };
struct Report {
    uint32_t done;  // 0 = about to start, 1 = returned
    uint32_t op, uid, seed;
};

std::string textFor(uint32_t seed) {
    std::string t = "seed " + std::to_string(seed) + "\r";
    size_t len = seed % 2500;
    for (size_t i = 0; i < len; ++i) t += char('a' + (seed + i * 7) % 26);
    return t + '\0';
}

void send(int fd, Report r) {
    if (write(fd, &r, sizeof r) != sizeof r) _exit(3);
}

[[noreturn]] void writerLoop(const std::string& base, int fd, unsigned seed) {
    std::mt19937 rng(seed);
    _msgapi* a = nullptr;
    for (int ops = 0;; ++ops) {
        if (!a || ops % 17 == 0) {
            if (a) MsgCloseArea(a);
            a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
            if (!a) _exit(2);
        }
        if (MsgLock(a) != 0) _exit(2);
        uint32_t n = a->num_msg;
        uint32_t r = rng() % 100, s = rng();
        // The area hovers around 40 messages, so that checking it stays quick.
        Op op = n == 0 ? APPEND : r < (n > 40 ? 35u : 60u) ? APPEND : r < (n > 40 ? 60u : 85u) ? REWRITE : KILL;
        uint32_t k = n ? rng() % n + 1 : 0, uid = k ? MsgMsgnToUid(a, k) : 0;
        send(fd, {0, op, uid, s});
        bool ok = false;
        std::string t = textFor(s);
        t.pop_back();
        if (op == APPEND) {
            uint32_t m = appendMessage(a, "To " + std::to_string(s % 7), t);
            uid = m ? MsgMsgnToUid(a, m) : 0;
            ok = m != 0 && uid != 0;
        } else if (op == REWRITE) {
            ok = rewriteMessage(a, k, t);
        } else {
            ok = MsgKillMsg(a, k) == 0;
        }
        if (!ok) _exit(4);
        send(fd, {1, op, uid, s});
        MsgUnlock(a);
    }
}

// A text torn by a death during an in-place rewrite (text written, frame
// header not yet): each byte from the old or the new text, cut at the old or
// the new length, with the closing NUL that reading adds when it was cut off.
bool blendOf(const std::string& got, const std::string& oldT, const std::string& newT) {
    if (got.empty() || got.back() != '\0' || got.size() > std::max(oldT.size(), newT.size()) + 1) return false;
    for (size_t i = 0; i + 1 < got.size(); ++i)
        if (!(i < oldT.size() && got[i] == oldT[i]) && !(i < newT.size() && got[i] == newT[i])) return false;
    return true;
}

}  // namespace

TEST_F(AreaTest, KilledWriterLosesNoReturnedWrite) {
    std::map<uint32_t, std::string> model;  // UMSGID -> text
    std::mt19937 rng(4711);
    int inFlight = 0, completed = 0;
    for (int round = 0; round < kRounds; ++round) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(p[0]);
            writerLoop(base, p[1], unsigned(round * 7919 + 1));
        }
        close(p[1]);
        // The delay counts from the first operation, so that a busy machine
        // that starts the child late still kills it inside its loop.
        Report first{};
        bool started = read(p[0], &first, sizeof first) == sizeof first;
        usleep(useconds_t(rng() % kMaxDelayUs));
        kill(pid, SIGKILL);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st)) << "writer stopped by itself, status " << st;

        std::vector<Report> reports;
        if (started) reports.push_back(first);
        for (Report r; read(p[0], &r, sizeof r) == sizeof r;) reports.push_back(r);
        Report open{};
        bool pending = false;
        for (const Report& r : reports) {
            if (!r.done) {
                open = r;
                pending = true;
                continue;
            }
            pending = false;
            ++completed;
            if (r.op == APPEND) model[r.uid] = textFor(r.seed);
            else if (r.op == REWRITE) model[r.uid] = textFor(r.seed);
            else model.erase(r.uid);
        }
        close(p[0]);
        inFlight += pending;

        _msgapi* a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        // Killed before it had created the area.
        if (!a && model.empty() && (msgapierr == MERR_NOENT || sqbytes::slurp(base + ".sqd").empty())) continue;
        ASSERT_NE(a, nullptr) << "round " << round << ": " << MsgErrorDetail();
        sqbytes::Parsed parsed = sqbytes::parse(base);
        ASSERT_EQ(parsed.error, "") << "round " << round;

        ASSERT_EQ(MsgLock(a), 0);
        std::map<uint32_t, std::string> found;
        for (uint32_t n = 1; n <= a->num_msg; ++n) {
            ReadBack b = readMessage(a, n);
            ASSERT_TRUE(b.ok) << "round " << round << " message " << n << ": " << MsgErrorDetail();
            found[MsgMsgnToUid(a, n)] = b.text;
        }
        MsgUnlock(a);
        MsgCloseArea(a);

        for (auto& [uid, text] : model) {
            bool killing = pending && open.op == KILL && open.uid == uid;
            bool rewriting = pending && open.op == REWRITE && open.uid == uid;
            auto f = found.find(uid);
            if (f == found.end()) {
                ASSERT_TRUE(killing) << "round " << round << ": UMSGID " << uid << " lost";
                continue;
            }
            if (rewriting)
                ASSERT_TRUE(blendOf(f->second, text, textFor(open.seed))) << "round " << round << " UMSGID " << uid;
            else
                ASSERT_EQ(f->second, text) << "round " << round << " UMSGID " << uid;
        }
        for (auto& [uid, text] : found) {
            if (model.count(uid)) continue;
            // Only the append that was under way may have left a message.
            ASSERT_TRUE(pending && open.op == APPEND) << "round " << round << ": stray UMSGID " << uid;
            ASSERT_EQ(text, textFor(open.seed));
            ASSERT_TRUE(model.empty() || uid > model.rbegin()->first);
        }
        model = found;
    }
    std::printf("%d rounds, %d writes returned, %d killed mid-operation, %zu messages left\n", kRounds, completed,
                inFlight, model.size());
    EXPECT_GT(inFlight, kRounds / 4);
}
