// The shared services of the document handles: profile switches, the
// temporary folder, read-write copies, mapped data storages and unique
// temporary names.
#include "dochandles/isrdatastorage.h"
#include "dochandles/isrhandlecommon.h"
#include "dochandles/uniquetmpname.h"

#include "osglue/profile.h"
#include "testsupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the services against real files and checks both the answer code and what is left on disk.
// CommonTest supplies an instance, whose profile the switch tests write to, and a separate folder
// for the files a test makes. The small helpers look at the file system directly, so a result is
// not confirmed by the service that produced it. Several tests end by counting the folder's
// entries, which is how leftover private copies or half-made files are noticed.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The result of stat is not looked at: for a missing file the zeroed struct gives mode 0, which
// fails the permission checks made with it.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// A folder that can not be opened gives an empty list, just as an empty one does, so a check for
// "nothing left" needs a separate check that the folder exists.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// gtest builds a new fixture object for each test, so profile entries and files made by one test
// are not carried into the next through these members.
class CommonTest : public ::testing::Test {
protected:
    std::string tmp_path() {
        char buf[512] = {};
        EXPECT_EQ(IsrHandleCommon::GetExistingTmpPath(buf, sizeof buf), IsrDefs::OK_STATUS);
        return buf;
    }
    orvltest::ScopedInstance instance;
    orvltest::TempDir files;
};

// Before any entry is written the mask is 0. The cases then show that a leading blank is skipped
// and that reading stops at the first character that is no digit: "7x" gives 7, "abc" gives 0.
// ColorImagesSupported reduces the mask to 0 or 1, so 12 answers 1.
TEST_F(CommonTest, ColourMaskReadsTheDecimalText) {
    EXPECT_EQ(IsrHandleCommon::ColorImagesSupportMask(), 0);
    EXPECT_EQ(IsrHandleCommon::ColorImagesSupported(), 0);
    struct Case {
        const char* text;
        int32_t mask;
    } cases[] = {{"3", 3}, {" 12", 12}, {"abc", 0}, {"7x", 7}, {"0", 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(WrtProfileString("Common", "System Supports Color", c.text), 0);
        EXPECT_EQ(IsrHandleCommon::ColorImagesSupportMask(), c.mask) << c.text;
        EXPECT_EQ(IsrHandleCommon::ColorImagesSupported(), c.mask != 0 ? 1 : 0) << c.text;
    }
}

TEST_F(CommonTest, EdmsSwitchesHaveTheirDefaultsAndTheMaskIsWritten) {
    // Neither -1 is an expected answer, so an output left unwritten shows in the checks below.
    int32_t flag = -1, mask = -1;
    EXPECT_EQ(IsrHandleCommon::GetEDMSActivation(&flag), IsrDefs::OK_STATUS);
    EXPECT_EQ(IsrHandleCommon::GetEDMSAutoIndexingMask(&mask), IsrDefs::OK_STATUS);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(mask, 7);
    EXPECT_EQ(IsrHandleCommon::SetEDMSAutoIndexingMask(5), IsrDefs::OK_STATUS);
    EXPECT_EQ(IsrHandleCommon::GetEDMSAutoIndexingMask(&mask), IsrDefs::OK_STATUS);
    EXPECT_EQ(mask, 5);
    // Reads the profile without the service: the fallback 99 would come back if the mask had only
    // been remembered in memory.
    EXPECT_EQ(ReadProfileInt("EDMS", "Edms Indexing Mask", 99), 5);
    ASSERT_EQ(WrtProfileInt("EDMS", "Edms Activation Flag", 0), 0);
    EXPECT_EQ(IsrHandleCommon::GetEDMSActivation(&flag), IsrDefs::OK_STATUS);
    EXPECT_EQ(flag, 0);
}

TEST_F(CommonTest, TmpFolderIsMadeBelowTheRootAndMustFitTheBuffer) {
    const std::string expected = orvl::osglue::root_directory() + "/tmp";
    // The folder must be absent at first, or the later check that it is a directory would not
    // prove that the call made it.
    ASSERT_FALSE(exists(expected));
    std::vector<char> buf(expected.size() + 1, 'x');
    // Exactly as long as the name: no room for the terminator.
    EXPECT_EQ(IsrHandleCommon::GetExistingTmpPath(buf.data(), int32_t(expected.size())),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(IsrHandleCommon::GetExistingTmpPath(buf.data(), int32_t(buf.size())),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(buf.data()), expected);
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A folder that exists already is fine.
    EXPECT_EQ(IsrHandleCommon::GetExistingTmpPath(buf.data(), int32_t(buf.size())),
              IsrDefs::OK_STATUS);
}

// The call must still answer OK_STATUS with a usable folder when the configured root can not hold
// one.
TEST_F(CommonTest, TmpFolderFallsBackToTheSystemTemporaryFolder) {
    // A root directory below a plain file cannot hold a tmp folder.
    orvltest::write_file(files.file("plain"), "x");
    ASSERT_EQ(WrtProfileString("Common", "Root Directory", files.file("plain").c_str()), 0);
    char buf[512] = {};
    ASSERT_EQ(IsrHandleCommon::GetExistingTmpPath(buf, sizeof buf), IsrDefs::OK_STATUS);
    const std::string folder = buf;
    // The folder must not be named below the plain file, which would mean that the configured root
    // was used after all.
    EXPECT_EQ(folder.find(files.file("plain")), std::string::npos);
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // rfind with position 0 can match only at the start, so this asks that the folder's path
    // begins with the instance's home.
    EXPECT_EQ(folder.rfind(instance.home(), 0), 0u) << folder;
    // The file that told the folder is not left behind.
    EXPECT_TRUE(entries(folder).empty());
}

TEST_F(CommonTest, ReadWriteCopyOfAReadOnlyFile) {
    const std::string src = files.file("src"), dst = files.file("dst");
    // The text is 200003 bytes long and ends in a marker, so a copy cut short or missing its last
    // part differs from the source.
    orvltest::write_file(src, std::string(200000, 'a') + "end");
    ASSERT_EQ(::chmod(src.c_str(), 0444), 0);
    EXPECT_EQ(IsrHandleCommon::CreateReadWriteCopy(src.c_str(), dst.c_str(), 1),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(dst), orvltest::read_file(src));
    // The source has mode 0444; the copy must be writable by its owner all the same, so the mode
    // may not simply be carried over.
    EXPECT_TRUE(mode_of(dst) & S_IWUSR);

    // Present target with failIfExists: 4, the target untouched.
    orvltest::write_file(dst, "keep");
    EXPECT_EQ(IsrHandleCommon::CreateReadWriteCopy(src.c_str(), dst.c_str(), 1),
              IsrDefs::PARAMETER_ERROR);
    // The content shows that the refusal came before anything was written to the target.
    EXPECT_EQ(orvltest::read_file(dst), "keep");

    // Without it a read-only target is replaced.
    ASSERT_EQ(::chmod(dst.c_str(), 0444), 0);
    EXPECT_EQ(IsrHandleCommon::CreateReadWriteCopy(src.c_str(), dst.c_str(), 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(dst), orvltest::read_file(src));
    EXPECT_TRUE(mode_of(dst) & S_IWUSR);

    // The two failures are told apart: a source that is missing gives PARAMETER_ERROR, a target
    // whose folder is missing gives DATA_WRITE_ERROR. Only src and dst may be in the folder
    // afterwards.
    EXPECT_EQ(IsrHandleCommon::CreateReadWriteCopy(files.file("none").c_str(), dst.c_str(), 0),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(
        IsrHandleCommon::CreateReadWriteCopy(src.c_str(), files.file("no/such/folder").c_str(), 0),
        IsrDefs::DATA_WRITE_ERROR);
    // No private copies are left beside the targets.
    EXPECT_EQ(entries(files.path()).size(), 2u);
}

TEST_F(CommonTest, WriteStorageOfSizeZeroHasStatus4AndNoFile) {
    const std::string path = files.file("zero");
    // The first argument 1 asks for a write storage, and the third is the size to make. A read
    // storage is given 0 there without harm, but a write storage is refused.
    IsrDataStorage s(1, path.c_str(), 0);
    EXPECT_EQ(s.GetStatus(), IsrDefs::PARAMETER_ERROR);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(s.GetWriteView(), nullptr);
}

// The write storage lives in its own block, so it is destroyed, and its file let go, before the
// read storage opens the same path.
TEST_F(CommonTest, StorageWrittenThenReadBack) {
    const std::string path = files.file("data");
    {
        IsrDataStorage w(1, path.c_str(), 100);
        ASSERT_EQ(w.GetStatus(), IsrDefs::OK_STATUS);
        EXPECT_EQ(w.GetSize(), 100);
        EXPECT_EQ(w.GetRemainingRoom(), 100);
        EXPECT_EQ(w.IsEmpty(), 1);
        ASSERT_NE(w.GetWriteView(), nullptr);
        std::memset(w.GetWriteView(), 'Q', 10);
        w.Consume(10);
        EXPECT_EQ(w.GetRemainingRoom(), 90);
        EXPECT_EQ(w.IsEmpty(), 0);
        // Only 90 bytes are left at this point; consuming more than that stops at 0 and does not
        // make the room negative.
        w.Consume(1000);
        EXPECT_EQ(w.GetRemainingRoom(), 0);
    }
    ASSERT_TRUE(exists(path)); // the file stays
    {
        IsrDataStorage r(0, path.c_str(), 0);
        ASSERT_EQ(r.GetStatus(), IsrDefs::OK_STATUS);
        // The size comes from the file, as 0 was passed in. It is the full 100 bytes the file was
        // made with, although only 10 were filled.
        EXPECT_EQ(r.GetSize(), 100);
        EXPECT_EQ(r.IsEmpty(), 0);
        const char* view = static_cast<const char*>(r.GetReadView());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::string(view, 10), std::string(10, 'Q'));
        // Bytes the writer did not fill read back as zero.
        EXPECT_EQ(view[10], 0);
        // Unlike the end of the write storage above, this removes the file, and the view is gone
        // with it.
        EXPECT_EQ(r.ReleaseAndDelete(), IsrDefs::OK_STATUS);
        EXPECT_EQ(r.GetReadView(), nullptr);
    }
    EXPECT_FALSE(exists(path));
    IsrDataStorage missing(0, path.c_str(), 0);
    EXPECT_EQ(missing.GetStatus(), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(missing.GetReadView(), nullptr);
}

TEST_F(CommonTest, UniqueTmpFilesAreNewPrivateAndDistinct) {
    const std::string folder = files.path();
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        char out[300] = {};
        ASSERT_EQ(orvl::dochandles::MakeUniqueTmpFile(folder.c_str(), "Pag", 0x0300002A, "dat", out,
                                                      sizeof out),
                  IsrDefs::OK_STATUS);
        const std::string name = out;
        // The id is written in lower-case hexadecimal without leading zeros: 0x0300002A becomes
        // "300002a".
        EXPECT_EQ(name.rfind(folder + "/Pag300002a_", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".dat");
        EXPECT_TRUE(exists(name));
        // The file exists but is empty: making it is what reserves the name for the caller.
        EXPECT_EQ(orvltest::read_file(name), "");
        EXPECT_EQ(mode_of(name), 0600u);
        names.insert(name);
    }
    // A set drops duplicates, so a repeated name would make the count less than 50.
    EXPECT_EQ(names.size(), 50u);
}

TEST_F(CommonTest, UniqueTmpNameNarrowsItsNumbersToTheBuffer) {
    const std::string folder = files.path();
    // The length of a name without its two numbers. Two numbers of k digits and the terminator
    // need base + 2k + 1 bytes: base + 17 gives 8 digits, base + 16 only 7, base + 6 and base + 5
    // both 2. One digit would fit into base + 4, yet that fails, so 2 is the least width.
    const size_t base = folder.size() + std::strlen("/Pag_.art");
    struct Case {
        size_t room;    // buffer size
        int max_digits; // 0: fails
    } cases[] = {{base + 17, 8}, {base + 16, 7}, {base + 6, 2},
                 {base + 5, 2},  {base + 4, 0},  {base, 0}};
    for (const Case& c : cases) {
        std::vector<char> out(c.room, 'x');
        const IsrDefs::ISTAT rc = orvl::dochandles::MakeUniqueTmpFile(
            folder.c_str(), "Pag", 0xFFFFFFFFu, "art", out.data(), int32_t(out.size()));
        if (c.max_digits == 0) {
            EXPECT_EQ(rc, IsrDefs::DATA_WRITE_ERROR) << c.room;
            // The buffer was filled with 'x', so the empty string must come from the failing call.
            EXPECT_EQ(out[0], '\0');
            continue;
        }
        ASSERT_EQ(rc, IsrDefs::OK_STATUS) << c.room;
        const std::string name = out.data();
        EXPECT_LT(name.size(), c.room);
        unsigned a = 0, b = 0;
        ASSERT_EQ(std::sscanf(name.c_str() + folder.size(), "/Pag%x_%x.art", &a, &b), 2) << name;
        // The id modulo 16^k - 1 of the narrowest fitting k.
        const uint64_t m = c.max_digits == 8 ? 0xFFFFFFFFull : (1ull << (4 * c.max_digits)) - 1;
        // For this id the remainder is 0 with 8 digits, 15 with 7 and 0 with 2. Both two-digit
        // cases thus share the first number and must differ in the second, as the count of four
        // files at the end requires.
        EXPECT_EQ(a, uint32_t(0xFFFFFFFFull % m)) << name;
        EXPECT_LT(b, m);
    }
    // The files that failed were not made.
    EXPECT_EQ(entries(folder).size(), 4u);
}

TEST_F(CommonTest, UniqueTmpNameGivesUpAfterAHundredTakenNames) {
    const std::string folder = files.path();
    // With two digits every name is "Pag<id % 255>_<0..254>"; take them all.
    const uint32_t id = 1000;
    for (unsigned r = 0; r < 255; ++r) {
        char name[64];
        std::snprintf(name, sizeof name, "/Pag%x_%x.dat", id % 255, r);
        orvltest::write_file(folder + name, "taken");
    }
    // The 5 extra bytes hold two numbers of two digits and the terminator. With more room the call
    // could use wider numbers and find a free name.
    const size_t room = folder.size() + std::strlen("/Pag_.dat") + 5;
    std::vector<char> out(room, 'x');
    EXPECT_EQ(orvl::dochandles::MakeUniqueTmpFile(folder.c_str(), "Pag", id, "dat", out.data(),
                                                  int32_t(out.size())),
              IsrDefs::DATA_WRITE_ERROR);
    EXPECT_EQ(out[0], '\0');
    // Still the 255 files made above: the failing call has added none.
    EXPECT_EQ(entries(folder).size(), 255u);
}

} // namespace
