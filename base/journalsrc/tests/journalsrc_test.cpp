/*
 * Drives the event source calls from registration to sink and checks what arrives. The fixture
 * tests keep records in memory, except the one that switches to the file sink and reads its lines
 * back through the parser. The last test calls the syslog formatting functions directly, so it
 * writes nothing to the system log.
 */
#include "journalsrc/journalsrc.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "journalsrc/eventsink.h"
#include "osglue/profile.h"
#include "testsupport.h"

using orvl::journalsrc::EventRecord;

namespace {

// Ids and texts as the service uses them.
constexpr uint32_t kStarted = 0x40000001, kStopped = 0x40000002, kFailed = 0xC0000003;

// Gives every test an empty memory sink. The sink is global to the process, so records left by an
// earlier test would otherwise spoil the counts.
class EventSource : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::journalsrc::use_memory_sink(true);
        orvl::journalsrc::clear_recorded_events();
    }
    // Switches the sink off again so that tests outside this fixture start with normal delivery.
    void TearDown() override { orvl::journalsrc::use_memory_sink(false); }
    orvltest::ScopedInstance inst;
};

} // namespace

TEST_F(EventSource, StartStopAndFailureRecordsReachTheSink) {
    // The name has to be set before registering, because NTERegisterEventSource reads it once and
    // copies it into the source.
    ASSERT_EQ(WrtProfileString("SERVER-SERVICE", "Service Name", "OrvellaServer"), 0);
    EventLogHandle h = NTERegisterEventSource();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(NTEGetServerLogEventHandle(), h);

    const char* start[] = {"OrvellaServer", "started"};
    EXPECT_NE(NTEEventMessage(h, JOURNAL_TYPE_INFORMATION, kStarted, 2, 0, start, nullptr), 0);
    // A zero count with a null list is a valid call, unlike a nonzero count with a null list.
    EXPECT_NE(NTEEventMessage(h, JOURNAL_TYPE_INFORMATION, kStopped, 0, 0, nullptr, nullptr), 0);
    // The null entry must arrive as an empty string and keep its place, so the record still has
    // two strings.
    const char* fail[] = {"Storage Manager", nullptr};
    const unsigned char code[] = {0x13, 0x00, 0x00, 0x80};
    EXPECT_NE(NTEEventMessage(h, JOURNAL_TYPE_ERROR, kFailed, 2, 4, fail, code), 0);

    auto got = orvl::journalsrc::recorded_events();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].source, "OrvellaServer");
    EXPECT_EQ(got[0].type, JOURNAL_TYPE_INFORMATION);
    EXPECT_EQ(got[0].id, kStarted);
    EXPECT_EQ(got[0].strings, (std::vector<std::string>{"OrvellaServer", "started"}));
    EXPECT_EQ(got[1].id, kStopped);
    EXPECT_TRUE(got[1].strings.empty());
    EXPECT_EQ(got[2].type, JOURNAL_TYPE_ERROR);
    EXPECT_EQ(got[2].id, kFailed);
    EXPECT_EQ(got[2].strings, (std::vector<std::string>{"Storage Manager", ""}));
    // The length is given because the bytes contain zeros; built from the literal alone, the
    // expected string would end after the first byte.
    EXPECT_EQ(got[2].data, std::string("\x13\x00\x00\x80", 4));
    EXPECT_NE(NTEDERegisterEventSource(h), 0);
}

TEST_F(EventSource, WithoutAServiceNameTheSourceHasTheEmptyName) {
    EventLogHandle h = NTERegisterEventSource();
    ASSERT_NE(h, nullptr);
    EXPECT_NE(NTEEventMessage(h, JOURNAL_TYPE_WARNING, 7, 0, 0, nullptr, nullptr), 0);
    auto got = orvl::journalsrc::recorded_events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, "");
    NTEDERegisterEventSource(h);
}

// Walks two sources through their lives. The second registration replaces the stored handle but
// leaves the first source usable until it is deregistered itself.
TEST_F(EventSource, HandlesAreCheckedAndTheLastRegistrationIsKept) {
    EXPECT_EQ(NTEDERegisterEventSource(nullptr), 0);
    EventLogHandle first = NTERegisterEventSource();
    EventLogHandle second = NTERegisterEventSource();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(NTEGetServerLogEventHandle(), second);
    EXPECT_NE(NTEDERegisterEventSource(first), 0);
    EXPECT_EQ(NTEDERegisterEventSource(first), 0) << "already deregistered";
    // The handle still has its old address but is no longer among the live sources, so the event
    // is refused.
    EXPECT_EQ(NTEEventMessage(first, 4, 1, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(NTEEventMessage(nullptr, 4, 1, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(NTEEventMessage(second, 4, 1, 1, 0, nullptr, nullptr), 0) << "strings missing";
    EXPECT_EQ(NTEEventMessage(second, 4, 1, 0, 3, nullptr, nullptr), 0) << "data missing";
    EXPECT_NE(NTEDERegisterEventSource(second), 0);
    EXPECT_EQ(NTEGetServerLogEventHandle(), second) << "the stored handle is not cleared";
    // The four refused events above must leave no record behind.
    EXPECT_TRUE(orvl::journalsrc::recorded_events().empty());
}

// A round trip through format_sink_line and parse_sink_line, with a tab, a newline and a backslash
// in the fields to exercise the escaping.
TEST_F(EventSource, TheFileSinkWritesOneParsableLinePerRecord) {
    // The memory sink is asked first and would swallow the records before the variable is looked
    // at.
    orvl::journalsrc::use_memory_sink(false);
    orvltest::TempDir dir;
    const std::string path = dir.file("events.txt");
    setenv("ORVL_EVENT_SINK", path.c_str(), 1);
    ASSERT_EQ(WrtProfileString("SERVER-SERVICE", "Service Name", "Svc\tName"), 0);
    EventLogHandle h = NTERegisterEventSource();
    const char* strings[] = {"line1\nline2", "back\\slash", "tab\there"};
    // The data is the two bytes ff and 00, passed with size 2; the file holds them as "ff00".
    EXPECT_NE(NTEEventMessage(h, JOURNAL_TYPE_ERROR, 0xC0000010, 3, 2, strings, "\xff\x00"), 0);
    EXPECT_NE(NTEEventMessage(h, JOURNAL_TYPE_INFORMATION, 1, 0, 0, nullptr, nullptr), 0);
    // Unset only after both events, since the variable is read at each delivery.
    unsetenv("ORVL_EVENT_SINK");
    NTEDERegisterEventSource(h);

    std::istringstream in(orvltest::read_file(path));
    std::vector<EventRecord> got;
    std::string line;
    // Splitting at newlines works because the newline inside the first string was written as an
    // escape. getline drops the line end, which the parser allows.
    while (std::getline(in, line)) {
        EventRecord r;
        ASSERT_TRUE(orvl::journalsrc::parse_sink_line(line, &r)) << line;
        got.push_back(r);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].source, "Svc\tName");
    EXPECT_EQ(got[0].type, JOURNAL_TYPE_ERROR);
    EXPECT_EQ(got[0].id, 0xC0000010u);
    EXPECT_EQ(got[0].strings,
              (std::vector<std::string>{"line1\nline2", "back\\slash", "tab\there"}));
    EXPECT_EQ(got[0].data, std::string("\xff\x00", 2));
    EXPECT_EQ(got[1].id, 1u);
    EXPECT_TRUE(got[1].strings.empty());

    EventRecord bad;
    // The count says 2 but one string follows: six fields where seven are needed.
    EXPECT_FALSE(orvl::journalsrc::parse_sink_line("src\t4\t1\t2\tonly-one\t", &bad));
    // 70000 does not fit the 16-bit type, whose limit is 65535.
    EXPECT_FALSE(orvl::journalsrc::parse_sink_line("src\t70000\t1\t0\t", &bad));
    // The data field has an even length but holds no hexadecimal digits.
    EXPECT_FALSE(orvl::journalsrc::parse_sink_line("src\t4\t1\t0\tzz", &bad));
}

TEST(EventSyslog, PrioritiesAndTexts) {
    EXPECT_EQ(orvl::journalsrc::detail::syslog_priority(JOURNAL_TYPE_ERROR), LOG_ERR);
    EXPECT_EQ(orvl::journalsrc::detail::syslog_priority(JOURNAL_TYPE_WARNING), LOG_WARNING);
    EXPECT_EQ(orvl::journalsrc::detail::syslog_priority(JOURNAL_TYPE_INFORMATION), LOG_INFO);
    EXPECT_EQ(orvl::journalsrc::detail::syslog_priority(JOURNAL_TYPE_AUDIT_SUCCESS), LOG_NOTICE);
    EXPECT_EQ(orvl::journalsrc::detail::syslog_priority(JOURNAL_TYPE_AUDIT_FAILURE), LOG_WARNING);
    EventRecord r;
    r.source = "OrvellaServer";
    r.type = JOURNAL_TYPE_ERROR;
    r.id = 3;
    // The percent signs must come through unchanged, as syslog_text copies strings and does not
    // format them.
    r.strings = {"disk full", "%s%n"};
    r.data = "\x01\x02";
    EXPECT_EQ(orvl::journalsrc::detail::syslog_text(r),
              "OrvellaServer: event 3 (error): disk full | %s%n [data: 0102]");
    r.source.clear();
    r.strings.clear();
    r.data.clear();
    r.type = JOURNAL_TYPE_INFORMATION;
    // With source, strings and data empty, their separators and the data brackets must vanish too.
    EXPECT_EQ(orvl::journalsrc::detail::syslog_text(r), "event 3 (information)");
}
