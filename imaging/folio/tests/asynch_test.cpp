// Producing a document page by page while another process reads it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "folio/folio.h"
#include "folio_test_util.h"
#include "testsupport.h"

using namespace foliotest;

namespace {

// A producer in a child process, driven one step at a time through a pipe:
// each byte received is one step, each byte sent back says it is done.
class Producer {
public:
    Producer(const std::string& qcd, int expected, int pages) {
        int to_child[2], to_parent[2];
        EXPECT_EQ(::pipe(to_child), 0);
        EXPECT_EQ(::pipe(to_parent), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_child[1]);
            ::close(to_parent[0]);
            run(qcd, expected, pages, to_child[0], to_parent[1]);
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(to_parent[1]);
        cmd_ = to_child[1];
        done_ = to_parent[0];
    }
    ~Producer() {
        ::close(cmd_);
        ::close(done_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Lets the child take its next step and waits until it is done; the
    // byte it returns is 'k' for success.
    char step() {
        char c = 's';
        if (::write(cmd_, &c, 1) != 1)
            return 'E';
        if (::read(done_, &c, 1) != 1)
            return 'E';
        return c;
    }

private:
    // Steps: open and publish page 0 pending; then per page insert it and
    // publish the next as pending (the last as ready); then close.
    static void run(const std::string& qcd, int expected, int pages, int in, int out) {
        char c;
        auto wait = [&] { return ::read(in, &c, 1) == 1; };
        auto tell = [&](bool ok) {
            char r = ok ? 'k' : 'x';
            (void)!::write(out, &r, 1);
        };
        FolioAsynchInsert doc(expected);
        if (!wait())
            return;
        bool ok = doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE) == IsrDefs::OK_STATUS &&
                  doc.FlashReadyPages(0, FolioDefs::PAGE_PENDING) == IsrDefs::OK_STATUS;
        tell(ok);
        for (int i = 0; i < pages; ++i) {
            if (!wait())
                return;
            std::string d = data(i);
            ok = doc.InsertPageData(page(), d.data(), d.size()) == IsrDefs::OK_STATUS;
            bool last = i + 1 == expected;
            ok = ok && doc.FlashReadyPages(last ? i : i + 1, last ? FolioDefs::PAGE_READY
                                                                  : FolioDefs::PAGE_PENDING) ==
                           IsrDefs::OK_STATUS;
            tell(ok);
        }
        if (!wait())
            return;
        tell(doc.Close() == IsrDefs::OK_STATUS);
    }

    pid_t pid_ = -1;
    int cmd_ = -1;
    int done_ = -1;
};

// Polls from the last page to the first: pages become ready in order, so a
// ready page seen first means every page before it is ready when polled
// later, and the ready pages of one reading form a prefix even while a
// producer runs.
std::string states(FolioAccess& reader, int pages) {
    std::string s(pages, '?');
    for (int p = pages - 1; p >= 0; --p) {
        FolioDefs::QCD_PAGE_STATUS st;
        if (reader.PageIsReady(&st, p) != IsrDefs::OK_STATUS)
            return "error at " + std::to_string(p);
        s[p] = "RPF"[st];
    }
    return s;
}

} // namespace

TEST(FolioAsynch, ReaderSeesPagesBecomeReadyInOrder) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("fax.qcd");
    Producer producer(qcd, 3, 3);
    ASSERT_EQ(producer.step(), 'k');
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE),
              IsrDefs::OK_STATUS);
    long count = 0;
    ASSERT_EQ(reader.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE), IsrDefs::OK_STATUS);
    EXPECT_EQ(count, 3); // the final count from the first publication on
    EXPECT_EQ(states(reader, 3), "PPP");
    ASSERT_EQ(producer.step(), 'k');
    EXPECT_EQ(states(reader, 3), "RPP");
    // A ready page's data is complete and free for the reader.
    const void* p = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(reader.GetPageReference(0, &p, &size), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(static_cast<const char*>(p), size), data(0));
    ASSERT_EQ(producer.step(), 'k');
    EXPECT_EQ(states(reader, 3), "RRP");
    ASSERT_EQ(producer.step(), 'k');
    EXPECT_EQ(states(reader, 3), "RRR");
    ASSERT_EQ(producer.step(), 'k');
    EXPECT_EQ(states(reader, 3), "RRR");
    reader.Close();
    auto lines = dump(qcd);
    EXPECT_EQ(field(fact(lines, "DocHeader"), "pages"), "3");
    EXPECT_EQ(fact(lines, "DocInternal"), "DocInternal size=12 counter=2 last=2 status=0");
}

TEST(FolioAsynch, ShortProductionLeavesTheMissingPagesFailed) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("short.qcd");
    {
        Producer producer(qcd, 5, 3);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(producer.step(), 'k') << i; // open, three pages, close
    }
    auto lines = dump(qcd);
    EXPECT_EQ(field(fact(lines, "DocHeader"), "pages"), "5");
    EXPECT_EQ(fact(lines, "DocInternal"), "DocInternal size=12 counter=2 last=3 status=2");
    EXPECT_EQ(fact(lines, "Page3"), "");
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(states(reader, 5), "RRRFF");
}

// A reader polling freely while the producer runs sees every page go only
// from pending to ready, never back, and never a half-written state.
TEST(FolioAsynch, FreeRunningReaderNeverSeesStatesGoBack) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("run.qcd");
    const int pages = 12;
    Producer producer(qcd, pages, pages);
    ASSERT_EQ(producer.step(), 'k');
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The producer is driven from here while the parent polls.
        for (int i = 0; i <= pages; ++i)
            if (producer.step() != 'k')
                ::_exit(1);
        ::_exit(0);
    }
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE),
              IsrDefs::OK_STATUS);
    std::string last(pages, 'P');
    int polls = 0;
    while (last != std::string(pages, 'R') && polls < 200000) {
        std::string now = states(reader, pages);
        ASSERT_EQ(now.size(), size_t(pages)) << now;
        for (int p = 0; p < pages; ++p) {
            ASSERT_NE(now[p], 'F') << now;
            if (last[p] == 'R') {
                ASSERT_EQ(now[p], 'R') << last << " -> " << now;
            }
        }
        // Ready pages form a prefix.
        size_t first_pending = now.find('P');
        if (first_pending != std::string::npos) {
            ASSERT_EQ(now.find('R', first_pending), std::string::npos) << now;
        }
        last = now;
        ++polls;
    }
    EXPECT_EQ(last, std::string(pages, 'R'));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FolioAsynch, CompleteProductionCorrectsAFinalPendingRecord) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("done.qcd");
    {
        FolioAsynchInsert* doc = new_FolioAsynchInsert(2);
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc->Open(qcd.c_str(), FolioDefs::ACCESS_CREATE), IsrDefs::OK_STATUS);
        for (int i = 0; i < 2; ++i) {
            std::string d = data(i);
            ASSERT_EQ(doc->InsertPageData(page(), d.data(), d.size()), IsrDefs::OK_STATUS);
            ASSERT_EQ(doc->FlashReadyPages(i + 1, FolioDefs::PAGE_PENDING), IsrDefs::OK_STATUS);
        }
        // The inserted pages' files are free already (their views released).
        CmpMapSys view(dir.file("done_P1.dpg").c_str(), FolioDefs::ACCESS_READ, 0);
        EXPECT_EQ(view.GetStat(), IsrDefs::OK_STATUS);
        view.Release();
        delete_FolioAsynchInsert(doc); // closes
    }
    EXPECT_EQ(fact(dump(qcd), "DocInternal"), "DocInternal size=12 counter=1 last=1 status=0");
}
