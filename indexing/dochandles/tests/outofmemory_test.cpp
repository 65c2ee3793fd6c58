// Out of memory at each C++ allocation of the handles' Duplicate, of making
// a temporary file, and at the compound-document save's start: a duplicate
// is null or a working copy, a temporary file is made or nothing is, a start
// without its document answers MEMORY_ALLOCATION_ERROR; no exception leaves
// the handles and nothing leaks (the ASan build checks leaks).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dochandles/coverhandles.h"
#include "dochandles/localsave.h"
#include "dochandles/uniquetmpname.h"
#include "failalloc.h"
#include "testsupport.h"

namespace {

void name_cb(char* buffer, int32_t size, void*) {
    std::snprintf(buffer, size_t(size) + 1, "%s", "Copy");
}

int check_cb(const char*, void*) {
    return 1;
}

class HandlesOutOfMemory : public ::testing::Test {
protected:
    // Duplicates `original` with each allocation failing in turn; a copy
    // made without a failure is judged by `same`.
    template <class Original, class Copy>
    void duplicate_each(const char* name, Original& original,
                        const std::function<void(Copy&)>& same) {
        std::unique_ptr<Copy> copy;
        const int runs = orvltest::fail_each_allocation([&] { copy.reset(original.Duplicate()); },
                                                        [&](long n, bool failed) {
                                                            // With a failure the copy is null, or
                                                            // made and sound to destroy.
                                                            if (!failed) {
                                                                ASSERT_TRUE(copy)
                                                                    << name << " after " << n
                                                                    << " runs";
                                                                same(*copy);
                                                            }
                                                            copy.reset();
                                                        });
        EXPECT_GT(runs, 0) << name << " allocates nothing";
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
};

TEST_F(HandlesOutOfMemory, TempFileHandleDuplicate) {
    const std::string path = dir.file("missing.tif");
    KELTempFileHandle h(path.c_str(), "A scanned page with a long title", 77,
                        IsrDefs::IMAGE_UNKNOWN, 1);
    duplicate_each<KELTempFileHandle, IsrHostDocHandle>("KELTempFileHandle", h,
                                                        [](IsrHostDocHandle& c) {
                                                            EXPECT_EQ(c.GetDocId(), 77);
                                                            EXPECT_EQ(c.Exists(), 0);
                                                        });
}

TEST_F(HandlesOutOfMemory, CoverModifyDuplicate) {
    KELCoverPageModify fresh(check_cb, nullptr, name_cb, nullptr);
    duplicate_each<KELCoverPageModify, IsrHostDocModify>(
        "KELCoverPageModify", fresh, [](IsrHostDocModify& c) {
            EXPECT_EQ(c.Exists(), 0);
            int allowed = 0;
            EXPECT_EQ(c.CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
            EXPECT_EQ(allowed, 1); // the callbacks came along
        });
}

TEST_F(HandlesOutOfMemory, LocalSaveDuplicates) {
    const std::string target = dir.file("saved-with-a-long-name.tif");
    HYLClientDocLocalSave save(target.c_str(), nullptr);
    duplicate_each<HYLClientDocLocalSave, IsrHostDocModify>(
        "HYLClientDocLocalSave", save, [&](IsrHostDocModify& c) {
            EXPECT_EQ(static_cast<HYLClientDocLocalSave&>(c).GetWorkFile(), save.GetWorkFile());
        });

    const std::string qcd = dir.file("saved-with-a-long-name.qcd");
    HYLClientDocLocalSaveToQCD toQcd(qcd.c_str());
    duplicate_each<HYLClientDocLocalSaveToQCD, IsrHostDocModify>(
        "HYLClientDocLocalSaveToQCD", toQcd, [](IsrHostDocModify& c) {
            int allowed = 0;
            EXPECT_EQ(c.CanModifyDoc(0, &allowed), IsrDefs::OK_STATUS);
            EXPECT_EQ(allowed, 1);
        });
}

// A temporary file that runs out of memory is not made: the shortage goes
// to the caller's boundary (the page export answers its no-memory code), not
// as a failed write.
TEST_F(HandlesOutOfMemory, UniqueTmpFileMakesNoFileWithoutMemory) {
    const std::string folder = dir.file("tmp");
    std::filesystem::create_directory(folder);
    const auto files = [&] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
            ++n;
        return n;
    };
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    bool threw = false;
    char out[256];
    const int runs = orvltest::fail_each_allocation(
        [&] {
            threw = false;
            try {
                st = orvl::dochandles::MakeUniqueTmpFile(folder.c_str(), "Pag", 7, "dat", out,
                                                         sizeof out);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        },
        [&](long n, bool failed) {
            if (failed) {
                EXPECT_TRUE(threw) << "allocation " << n << " answered " << st;
                EXPECT_EQ(0u, files()) << "allocation " << n;
                EXPECT_EQ('\0', out[0]);
            } else {
                EXPECT_FALSE(threw);
                EXPECT_EQ(IsrDefs::OK_STATUS, st);
                EXPECT_EQ(1u, files());
            }
        });
    EXPECT_GT(runs, 0);
}

// The start's first allocation is its compound document: without it the
// start answers MEMORY_ALLOCATION_ERROR, and a later start succeeds. (The
// document's own open answers its failures itself.)
TEST_F(HandlesOutOfMemory, CompoundSaveStartWithoutItsDocument) {
    const std::string qcd = dir.file("started.qcd");
    HYLClientDocLocalSaveToQCD save(qcd.c_str());
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    int calls = 0;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            if (calls++ == 0) // the first allocation only
                st = save.StartDocUpdate(1);
        },
        [&](long, bool) {});
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(st, IsrDefs::MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(save.StartDocUpdate(1), IsrDefs::OK_STATUS);
}

} // namespace
