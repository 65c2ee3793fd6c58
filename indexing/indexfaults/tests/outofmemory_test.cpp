// Out of memory at each C++ allocation of IsrErr::LogErr: the call throws
// nothing and leaks nothing (the ASan build checks leaks), a line is written
// whole or not at all, and a first call whose settings could not be read
// leaves the log on for the next one.
#include "indexfaults/isrerr.h"

#include "failalloc.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

class IsrErrOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::indexfaults::reset_log_settings_for_test();
        ASSERT_EQ(WrtProfileInt("EDMS", "Edms Logging Mode", 1), 0);
        ASSERT_EQ(WrtProfileString("EDMS", "Edms Logging Path", path_.c_str()), 0);
    }
    void TearDown() override { orvl::indexfaults::reset_log_settings_for_test(); }

    // Every line of the log is a whole one.
    void expect_whole_lines(long n) {
        static const std::regex line(
            "\\d\\d\\\\\\d\\d \\d\\d:\\d\\d:\\d\\d E=6:Internal Error \\[\\w+\\] M=\\[isrtest\\]");
        std::istringstream text(orvltest::read_file(path_));
        for (std::string l; std::getline(text, l);)
            EXPECT_TRUE(std::regex_match(l, line)) << "allocation " << n << ": " << l;
    }
    int lines_with(const std::string& word) {
        std::istringstream text(orvltest::read_file(path_));
        int count = 0;
        for (std::string l; std::getline(text, l);)
            count += l.find("[" + word + "]") != std::string::npos;
        return count;
    }

    orvltest::ScopedInstance instance_;
    orvltest::TempDir dir_;
    std::string path_ = dir_.file("edms.log");
};

TEST_F(IsrErrOutOfMemory, FirstCallOfTheProcess) {
    int after = 0;
    const int runs = orvltest::fail_each_allocation_of(
        [] { orvl::indexfaults::reset_log_settings_for_test(); },
        [] {
            IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, "first", "isrtest");
            return 0;
        },
        [&](long n, int, bool) {
            // With memory again the next line is written.
            IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, "after", "isrtest");
            ++after;
            EXPECT_EQ(after, lines_with("after")) << "allocation " << n;
            expect_whole_lines(n);
        });
    EXPECT_GT(runs, 0);
    EXPECT_GE(lines_with("first"), 1);
}

TEST_F(IsrErrOutOfMemory, LaterCalls) {
    IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, "start", "isrtest");
    ASSERT_EQ(1, lines_with("start"));
    const int runs = orvltest::fail_each_allocation_of(
        [] {},
        [] {
            IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, "later", "isrtest");
            return 0;
        },
        [&](long n, int, bool) { expect_whole_lines(n); });
    EXPECT_GT(runs, 0);
    EXPECT_EQ(1, lines_with("later")); // the run without a failure
}

} // namespace
