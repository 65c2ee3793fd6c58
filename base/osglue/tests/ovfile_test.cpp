// File helpers: temporary files, file copy, folder move.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "osglue/osglue.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

TEST(MaxFnmLen, Is260) {
    EXPECT_EQ(MaxFnmLen(), 260);
}

TEST(CreateTmpFnm, MakesAPrivateFileInTheInstanceTmpFolder) {
    orvltest::ScopedInstance inst;
    // CreateTmpFnm is given no size, so the caller's buffer has to hold the 260 characters that
    // MaxFnmLen reports.
    char name[260];
    ASSERT_EQ(CreateTmpFnm(name), SYS_OK);
    std::string path = name;
    std::string dir = inst.home() + "/root/tmp/";
    // rfind with position 0 tries only the start of the string, which makes it a prefix test. It
    // is an ASSERT because substr below would throw on a path shorter than the folder.
    ASSERT_EQ(path.rfind(dir, 0), 0u) << path;
    EXPECT_EQ(path.substr(dir.size(), 3), "tmp");
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0) << "the file is created, so no one else can take the name";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask leaves the nine permission bits; 0600 means read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

TEST(CreateTmpFnm, EveryCallGivesANewName) {
    orvltest::ScopedInstance inst;
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        char name[260];
        ASSERT_EQ(CreateTmpFnm(name), SYS_OK);
        // insert().second is false for a name already in the set, so the first repeated name
        // fails. Nothing here deletes the files, so all the earlier names stay taken.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

TEST(CreateTmpFnm, FailsInsteadOfSharingAFixedName) {
    orvltest::TempDir dir;
    std::string blocker = dir.file("home-is-a-file");
    orvltest::write_file(blocker, "x");
    // The old value is copied into a string since setenv may invalidate the pointer that getenv
    // returned. An unset and an empty variable both become "" here and are both restored as unset.
    std::string old = std::getenv("ORVL_HOME") ? std::getenv("ORVL_HOME") : "";
    setenv("ORVL_HOME", blocker.c_str(), 1); // no folder can be made below it
    char name[260];
    // Filling the buffer first proves that the empty string found afterwards was written by the
    // failing call.
    std::memset(name, 'Z', sizeof name);
    EXPECT_EQ(CreateTmpFnm(name), SYSERR_FAILED);
    EXPECT_STREQ(name, "");
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run later.
    if (old.empty())
        unsetenv("ORVL_HOME");
    else
        setenv("ORVL_HOME", old.c_str(), 1);
}

TEST(CreateTmpFnm, FailsWhenThePathWouldNotFit) {
    orvltest::TempDir dir;
    // 250 characters are still allowed for one folder name, but with "/" before it and
    // "/root/tmp/" after it that makes 261, over the 260 limit even before the temporary folder's
    // own path and the file name are added.
    std::string deep = dir.path() + "/" + std::string(250, 'd');
    std::string old = std::getenv("ORVL_HOME") ? std::getenv("ORVL_HOME") : "";
    setenv("ORVL_HOME", deep.c_str(), 1);
    char name[260];
    EXPECT_EQ(CreateTmpFnm(name), SYSERR_FAILED);
    EXPECT_STREQ(name, "");
    if (old.empty())
        unsetenv("ORVL_HOME");
    else
        setenv("ORVL_HOME", old.c_str(), 1);
}

TEST(CreateTmpFnm, NullBufferGetsOne) {
    EXPECT_EQ(CreateTmpFnm(nullptr), SYSERR_BAD_HANDLE);
}

class CopyFile : public ::testing::Test {
protected:
    // Must stay declared before src and dst, whose initialisers call dir.file().
    orvltest::TempDir dir;
    std::string src = dir.file("source.bin");
    std::string dst = dir.file("target.bin");
    void SetUp() override {
        // The multiplier 31 is odd, so the low byte runs through all 256 values before repeating:
        // 7, 38, 69 and so on. The data thus holds zero bytes and line ends that a text-minded
        // copy would damage.
        std::string data;
        for (int i = 0; i < 300000; ++i)
            data += static_cast<char>(i * 31 + 7);
        orvltest::write_file(src, data);
    }
};

TEST_F(CopyFile, CopiesTheBytes) {
    ASSERT_EQ(OvCopyFile(src.c_str(), dst.c_str(), 1), SYS_OK);
    EXPECT_EQ(orvltest::read_file(dst), orvltest::read_file(src));
    // Only whole seconds of the modification time are compared, so a copy that loses the fraction
    // still passes.
    struct stat a, b;
    ASSERT_EQ(stat(src.c_str(), &a), 0);
    ASSERT_EQ(stat(dst.c_str(), &b), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << "the last-write time goes with the copy";
}

TEST_F(CopyFile, ExistingTargetIsKeptWhenAskedTo) {
    orvltest::write_file(dst, "keep me");
    EXPECT_EQ(OvCopyFile(src.c_str(), dst.c_str(), 1), SYSERR_FILE_COPY);
    EXPECT_EQ(orvltest::read_file(dst), "keep me");
}

TEST_F(CopyFile, ExistingTargetIsOverwrittenOtherwise) {
    // With 1000000 bytes in the old target and 300000 in the source, a copy that did not cut the
    // target would leave 700000 old bytes at its end.
    orvltest::write_file(dst, std::string(1000000, 'q')); // longer than the source
    EXPECT_EQ(OvCopyFile(src.c_str(), dst.c_str(), 0), SYS_OK);
    EXPECT_EQ(orvltest::read_file(dst), orvltest::read_file(src));
}

TEST_F(CopyFile, CopyOntoItselfFailsAndKeepsTheFile) {
    std::string before = orvltest::read_file(src);
    EXPECT_EQ(OvCopyFile(src.c_str(), src.c_str(), 0), SYSERR_FILE_COPY);
    std::string alias = dir.file("alias.bin");
    // A hard link gives the same file a second name, so comparing path strings would not notice
    // it. Opening the target for truncation would then empty the source before a byte was read.
    ASSERT_EQ(link(src.c_str(), alias.c_str()), 0);
    EXPECT_EQ(OvCopyFile(src.c_str(), alias.c_str(), 0), SYSERR_FILE_COPY);
    EXPECT_EQ(orvltest::read_file(src), before);
}

struct BadCopy {
    const char* name;
    const char* source; // relative to the folder; null for a null pointer
    const char* target;
};

// GoogleTest finds this function by argument lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const BadCopy& c, std::ostream* os) {
    *os << c.name;
}

class CopyFailures : public CopyFile, public ::testing::WithParamInterface<BadCopy> {};

TEST_P(CopyFailures, AnswerThirteen) {
    // Used by the cases source_is_folder and target_is_folder; source.bin comes from the inherited
    // SetUp.
    fs::create_directory(dir.file("adir"));
    const BadCopy& c = GetParam();
    // The strings have to outlive the call because it gets their c_str(). A null in the table is
    // passed on as a null pointer, not as the empty string kept here.
    std::string s = c.source ? dir.file(c.source) : "";
    std::string t = c.target ? dir.file(c.target) : "";
    EXPECT_EQ(OvCopyFile(c.source ? s.c_str() : nullptr, c.target ? t.c_str() : nullptr, 0),
              SYSERR_FILE_COPY);
}

const BadCopy kBadCopies[] = {
    {"missing_source", "nothing.bin", "out.bin"},
    {"source_is_folder", "adir", "out.bin"},
    {"target_folder_missing", "source.bin", "no/such/out.bin"},
    {"target_is_folder", "source.bin", "adir"},
    {"null_source", nullptr, "out.bin"},
    {"null_target", "source.bin", nullptr},
};

// GoogleTest accepts only letters, digits and underscores in these names, which is why the table's
// names have no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, CopyFailures, ::testing::ValuesIn(kBadCopies),
                         [](const auto& info) { return std::string(info.param.name); });

class MoveFolder : public ::testing::Test {
protected:
    orvltest::TempDir dir;
    std::string a = dir.file("A");
    std::string b = dir.file("B");
    void SetUp() override {
        fs::create_directories(a + "/SUB/inner");
        orvltest::write_file(a + "/SUB/inner/f.txt", "payload");
        fs::create_directories(b);
    }
};

TEST_F(MoveFolder, MovesTheFolderWithItsContents) {
    ASSERT_EQ(OvMoveFolder((a + "/SUB").c_str(), b.c_str()), SYS_OK);
    EXPECT_FALSE(fs::exists(a + "/SUB"));
    EXPECT_EQ(orvltest::read_file(b + "/SUB/inner/f.txt"), "payload");
}

TEST_F(MoveFolder, KeepsTheWholeNameWithItsExtension) {
    // Cutting at the first dot would give "Long Folder" and cutting at the last "Long
    // Folder.name"; the whole name has to arrive.
    fs::rename(a + "/SUB", a + "/Long Folder.name.d");
    ASSERT_EQ(OvMoveFolder((a + "/Long Folder.name.d").c_str(), b.c_str()), SYS_OK);
    EXPECT_TRUE(fs::is_directory(b + "/Long Folder.name.d/inner"));
}

TEST_F(MoveFolder, ReplacesAnEmptyFolderOfThatName) {
    fs::create_directory(b + "/SUB");
    // The target is passed with a trailing slash here, so this also covers joining it to the
    // folder name.
    ASSERT_EQ(OvMoveFolder((a + "/SUB").c_str(), (b + "/").c_str()), SYS_OK);
    EXPECT_EQ(orvltest::read_file(b + "/SUB/inner/f.txt"), "payload");
}

TEST_F(MoveFolder, DoesNotReplaceAFolderWithContents) {
    fs::create_directory(b + "/SUB");
    orvltest::write_file(b + "/SUB/other.txt", "other");
    EXPECT_EQ(OvMoveFolder((a + "/SUB").c_str(), b.c_str()), SYSERR_FILE_COPY);
    EXPECT_EQ(orvltest::read_file(b + "/SUB/other.txt"), "other");
    // A refused move must leave both sides as they were, so the source is checked as well as the
    // target.
    EXPECT_EQ(orvltest::read_file(a + "/SUB/inner/f.txt"), "payload");
}

TEST_F(MoveFolder, SamePlaceIsANoOpThatKeepsTheFolder) {
    // The folder is empty on purpose. An empty folder of the same name in the target may be
    // replaced, and here that folder is the source itself, so removing it first would lose it.
    fs::create_directory(a + "/EMPTY");
    EXPECT_EQ(OvMoveFolder((a + "/EMPTY").c_str(), a.c_str()), SYS_OK);
    EXPECT_TRUE(fs::is_directory(a + "/EMPTY"));
}

TEST_F(MoveFolder, IntoItselfFails) {
    EXPECT_EQ(OvMoveFolder((a + "/SUB").c_str(), (a + "/SUB/inner").c_str()), SYSERR_FILE_COPY);
    EXPECT_TRUE(fs::exists(a + "/SUB/inner/f.txt"));
}

TEST_F(MoveFolder, BadArgumentsAnswerThirteen) {
    EXPECT_EQ(OvMoveFolder(nullptr, b.c_str()), SYSERR_FILE_COPY);
    EXPECT_EQ(OvMoveFolder((a + "/SUB").c_str(), nullptr), SYSERR_FILE_COPY);
    EXPECT_EQ(OvMoveFolder("", b.c_str()), SYSERR_FILE_COPY);
    EXPECT_EQ(OvMoveFolder((a + "/NONE").c_str(), b.c_str()), SYSERR_FILE_COPY);
    EXPECT_EQ(OvMoveFolder((a + "/SUB").c_str(), (b + "/missing").c_str()), SYSERR_FILE_COPY);
    EXPECT_EQ(OvMoveFolder((a + "/SUB/inner/f.txt").c_str(), b.c_str()), SYSERR_FILE_COPY)
        << "a file is not a folder";
    // This path exists and leads to the folder A, but its last part is "..", which is no name to
    // move a folder under.
    EXPECT_EQ(OvMoveFolder((a + "/SUB/..").c_str(), b.c_str()), SYSERR_FILE_COPY);
    EXPECT_TRUE(fs::exists(a + "/SUB/inner/f.txt"));
}

} // namespace
