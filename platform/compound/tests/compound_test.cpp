// Behaviour of storages and streams: round trips, element operations, modes,
// transactions, share modes and the atomic commit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "cfb_test_util.h"
#include "compound/compound.h"
#include "compound/file_io.h"
#include "testsupport.h"

using namespace cfbtest;
using cf::Status;
namespace m = cf::mode;

namespace {

// Child elements are opened exclusively throughout; a second open of the same element answers
// AccessDenied while the first handle lives.
constexpr uint32_t kChildRW = m::ReadWrite | m::ShareExclusive;
constexpr uint32_t kChildR = m::Read | m::ShareExclusive;

// Returns null on failure, with the reason in `st`. When a caller ignores the result, the root
// closes at the end of that statement, so the call merely probes whether the open is allowed.
std::unique_ptr<cf::Storage> open_root(const std::string& f, uint32_t mode, Status* st = nullptr) {
    std::unique_ptr<cf::Storage> r;
    Status s = cf::open_file(f, mode, &r);
    if (st)
        *st = s;
    return r;
}

} // namespace

// The sizes lie around the units of the compound file format: 64-byte mini sectors, 512-byte
// sectors and the 4096-byte cutoff, below which a stream lives in the mini stream. 70000 also
// exceeds the 65536-byte buffer of read_stream, so that one takes several reads.
TEST(Compound, RoundTripOfStreamSizesAroundEveryBoundary) {
    orvltest::TempDir dir;
    Tree tree;
    const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 4095, 4096, 4097, 70000};
    unsigned seed = 1;
    // Each size gets its own seed, so streams that were mixed up or cut short would not compare
    // equal.
    for (size_t n : sizes)
        tree["s" + std::to_string(n)] = pattern(n, seed++);
    tree["sub/inner"] = pattern(5000, 99);
    tree["sub/deeper/x"] = pattern(10, 98);
    tree["empty/"] = "";
    std::string f = dir.file("a.cfb");
    ASSERT_EQ(write_tree(f, tree), Status::Ok);
    Tree back;
    ASSERT_EQ(read_file_tree(f, &back), Status::Ok);
    Tree want = tree;
    // The written table names these storages only inside longer paths, while read_tree reports
    // every storage by a key of its own.
    want["sub/"] = "";
    want["sub/deeper/"] = "";
    EXPECT_EQ(back, want);
}

TEST(Compound, NamesAreCaseInsensitiveAndKeepTheirCase) {
    orvltest::TempDir dir;
    std::string f = dir.file("n.cfb");
    ASSERT_EQ(write_tree(f, {{"DocHeader", "abc"}}), Status::Ok);
    auto root = open_root(f, m::Read | m::ShareDenyWrite);
    ASSERT_TRUE(root);
    Status st;
    // The lookup ignores case, whereas enumerate below must return the spelling given at creation.
    EXPECT_EQ(read_stream(*root, "DOCHEADER", &st), "abc");
    EXPECT_EQ(st, Status::Ok);
    std::vector<cf::ElementInfo> list;
    ASSERT_EQ(root->enumerate(&list), Status::Ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(cf::to_utf8(list[0].name), "DocHeader");
}

TEST(Compound, ElementOperationsAnswerDistinctCodes) {
    orvltest::TempDir dir;
    std::string f = dir.file("e.cfb");
    std::unique_ptr<cf::Storage> root;
    ASSERT_EQ(cf::create_file(f, m::ReadWrite | m::ShareExclusive | m::Create, &root), Status::Ok);
    std::unique_ptr<cf::Stream> s;
    std::unique_ptr<cf::Storage> sub;
    EXPECT_EQ(root->open_stream(u"Nope", kChildRW, &s), Status::FileNotFound);
    EXPECT_EQ(root->open_storage(u"Nope", kChildRW, &sub), Status::FileNotFound);
    EXPECT_EQ(root->destroy_element(u"Nope"), Status::FileNotFound);
    EXPECT_EQ(root->rename_element(u"Nope", u"Other"), Status::FileNotFound);
    for (const char16_t* bad :
         {u"", u"a/b", u"a\\b", u"a:b", u"a!b", u"abcdefghijklmnopqrstuvwxyz012345"})
        EXPECT_EQ(root->create_stream(bad, kChildRW, &s), Status::InvalidName);
    EXPECT_EQ(root->create_stream(u"abcdefghijklmnopqrstuvwxyz01234", kChildRW, &s), Status::Ok);
    s.reset();

    ASSERT_EQ(write_stream(*root, "A", "one"), Status::Ok);
    ASSERT_EQ(write_stream(*root, "B", "two"), Status::Ok);
    // Without the Create flag an existing name is refused, even though write_stream, which passes
    // the flag, would replace it.
    EXPECT_EQ(root->create_stream(u"A", kChildRW, &s), Status::AlreadyExists);
    // "b" collides with the existing "B", since names are compared without regard to case.
    EXPECT_EQ(root->rename_element(u"A", u"b"), Status::AlreadyExists);
    EXPECT_EQ(root->create_storage(u"A", kChildRW, &sub), Status::AlreadyExists);
    // A stream is no storage and the other way round.
    EXPECT_EQ(root->open_storage(u"A", kChildRW, &sub), Status::FileNotFound);

    // An open element cannot be opened twice, renamed or replaced.
    std::unique_ptr<cf::Stream> a;
    ASSERT_EQ(root->open_stream(u"A", kChildRW, &a), Status::Ok);
    // "a" names the same element as the open "A". Asking for read access alone does not help,
    // because the first handle is exclusive.
    EXPECT_EQ(root->open_stream(u"a", kChildR, &s), Status::AccessDenied);
    EXPECT_EQ(root->rename_element(u"A", u"C"), Status::AccessDenied);
    EXPECT_EQ(root->create_stream(u"A", kChildRW | m::Create, &s), Status::AccessDenied);
    // Destroying it reverts the handle.
    EXPECT_EQ(root->destroy_element(u"A"), Status::Ok);
    char buf[4];
    size_t done = 0;
    EXPECT_EQ(a->read(buf, 3, &done), Status::Reverted);
    EXPECT_EQ(a->write("x", 1, &done), Status::Reverted);
    a.reset();

    EXPECT_EQ(root->rename_element(u"B", u"Renamed"), Status::Ok);
    Status st;
    EXPECT_EQ(read_stream(*root, "Renamed", &st), "two");
    // An empty result is ambiguous by itself; the status checked next tells a missing stream from
    // an empty one.
    EXPECT_EQ(read_stream(*root, "B", &st), "");
    EXPECT_EQ(st, Status::FileNotFound);

    // Destroying a storage reverts handles below it.
    ASSERT_EQ(root->create_storage(u"Page0", kChildRW, &sub), Status::Ok);
    std::unique_ptr<cf::Stream> inner;
    ASSERT_EQ(sub->create_stream(u"PageHdr", kChildRW, &inner), Status::Ok);
    // Unlike a rename, destroying is allowed while handles are open. Both `sub` and the stream
    // below it are still held here, and both must answer Reverted afterwards.
    EXPECT_EQ(root->destroy_element(u"Page0"), Status::Ok);
    EXPECT_EQ(inner->write("x", 1, &done), Status::Reverted);
    EXPECT_EQ(sub->create_stream(u"More", kChildRW, &s), Status::Reverted);
}

TEST(Compound, ModesLimitWhatHandlesMayDo) {
    orvltest::TempDir dir;
    std::string f = dir.file("m.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "data"}, {"D/x", "1"}}), Status::Ok);
    // A root opened for reading refuses changes to its elements and also refuses to open a child
    // with more access than it has itself. Opening the same child for reading works.
    auto root = open_root(f, m::Read | m::ShareDenyNone | m::Transacted);
    ASSERT_TRUE(root);
    std::unique_ptr<cf::Stream> s;
    std::unique_ptr<cf::Storage> sub;
    EXPECT_EQ(root->create_stream(u"New", kChildRW, &s), Status::AccessDenied);
    EXPECT_EQ(root->destroy_element(u"S"), Status::AccessDenied);
    EXPECT_EQ(root->rename_element(u"S", u"T"), Status::AccessDenied);
    EXPECT_EQ(root->open_stream(u"S", kChildRW, &s), Status::AccessDenied);
    ASSERT_EQ(root->open_stream(u"S", kChildR, &s), Status::Ok);
    size_t done = 0;
    // The handle's own mode decides here, and it covers changing the size as well as writing
    // bytes.
    EXPECT_EQ(s->write("x", 1, &done), Status::AccessDenied);
    EXPECT_EQ(s->set_size(1), Status::AccessDenied);
    EXPECT_EQ(root->commit(), Status::Ok); // nothing to write
    // A write-only stream cannot be read.
    auto rw = open_root(f, m::ReadWrite | m::ShareDenyNone | m::Transacted);
    ASSERT_TRUE(rw);
    std::unique_ptr<cf::Stream> w;
    // The root may read and write, so the refusal below comes from the stream's narrower mode.
    ASSERT_EQ(rw->open_stream(u"S", m::Write | m::ShareExclusive, &w), Status::Ok);
    char buf[4];
    EXPECT_EQ(w->read(buf, 4, &done), Status::AccessDenied);
    EXPECT_EQ(cf::open_file(f, 0x3, &rw), Status::InvalidArgument);
}

TEST(Compound, StreamSeekSetSizeAndSparseWrite) {
    orvltest::TempDir dir;
    std::string f = dir.file("s.cfb");
    std::unique_ptr<cf::Storage> root;
    ASSERT_EQ(cf::create_file(f, m::ReadWrite | m::ShareExclusive | m::Create, &root), Status::Ok);
    std::unique_ptr<cf::Stream> s;
    ASSERT_EQ(root->create_stream(u"X", kChildRW, &s), Status::Ok);
    uint64_t pos = 0;
    // Moving past the end is allowed. Writing 2 bytes at position 10 of an empty stream makes its
    // size 12, and the gap of 10 bytes must read as zeros.
    ASSERT_EQ(s->seek(10, cf::SeekOrigin::Set, &pos), Status::Ok);
    size_t done = 0;
    ASSERT_EQ(s->write("ab", 2, &done), Status::Ok);
    uint64_t size = 0;
    ASSERT_EQ(s->size(&size), Status::Ok);
    EXPECT_EQ(size, 12u);
    // 12 - 13 lies before the start and is refused, while 12 - 2 gives position 10.
    EXPECT_EQ(s->seek(-13, cf::SeekOrigin::End, &pos), Status::InvalidArgument);
    ASSERT_EQ(s->seek(-2, cf::SeekOrigin::End, &pos), Status::Ok);
    EXPECT_EQ(pos, 10u);
    ASSERT_EQ(s->set_size(5000), Status::Ok); // from the mini stream to sectors
    ASSERT_EQ(s->seek(0, cf::SeekOrigin::Set, &pos), Status::Ok);
    // Filled with 'z' so that bytes the read failed to set cannot pass for the expected zeros.
    std::string back(6000, 'z');
    // Asking for 6000 bytes of a 5000-byte stream is no error: the status is Ok and `done` holds
    // the shorter count.
    ASSERT_EQ(s->read(back.data(), back.size(), &done), Status::Ok);
    EXPECT_EQ(done, 5000u);
    back.resize(done);
    std::string want(5000, '\0');
    want[10] = 'a';
    want[11] = 'b';
    EXPECT_EQ(back, want);
    s.reset();
    ASSERT_EQ(root->commit(), Status::Ok);
    // The root must go first: it is open for writing with exclusive sharing, which would turn
    // read_file_tree away.
    root.reset();
    Tree t;
    ASSERT_EQ(read_file_tree(f, &t), Status::Ok);
    EXPECT_EQ(t["X"], want);
}

TEST(Compound, TransactedRootWritesOnlyAtCommitDirectRootAtRelease) {
    orvltest::TempDir dir;
    std::string f = dir.file("t.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "old"}}), Status::Ok);
    {
        // Leaving this scope without a commit must discard the new content.
        auto root = open_root(f, m::ReadWrite | m::ShareDenyWrite | m::Transacted);
        ASSERT_TRUE(root);
        ASSERT_EQ(write_stream(*root, "S", "discarded"), Status::Ok);
    }
    Tree t;
    ASSERT_EQ(read_file_tree(f, &t), Status::Ok);
    EXPECT_EQ(t["S"], "old");
    {
        // Without Transacted no commit call is needed; the content has to be in the file once the
        // root is released at the end of the scope.
        auto root = open_root(f, m::ReadWrite | m::ShareExclusive);
        ASSERT_TRUE(root);
        ASSERT_EQ(write_stream(*root, "S", "direct"), Status::Ok);
    }
    // read_tree only adds or overwrites keys, so the map is emptied to keep entries of the first
    // read out of the second check.
    t.clear();
    ASSERT_EQ(read_file_tree(f, &t), Status::Ok);
    EXPECT_EQ(t["S"], "direct");
}

TEST(Compound, ReaderKeepsItsSnapshotAndSeesTheCommitAfterReopening) {
    orvltest::TempDir dir;
    std::string f = dir.file("r.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "before"}, {"Big", pattern(9000, 3)}}), Status::Ok);
    // Reader and writer both deny nothing, which is what lets them hold the file together. The
    // reader's root stays open across the commit, so its view can be checked afterwards.
    auto reader = open_root(f, m::Read | m::ShareDenyNone | m::Transacted);
    ASSERT_TRUE(reader);
    auto writer = open_root(f, m::ReadWrite | m::ShareDenyNone | m::Transacted);
    ASSERT_TRUE(writer);
    ASSERT_EQ(write_stream(*writer, "S", "after"), Status::Ok);
    // Length and seed both change, so a mix of old and new sectors would match neither expected
    // pattern.
    ASSERT_EQ(write_stream(*writer, "Big", pattern(20000, 4)), Status::Ok);
    ASSERT_EQ(writer->commit(), Status::Ok);
    // The writer goes on reading its committed content from the new file.
    EXPECT_EQ(read_stream(*writer, "Big"), pattern(20000, 4));
    EXPECT_EQ(read_stream(*reader, "S"), "before");
    EXPECT_EQ(read_stream(*reader, "Big"), pattern(9000, 3));
    // The new root is opened before the assignment releases the old one, so the two share modes
    // have to admit each other.
    reader = open_root(f, m::Read | m::ShareDenyNone | m::Transacted);
    ASSERT_TRUE(reader);
    EXPECT_EQ(read_stream(*reader, "S"), "after");
    EXPECT_EQ(read_stream(*reader, "Big"), pattern(20000, 4));
}

TEST(Compound, ShareModesFollowAccessAndDeny) {
    orvltest::TempDir dir;
    std::string f = dir.file("share.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "x"}}), Status::Ok);
    // The second open succeeds if neither side denies an access the other has. With Read and
    // DenyWrite first, a ReadWrite opener fails because writing is denied. With ReadWrite first, a
    // DenyWrite opener fails because writing is already in use. After DenyRead, an opener that
    // only writes is let in.
    struct Case {
        uint32_t first;
        uint32_t second;
        Status want;
    } cases[] = {
        {m::Read | m::ShareDenyNone, m::ReadWrite | m::ShareDenyNone, Status::Ok},
        {m::Read | m::ShareDenyNone, m::ReadWrite | m::ShareExclusive, Status::SharingViolation},
        {m::Read | m::ShareDenyWrite, m::Read | m::ShareDenyNone, Status::Ok},
        {m::Read | m::ShareDenyWrite, m::ReadWrite | m::ShareDenyNone, Status::SharingViolation},
        {m::ReadWrite | m::ShareDenyNone, m::Read | m::ShareDenyWrite, Status::SharingViolation},
        {m::ReadWrite | m::ShareExclusive, m::Read | m::ShareDenyNone, Status::SharingViolation},
        {m::ReadWrite | m::ShareDenyRead, m::Write | m::ShareDenyNone, Status::Ok},
        {m::ReadWrite | m::ShareDenyRead, m::Read | m::ShareDenyNone, Status::SharingViolation},
    };
    for (const auto& c : cases) {
        // Both roots are transacted and nothing is committed, so the cases can share one file
        // without changing it.
        auto first = open_root(f, c.first | m::Transacted);
        ASSERT_TRUE(first);
        Status st;
        auto second = open_root(f, c.second | m::Transacted, &st);
        EXPECT_EQ(st, c.want) << std::hex << c.first << " then " << c.second;
        // Both roots have to be gone before the exclusive open below, which would otherwise clash
        // with either of them.
        second.reset();
        first.reset();
        // Once both are gone the file is free again.
        auto again = open_root(f, m::ReadWrite | m::ShareExclusive, &st);
        EXPECT_EQ(st, Status::Ok);
    }
    // Replacing a file another opener holds exclusively is refused too.
    auto holder = open_root(f, m::Read | m::ShareExclusive);
    ASSERT_TRUE(holder);
    std::unique_ptr<cf::Storage> created;
    // The Create flag allows an existing file to be replaced, but it does not override the share
    // mode of a root that is open.
    EXPECT_EQ(cf::create_file(f, m::ReadWrite | m::ShareExclusive | m::Create, &created),
              Status::SharingViolation);
}

TEST(Compound, CommitterKeepsItsLocksOnTheNewFile) {
    orvltest::TempDir dir;
    std::string f = dir.file("keep.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "x"}}), Status::Ok);
    // A commit puts a new file under the same name, so the writer's share mode must carry over to
    // it. The probes after the commit open by name and therefore meet the new file.
    auto writer = open_root(f, m::ReadWrite | m::ShareDenyWrite | m::Transacted);
    ASSERT_TRUE(writer);
    ASSERT_EQ(write_stream(*writer, "S", "y"), Status::Ok);
    ASSERT_EQ(writer->commit(), Status::Ok);
    Status st;
    open_root(f, m::ReadWrite | m::ShareDenyNone, &st);
    EXPECT_EQ(st, Status::SharingViolation);
    // Only writing is denied, so a reader that denies nothing still gets in. This shows that the
    // lock kept its kind and did not become exclusive.
    open_root(f, m::Read | m::ShareDenyNone, &st);
    EXPECT_EQ(st, Status::Ok);
}

TEST(Compound, MissingFileAndFolderAnswerNotFound) {
    orvltest::TempDir dir;
    Status st;
    open_root(dir.file("none.cfb"), m::Read | m::ShareDenyNone, &st);
    EXPECT_EQ(st, Status::FileNotFound);
    std::unique_ptr<cf::Storage> r;
    // A missing folder gives the same answer as a missing file. In an existing folder, leaving out
    // the Create flag makes create_file refuse a name already taken.
    EXPECT_EQ(cf::create_file(dir.file("no/such/x.cfb"), m::ReadWrite | m::ShareExclusive, &r),
              Status::FileNotFound);
    ASSERT_EQ(write_tree(dir.file("x.cfb"), {{"S", "1"}}), Status::Ok);
    EXPECT_EQ(cf::create_file(dir.file("x.cfb"), m::ReadWrite | m::ShareExclusive, &r),
              Status::AlreadyExists);
}

TEST(Compound, CreateReplacesAnExistingFileAndKeepsItsPermissions) {
    orvltest::TempDir dir;
    std::string f = dir.file("p.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "1"}}), Status::Ok);
    // Permissions are set by hand because the commit replaces the file: a new file that merely
    // took default permissions would be noticed.
    ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
    auto root = open_root(f, m::ReadWrite | m::ShareExclusive | m::Transacted);
    ASSERT_TRUE(root);
    ASSERT_EQ(write_stream(*root, "T", "2"), Status::Ok);
    ASSERT_EQ(root->commit(), Status::Ok);
    root.reset();
    struct stat stbuf;
    ASSERT_EQ(::stat(f.c_str(), &stbuf), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(stbuf.st_mode & 0777, 0640u);
    std::unique_ptr<cf::Storage> fresh;
    // Replacing an existing file starts from an empty root; neither "S" nor "T" may show up in the
    // listing.
    ASSERT_EQ(cf::create_file(f, m::ReadWrite | m::ShareExclusive | m::Create, &fresh), Status::Ok);
    std::vector<cf::ElementInfo> list;
    ASSERT_EQ(fresh->enumerate(&list), Status::Ok);
    EXPECT_TRUE(list.empty());
    // Nothing is left beside the file.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    // Counted while `fresh` is still open, so an open root may not keep a second entry in the
    // folder either.
    EXPECT_EQ(files, 1u);
}

// A commit that runs out of room (a file size limit in a child process) fails
// with DiskFull and leaves the old file exactly as it was, with no leftovers.
namespace {

// Runs `work` in a child process whose files may not grow past 20000 bytes:
// writing beyond answers EFBIG, or (with `killed`) kills the child with
// SIGXFSZ. The child's wait status, -1 when it could not be run.
int in_size_limited_child(bool killed, const std::function<int()>& work) {
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // Signal handling and limits are changed in the child only, so the test process keeps its own.
    // The child leaves through _exit, which skips the exit handlers and stream buffers it
    // inherited from the test runner.
    if (pid == 0) {
        if (killed) {
            // SIGXFSZ dumps core by default; a core limit of 0 keeps that file from being written.
            struct rlimit core = {0, 0};
            ::setrlimit(RLIMIT_CORE, &core);
        } else {
            // With the signal ignored, the write returns an error instead, which the commit can
            // report as DiskFull.
            std::signal(SIGXFSZ, SIG_IGN);
        }
        struct rlimit lim = {20000, 20000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(work());
    }
    int status = 0;
    // The result is a raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and the like,
    // not an exit code.
    return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

// Opens (or creates) a transacted root, writes a stream too big for the
// size limit, commits and ends the process with the root still open (its
// going away would write on): 0 when the commit answered DiskFull.
[[noreturn]] void exit_after_big_commit(const std::string& f, bool create, unsigned seed) {
    std::unique_ptr<cf::Storage> root;
    const uint32_t mode = m::ReadWrite | m::ShareExclusive | m::Transacted;
    if ((create ? cf::create_file(f, mode, &root) : cf::open_file(f, mode, &root)) != Status::Ok)
        ::_exit(10);
    if (write_stream(*root, "Big", pattern(100000, seed)) != Status::Ok)
        ::_exit(11);
    Status st = root->commit();
    ::_exit(st == Status::DiskFull ? 0 : 20 + int(st));
}

} // namespace

TEST(Compound, FullDiskDuringCommitKeepsTheOldFile) {
    orvltest::TempDir dir;
    std::string f = dir.file("full.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "keep me"}, {"Big", pattern(6000, 1)}}), Status::Ok);
    // The whole file is kept for a byte comparison, which is stricter than reading the streams
    // back.
    std::string before = orvltest::read_file(f);
    // The lambda never returns, as the function it calls is noreturn; the int result type is there
    // for std::function. No root is open in the parent at this point, so the child can take the
    // file exclusively.
    const int status =
        in_size_limited_child(false, [&]() -> int { exit_after_big_commit(f, false, 2); });
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(orvltest::read_file(f), before);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    Tree t;
    ASSERT_EQ(read_file_tree(f, &t), Status::Ok);
    EXPECT_EQ(t["S"], "keep me");
}

namespace {

// Names come back in the order of the directory iterator, which is unspecified, so the callers
// compare only counts, emptiness or a single name.
std::vector<std::string> temp_files_of(const std::string& dir, const std::string& base) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (cf::io::is_temp_name_of(name, base))
            out.push_back(name);
    }
    return out;
}

} // namespace

// A new file comes into being whole at its first commit: a first commit
// that runs out of room leaves no file and no leftovers; a transacted new
// file never committed is there, empty, once its root goes.
TEST(Compound, NewFileAppearsWholeAtItsFirstCommit) {
    orvltest::TempDir dir;
    const std::string f = dir.file("new.cfb");
    const int status =
        in_size_limited_child(false, [&]() -> int { exit_after_big_commit(f, true, 3); });
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Neither the new file nor a temporary one may remain, hence the folder itself must be empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    {
        std::unique_ptr<cf::Storage> root;
        ASSERT_EQ(cf::create_file(f, m::ReadWrite | m::ShareExclusive | m::Transacted, &root),
                  Status::Ok);
        ASSERT_EQ(write_stream(*root, "S", "never committed"), Status::Ok);
    }
    Tree t;
    ASSERT_EQ(read_file_tree(f, &t), Status::Ok);
    EXPECT_TRUE(t.empty());
    std::vector<std::string> dump = ole_dump(f);
    // An empty tree is expected to give the single line "RB-OK". A failed ole_dump returns no
    // lines at all, so it cannot pass as an empty file.
    EXPECT_EQ(dump, expected_dump({}));

    // Committed once: the streams as written, nothing beside the file.
    const std::string g = dir.file("once.cfb");
    {
        std::unique_ptr<cf::Storage> root;
        ASSERT_EQ(cf::create_file(g, m::ReadWrite | m::ShareExclusive | m::Transacted, &root),
                  Status::Ok);
        ASSERT_EQ(write_stream(*root, "S", "kept"), Status::Ok);
        ASSERT_EQ(root->commit(), Status::Ok);
    }
    // The Python reader checks the file independently of the library that wrote it.
    EXPECT_EQ(ole_dump(g), expected_dump({{"S", "kept"}}));
    EXPECT_TRUE(temp_files_of(dir.path(), "once.cfb").empty());
    std::unique_ptr<cf::Storage> r;
    EXPECT_EQ(cf::create_file(g, m::ReadWrite | m::ShareExclusive, &r), Status::AlreadyExists);
    // A folder that may not be written answers at create, as before.
    const std::string ro = dir.file("ro");
    ASSERT_EQ(::mkdir(ro.c_str(), 0500), 0);
    // Permission bits do not hold back the superuser, so the refusal can be tested only under
    // another user.
    if (::geteuid() != 0) {
        EXPECT_EQ(cf::create_file(ro + "/x.cfb", m::ReadWrite | m::ShareExclusive, &r),
                  Status::AccessDenied);
    }
}

// Commits killed midway leave their temporary files; the next open for
// writing removes those that no live writer holds, and nothing else.
TEST(Compound, TemporaryFilesOfKilledCommitsAreRemovedOnTheNextWrite) {
    orvltest::TempDir dir;
    std::string f = dir.file("killed.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "keep me"}}), Status::Ok);
    for (unsigned round = 0; round < 4; ++round) {
        // Writing past the size limit kills the committing child.
        const int status =
            in_size_limited_child(true, [&]() -> int { exit_after_big_commit(f, false, round); });
        // Death by this very signal shows that the size limit struck; a child that failed earlier
        // would have exited with code 10 or 11.
        ASSERT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    }
    // Each writer's open removed the file its killed predecessor left.
    ASSERT_EQ(temp_files_of(dir.path(), "killed.cfb").size(), 1u);
    // A writer at work (this process, another open file description) keeps
    // its temporary file; an unrelated file of the same pattern stays too.
    int live = -1;
    std::string live_tmp;
    // The returned descriptor marks the temporary file as in use, so `live` must stay open until
    // the first cleanup has been checked.
    ASSERT_EQ(cf::io::create_temp_beside(f, &live, &live_tmp), Status::Ok);
    orvltest::write_file(dir.file(".other.cfb.abcdefgh"), "x");

    Tree t;
    ASSERT_EQ(read_file_tree(f, &t), Status::Ok); // reading leaves them
    EXPECT_EQ(t["S"], "keep me");
    // Two files: the one left by the last killed child and the one held through `live`.
    EXPECT_EQ(temp_files_of(dir.path(), "killed.cfb").size(), 2u);
    {
        Status st;
        // Opening for writing is enough to trigger the cleanup; no stream is changed and no commit
        // is called.
        auto root = open_root(f, m::ReadWrite | m::ShareExclusive, &st);
        ASSERT_EQ(st, Status::Ok);
    }
    // The orphan is gone and the held file remains. base_of is needed because temp_files_of lists
    // bare names, without the folder.
    EXPECT_EQ(temp_files_of(dir.path(), "killed.cfb"),
              std::vector<std::string>{cf::io::base_of(live_tmp)});
    EXPECT_TRUE(std::filesystem::exists(dir.file(".other.cfb.abcdefgh")));
    ::close(live);
    {
        Status st;
        auto root = open_root(f, m::ReadWrite | m::ShareExclusive, &st);
        ASSERT_EQ(st, Status::Ok);
    }
    // Once `live` is closed nothing holds the second file, so another open for writing removes it
    // as well.
    EXPECT_TRUE(temp_files_of(dir.path(), "killed.cfb").empty());
    ASSERT_EQ(read_file_tree(f, &t), Status::Ok);
    EXPECT_EQ(t["S"], "keep me");
}

TEST(Compound, DeepNestingIsWrittenAndReadWithoutRecursionLimits) {
    orvltest::TempDir dir;
    std::string f = dir.file("deep.cfb");
    std::string path;
    // Builds "d0/d1/.../d299/", and "leaf" goes below it. Writing walks this path in a loop, while
    // read_tree makes one nested call per level and keeps each storage open until its subtree has
    // been read.
    for (int i = 0; i < 300; ++i)
        path += "d" + std::to_string(i) + "/";
    ASSERT_EQ(write_tree(f, {{path + "leaf", "end"}}), Status::Ok);
    Tree t;
    ASSERT_EQ(read_file_tree(f, &t), Status::Ok);
    EXPECT_EQ(t[path + "leaf"], "end");
}

// Share modes hold across commits: a reader that opened the file before a
// writer replaced it still keeps an exclusive opener out, after the writer
// has gone too.
TEST(Compound, ShareModesOfEarlierOpenersOutliveAnotherOpenersCommit) {
    orvltest::TempDir dir;
    std::string f = dir.file("outlive.cfb");
    ASSERT_EQ(write_tree(f, {{"S", "x"}}), Status::Ok);
    // This reader opened the file that the commit below replaces, yet later openers, who find the
    // new file under the name, still have to respect it.
    auto reader = open_root(f, m::Read | m::ShareDenyNone | m::Transacted);
    ASSERT_TRUE(reader);
    {
        auto writer = open_root(f, m::ReadWrite | m::ShareDenyNone | m::Transacted);
        ASSERT_TRUE(writer);
        ASSERT_EQ(write_stream(*writer, "S", "y"), Status::Ok);
        ASSERT_EQ(writer->commit(), Status::Ok);
        Status st;
        // At this point both the writer and the reader stand in the way; after the scope ends the
        // reader alone must be enough.
        open_root(f, m::ReadWrite | m::ShareExclusive, &st);
        EXPECT_EQ(st, Status::SharingViolation);
    }
    Status st;
    open_root(f, m::ReadWrite | m::ShareExclusive, &st);
    EXPECT_EQ(st, Status::SharingViolation);
    // Denying only reads conflicts as well, because the remaining opener holds read access.
    open_root(f, m::ReadWrite | m::ShareDenyRead, &st);
    EXPECT_EQ(st, Status::SharingViolation);
    std::unique_ptr<cf::Storage> created;
    EXPECT_EQ(cf::create_file(f, m::ReadWrite | m::ShareExclusive | m::Create, &created),
              Status::SharingViolation);
    reader.reset();
    // Succeeds as soon as the reader is gone, so the refusals above were due to it and the earlier
    // commit left no lock behind.
    open_root(f, m::ReadWrite | m::ShareExclusive, &st);
    EXPECT_EQ(st, Status::Ok);
}
