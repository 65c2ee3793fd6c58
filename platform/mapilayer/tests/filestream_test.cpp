// Streams on files and HrAddColumns: reads, writes, copies and sizes of a
// file stream; no link followed; the added columns first.
#include "mapilayer/mapilayer.h"

#include "countingmemory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace orvl::mapilayer;

namespace {

// Opens streams on files in a temporary folder and checks what reaches the disk: the stream is
// written, committed and dropped, then the file is read back by plain file access that shares no
// code with the stream. The folder is made anew for each fixture test and removed after it. The
// last test needs no folder: it merges columns into a table view and compares the count of live
// blocks before and after.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/filestreamXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    const MemoryRoutines mem = mapitest::counting_routines();
    std::string dir;
};

TEST_F(FileStreamTest, WriteCopyAndReadBack) {
    const std::string path = dir + "/a.bin";
    Ref<Stream> out;
    ASSERT_EQ(OpenStreamOnFile(mem, STGM_CREATE | STGM_READWRITE, path.c_str(), nullptr, out.out()),
              S_OK);
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    ULONG written = 0;
    ASSERT_EQ(out->Write(data.data(), ULONG(data.size()), &written), S_OK);
    EXPECT_EQ(written, data.size());
    ASSERT_EQ(out->Commit(0), S_OK);
    STATSTG st{};
    ASSERT_EQ(out->Stat(&st, 0), S_OK);
    EXPECT_EQ(st.cbSize, data.size());
    out = {};
    EXPECT_EQ(read_file(path), data);

    // A copy of part of it from a position into a second file.
    Ref<Stream> in, copy;
    ASSERT_EQ(OpenStreamOnFile(mem, STGM_READ, path.c_str(), nullptr, in.out()), S_OK);
    uint64_t at = 0;
    ASSERT_EQ(in->Seek(10, STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(at, 10u);
    const std::string second = dir + "/b.bin";
    ASSERT_EQ(
        OpenStreamOnFile(mem, STGM_CREATE | STGM_READWRITE, second.c_str(), nullptr, copy.out()),
        S_OK);
    uint64_t r = 0, w = 0;
    ASSERT_EQ(in->CopyTo(copy.get(), 50000, &r, &w), S_OK);
    EXPECT_EQ(r, 50000u);
    EXPECT_EQ(w, 50000u);
    // Asking past the end copies what there is.
    ASSERT_EQ(in->CopyTo(copy.get(), 1u << 30, &r, &w), S_OK);
    // The first copy left the source at 10 + 50000 = 50010, so 100000 - 50010 = 49990 bytes
    // remain. Both copies go to the same target one after the other, which must then hold the data
    // from byte 10 on, 99990 bytes.
    EXPECT_EQ(r, data.size() - 50010);
    copy = {};
    EXPECT_EQ(read_file(second), data.substr(10));
    EXPECT_EQ(in->Write("x", 1, nullptr), MAPI_E_DISK_ERROR); // opened for reading
}

TEST_F(FileStreamTest, MissingFilesAndLinks) {
    Ref<Stream> s;
    EXPECT_EQ(OpenStreamOnFile(mem, STGM_READ, (dir + "/none").c_str(), nullptr, s.out()),
              MAPI_E_NOT_FOUND);
    // A link is not followed, not even to create the file.
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
    EXPECT_NE(OpenStreamOnFile(mem, STGM_CREATE | STGM_READWRITE, (dir + "/link").c_str(), nullptr,
                               s.out()),
              S_OK);
    struct stat st {};
    // The link dangles, so a create that went through it would have made the target; lstat failing
    // shows that nothing was made.
    EXPECT_NE(lstat((dir + "/target").c_str(), &st), 0);
}

TEST_F(FileStreamTest, UniqueFileNamesInAFolder) {
    Ref<Stream> a, b;
    ASSERT_EQ(
        OpenStreamOnFile(mem, SOF_UNIQUEFILENAME | STGM_READWRITE, dir.c_str(), "att", a.out()),
        S_OK);
    ASSERT_EQ(
        OpenStreamOnFile(mem, SOF_UNIQUEFILENAME | STGM_READWRITE, dir.c_str(), "att", b.out()),
        S_OK);
    ASSERT_EQ(a->Write("one", 3, nullptr), S_OK);
    ASSERT_EQ(b->Write("two", 3, nullptr), S_OK);
    a = {};
    b = {};
    int files = 0;
    for (const char* name : {"one", "two"}) {
        const std::string out = dir + "/found";
        // The result file is named so that att* does not match it, and the redirection empties it
        // for each word, so a hit for "one" cannot be counted again for "two".
        std::system(
            ("grep -l " + std::string(name) + " '" + dir + "'/att* > '" + out + "'").c_str());
        files += read_file(out).empty() ? 0 : 1;
    }
    EXPECT_EQ(files, 2);
}

TEST(HrAddColumns, TheAddedColumnsComeFirstWithoutDuplicates) {
    const MemoryRoutines mem = mapitest::counting_routines();
    const size_t base = mapitest::live_blocks();
    {
        // Laid out as a count followed by its tags, like SPropTagArray, with room for more than
        // one tag; the cast below relies on this.
        struct {
            ULONG n;
            ULONG t[3];
        } cols{3, {PR_INSTANCE_KEY, PR_DISPLAY_NAME, PR_DEPTH}};
        Ref<TableData> data;
        ASSERT_EQ(CreateTable(IID_IMAPITableData, mem, TBLTYPE_DYNAMIC, PR_INSTANCE_KEY,
                              reinterpret_cast<SPropTagArray*>(&cols), data.out()),
                  S_OK);
        Ref<MAPITable> view;
        ASSERT_EQ(data->HrGetView(nullptr, view.out()), S_OK);
        struct {
            ULONG n;
            ULONG t[2];
        } add{2, {PR_EMAIL_ADDRESS, PR_DISPLAY_NAME}};
        ASSERT_EQ(HrAddColumns(view.get(), reinterpret_cast<SPropTagArray*>(&add), mem), S_OK);
        SPropTagArray* now = nullptr;
        ASSERT_EQ(view->QueryColumns(0, &now), S_OK);
        // PR_DISPLAY_NAME is in both lists: it takes its place among the added columns and is
        // dropped from the old ones, so 2 + 3 columns become 4.
        EXPECT_EQ(tags_of(now), (std::vector<ULONG>{PR_EMAIL_ADDRESS, PR_DISPLAY_NAME,
                                                    PR_INSTANCE_KEY, PR_DEPTH}));
        mem.release(now);
    }
    // Compared only after the inner block has ended, when the view and the table data have given
    // up their references.
    EXPECT_EQ(mapitest::live_blocks(), base);
}

} // namespace
