// Fax jobs prepared before a device sends them: the cover made for the job
// and the body shared by several jobs become the job's own pages.
#include "planner_fixture.h"

#include <string>

namespace jptest {
namespace {

constexpr uint32_t kDesk = 10, kDevice = 1;

class FaxPrepare : public PlannerTest {
protected:
    void SetUp() override {
        PlannerTest::SetUp();
        client(kDesk, 2);
        client(kDevice, SI_CLIENT_DEVICE);
    }
    void text(ObjectId id, const std::string& t) {
        put_raw(id, SI_AID_FAX_TEXT, OV_TYPE_STRING, std::vector<uint8_t>(t.begin(), t.end() + 1));
    }
    std::string text_of(ObjectId id) {
        std::vector<uint8_t> v = get_raw(id, SI_AID_FAX_TEXT);
        return v.empty() ? std::string() : std::string(v.begin(), v.end() - 1);
    }
    // A fax job without pages of its own naming its cover and body.
    ObjectId fax(ObjectId cover, ObjectId body) {
        ObjectId id = job(SI_JOB_FAX_SEND);
        put32(id, OVAID_JOB_SOURCES, cover, 0);
        put32(id, OVAID_JOB_SOURCES, body, 1);
        EXPECT_EQ(SI_OK, SIForwardJob(kDesk, id));
        return id;
    }
};

TEST_F(FaxPrepare, CoversWithASharedBody) {
    ObjectId body = document({0x51, 0x52});
    put32(body, OVAID_SHARE_COUNT, 3);
    text(body, "body text");
    std::vector<ObjectId> covers, jobs;
    for (uint8_t i = 0; i < 3; ++i) {
        covers.push_back(document({uint8_t(0xC1 + i)}));
        text(covers.back(), "cover " + std::to_string(i));
        jobs.push_back(fax(covers.back(), body));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(jobs[i], next(kDevice, 4));
        EXPECT_EQ((std::vector<int>{0xC1 + i, 0x51, 0x52}), page_seeds(jobs[i]));
        EXPECT_EQ(3, get32(jobs[i], OVAID_TOTAL_IMAGE_PAGES));
        EXPECT_EQ(0, get32(jobs[i], OVAID_JOB_SOURCES, 0));
        EXPECT_EQ(0, get32(jobs[i], OVAID_JOB_SOURCES, 1));
        EXPECT_EQ("body text", text_of(jobs[i]));
        EXPECT_FALSE(exists(covers[i]));
        // The body goes only with the last job that uses it.
        if (i < 2) {
            EXPECT_TRUE(exists(body));
            EXPECT_EQ(2 - i, get32(body, OVAID_SHARE_COUNT));
        } else {
            EXPECT_FALSE(exists(body));
        }
    }
    // Prepared once: a retry hands the job out without copying again.
    report(kDevice, jobs[0], 0, SI_ERROR_TAKE_AGAIN);
    ASSERT_EQ(jobs[0], next(kDevice, 4));
    EXPECT_EQ(3, get32(jobs[0], OVAID_TOTAL_IMAGE_PAGES));
}

TEST_F(FaxPrepare, CoverAloneAndBodyAlone) {
    ObjectId cover = document({0xC7});
    text(cover, "cover only");
    ObjectId j1 = fax(cover, 0);
    ObjectId body = document({0x61, 0x62, 0x63});
    put32(body, OVAID_SHARE_COUNT, 1);
    ObjectId j2 = fax(0, body);
    ASSERT_EQ(j1, next(kDevice, 4));
    EXPECT_EQ((std::vector<int>{0xC7}), page_seeds(j1));
    EXPECT_EQ("cover only", text_of(j1));
    EXPECT_FALSE(exists(cover));
    ASSERT_EQ(j2, next(kDevice, 4));
    EXPECT_EQ((std::vector<int>{0x61, 0x62, 0x63}), page_seeds(j2));
    EXPECT_FALSE(exists(body));
}

TEST_F(FaxPrepare, AJobThatCanNotBePreparedWaitsAndHoldsTheQueue) {
    ObjectId cover = document({0xC1});
    ObjectId id = job(SI_JOB_FAX_SEND);
    put32(id, OVAID_JOB_SOURCES, cover, 0); // index 1 missing
    ASSERT_EQ(SI_OK, SIForwardJob(kDesk, id));
    ObjectId later = job(SI_JOB_FAX_SEND);
    ASSERT_EQ(SI_OK, SIForwardJob(kDesk, later));
    EXPECT_EQ(0u, next(kDevice, 4)); // not even the later job this time
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_READY), get32(id, OVAID_SCH_JOB_STATE));
    EXPECT_TRUE(exists(cover));
    put32(id, OVAID_JOB_SOURCES, 0, 1);
    EXPECT_EQ(id, next(kDevice, 4));
    EXPECT_EQ((std::vector<int>{0xC1}), page_seeds(id));
    EXPECT_EQ(later, next(kDevice, 4));
}

TEST_F(FaxPrepare, AFailedBodyDoesNotLeaveASecondCover) {
    ObjectId cover = document({0xC1});
    ObjectId body = document({0x51}); // no use count yet: the body can not be taken
    ObjectId id = fax(cover, body);
    EXPECT_EQ(0u, next(kDevice, 4));
    EXPECT_EQ(0u, next(kDevice, 4));
    EXPECT_TRUE(exists(cover));
    EXPECT_TRUE(exists(body));
    put32(body, OVAID_SHARE_COUNT, 1);
    ASSERT_EQ(id, next(kDevice, 4));
    EXPECT_EQ((std::vector<int>{0xC1, 0x51}), page_seeds(id));
}

TEST_F(FaxPrepare, AMissingCoverKeepsTheJobBack) {
    ObjectId id = fax(ObjIdMake(OBJ_CLASS_DOCUMENT, 0x7777), 0);
    EXPECT_EQ(0u, next(kDevice, 4));
    EXPECT_EQ(int64_t(SI_FLAG_DEVICE | SI_STATE_READY), get32(id, OVAID_SCH_JOB_STATE));
}

} // namespace
} // namespace jptest
