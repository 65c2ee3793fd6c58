// Retries of fax jobs that failed with a retryable error: the interval and
// the number of tries from the server's resources, on the process clock.
#include "planner_fixture.h"

#include "osglue/sysclock.h"

#include <ostream>
#include <string>

namespace jptest {
namespace {

// Plays a desktop that files a fax and a device that keeps failing it, and checks when the
// scheduler offers the job again and when it gives up. One test polls on a sped-up clock; the
// parameterised one steps the clock by hand to either side of the due time. In both, the resources
// are written before the fax is filed, taken and reported as failed.
constexpr uint32_t kDesk = 10, kDevice = 1;

class Retry : public PlannerTest {
protected:
    void SetUp() override {
        PlannerTest::SetUp();
        client(kDesk, 2);
        client(kDevice, SI_CLIENT_DEVICE);
    }
    // The page matters: a job that fails for good without pages is deleted, and its final state
    // could not be read.
    ObjectId filed_fax() {
        ObjectId id = job(SI_JOB_FAX_SEND, 1);
        EXPECT_EQ(SI_OK, SIForwardJob(kDesk, id));
        return id;
    }
};

TEST_F(Retry, ReofferedAfterTheIntervalOfScaledTimeThenFailed) {
    orvl::osglue::clock::ScopedScale fast(100); // one minute takes 0.6 s
    resource(SI_RSC_MAX_RETRIES, OV_TYPE_DWORD, le32(2));
    resource(SI_RSC_RETRY_INTERVAL, OV_TYPE_DWORD, le32(1));
    ObjectId id = filed_fax();
    ASSERT_EQ(id, next(kDevice, 4));
    for (uint32_t attempt = 1; attempt <= 2; ++attempt) {
        // Read before the report, so the measured wait can come out too long but not too short.
        uint64_t failed_at = orvl::osglue::clock::now_ms();
        report(kDevice, id, 0, SI_ERROR_RETRYABLE | 0x23);
        EXPECT_EQ(int64_t(attempt), get32(id, OVAID_SCH_JOB_RETRY_COUNT));
        EXPECT_EQ(int64_t(SI_FLAG_RETRY | SI_FLAG_DEVICE | SI_STATE_TIMED),
                  get32(id, OVAID_SCH_JOB_STATE));
        // Asked again and again until it comes: never before the minute.
        ObjectId got = 0;
        // Thirty minutes of scaled time, about 18 s of real time; after that the assertion below
        // fails instead of the loop running on.
        uint64_t limit = failed_at + 30 * 60 * 1000;
        while ((got = next(kDevice, 4)) == 0 && orvl::osglue::clock::now_ms() < limit)
            orvl::osglue::clock::sleep_ms(500);
        ASSERT_EQ(id, got) << "attempt " << attempt;
        EXPECT_GE(orvl::osglue::clock::now_ms() - failed_at, 60000u);
        EXPECT_EQ(int64_t(SI_FLAG_RETRY | SI_FLAG_DEVICE | SI_STATE_TAKEN),
                  get32(id, OVAID_SCH_JOB_STATE));
    }
    // The third failure finds both retries used: the count stays at 2 and the state loses its
    // retry and device flags.
    report(kDevice, id, 0, SI_ERROR_RETRYABLE | 0x23);
    EXPECT_EQ(int64_t(SI_STATE_NO_RESULT), get32(id, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(2, get32(id, OVAID_SCH_JOB_RETRY_COUNT));
    EXPECT_TRUE(exists(id)); // it has a page
    EXPECT_EQ(0u, next(kDevice, 4));
}

// Resources as stored, and the number of retries and the interval they give.
struct RetryCase {
    const char* name;
    int r21_type; // 0: absent
    std::vector<uint8_t> r21;
    int r22_type;
    std::vector<uint8_t> r22;
    uint32_t retries;
    uint32_t interval_s;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

std::string case_name(const ::testing::TestParamInfo<RetryCase>& info) {
    return info.param.name;
}

class RetryResources : public Retry, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryResources, TriesAndInterval) {
    const RetryCase& c = GetParam();
    if (c.r21_type)
        resource(SI_RSC_MAX_RETRIES, uint8_t(c.r21_type), c.r21);
    if (c.r22_type)
        resource(SI_RSC_RETRY_INTERVAL, uint8_t(c.r22_type), c.r22);
    ObjectId id = filed_fax();
    ASSERT_EQ(id, next(kDevice, 4));
    uint32_t tries = 0;
    // Counts the renewed offers. With 2 retries, the first two reports each lead to one and the
    // third ends in the no-result state, so tries is 2. The bound of 20 lies above the largest
    // expected count, 10, so endless retries fail the last check.
    for (; tries < 20; ++tries) {
        report(kDevice, id, 0, SI_ERROR_RETRYABLE);
        if (get32(id, OVAID_SCH_JOB_STATE) == int64_t(SI_STATE_NO_RESULT))
            break;
        // For 120 s the clock moves 119 s, when nothing may be offered yet, then the last second.
        orvl::osglue::clock::advance_for_test(int64_t(c.interval_s) * 1000 - 1000);
        ASSERT_EQ(0u, next(kDevice, 4)) << "offered a second early, try " << tries;
        orvl::osglue::clock::advance_for_test(1000);
        ASSERT_EQ(id, next(kDevice, 4)) << "not offered after the interval, try " << tries;
    }
    EXPECT_EQ(c.retries, tries);
}

const std::vector<uint8_t> k50 = {50, 0, 0, 0}, k0 = {0, 0, 0, 0}, k200 = {200, 0, 0, 0},
                           kHuge = {0x45, 0x44, 0x44, 0x04}, k3 = {3, 0, 0, 0};

// Intervals are held between 1 and 100 minutes: 200 minutes would be 12000 s but give 6000.
// Retries stop at 10, while 0 is kept as no retry at all. A value of the wrong type counts as
// absent and is not converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryResources,
    ::testing::Values(
        RetryCase{"Defaults", 0, {}, 0, {}, 2, 120},
        RetryCase{"FiftyRetriesAreTen", OV_TYPE_DWORD, k50, OV_TYPE_DWORD, k3, 10, 180},
        RetryCase{"NoRetries", OV_TYPE_DWORD, k0, 0, {}, 0, 120},
        RetryCase{"ZeroMinutesIsOneMinute", 0, {}, OV_TYPE_DWORD, k0, 2, 60},
        RetryCase{"TwoHundredMinutesIs6000s", 0, {}, OV_TYPE_DWORD, k200, 2, 6000},
        // 0x04444445 minutes are 2^32 + 44 seconds: held at the top, not
        // wrapped round to 44.
        RetryCase{"HugeIntervalIsHeldAtTheTop", 0, {}, OV_TYPE_DWORD, kHuge, 2, 6000},
        RetryCase{
            "WrongTypesGiveTheDefaults", OV_TYPE_WORD, {5, 0}, OV_TYPE_STRING, {'9', 0}, 2, 120}),
    case_name);

} // namespace
} // namespace jptest
