// With indexing switched off the monitor starts nothing and logs one line.
// (Its own program: the switch is read once per process.)
#include "indexwatch/indexwatch.h"

#include "indexfaults/isrerr.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(IndexWatchOff, NotConfiguredStartsNothing) {
    orvltest::ScopedInstance inst;
    std::string log = inst.home() + "/edms.log";
    ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Activation Flag", "0"));
    ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Logging Mode", "1"));
    ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Logging Path", log.c_str()));
    orvl::indexfaults::reset_log_settings_for_test();

    EXPECT_EQ(EDMS_OK, EDMSInitialize());
    EXPECT_EQ(EDMS_OK, EDMSShutdown());
    std::string text = orvltest::read_file(log);
    EXPECT_EQ(1, count_of(text, "EDMS is not configurated !!!"));
    EXPECT_EQ(0, count_of(text, "login failed"));
    EXPECT_EQ(1, count_of(text, "\n"));
}

} // namespace
