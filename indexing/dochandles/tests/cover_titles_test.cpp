// Titles of new cover pages are numbered per process from 1. Each case runs
// in a fresh process of this program (the disabled cases below), so that
// the numbers start at 1 whatever ran before.
#include "dochandles/coverhandles.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

#include "cover_fixture.h"

namespace {

std::string title_of(IsrHostDocHandle& h) {
    // Filled beforehand so that an empty title is seen as written by the call and not as an
    // untouched buffer.
    char buf[100] = "stale";
    EXPECT_EQ(h.GetDocTitle(buf, sizeof buf), IsrDefs::OK_STATUS);
    return buf;
}

class FreshProcess : public covertest::CoverInstance {
protected:
    void SetUp() override {
        CoverInstance::SetUp();
        image = src.file("cover.bmp");
        covertest::make_image(image, "RGB", 8, 8, "BMP", 96, 96);
    }
    std::string image;
};

TEST_F(FreshProcess, DISABLED_PlainTitles) {
    // Made before the others on purpose: a handle whose image is missing has an empty title and
    // uses up no number, so the next one is still 1.
    KELNewCoverPageHandle missing(0, src.file("none.bmp").c_str(), 0, nullptr);
    KELNewCoverPageHandle first(0, image.c_str(), 0, nullptr);
    KELNewCoverPageHandle second(0, image.c_str(), 0, nullptr);
    EXPECT_EQ(title_of(missing), "");
    EXPECT_EQ(title_of(first), "Untitled 1 ");
    EXPECT_EQ(title_of(second), "Untitled 2 ");
}

TEST_F(FreshProcess, DISABLED_ShowNameTitle) {
    KELNewCoverPageHandle first(0, image.c_str(), 1, "Memo");
    // Two spaces, because the plain title already ends in one and " (Memo)" is put after it.
    EXPECT_EQ(title_of(first), "Untitled 1  (Memo)");
}

std::string self() {
    char buf[PATH_MAX] = {};
    // readlink adds no closing zero, so the string is built from the returned length; on failure
    // the result is empty.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void run_alone(const std::string& test) {
    const orvltest::RunResult r =
        orvltest::run({self(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + test});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The exit code alone is not enough, since a filter that matches no test can also end with 0.
    // The count proves that the one named case ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(CoverTitles, NumberedFromOneInEachProcess) {
    run_alone("FreshProcess.DISABLED_PlainTitles");
}

TEST(CoverTitles, ShowNameAppendsTheDisplayName) {
    run_alone("FreshProcess.DISABLED_ShowNameTitle");
}

} // namespace
