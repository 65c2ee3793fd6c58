// Out of memory at each allocation of a call: the call answers NoMemory, the
// file on disk and the open tree are as before, and no temporary file or
// descriptor is left behind; the run in which nothing fails does the work.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "cfb_test_util.h"
#include "compound/compound.h"
#include "failalloc.h"
#include "testsupport.h"

using namespace cfbtest;
using cf::Status;
namespace m = cf::mode;

namespace {

// For roots whose changes reach the file at commit(). The tests of a direct root spell out their
// flags without Transacted.
constexpr uint32_t kRootRW = m::ReadWrite | m::ShareExclusive | m::Transacted;
constexpr uint32_t kChildRW = m::ReadWrite | m::ShareExclusive;

// A file that cannot be opened reads as an empty string.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder that cannot be opened gives an empty set.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.insert(e->d_name);
        ::closedir(d);
    }
    return out;
}

// The count includes the descriptor that opendir itself holds while listing. It is there in each
// count, so differences between two counts are still right.
size_t open_descriptors() {
    return names_in("/proc/self/fd").size();
}

// A folder with one good file `f` holding `tree`.
struct Fixture {
    // Members are set up in the order declared: the folder must exist before `f` takes a path in
    // it, and both before the constructor writes the tree.
    orvltest::TempDir dir;
    std::string f = dir.file("doc.cfb");
    // Header and Page2 fit the mini stream; Page1, at 9000 bytes, has sectors of its own.
    Tree tree{{"Header", pattern(100, 1)},
              {"Pages/Page1", pattern(9000, 2)},
              {"Pages/Page2", pattern(40, 3)}};
    Fixture() { EXPECT_EQ(write_tree(f, tree), Status::Ok); }
};

// Runs `call` with each allocation failing in turn, after `prepare`. Each
// failed run must answer NoMemory, leave the folder and the open descriptors
// as `prepare` left them and pass `unchanged`; the run in which nothing
// failed must answer Ok.
void expect_no_memory_undone(const std::string& dir, const std::function<void()>& prepare,
                             const std::function<Status()>& call,
                             const std::function<void(long)>& unchanged) {
    // Taken anew in each run and shared by the two lambdas below.
    std::set<std::string> files;
    size_t fds = 0;
    const int failed = orvltest::fail_each_allocation_of(
        [&] {
            prepare();
            // The snapshot comes after prepare(), because the handles that it opens may hold
            // descriptors of their own; these must not look like a leak of the call.
            files = names_in(dir);
            fds = open_descriptors();
        },
        call,
        [&](long n, Status st, bool failed) {
            if (!failed) {
                EXPECT_EQ(st, Status::Ok) << "with no allocation failing";
                return;
            }
            EXPECT_EQ(st, Status::NoMemory) << "allocation " << n;
            EXPECT_EQ(names_in(dir), files) << "allocation " << n;
            EXPECT_EQ(open_descriptors(), fds) << "allocation " << n;
            unchanged(n);
        });
    // Without a single failed allocation the checks above would have tested nothing.
    EXPECT_GT(failed, 0);
}

TEST(CompoundOutOfMemory, CommitLeavesTheOldFileWhole) {
    Fixture fx;
    const std::string before = file_bytes(fx.f);
    // Lives outside the lambdas because the check reads the open tree after the failed commit.
    std::unique_ptr<cf::Storage> root;
    expect_no_memory_undone(
        fx.dir.path(),
        [&] {
            // The old root holds the file exclusively, so it goes before the next open. It also
            // takes the uncommitted change of the last run with it.
            root.reset();
            ASSERT_EQ(cf::open_file(fx.f, kRootRW, &root), Status::Ok);
            // Header grows from 100 to 7000 bytes and so leaves the mini stream, which makes the
            // commit change more than the data in place.
            ASSERT_EQ(write_stream(*root, "Header", pattern(7000, 9)), Status::Ok);
        },
        [&] { return root->commit(); },
        [&](long n) {
            EXPECT_EQ(file_bytes(fx.f), before) << "allocation " << n;
            // The change is still there to be committed again.
            EXPECT_EQ(read_stream(*root, "Header"), pattern(7000, 9)) << "allocation " << n;
        });
    // The last run succeeded; the file is now read through a handle of its own.
    root.reset();
    Tree want = fx.tree;
    want["Pages/"] = "";
    want["Header"] = pattern(7000, 9);
    Tree back;
    ASSERT_EQ(read_file_tree(fx.f, &back), Status::Ok);
    EXPECT_EQ(back, want);
    // Storages have an entry in the tree we read but not in the one given to expected_dump.
    want.erase("Pages/");
    EXPECT_EQ(ole_dump(fx.f), expected_dump(want));
}

TEST(CompoundOutOfMemory, ADirectRootGoingAwayWritesAWholeFileOrNone) {
    Fixture fx;
    const std::string before = file_bytes(fx.f);
    std::unique_ptr<cf::Storage> root;
    // A root going away returns no status, so the result is judged from the disk: the old bytes,
    // or a readable file with the new Header. This records that the second was seen at least once.
    bool replaced = false;
    orvltest::fail_each_allocation_of(
        [&] {
            // The call under test lets the root go, so no earlier handle is open here.
            ASSERT_EQ(cf::open_file(fx.f, m::ReadWrite | m::ShareExclusive, &root), Status::Ok);
            ASSERT_EQ(write_stream(*root, "Header", pattern(3000, 5)), Status::Ok);
        },
        [&] {
            root.reset(); // commits
            // Only fills the place of a status; the check ignores it.
            return 0;
        },
        [&](long n, int, bool failed) {
            const std::string now = file_bytes(fx.f);
            if (now != before) {
                Tree back;
                ASSERT_EQ(read_file_tree(fx.f, &back), Status::Ok) << "allocation " << n;
                EXPECT_EQ(back["Header"], pattern(3000, 5)) << "allocation " << n;
                replaced = true;
            } else {
                // Unchanged bytes are acceptable only if an allocation failed.
                EXPECT_TRUE(failed) << "the last handle going wrote nothing";
            }
            EXPECT_EQ(names_in(fx.dir.path()), std::set<std::string>{"doc.cfb"});
        });
    EXPECT_TRUE(replaced);
}

TEST(CompoundOutOfMemory, CreateOverAFileLeavesItOrReplacesIt) {
    Fixture fx;
    const std::string before = file_bytes(fx.f);
    // Transacted and direct roots. Create is needed in both because the file already exists.
    for (uint32_t mode : {kRootRW | m::Create, m::ReadWrite | m::ShareExclusive | m::Create}) {
        std::unique_ptr<cf::Storage> root;
        expect_no_memory_undone(
            fx.dir.path(), [&] { root.reset(); },
            [&] { return cf::create_file(fx.f, mode, &root); },
            [&](long n) {
                EXPECT_FALSE(root);
                EXPECT_EQ(file_bytes(fx.f), before) << "mode " << mode << ", allocation " << n;
            });
        root.reset();
        Tree back;
        ASSERT_EQ(read_file_tree(fx.f, &back), Status::Ok);
        // Holds for the transacted root as well: creating replaces the old file with an empty one
        // although nothing was committed.
        EXPECT_TRUE(back.empty()) << "mode " << mode;
        // Puts the old content back for the next mode. That round still compares with `before`, so
        // write_tree has to produce the same bytes again.
        ASSERT_EQ(write_tree(fx.f, fx.tree), Status::Ok);
    }
}

TEST(CompoundOutOfMemory, ANewFileIsNotMadeByAFailedCreate) {
    orvltest::TempDir dir;
    const std::string f = dir.file("new.cfb");
    // Without Create, so the file must not exist when the call begins.
    for (uint32_t mode : {kRootRW, m::ReadWrite | m::ShareExclusive}) {
        std::unique_ptr<cf::Storage> root;
        ::unlink(f.c_str());
        expect_no_memory_undone(
            dir.path(),
            [&] {
                // Each run starts from an empty folder, so the comparison of names in
                // expect_no_memory_undone already shows a file left by a failed create, and the
                // check passed here can be empty.
                root.reset();
                ::unlink(f.c_str());
            },
            [&] { return cf::create_file(f, mode, &root); }, [](long) {});
        root.reset();
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"new.cfb"});
    }
}

// Element calls on an open root: each leaves the tree as it was.
TEST(CompoundOutOfMemory, ElementCallsChangeNothingHalf) {
    Fixture fx;
    std::unique_ptr<cf::Storage> root;
    std::unique_ptr<cf::Storage> pages;
    std::unique_ptr<cf::Stream> stream;
    std::vector<cf::ElementInfo> list;
    // Names are made here: the calls' own allocations are the ones to fail.
    const std::u16string page1 = u("Page1"), page2 = u("Page2"), notes = u("Notes"),
                         renamed = u("FirstPageOfTheFile");
    // Children go before their root. The root is transacted and not committed, so opening the file
    // again brings back the starting tree whatever the last run did.
    auto reopen = [&] {
        stream.reset();
        pages.reset();
        root.reset();
        list.clear();
        ASSERT_EQ(cf::open_file(fx.f, kRootRW, &root), Status::Ok);
        ASSERT_EQ(root->open_storage(u("Pages"), kChildRW, &pages), Status::Ok);
    };
    auto tree_is = [&](const Tree& want, long n) {
        stream.reset(); // open elements cannot be read again
        pages.reset();
        Tree back;
        ASSERT_EQ(read_tree(*root, &back), Status::Ok);
        EXPECT_EQ(back, want) << "allocation " << n;
    };
    Tree start = fx.tree;
    start["Pages/"] = "";
    // The call, the check after a failed run and, for calls on an open stream, the step that opens
    // it. Calls reach the handles by reference and so use those of the latest reopen().
    struct Case {
        const char* what;
        std::function<Status()> call;
        std::function<void(long)> unchanged;
        std::function<void()> more_prepare = [] {};
    };
    const Case cases[] = {
        {"rename", [&] { return pages->rename_element(page1, renamed); },
         [&](long n) { tree_is(start, n); }},
        {"create over", [&] { return pages->create_stream(page1, kChildRW | m::Create, &stream); },
         [&](long n) {
             // A failed create must neither hand out a stream nor have emptied the Page1 it was to
             // replace.
             EXPECT_FALSE(stream);
             tree_is(start, n);
         }},
        {"create storage", [&] { return root->create_storage(notes, kChildRW, &pages); },
         [&](long n) { tree_is(start, n); }},
        {"open stream", [&] { return pages->open_stream(page1, kChildRW, &stream); },
         [&](long n) {
             EXPECT_FALSE(stream);
             tree_is(start, n);
         }},
        {"enumerate", [&] { return pages->enumerate(&list); },
         [&](long n) {
             // No partly filled list may be left.
             EXPECT_TRUE(list.empty()) << "allocation " << n;
             tree_is(start, n);
         }},
        {"grow", [&] { return stream->set_size(20000); },
         [&](long n) {
             // Growing the 40 bytes of Page2 to 20000 takes it over the 4096 cutoff; after a
             // failure it must still be the old 40 bytes.
             stream.reset();
             tree_is(start, n);
         },
         [&] { ASSERT_EQ(pages->open_stream(u("Page2"), kChildRW, &stream), Status::Ok); }},
        {"write", [&] { return stream->write(start["Header"].data(), 100, nullptr); },
         [&](long n) {
             // The 100 bytes go over the front of Page1, whose 9000 old bytes must be whole after
             // a failure.
             stream.reset();
             tree_is(start, n);
         },
         [&] { ASSERT_EQ(pages->open_stream(u("Page1"), kChildRW, &stream), Status::Ok); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_no_memory_undone(
            fx.dir.path(),
            [&] {
                // First the handles, since more_prepare() opens its stream through `pages`.
                reopen();
                c.more_prepare();
            },
            c.call, c.unchanged);
    }
}

TEST(CompoundOutOfMemory, OpenAndReadAnswerNoMemory) {
    Fixture fx;
    std::unique_ptr<cf::Storage> root;
    expect_no_memory_undone(
        fx.dir.path(), [&] { root.reset(); },
        [&] { return cf::open_file(fx.f, m::Read | m::ShareDenyWrite, &root); },
        [&](long) { EXPECT_FALSE(root); });
    // The run without a failure left `root` open, and the second half reads through it.
    std::unique_ptr<cf::Storage> pages;
    std::unique_ptr<cf::Stream> stream;
    ASSERT_EQ(root->open_storage(u("Pages"), m::Read | m::ShareExclusive, &pages), Status::Ok);
    // Made beforehand, so that its allocation is not among those that fail.
    std::string buf(9000, '\0');
    size_t done = 0;
    expect_no_memory_undone(
        fx.dir.path(),
        [&] {
            stream.reset();
            ASSERT_EQ(pages->open_stream(u("Page1"), m::Read | m::ShareExclusive, &stream),
                      Status::Ok);
        },
        [&] { return stream->read(buf.data(), buf.size(), &done); },
        [&](long n) { EXPECT_EQ(done, 0u) << "allocation " << n; });
    // Filled by the run in which nothing failed.
    EXPECT_EQ(buf, pattern(9000, 2));
}

} // namespace
