// Jobs whose attributes are missing or of another type than the scheduler
// reads: a job without a job type is left alone, other values of another
// type count as missing.
#include "planner_fixture.h"

#include <ostream>
#include <string>

namespace jptest {
namespace {

constexpr uint32_t kDesk = 10, kDevice = 1;

// Base of the cases below: one desktop to hand jobs over and one device to take them, both
// registered anew for each test because the fixture restarts the scheduler each time.
class BadInput : public PlannerTest {
protected:
    void SetUp() override {
        PlannerTest::SetUp();
        client(kDesk, 2);
        client(kDevice, SI_CLIENT_DEVICE);
    }
};

TEST_F(BadInput, AJobWithoutJobTypeIsNotScheduled) {
    // Type 0 makes the fixture skip the attribute, so this job has no job type at all; the next
    // one gets it two bytes wide instead of four.
    ObjectId none = job(0, 1);
    ObjectId word = job(0, 1);
    put_raw(word, OVAID_JOB_TYPE, OV_TYPE_WORD, {4, 0});
    ObjectId good = job(SI_JOB_FAX_SEND, 1);
    for (ObjectId id : {none, word, good})
        EXPECT_EQ(SI_OK, SIForwardJob(kDesk, id));
    // get32 answers -1 when there is no dword to read, so this shows that no state was ever
    // written to the job.
    EXPECT_EQ(-1, get32(none, OVAID_SCH_JOB_STATE));
    EXPECT_EQ(-1, get32(word, OVAID_SCH_JOB_STATE));
    // The good job was handed over last yet comes out first, and 0 follows it: the other two never
    // entered the queue.
    EXPECT_EQ(good, next(kDevice, 0xFFFFFFFF));
    EXPECT_EQ(0u, next(kDevice, 0xFFFFFFFF));
    // Nor at start.
    ASSERT_EQ(SI_OK, SIShutdown());
    // Starting again rebuilds the queue from the store, a second way in for the two jobs without a
    // usable type. The device has to register again before it can ask.
    ASSERT_EQ(SI_OK, SIInitialize());
    client(kDevice, SI_CLIENT_DEVICE);
    EXPECT_EQ(good, next(kDevice, 0xFFFFFFFF)); // taken before the stop: ready again
    EXPECT_EQ(0u, next(kDevice, 0xFFFFFFFF));
    EXPECT_TRUE(exists(none));
}

// The call answers SI_OK even for an id that was never created. What counts is that the store has
// no object afterwards, since opening a missing id for writing would create one.
TEST_F(BadInput, AnUnknownJobIdLeavesNoObjectBehind) {
    ObjectId ghost = ObjIdMake(OBJ_CLASS_DOCUMENT, 0x9999);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, ghost));
    EXPECT_EQ(0u, next(kDevice, 0xFFFFFFFF));
    EXPECT_FALSE(exists(ghost));
}

// One attribute of a print job stored with another type, and the state the
// job gets when the desktop hands it over.
struct TypeCase {
    const char* name;
    uint32_t attribute;
    // The stored type tag, which need not fit the attribute; the bytes in value are little-endian
    // and their count is the stored length.
    uint8_t type;
    std::vector<uint8_t> value;
    // The whole state value expected, flag bits included, not just the part under the state mask.
    uint32_t state;
    // True if the device gets the job at its first request after the hand-over.
    bool offered;
};

// Google Test finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of a dump of its bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class WrongTypes : public BadInput, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(WrongTypes, CountAsMissing) {
    const TypeCase& c = GetParam();
    ObjectId id = job(SI_JOB_PRINT, 1);
    // Written before the hand-over, because SIForwardJob is what makes the scheduler read the
    // attributes.
    put_raw(id, c.attribute, c.type, c.value);
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, id));
    EXPECT_EQ(int64_t(c.state), get32(id, OVAID_SCH_JOB_STATE));
    // Mask 1 asks for print jobs. A case that is not offered must give 0, not merely some other
    // id.
    EXPECT_EQ(c.offered ? id : 0u, next(kDevice, 1));
}

// The two cancel cases carry the same value 5: as a dword it ends the job as kept, as a word it is
// ignored and the job becomes ready. The held state given as a struct is four bytes long like a
// dword, so only its type tells it apart. A send-at-time job without a time still gets the timed
// state, but it is due at once and therefore offered.
INSTANTIATE_TEST_SUITE_P(Cases, WrongTypes,
                         ::testing::Values(
                             // Control: a cancel read as a dword is obeyed.
                             TypeCase{"CancelAsDword",
                                      OVAID_REQUIRED_ACTION,
                                      OV_TYPE_DWORD,
                                      {5, 0, 0, 0},
                                      SI_STATE_KEPT,
                                      false},
                             TypeCase{"CancelAsWord",
                                      OVAID_REQUIRED_ACTION,
                                      OV_TYPE_WORD,
                                      {5, 0},
                                      SI_FLAG_DEVICE | SI_STATE_READY,
                                      true},
                             TypeCase{"HeldStateAsStruct",
                                      OVAID_SCH_JOB_STATE,
                                      OV_TYPE_STRUCT,
                                      {7, 0, 0, 0},
                                      SI_FLAG_DEVICE | SI_STATE_READY,
                                      true},
                             TypeCase{"SendAtTimeWithoutUsableTime",
                                      OVAID_REQUIRED_ACTION,
                                      OV_TYPE_DWORD,
                                      {4, 0, 0, 0},
                                      SI_FLAG_DEVICE | SI_STATE_TIMED,
                                      true},
                             // The data formats of stream jobs mean nothing to the scheduler.
                             TypeCase{"WriteDataFormatAsText",
                                      OVAID_WRITE_DATA_FORMAT,
                                      OV_TYPE_STRING,
                                      {'x', 0},
                                      SI_FLAG_DEVICE | SI_STATE_READY,
                                      true},
                             TypeCase{"ReadDataFormatAsWord",
                                      OVAID_READ_DATA_FORMAT,
                                      OV_TYPE_WORD,
                                      {5, 0},
                                      SI_FLAG_DEVICE | SI_STATE_READY,
                                      true}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits and underscores only.
                             return std::string(info.param.name);
                         });

TEST_F(BadInput, ATimeOfAnotherTypeIsDueAtOnce) {
    ObjectId id = job(SI_JOB_FAX_SEND, 1);
    put32(id, OVAID_REQUIRED_ACTION, SI_ACTION_SEND_AT_TIME);
    // Read as a time this value would lie far ahead; counted as missing, it must not hold the job
    // back.
    put32(id, OVAID_SCH_DATETIME, 0x7FFFFFFF); // a dword, not the 16-byte record
    EXPECT_EQ(SI_OK, SIForwardJob(kDesk, id));
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_TIMED), get32(id, OVAID_SCH_JOB_STATE));
    // The state stays timed, yet the job is handed out at the first request, without waiting for
    // any clock.
    EXPECT_EQ(id, next(kDevice, 4));
}

} // namespace
} // namespace jptest
