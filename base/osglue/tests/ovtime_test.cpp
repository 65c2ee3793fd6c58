// CUTime and OvDatetime conversions under fixed time zones, including the
// daylight-saving changes of Europe/Berlin and America/New_York.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "osglue/osglue.h"

namespace {

// Sets TZ for one test and restores the old value afterwards.
class ZoneTest : public ::testing::Test {
protected:
    // setenv alone changes only the variable; tzset makes the C library load the zone.
    void use_zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // had_ is kept beside the text so that a TZ that was set but empty comes back as empty and not
    // as unset.
    void SetUp() override {
        if (const char* v = std::getenv("TZ")) {
            old_ = v;
            had_ = true;
        }
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

// Values are cut to 16 bits as the fields are, and tzoffset stays 0. Out-of-range months or days
// go in unchecked, which the edge cases below need.
OvDatetime rec(int y, int mo, int d, int h, int mi, int s, int dst = 0) {
    OvDatetime r{};
    r.year = static_cast<uint16_t>(y);
    r.month = static_cast<uint16_t>(mo);
    r.day = static_cast<uint16_t>(d);
    r.hour = static_cast<uint16_t>(h);
    r.minute = static_cast<uint16_t>(mi);
    r.second = static_cast<uint16_t>(s);
    r.daylight = static_cast<uint16_t>(dst);
    return r;
}

OvDatetime split(CUTime t) {
    OvDatetime r{};
    // The call returns the record it was given, so callers can chain it.
    EXPECT_EQ(ConvertToOvDatetime(&r, &t), &r);
    return r;
}

struct Unusable {
    const char* name;
    OvDatetime r;
    CUTime want;
};

void PrintTo(const Unusable& u, std::ostream* os) {
    *os << u.name;
}

class ToCUTimeEdges : public ZoneTest, public ::testing::WithParamInterface<Unusable> {};

TEST_P(ToCUTimeEdges, GivesTheDocumentedAnswer) {
    use_zone("UTC");
    OvDatetime r = GetParam().r;
    EXPECT_EQ(ConvertToCUTime(&r), GetParam().want);
}

// A month 0 or a year before 1900 gives 0, and a time outside 1970 to 2038-01-19 03:14:07 gives
// -1. The epoch gives 0 too, so 0 alone does not show an error. Fields past their range carry
// over: 32 January 2001 is 978307200 + 31 * 86400 = 980985600, the same second as hour 24 of 31
// January.
const Unusable kEdges[] = {
    {"year_1899", rec(1899, 6, 1, 0, 0, 0), 0},
    {"month_0", rec(2000, 0, 1, 0, 0, 0), 0},
    {"year_0", rec(0, 1, 1, 0, 0, 0), 0},
    {"before_1970", rec(1969, 12, 31, 23, 59, 59), -1},
    {"year_1900", rec(1900, 1, 1, 0, 0, 0), -1},
    {"last_second", rec(2038, 1, 19, 3, 14, 7), 2147483647},
    {"after_2038_01_19", rec(2038, 1, 19, 3, 14, 8), -1},
    {"year_2038_later", rec(2038, 1, 20, 0, 0, 0), -1},
    {"year_2100", rec(2100, 1, 1, 0, 0, 0), -1},
    {"year_65535", rec(65535, 12, 31, 23, 59, 59), -1},
    {"epoch", rec(1970, 1, 1, 0, 0, 0), 0},
    {"day_32_of_january", rec(2001, 1, 32, 0, 0, 0), 980985600}, // 2001-02-01
    {"hour_24", rec(2001, 1, 31, 24, 0, 0), 980985600},          // 2001-02-01 00:00
    {"month_13", rec(2000, 13, 1, 0, 0, 0), 978307200},          // 2001-01-01
    {"all_fields_max", rec(2000, 65535, 65535, 65535, 65535, 65535), -1},
};

INSTANTIATE_TEST_SUITE_P(Records, ToCUTimeEdges, ::testing::ValuesIn(kEdges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertToCUTime, NullRecordGivesZero) {
    EXPECT_EQ(ConvertToCUTime(nullptr), 0);
}

TEST(ConvertToOvDatetime, NullArgumentsAreHarmless) {
    CUTime t = 0;
    OvDatetime r = rec(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(ConvertToOvDatetime(nullptr, &t), nullptr);
    EXPECT_EQ(ConvertToOvDatetime(&r, nullptr), &r);
    // With no time to convert, the record must keep what it held.
    EXPECT_EQ(r.year, 1);
}

struct Zone {
    const char* tz;
    int16_t offset;       // expected offset field
    CUTime spring_change; // first second of daylight-saving time, 2021
    CUTime autumn_change; // first second of standard time again, 2021
};

// The spring changes are 28 March 01:00 UTC for Berlin and 14 March 07:00 UTC for New York, the
// autumn ones 31 October 01:00 UTC and 7 November 06:00 UTC. New York is five hours west, so its
// offset is 5 * 3600 = 18000.
const Zone kZones[] = {
    {"Europe/Berlin", -3600, 1616893200, 1635642000},
    {"America/New_York", 18000, 1615705200, 1636264800},
};

void PrintTo(const Zone& z, std::ostream* os) {
    *os << z.tz;
}

class Zones : public ZoneTest, public ::testing::WithParamInterface<Zone> {};

TEST_P(Zones, OffsetFieldIsTheStandardOffsetWestPositive) {
    use_zone(GetParam().tz);
    // Summer and winter alike: the field holds the standard-time offset.
    EXPECT_EQ(split(1625097600).tzoffset, GetParam().offset); // July
    EXPECT_EQ(split(1609459200).tzoffset, GetParam().offset); // January
}

TEST_P(Zones, DaylightFlagFollowsTheChanges) {
    use_zone(GetParam().tz);
    const Zone& z = GetParam();
    // Each change is checked at its last second before and its first second after, so an error of
    // one second shows.
    EXPECT_EQ(split(z.spring_change - 1).daylight, 0);
    EXPECT_EQ(split(z.spring_change).daylight, 1);
    EXPECT_EQ(split(z.autumn_change - 1).daylight, 1);
    EXPECT_EQ(split(z.autumn_change).daylight, 0);
    // Spring: the clock jumps an hour forward at the change.
    OvDatetime before = split(z.spring_change - 1), after = split(z.spring_change);
    // One second passes, yet the hour grows by 2: both zones go from 01:59:59 straight to
    // 03:00:00.
    EXPECT_EQ(after.hour, before.hour + 2);
    EXPECT_EQ(after.minute, 0);
    // Autumn: the same wall-clock hour comes twice, told apart by the flag.
    OvDatetime first = split(z.autumn_change - 1800), second = split(z.autumn_change + 1800);
    // In Berlin the times are 00:30 and 01:30 UTC, and both read 02:30 on the wall clock; in New
    // York both read 01:30.
    EXPECT_EQ(first.hour, second.hour);
    EXPECT_EQ(first.minute, second.minute);
    EXPECT_EQ(first.daylight, 1);
    EXPECT_EQ(second.daylight, 0);
}

TEST_P(Zones, RoundTripAroundEveryChangeOf2021) {
    use_zone(GetParam().tz);
    for (CUTime change : {GetParam().spring_change, GetParam().autumn_change}) {
        // Two days on either side in steps of 599 seconds, just short of ten minutes, so minutes
        // and seconds keep shifting. The repeated autumn hour survives the round trip only because
        // the daylight flag tells its two passes apart.
        for (CUTime t = change - 2 * 86400; t <= change + 2 * 86400; t += 599) {
            OvDatetime r = split(t);
            ASSERT_EQ(ConvertToCUTime(&r), t) << "at " << t;
        }
        // The coarse steps can miss the change itself, so the five seconds on each side are all
        // tried.
        for (CUTime t = change - 5; t <= change + 5; ++t) {
            OvDatetime r = split(t);
            ASSERT_EQ(ConvertToCUTime(&r), t) << "at " << t;
        }
    }
}

TEST_P(Zones, RoundTripFrom1970To2037) {
    use_zone(GetParam().tz);
    // A step that is not a multiple of an hour or a day visits every time of
    // day and both halves of the year over the decades.
    for (int64_t t = 0; t < 2145916800; t += 86400 * 3 + 3607) {
        CUTime c = static_cast<CUTime>(t);
        OvDatetime r = split(c);
        // 1969 is allowed because time 0 is still 31 December 1969, 19:00, in New York. That
        // record must convert back to 0 and not be refused as too early.
        ASSERT_GE(r.year, 1969);
        ASSERT_EQ(ConvertToCUTime(&r), c) << "at " << c;
    }
}

TEST_P(Zones, DaylightFlagTwoCountsAsStandardTime) {
    use_zone(GetParam().tz);
    OvDatetime summer_std = rec(2021, 7, 1, 12, 0, 0, 0);
    OvDatetime summer_two = rec(2021, 7, 1, 12, 0, 0, 2);
    OvDatetime summer_dst = rec(2021, 7, 1, 12, 0, 0, 1);
    CUTime std_time = ConvertToCUTime(&summer_std);
    EXPECT_EQ(ConvertToCUTime(&summer_two), std_time);
    // Noon marked as summer time comes an hour earlier than noon read as standard time: in Berlin
    // 10:00 UTC against 11:00 UTC.
    EXPECT_EQ(ConvertToCUTime(&summer_dst), std_time - 3600);
}

INSTANTIATE_TEST_SUITE_P(TwoZones, Zones, ::testing::ValuesIn(kZones), [](const auto& info) {
    // GoogleTest does not take a slash in a test name, so Europe/Berlin becomes Europe_Berlin.
    std::string n = info.param.tz;
    for (char& c : n)
        if (c == '/')
            c = '_';
    return n;
});

class OffsetField : public ZoneTest {};

TEST_F(OffsetField, KeepsOnlyTheLowSixteenBits) {
    use_zone("Pacific/Honolulu"); // UTC-10: 36000 does not fit an i16
    // 36000 is 0x8CA0; read as a signed field it would be 36000 - 65536 = -29536, so the bits are
    // compared unsigned. In the same way Berlin's -3600 is 65536 - 3600 = 61936, or 0xF1F0.
    EXPECT_EQ(static_cast<uint16_t>(split(1609459200).tzoffset), 0x8CA0);
    use_zone("Europe/Berlin");
    EXPECT_EQ(static_cast<uint16_t>(split(1609459200).tzoffset), 0xF1F0);
}

TEST_F(OffsetField, IsIgnoredOnTheWayBack) {
    use_zone("Europe/Berlin");
    OvDatetime r = split(1609459200);
    // A made-up offset must not move the result; the zone in force and the daylight flag decide.
    r.tzoffset = 12345;
    EXPECT_EQ(ConvertToCUTime(&r), 1609459200);
}

class KnownValues : public ZoneTest {};

TEST_F(KnownValues, BerlinNewYear2021) {
    use_zone("Europe/Berlin");
    OvDatetime r = split(1609459200); // 2021-01-01 00:00 UTC
    EXPECT_EQ(r.year, 2021);
    EXPECT_EQ(r.month, 1);
    EXPECT_EQ(r.day, 1);
    EXPECT_EQ(r.hour, 1);
    EXPECT_EQ(r.minute, 0);
    EXPECT_EQ(r.second, 0);
    EXPECT_EQ(r.daylight, 0);
}

TEST_F(KnownValues, ZoneChangeIsSeenWithoutRestart) {
    use_zone("Europe/Berlin");
    EXPECT_EQ(split(1609459200).hour, 1);
    setenv("TZ", "America/New_York", 1); // no tzset here: the conversion reloads
    EXPECT_EQ(split(1609459200).hour, 19);
}

TEST(GetCurrentCUTime, MatchesTheSystemClock) {
    // Reading the system clock before and after gives bounds that hold even if a second ticks over
    // during the call.
    std::time_t before = std::time(nullptr);
    CUTime now = GetCurrentCUTime();
    std::time_t after = std::time(nullptr);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(OvDatetimePack, IsSixteenLittleEndianBytes) {
    OvDatetime r = rec(2021, 3, 28, 3, 4, 5, 1);
    r.tzoffset = -3600;
    uint8_t b[16];
    OvDatetimePack(&r, b);
    // The fields follow as year, month, day, hour, minute, second, offset and flag, low byte
    // first: 2021 is 0x07E5 and gives E5 07, and -3600 gives F0 F1. Unpacking has to bring the
    // sign back.
    const uint8_t want[16] = {0xE5, 0x07, 3, 0, 28, 0, 3, 0, 4, 0, 5, 0, 0xF0, 0xF1, 1, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b[i], want[i]) << i;
    OvDatetime back{};
    OvDatetimeUnpack(b, &back);
    EXPECT_EQ(back.year, 2021);
    EXPECT_EQ(back.day, 28);
    EXPECT_EQ(back.tzoffset, -3600);
    EXPECT_EQ(back.daylight, 1);
}

} // namespace
