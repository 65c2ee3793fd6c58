/*
 * Checks where the instance folders are placed and how they are made. The tests steer the code
 * through environment variables, which belong to the whole process, so each change must be undone
 * before the next test runs.
 */
#include "instance/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testsupport.h"

using orvl::instance::Folder;

TEST(Instance, FoldersLiveBelowOrvlHomeAndArePrivate) {
    orvltest::ScopedInstance inst;
    struct Case {
        Folder f;
        const char* suffix;
    } cases[] = {{Folder::Windows, "/windows"}, {Folder::Registry, "/registry"},
                 {Folder::Root, "/root"},       {Folder::Tmp, "/root/tmp"},
                 {Folder::Server, "/server"},   {Folder::Log, "/log"},
                 {Folder::Run, "/run"}};
    for (const auto& c : cases) {
        std::string p = orvl::instance::path(c.f);
        EXPECT_EQ(p, inst.home() + c.suffix);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
}

TEST(Instance, DefaultFollowsXdgDataHome) {
    orvltest::TempDir d;
    // Copied into a string because the pointer from getenv may not outlive unsetenv.
    std::string old = std::getenv("ORVL_HOME") ? std::getenv("ORVL_HOME") : "";
    unsetenv("ORVL_HOME");
    // The added slash checks that the result has no "//" before "orvella".
    setenv("XDG_DATA_HOME", (d.path() + "/").c_str(), 1);
    EXPECT_EQ(orvl::instance::path_no_create(Folder::Home), d.path() + "/orvella");
    unsetenv("XDG_DATA_HOME");
    if (!old.empty())
        setenv("ORVL_HOME", old.c_str(), 1);
}

TEST(Instance, KeyDiffersBetweenInstances) {
    std::string a, b;
    {
        orvltest::ScopedInstance i1;
        a = orvl::instance::key();
        EXPECT_EQ(a, orvl::instance::key());
    }
    {
        orvltest::ScopedInstance i2;
        b = orvl::instance::key();
    }
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 12u);
}

TEST(Instance, UncreatableHomeGivesEmptyPath) {
    orvltest::TempDir d;
    orvltest::write_file(d.file("plain"), "x");
    // A plain file stands where the home folder should be, so "log" can not be made below it.
    setenv("ORVL_HOME", d.file("plain").c_str(), 1);
    EXPECT_EQ(orvl::instance::path(Folder::Log), "");
    unsetenv("ORVL_HOME");
}
