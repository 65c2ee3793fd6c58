// fax2mail against the document server and the transport provider: In Box
// documents delivered once into a Maildir, read back by Python's mailbox
// and email packages, the attachment judged by tiffinfo; a failed delivery
// leaves the document for the next run.
#include "fax2mail/fax2mail.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

#include "judge.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace orvl::fax2mail;
namespace fs = std::filesystem;

namespace {

// Puts documents into a test server's In Box, calls run_fax2mail on them and checks the exit code,
// the delivered count, the per-user marker and the Maildir's content. The fixture gives each test
// its own Maildir path and work folder, and inbox_document builds the faxes. This script prints
// one line per attachment, which read_box splits for comparison. It counts pages by the TIFF
// directories that tiffinfo lists.
const char* kReadBox = R"(
import sys, mailbox, email.policy, subprocess
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
for key in sorted(box.keys()):
    m = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    for p in m.iter_attachments():
        data = p.get_payload(decode=True)
        path = sys.argv[2] + '/' + key + '.tif'
        open(path, 'wb').write(data)
        info = subprocess.run(['tiffinfo', path], capture_output=True, text=True).stdout
        pages = info.count('TIFF Directory')
        print('MSG', m['From'], '|', m['Subject'], '|', p.get_content_type(), p.get_filename(),
              pages)
)";

class DeliveryTest : public nutest::NuServerTest {
protected:
    void SetUp() override {
        // A fatal failure inside a called function only returns from that function; the macro
        // makes this SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(nutest::NuServerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init_database());
        box.maildir = ::testing::TempDir() + "/delivery_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The Maildir path is left missing and only the work folder is made. Several tests rely on
        // that: they check that a run makes the Maildir, or leaves it unmade.
        fs::remove_all(box.maildir);
        work = box.maildir + ".work";
        fs::create_directories(work);
    }
    void TearDown() override {
        std::error_code ec;
        // The read-only test may have left new/ without its write bit, which would keep its files
        // from being removed. The error code overload keeps a missing folder from throwing.
        fs::permissions(box.maildir + "/new", fs::perms::owner_all, ec);
        fs::remove_all(box.maildir, ec);
        fs::remove_all(work, ec);
        nutest::NuServerTest::TearDown();
    }

    // Logged in as the workstation's user for the steps of a test.
    struct Login {
        // The member initializers below run before this body, so they don't overwrite what NuLogin
        // stores. The destructor logs out only after a login that worked.
        Login() { ok = NuLogin(&user, &handle, 0) == 0; }
        ~Login() {
            if (ok)
                NuLogout(handle);
        }
        bool ok = false;
        uint32_t user = 0;
        NuLoginHandle* handle = nullptr;
    };

    // A document of `pages` pages in the user's In Box.
    uint32_t inbox_document(const char* name, const char* sender, const char* connection,
                            const char* fax, int pages) {
        Login l;
        EXPECT_TRUE(l.ok);
        uint32_t inbox = 0;
        EXPECT_TRUE(NuGetUserFolderByType(l.user, 2, &inbox));
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        // One bit per pixel: 1728 / 8 = 216 bytes a row, times 64 rows gives 13824 bytes.
        std::vector<char> px(1728 / 8 * 64, 0);
        for (int p = 1; p <= pages; ++p) {
            // The buffer isn't cleared between pages, so each page differs from the one before:
            // page 1 has byte 1 set, page 3 has bytes 1 to 3. With pages at 0 the loop is skipped
            // and the document has no page at all.
            px[p] = char(0xFF);
            EXPECT_EQ(DsaInitializeWriteRaster(h, p, 1728, 64, 0, 204000, 196000), 0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord r{};
        // The record starts zeroed and each copy leaves the last byte alone, so a name that is too
        // long is cut but still terminated.
        std::strncpy(r.name, name, sizeof r.name - 1);
        std::strncpy(r.sender_name, sender, sizeof r.sender_name - 1);
        std::strncpy(r.connection_id, connection, sizeof r.connection_id - 1);
        std::strncpy(r.fax_number, fax, sizeof r.fax_number - 1);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, inbox, &r, &id), 0);
        return id;
    }

    // The delivered marker of a document for a user (0 when unset).
    uint32_t marker(uint32_t doc, uint32_t user = 0) {
        Login l;
        EXPECT_TRUE(l.ok);
        uint32_t v = 0;
        // A failed read gives 0 just like an unset marker. A user of 0 stands for the one logged
        // in here.
        if (DsaGetDocUserData(doc, user ? user : l.user, 0x1001, 4, &v) != 0)
            return 0;
        return v;
    }

    std::vector<std::string> read_box() {
        std::vector<std::string> lines;
        const std::string out = faxmailtest::python(kReadBox, {box.maildir, work});
        size_t at = 0;
        while (at < out.size()) {
            // Without a final newline, find gives npos and substr takes the rest; with one, no
            // empty line is added at the end.
            const size_t nl = out.find('\n', at);
            lines.push_back(out.substr(at, nl - at));
            at = nl == std::string::npos ? out.size() : nl + 1;
        }
        return lines;
    }

    int run(RunReport* report) { return run_fax2mail(box, report); }

    Mailbox box;
    std::string work;
};

TEST_F(DeliveryTest, TwoRunsDeliverEachDocumentOnce) {
    const uint32_t first = inbox_document("Quarterly report", "", "", "5551234", 3);
    inbox_document("Second", "Acme Sales", "", "5550000", 1);
    RunReport r1;
    ASSERT_EQ(run(&r1), kExitOk) << r1.errors;
    EXPECT_EQ(r1.delivered, 2);
    RunReport r2;
    // The second run finds both documents still in the In Box but already marked, so it must
    // succeed with nothing delivered.
    ASSERT_EQ(run(&r2), kExitOk) << r2.errors;
    EXPECT_EQ(r2.delivered, 0);
    EXPECT_EQ(marker(first), 1u);

    std::vector<std::string> lines = read_box();
    // The script's order follows the Maildir's file names, so the lines are sorted first. The
    // quote character sorts before "A", which puts the fax without a sender name first.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u);
    // An empty sender name is replaced by "Fax No." and the number, and the attachment's name
    // keeps the first eight characters of "Quarterly report".
    EXPECT_EQ(lines[0], "MSG \"Fax No. 5551234\" <5551234@fax> | Fax | image/tiff Quarterl.tif 3");
    EXPECT_EQ(lines[1], "MSG Acme Sales <5550000@fax> | Fax | image/tiff Second.tif 1");
}

TEST_F(DeliveryTest, ReadOnlyNewLeavesTheMarkerUnsetAndTheNextRunDelivers) {
    const uint32_t doc = inbox_document("Blocked", "", "", "5551234", 1);
    // A Maildir whose new/ can't be written to.
    for (const char* d : {"", "/tmp", "/new", "/cur"})
        fs::create_directories(box.maildir + d);
    // Read and search rights stay, so the folder can be opened and listed but no file can be
    // added.
    fs::permissions(box.maildir + "/new", fs::perms::owner_read | fs::perms::owner_exec);
    RunReport r1;
    EXPECT_EQ(run(&r1), kExitTempFail);
    EXPECT_EQ(r1.delivered, 0);
    EXPECT_NE(r1.errors.find("read-only"), std::string::npos) << r1.errors;
    // The marker must stay unset after a failed delivery, or the next run would pass the document
    // over and the fax would never arrive.
    EXPECT_EQ(marker(doc), 0u);
    EXPECT_TRUE(fs::is_empty(box.maildir + "/tmp"));

    // Only the write bit changes between the runs; the same document is then picked up again.
    fs::permissions(box.maildir + "/new", fs::perms::owner_all);
    RunReport r2;
    ASSERT_EQ(run(&r2), kExitOk) << r2.errors;
    EXPECT_EQ(r2.delivered, 1);
    EXPECT_EQ(marker(doc), 1u);
    EXPECT_EQ(read_box().size(), 1u);
}

TEST_F(DeliveryTest, DeliveredToAnotherUserStillArrives) {
    const uint32_t doc = inbox_document("Shared", "Someone", "", "5551234", 1);
    {
        Login l;
        ASSERT_TRUE(l.ok);
        const uint32_t one = 1;
        // Sets the marker for another user id. A run that looked at markers without regard to the
        // user would skip this document.
        ASSERT_EQ(DsaSetDocUserData(doc, l.user + 1, 0x1001, 4, &one), 0);
    }
    RunReport r;
    ASSERT_EQ(run(&r), kExitOk) << r.errors;
    EXPECT_EQ(r.delivered, 1);
    EXPECT_EQ(read_box().size(), 1u);
}

TEST_F(DeliveryTest, AMaildirThatIsALinkIsRefused) {
    inbox_document("Linked", "", "", "5551234", 1);
    const std::string target = work + "/target";
    for (const char* d : {"", "/tmp", "/new", "/cur"})
        fs::create_directories(target + d);
    // The target is a complete, writable Maildir, so the link is the only ground for refusal.
    fs::create_directory_symlink(target, box.maildir);
    RunReport r;
    EXPECT_EQ(run(&r), kExitTempFail);
    EXPECT_TRUE(fs::is_empty(target + "/new"));
    EXPECT_TRUE(fs::is_empty(target + "/tmp"));
    // This removes the link and not its target. The path is then missing, and the fax that was
    // refused is still waiting for the second run.
    fs::remove(box.maildir);
    RunReport again;
    ASSERT_EQ(run(&again), kExitOk) << again.errors;
    EXPECT_EQ(again.delivered, 1) << "a missing Maildir is made";
}

// A document without pages can't be exported: the one behind it is still
// delivered, and the run asks to be tried again.
TEST_F(DeliveryTest, ADocumentThatCantBeExportedBlocksNoOther) {
    // The document without pages is cataloged before the good one, to show that it doesn't hold up
    // what comes after it.
    const uint32_t bad = inbox_document("Empty", "", "", "5550001", 0);
    const uint32_t good = inbox_document("Good", "", "", "5550002", 1);
    RunReport r;
    // One fax arrives, yet the code is kExitTempFail because the other still waits. The delivered
    // count and the exit code therefore have to be checked separately.
    EXPECT_EQ(run(&r), kExitTempFail) << r.errors;
    EXPECT_EQ(r.delivered, 1) << r.errors;
    EXPECT_EQ(marker(good), 1u);
    EXPECT_EQ(marker(bad), 0u);
    EXPECT_EQ(read_box().size(), 1u);
}

TEST_F(DeliveryTest, ServerGoneGives75AndWritesNothing) {
    // Stops the server before the run. The Maildir is made during a delivery, so its absence
    // afterwards shows that none was begun.
    server.reset();
    RunReport r;
    EXPECT_EQ(run(&r), kExitTempFail);
    EXPECT_EQ(r.delivered, 0);
    EXPECT_FALSE(fs::exists(box.maildir));
}

TEST_F(DeliveryTest, AnEmptyInBoxDeliversNothing) {
    RunReport r;
    // Having nothing to deliver is a success, unlike the unreachable server above, and it doesn't
    // make the Maildir either.
    ASSERT_EQ(run(&r), kExitOk) << r.errors;
    EXPECT_EQ(r.delivered, 0);
    EXPECT_FALSE(fs::exists(box.maildir));
}

} // namespace
