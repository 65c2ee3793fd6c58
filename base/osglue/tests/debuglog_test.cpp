// Debug logs: enable rules, the ring, log files with their banners, threads,
// the special handles and the observer side.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instance/instance.h"
#include "osglue/debuglog.h"
#include "osglue/debuglog_file.h"
#include "osglue/debuglog_ring.h"
#include "osglue/profile.h"
#include "testsupport.h"

namespace dl = orvl::osglue::debuglog;
using orvl::instance::Folder;

namespace {

// Splits at newlines and drops them. An empty line in the middle is kept, but a final newline adds
// no extra entry: "a\n\nb\n" gives "a", "" and "b". The line counts in the tests below rely on
// this.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so can't be used in a
// function that returns one. After a failed snapshot the caller's own comparison still runs on
// what was collected.
std::vector<std::string> ring_lines(LogHandle h) {
    std::vector<std::string> lines;
    EXPECT_TRUE(dl::snapshot(h, nullptr, &lines));
    return lines;
}

class DebugLog : public ::testing::Test {
protected:
    // Each test starts with the master switch on, because with no value for it a log does not open
    // (the last case of EnableRules). A failure here is fatal, so the test body is then skipped.
    void SetUp() override { ASSERT_EQ(WrtProfileInt("Debug Log", "Enable", 1), SYS_OK); }
    std::string log_dir() const { return orvl::instance::path(Folder::Log); }

    // As a member it is constructed before SetUp writes its first setting and destroyed only after
    // the test body has finished.
    orvltest::ScopedInstance inst;
};

// Checks only the shape of the line, so it would accept a month of 99. The values are checked in
// TheOpenBannerCarriesTheLocalDateAndTime.
const std::regex kOpenedBanner(R"(<<< Log opened \d\d/\d\d/\d\d at \d\d:\d\d:\d\d >>>)");

} // namespace

TEST_F(DebugLog, EnableRules) {
    // The module value can only turn a log off: master 0 with module 1 stays closed, and a missing
    // module value follows the master. A missing master value counts as off even when the module
    // says 1.
    struct Case {
        int master; // -1: no value
        int module; // -1: no value
        bool opens;
    } cases[] = {
        {0, 1, false}, {0, -1, false}, {1, -1, true}, {1, 1, true}, {1, 0, false}, {-1, 1, false},
    };
    for (const auto& c : cases) {
        // Both keys are removed in each round, since SetUp and the previous case leave values
        // behind and a -1 case must really find none.
        DeleteProfileKey("Debug Log", "Enable");
        DeleteProfileKey("Debug Log/mod", "Enable");
        if (c.master >= 0) {
            ASSERT_EQ(WrtProfileInt("Debug Log", "Enable", c.master), SYS_OK);
        }
        if (c.module >= 0) {
            ASSERT_EQ(WrtProfileInt("Debug Log/mod", "Enable", c.module), SYS_OK);
        }
        LogHandle h = LogOpen("mod");
        EXPECT_EQ(h != 0, c.opens) << c.master << " " << c.module;
        if (h) {
            EXPECT_EQ(LogClose(h), SYS_OK);
        }
    }
}

TEST_F(DebugLog, NamesUpToThirtyTwoCharacters) {
    // 32 characters is the longest accepted name. Longer ones are refused rather than cut, and the
    // snapshot below shows that the 32 characters are kept whole.
    LogHandle h32 = LogOpen(std::string(32, 'n').c_str());
    EXPECT_NE(h32, 0);
    EXPECT_EQ(LogOpen(std::string(33, 'n').c_str()), 0);
    EXPECT_EQ(LogOpen(std::string(600, 'n').c_str()), 0);
    EXPECT_EQ(LogOpen(nullptr), 0);
    dl::LogInfo info;
    ASSERT_TRUE(dl::snapshot(h32, &info, nullptr));
    EXPECT_EQ(info.name, std::string(32, 'n'));
    EXPECT_EQ(LogClose(h32), SYS_OK);
}

TEST_F(DebugLog, TheRingSizeFollowsTheSettings) {
    // The expected line count is the smaller of the setting and 65535 divided by the line length,
    // rounded down. For 1000 lines of 128 bytes that is 511, since 511 * 128 = 65408 fits and 512
    // * 128 = 65536 is one byte too many. A length of 0 is raised to 1.
    struct Case {
        int max_lines, max_length;
        int want_lines, want_length; // want_lines 0: LogOpen gives 0
    } cases[] = {
        {40, 128, 40, 128},                    // the defaults
        {1000, 128, 511, 128},                 // 65535 bytes at most
        {65535, 1, 65535, 1},  {10, 0, 10, 1}, // slots hold only the terminator
        {0, 128, 0, 0},        {1, 65535, 1, 65535},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(WrtProfileInt("Debug Log", "Max Lines", static_cast<uint16_t>(c.max_lines)),
                  SYS_OK);
        ASSERT_EQ(WrtProfileInt("Debug Log", "Max Length", static_cast<uint16_t>(c.max_length)),
                  SYS_OK);
        LogHandle h = LogOpen("ring");
        if (c.want_lines == 0) {
            EXPECT_EQ(h, 0) << c.max_lines << "x" << c.max_length;
            continue;
        }
        ASSERT_NE(h, 0) << c.max_lines << "x" << c.max_length;
        dl::LogInfo info;
        ASSERT_TRUE(dl::snapshot(h, &info, nullptr));
        EXPECT_EQ(info.max_lines, c.want_lines) << c.max_lines << "x" << c.max_length;
        EXPECT_EQ(info.line_length, c.want_length) << c.max_lines << "x" << c.max_length;
        // The result counts the formatted characters, not those the ring kept: it is 4 even in the
        // cases whose slots have room for the terminator alone.
        EXPECT_EQ(LogPrintf(h, "%s", "text"), 4);
        EXPECT_EQ(LogClose(h), SYS_OK);
    }
    // Texts beyond 16 bits are read as 16-bit unsigned numbers.
    struct Text {
        const char* max_lines;
        const char* max_length;
        int want_lines, want_length; // want_lines 0: LogOpen gives 0
    } texts[] = {
        {"-5", "128", 511, 128},     // 65531 lines, cut to the 65535-byte ring
        {"abc", "128", 0, 0},        // no digits: 0 lines
        {"3", "70000", 3, 4464},     // 70000 mod 65536
        {"65537", "-65408", 1, 128}, // 1 line of 128 bytes
    };
    // Written as strings so that values outside 16 bits reach the code that reads them. The last
    // case wraps in both directions: 65537 - 65536 = 1 line, and -65408 + 65536 = 128 bytes.
    for (const auto& t : texts) {
        ASSERT_EQ(WrtProfileString("Debug Log", "Max Lines", t.max_lines), SYS_OK);
        ASSERT_EQ(WrtProfileString("Debug Log", "Max Length", t.max_length), SYS_OK);
        LogHandle h = LogOpen("ring");
        if (t.want_lines == 0) {
            EXPECT_EQ(h, 0) << t.max_lines << "x" << t.max_length;
            continue;
        }
        ASSERT_NE(h, 0) << t.max_lines << "x" << t.max_length;
        dl::LogInfo info;
        ASSERT_TRUE(dl::snapshot(h, &info, nullptr));
        EXPECT_EQ(info.max_lines, t.want_lines) << t.max_lines << "x" << t.max_length;
        EXPECT_EQ(info.line_length, t.want_length) << t.max_lines << "x" << t.max_length;
        EXPECT_EQ(LogClose(h), SYS_OK);
    }
}

TEST_F(DebugLog, SwitchesAreSixteenBitNumbers) {
    // Any value that is not 0 after reduction to 16 bits means on. 131072 is 2 * 65536 and so
    // reduces to 0, although the stored text looks like a large number. Here "-1" is a stored
    // text, unlike the -1 in EnableRules, which stands for no value.
    struct Case {
        const char* master;
        const char* module;
        bool opens;
    } cases[] = {
        {"65536", "1", false},   // reads as 0: the master switch is off
        {"-1", "131072", false}, // the module switch reads as 0
        {"-1", "-1", true},      // both read as 65535: on
    };
    for (const auto& c : cases) {
        ASSERT_EQ(WrtProfileString("Debug Log", "Enable", c.master), SYS_OK);
        ASSERT_EQ(WrtProfileString("Debug Log/mod16", "Enable", c.module), SYS_OK);
        LogHandle h = LogOpen("mod16");
        EXPECT_EQ(h != 0, c.opens) << c.master << " " << c.module;
        if (h) {
            EXPECT_EQ(LogClose(h), SYS_OK);
        }
    }
}

TEST_F(DebugLog, TheRingKeepsTheNewestLines) {
    LogHandle h = LogOpen("ring45");
    ASSERT_NE(h, 0);
    for (int i = 1; i <= 45; ++i)
        LogPrintf(h, "line %d", i);
    dl::LogInfo info;
    std::vector<std::string> lines;
    ASSERT_TRUE(dl::snapshot(h, &info, &lines));
    EXPECT_EQ(info.dropped, 5);
    EXPECT_EQ(info.line_count, 40);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.front(), "line 6");
    EXPECT_EQ(lines.back(), "line 45");
    EXPECT_EQ(LogClose(h), SYS_OK);
    // The ring can't be read once its log is closed, so a reader must take its snapshot before
    // LogClose.
    EXPECT_FALSE(dl::snapshot(h, &info, &lines)) << "closed";
}

TEST_F(DebugLog, ALogFileGetsBannersAndWholeLines) {
    // A slot of 8 bytes holds 7 characters and the terminator. The long text below is therefore
    // kept as "a long " in the ring, while the file and the returned length of 22 have all of it.
    ASSERT_EQ(WrtProfileInt("Debug Log", "Max Length", 8), SYS_OK);
    ASSERT_EQ(WrtProfileString("Debug Log/filed", "Log File", "filed.log"), SYS_OK);
    LogHandle h = LogOpen("filed");
    ASSERT_NE(h, 0);
    EXPECT_EQ(LogPrintf(h, "abc"), 3);
    // The newline counts towards the result and stays in the ring's copy. The file gets no second
    // one, as "def" is followed there directly by the empty line.
    EXPECT_EQ(LogPrintf(h, "def\n"), 4);
    EXPECT_EQ(LogPrintf(h, "%s", ""), 0);
    EXPECT_EQ(LogPrintf(h, "a long line of text %d", 42), 22);
    EXPECT_EQ(ring_lines(h), (std::vector<std::string>{"abc", "def\n", "", "a long "}));
    EXPECT_EQ(LogClose(h), SYS_OK);

    const std::string path = log_dir() + "/filed.log";
    auto lines = split_lines(orvltest::read_file(path));
    // Two opening banner lines, four texts and the closing line make 7.
    ASSERT_EQ(lines.size(), 7u) << orvltest::read_file(path);
    EXPECT_EQ(lines[0], "<<< filed log open >>>");
    EXPECT_TRUE(std::regex_match(lines[1], kOpenedBanner)) << lines[1];
    EXPECT_EQ(lines[2], "abc");
    EXPECT_EQ(lines[3], "def");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "a long line of text 42");
    EXPECT_EQ(lines[6], "<<< Log File closed normally >>>");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 022 picks the write bits of group and others; their read bits are left unchecked.
    EXPECT_EQ(st.st_mode & 022, 0u) << "not writable by others";
}

TEST_F(DebugLog, ALineIsInTheFileBeforeTheLogCloses) {
    ASSERT_EQ(WrtProfileString("Debug Log/live", "Log File", "live.log"), SYS_OK);
    LogHandle h = LogOpen("live");
    ASSERT_NE(h, 0);
    // Nothing closes or flushes the log between this call and the read, so the line has to reach
    // the file within LogPrintf itself. The newlines on both sides of the searched text show that
    // it is complete and stands on its own line.
    EXPECT_EQ(LogPrintf(h, "first"), 5);
    // Another process following the file sees the line while the log is open.
    const std::string text = orvltest::read_file(log_dir() + "/live.log");
    EXPECT_NE(text.find("<<< live log open >>>"), std::string::npos) << text;
    EXPECT_NE(text.find("\nfirst\n"), std::string::npos) << text;
    EXPECT_EQ(LogClose(h), SYS_OK);
}

TEST_F(DebugLog, TheOpenBannerCarriesTheLocalDateAndTime) {
    // tm_year counts from 1900 and tm_mon from 0, so 101 and 2 mean March 2001. The banner puts
    // the month first and pads each number to two digits.
    std::tm t{};
    t.tm_year = 101; // 2001
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    EXPECT_EQ(dl::open_banner("JobExec", t),
              "<<< JobExec log open >>>\n<<< Log opened 03/04/01 at 05:06:07 >>>\n");
    t.tm_year = 125; // 2025
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    // 19 is the length of the first banner line for the name "x" with its newline: "<<< x log open
    // >>>" has 18 characters. Minute and second still hold 6 and 7 from above.
    EXPECT_EQ(dl::open_banner("x", t).substr(19), "<<< Log opened 12/31/25 at 23:06:07 >>>\n");

    // The live banner shows today's date.
    ASSERT_EQ(WrtProfileString("Debug Log/today", "Log File", "today.log"), SYS_OK);
    // The two clock readings enclose the moment the banner is written, so the test still holds
    // when a second, or midnight, passes during LogOpen.
    std::time_t before = std::time(nullptr);
    LogHandle h = LogOpen("today");
    std::time_t after = std::time(nullptr);
    ASSERT_NE(h, 0);
    LogClose(h);
    auto lines = split_lines(orvltest::read_file(log_dir() + "/today.log"));
    ASSERT_GE(lines.size(), 2u);
    std::set<std::string> allowed;
    // Builds the banner for each second in that span and keeps only its second line, with the
    // newline. That is why the newline, which split_lines dropped, is put back before the lookup.
    for (std::time_t s = before; s <= after; ++s) {
        std::tm local{};
        localtime_r(&s, &local);
        allowed.insert(
            dl::open_banner("today", local).substr(std::strlen("<<< today log open >>>\n")));
    }
    EXPECT_EQ(allowed.count(lines[1] + "\n"), 1u) << lines[1];
}

TEST_F(DebugLog, LogAppendKeepsEarlierRuns) {
    ASSERT_EQ(WrtProfileString("Debug Log/app", "Log File", "app.log"), SYS_OK);
    const std::string path = log_dir() + "/app.log";
    // The order covers a fresh file, two appends and a restart. Each run writes 4 lines (two
    // banner lines, the text, the closing line), so the file should hold 4, 8, 12 and again 4
    // lines.
    for (int append : {0, 1, 1, 0}) {
        ASSERT_EQ(WrtProfileInt("Debug Log/app", "Log Append", append), SYS_OK);
        LogHandle h = LogOpen("app");
        ASSERT_NE(h, 0);
        LogPrintf(h, "run append=%d", append);
        LogClose(h);
        auto lines = split_lines(orvltest::read_file(path));
        // Static, so it keeps the number of runs now in the file from one pass to the next. A pass
        // without append sets it back to 1, and the first pass is such a pass.
        static size_t runs = 0;
        runs = append ? runs + 1 : 1;
        ASSERT_EQ(lines.size(), 4 * runs) << "append=" << append;
        EXPECT_EQ(lines[0], "<<< app log open >>>");
        // The text is the last line but one of the newest run. With two runs in the file that is
        // index 4 * 2 - 2 = 6.
        EXPECT_EQ(lines[4 * runs - 2], "run append=" + std::to_string(append));
    }
}

TEST_F(DebugLog, LogFilePathsStayWhereTheyBelong) {
    orvltest::TempDir elsewhere;
    // A relative setting lands in the log folder and an absolute one is used as it is. A backslash
    // separates folders like a slash, so "..\\" is a step upwards too. "a/../../" first leaves a
    // and then the log folder, so looking at the start of the setting alone would miss it.
    struct Case {
        std::string setting;
        std::string expect_file; // "" = no file anywhere
    } cases[] = {
        {"sub.log", log_dir() + "/sub.log"},
        {"nested\\win.log", ""}, // the folder does not exist: no file, the log still works
        {"../escape.log", ""},
        {"a/../../escape2.log", ""},
        {"..\\escape3.log", ""},
        {elsewhere.file("abs.log"), elsewhere.file("abs.log")},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(WrtProfileString("Debug Log/where", "Log File", c.setting.c_str()), SYS_OK);
        LogHandle h = LogOpen("where");
        // A setting that yields no file must not stop the log: it still opens, and LogPrintf still
        // reports its one character.
        ASSERT_NE(h, 0) << c.setting;
        EXPECT_EQ(LogPrintf(h, "x"), 1);
        LogClose(h);
        if (!c.expect_file.empty()) {
            EXPECT_NE(orvltest::read_file(c.expect_file).find("\nx\n"), std::string::npos)
                << c.setting;
        }
    }
    // None of the settings that climb upwards may have left a file in the home folder.
    for (const char* name : {"escape.log", "escape2.log", "escape3.log"})
        EXPECT_NE(access((inst.home() + "/" + name).c_str(), F_OK), 0) << name;
    const std::string resolved = dl::resolve_log_path("nested\\win.log");
    // Resolving works on the text only and succeeds although the folder nested is not there; the
    // missing file in the case above comes from opening it.
    EXPECT_EQ(resolved, log_dir() + "/nested/win.log");
    EXPECT_EQ(dl::resolve_log_path("..\\x"), "");
    // Two dots inside a name are no step upwards. Only a whole path part of ".." is refused.
    EXPECT_EQ(dl::resolve_log_path("ok..name.log"), log_dir() + "/ok..name.log");
}

TEST_F(DebugLog, EightThreadsWriteWholeLines) {
    ASSERT_EQ(WrtProfileString("Debug Log/threads", "Log File", "threads.log"), SYS_OK);
    LogHandle h = LogOpen("threads");
    ASSERT_NE(h, 0);
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([h, t] {
            for (int i = 0; i < kLines; ++i)
                LogPrintf(h, "thread %d line %04d %s", t, i, "0123456789abcdefghij");
        });
    // All writers must have finished before the snapshot, or the total of 8 * 500 = 4000 would not
    // yet be reached. With the default ring that is 3960 dropped lines and 40 held.
    for (auto& th : threads)
        th.join();
    dl::LogInfo info;
    std::vector<std::string> ring;
    ASSERT_TRUE(dl::snapshot(h, &info, &ring));
    EXPECT_EQ(info.dropped + info.line_count, kThreads * kLines);
    ASSERT_EQ(LogClose(h), SYS_OK);

    // Matching the whole line reveals text mixed in from another thread. One digit is enough for
    // threads 0 to 7, and %04d gives exactly four; with ten or more threads the pattern would have
    // to change.
    const std::regex line_re(R"(thread (\d) line (\d{4}) 0123456789abcdefghij)");
    auto lines = split_lines(orvltest::read_file(log_dir() + "/threads.log"));
    // The 3 extra lines are the two opening banner lines and the closing one.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 3));
    // Holds, for each thread, the line number expected next. The threads may interleave in any
    // way, but the numbers of one thread must run from 0 to 499 without a gap.
    std::vector<int> next(kThreads, 0);
    // Starts behind the two banner lines and stops before the closing line, which the pattern
    // would not match.
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line_re)) << "torn line: " << lines[i];
        int t = std::stoi(m[1]), n = std::stoi(m[2]);
        EXPECT_EQ(n, next[t]++) << "lines of one thread stay in order";
    }
    for (const auto& l : ring)
        EXPECT_TRUE(std::regex_match(l, line_re)) << l;
}

TEST_F(DebugLog, HandleZeroDoesNothingAndMinusOneIsStandardOutput) {
    EXPECT_EQ(LogPrintf(0, "nothing %d", 1), 0);
    EXPECT_EQ(LogClose(0), SYSERR_BAD_HANDLE);
    EXPECT_FALSE(dl::snapshot(0, nullptr, nullptr));

    testing::internal::CaptureStdout();
    // The 15 includes the newline. Standard output gets exactly the formatted text, so the second
    // call adds no newline of its own, unlike a line written to a log file.
    EXPECT_EQ(LogPrintf(-1, "to stdout %s %d\n", "ok", 7), 15);
    EXPECT_EQ(LogPrintf(-1, "%s", "no newline"), 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout ok 7\nno newline");
    EXPECT_EQ(LogClose(-1), SYS_OK);

    // A number that belongs to no open log is answered like handle 0: nothing is printed and
    // closing it fails. The same holds below for a handle that was valid until its first LogClose.
    EXPECT_EQ(LogPrintf(123456, "unknown"), 0);
    EXPECT_EQ(LogClose(123456), SYSERR_BAD_HANDLE);
    LogHandle h = LogOpen("twice");
    ASSERT_NE(h, 0);
    EXPECT_EQ(LogClose(h), SYS_OK);
    EXPECT_EQ(LogClose(h), SYSERR_BAD_HANDLE);
    EXPECT_EQ(LogPrintf(h, "after close"), 0);
}

TEST_F(DebugLog, FormatsAndCutsAt1023Characters) {
    LogHandle h = LogOpen("fmt");
    ASSERT_NE(h, 0);
    // Covers width, left alignment, zero padding, both hex forms, the long variants and a
    // precision that cuts "xyz" to "xy". The expected text has 35 characters, brackets and bars
    // included.
    EXPECT_EQ(LogPrintf(h, "[%5d|%-3s|%05x|%X|%lu|%ld|%c|%.2s|%i|%u]", 42, "a", 255, 0xabu, 7ul,
                        -8l, 'z', "xyz", -3, 9u),
              35);
    EXPECT_EQ(ring_lines(h).back(), "[   42|a  |000ff|AB|7|-8|z|xy|-3|9]");
    const std::string big(3000, 'b');
    // The result is the cut length, not the 3000 that vsnprintf would report. This cut applies
    // before the ring's shorter one, which never shows in the result.
    EXPECT_EQ(LogPrintf(h, "%s", big.c_str()), 1023);
    LogClose(h);
}

TEST_F(DebugLog, ObserversSeeOpensLinesAndCloses) {
    // Each line is recorded as number:text/lines held, so one string checks both the callback's
    // arguments and the state of the ring at that moment.
    struct Recorder : dl::LogObserver {
        std::vector<std::string> events;
        void log_opened(LogHandle, const dl::LogInfo& info) override {
            events.push_back("open " + info.name + " " + std::to_string(info.max_lines));
        }
        void line_added(LogHandle h, long number, const std::string& text) override {
            // A callback may look at the log it is told about.
            dl::LogInfo info;
            // This would hang if the callback ran under a non-recursive lock that snapshot also
            // takes. The line is already in the ring by now, as the first event shows a count of
            // 1.
            EXPECT_TRUE(dl::snapshot(h, &info, nullptr));
            events.push_back(std::to_string(number) + ":" + text + "/" +
                             std::to_string(info.line_count));
        }
        void log_closed(LogHandle) override { events.push_back("closed"); }
    } rec;
    // With 2 slots the third line pushes out the first. Its event "3:three/2" shows that line
    // numbers go on counting while the number of lines held stays at 2.
    ASSERT_EQ(WrtProfileInt("Debug Log", "Max Lines", 2), SYS_OK);
    // Added before LogOpen, or the open event would be missed.
    dl::add_observer(&rec);
    LogHandle h = LogOpen("seen");
    ASSERT_NE(h, 0);
    EXPECT_EQ(dl::open_logs(), std::vector<LogHandle>{h});
    LogPrintf(h, "one");
    LogPrintf(h, "two");
    LogPrintf(h, "three");
    LogClose(h);
    // rec is a local object, so it has to be taken off the list before it goes out of scope. The
    // log opened afterwards must leave no trace in the events.
    dl::remove_observer(&rec);
    LogHandle again = LogOpen("unseen");
    LogPrintf(again, "quiet");
    LogClose(again);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"open seen 2", "1:one/1", "2:two/2",
                                                    "3:three/2", "closed"}));
    EXPECT_TRUE(dl::open_logs().empty());
}

// Uses no fixture, because a LineRing is built from two numbers and needs no settings.
TEST(DebugLogRing, HoldsOnlyTheTerminatorWithLengthZero) {
    dl::LineRing r(3, 0);
    EXPECT_EQ(r.line_length(), 1);
    // append returns the text as stored. With one byte per slot nothing but the terminator fits,
    // yet the line still takes a slot and is counted.
    EXPECT_EQ(r.append("text"), "");
    EXPECT_EQ(r.count(), 1);
    dl::LineRing big(1000, 128);
    EXPECT_EQ(big.max_lines(), 511);
    // A negative line count passed directly becomes 0, whereas the text "-5" in the settings is
    // first read as 65531. Appending to a ring without slots must be harmless and return nothing
    // stored.
    dl::LineRing none(-5, 10);
    EXPECT_EQ(none.max_lines(), 0);
    EXPECT_EQ(none.append("x"), "");
}
