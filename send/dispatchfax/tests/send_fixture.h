// A fresh instance with the document server, its database set up and the
// user "Orvella" logged in; helpers that make documents, contacts and
// groups, and read the Out Box's jobs.
#pragma once

#include "deskuser.h"
#include "dispatchfax/dispatchfax.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "dsasets.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"
#include "remoteobj/objids.h"
#include "serverfixture.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sendtest {

// The defaults give a 1728 x 200 page at 204 x 196 dpi, so a test writes {} for a page whose shape
// doesn't matter, and {2480, 300, 300, 300} for one that does.
struct Page {
    uint32_t width = 1728;
    uint32_t height = 200;
    uint32_t x_dpi = 204;
    uint32_t y_dpi = 196;
};

// Helpers that return a value check with EXPECT, because the ASSERT macros need a void function.
// After a failed call they still return, and the test goes on.
class SendTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        // One OCR thread: Tesseract's threads only contend on a loaded machine.
        setenv("OMP_THREAD_LIMIT", "1", 1);
        // An empty server_argv takes the other branch, so a subclass that wants mode 0 has to fill
        // it before this SetUp runs.
        if (server_argv.size() > 1 && server_argv[1] == "0") {
            // Mode 0 serves this workstation over local sockets: no port
            // (the login below fails when the server did not start).
            orvltest::start_server_host(server, server_argv);
        } else {
            // A failed ASSERT inside a called function only leaves that function; the wrapper
            // makes SetUp stop as well.
            ASSERT_NO_FATAL_FAILURE(start_server(server_argv));
        }
        ASSERT_EQ(DsaInitialize(), 0);
        started = true;
        ASSERT_NO_FATAL_FAILURE(orvltest::login_new_desk_user(&user_id));
        ASSERT_EQ(NuGetPrivateAddressBook(user_id, &book), 1u);
        // The hook holds this fixture's address, so TearDown has to clear it before the object
        // goes.
        orvl::dispatchfax::testhooks::on_message(
            [this](int id, const std::string&) { messages.push_back(id); });
    }
    void TearDown() override {
        orvl::dispatchfax::testhooks::on_message({});
        // Tests install lambdas that refer to their own locals. Clearing them here, even after a
        // failed test, keeps a later send from calling into a finished one.
        orvl::dispatchfax::testhooks::on_convert_page({});
        orvl::dispatchfax::testhooks::on_mail_export({});
        orvl::dispatchfax::testhooks::set_viewer_program("");
        ServerTest::TearDown();
    }

    // A filed document with bilevel pages of the given shapes.
    uint32_t document(const char* name, const std::vector<Page>& pages, uint32_t folder = 0) {
        // Folder 0 stands for the scan folder.
        if (!folder)
            folder = NF_OurFolder(DOCX_SCAN);
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (size_t i = 0; i < pages.size(); ++i) {
            const Page& p = pages[i];
            // Rows are padded to whole bytes: 1728 pixels take 216 bytes, so 200 rows make 43200.
            std::vector<uint8_t> px((p.width + 7) / 8 * p.height, 0xFF);
            // The mark grows with the page index: rows 10 to 19 on the first page, 10 to 24 on the
            // second. The height test keeps it inside the buffer of a short page.
            for (uint32_t y = 10; y < 20 + i * 5 && y < p.height; ++y)
                px[y * ((p.width + 7) / 8) + 4] = 0x00; // a mark per page
            // Pages count from 1, and the resolution is passed in thousandths: 204 dpi goes in as
            // 204000.
            EXPECT_EQ(DsaInitializeWriteRaster(h, uint32_t(i + 1), p.width, p.height, 0,
                                               p.x_dpi * 1000, p.y_dpi * 1000),
                      0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }

    // The defaults describe a fax recipient. Tests set delivery 2 with an e-mail address for mail,
    // or contact_type 1 with a user id for an in-house user. The pointers are only borrowed, so a
    // temporary string's c_str() is good just until the end of the full expression that makes the
    // call.
    struct Who {
        const char* first = "";
        const char* last = "";
        const char* fax = "5550100";
        uint16_t colour = 0;
        uint32_t delivery = 1;
        uint32_t contact_type = 0;
        uint32_t user = 0;
        const char* email = "";
    };
    // Builds the record in memory only; a test can pass it to AddRecipient with id 0, without
    // storing a contact. Texts are copied without a length check, so they must fit the record's
    // fields.
    DsaContactRecord contact_record(const Who& w) {
        DsaContactRecord c{};
        std::strcpy(c.first_name, w.first);
        std::strcpy(c.last_name, w.last);
        std::strcpy(c.fax_number, w.fax);
        std::strcpy(c.company, "Acme");
        std::strcpy(c.phone_number, "5550999");
        std::strcpy(c.sub_address, "42");
        std::strcpy(c.text3015, "7");
        std::strcpy(c.text3016, "secret");
        std::strcpy(c.email, w.email);
        c.colour = w.colour;
        c.delivery = w.delivery;
        c.contact_type = w.contact_type;
        c.user_id = w.user;
        c.use_prefix = 1;
        return c;
    }
    uint32_t contact(const Who& w) {
        const DsaContactRecord c = contact_record(w);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateContact(&c, book, &id), 0);
        return id;
    }
    uint32_t group(const char* name, const std::vector<uint32_t>& members) {
        DsaNameRecord g{};
        std::strcpy(g.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateGroup(&g, book, &id), 0);
        // The group is created from its name alone, and its members are written in a second step.
        // That also lets a test build a cycle, by changing a group after another one refers to it.
        set_members(id, members);
        return id;
    }
    void set_members(uint32_t id, const std::vector<uint32_t>& members) {
        DsaNameRecord g{};
        DsaLock* lock = nullptr;
        uint32_t n = 0;
        // The read is for the lock and the current record, which the write needs; with no buffer
        // given, the old member list isn't fetched. The new list is passed whole, not as
        // additions.
        ASSERT_EQ(DsaReadGroup(id, &g, &lock, 0, nullptr, &n), 0);
        ASSERT_EQ(DsaWriteGroup(lock, &g, uint32_t(members.size()), members.data()), 0);
    }

    // A request with the sender filled in.
    SendInfo* request() {
        // The caller releases the result with YSFreeSendInfo.
        SendInfo* info = orvl::dispatchfax::NewSendInfo();
        std::strcpy(info->sender_name, "Sam Sender");
        std::strcpy(info->sender_company, "Sender Ltd");
        std::strcpy(info->sender_phone, "5550001");
        std::strcpy(info->sender_fax, "5550002");
        std::strcpy(info->memo, "Memo text");
        std::strcpy(info->subject, "Quarterly");
        return info;
    }

    // The documents and jobs of a folder.
    static std::vector<uint32_t> members(uint32_t folder) {
        return orvltest::set_members(3, folder);
    }
    static std::vector<std::pair<uint32_t, DsaFaxJobRecord>> fax_jobs() {
        std::vector<std::pair<uint32_t, DsaFaxJobRecord>> out;
        for (uint32_t id : members(NF_GetOutboxId())) {
            uint32_t type = 0;
            DsaFaxJobRecord r{};
            // The Out Box holds documents beside jobs. An id that can't be read as a job is
            // skipped here, and so is a job of another type.
            if (DsaGetJobInfo(id, &type, &r) == 0 && (type == DSA_JOB_FAX || type == DSA_JOB_FAX_2))
                out.emplace_back(id, r);
        }
        return out;
    }
    static std::vector<uint32_t> outbox_documents() {
        std::vector<uint32_t> out;
        for (uint32_t id : members(NF_GetOutboxId())) {
            uint32_t type = 0;
            DsaFaxJobRecord r{};
            // The reverse of the test in fax_jobs: whatever can't be read as a job counts as a
            // document.
            if (DsaGetJobInfo(id, &type, &r) != 0)
                out.push_back(id);
        }
        return out;
    }
    static uint32_t share_count(uint32_t doc) {
        DsaDocumentRecord r{};
        // A failed read gives a value no test expects, so it can't pass for a count of 0.
        if (DsaReadDocumentAttributes(doc, &r, nullptr) != 0)
            return 0xDEAD;
        return r.shared_count;
    }
    static bool exists(uint32_t doc) {
        DsaDocumentRecord r{};
        return DsaReadDocumentAttributes(doc, &r, nullptr) == 0;
    }

    // A script standing for viewercli; `body` is Python run with the
    // options in `opts` (letter -> value).
    std::string fake_viewer(const std::string& name, const std::string& body) {
        const std::string path = files.file(name);
        // The script pairs up its arguments: "-f x -r y" becomes {'f': 'x', 'r': 'y'}, and an odd
        // one at the end is ignored. The body follows at top level, so its first line must not be
        // indented.
        orvltest::write_file(
            path, std::string("#!") + orvltest::kPython + "\n" +
                      "import sys, os\n"
                      "a = sys.argv[1:]\n"
                      "opts = dict((a[i][1], a[i + 1]) for i in range(0, len(a) - 1, 2))\n" +
                      body + "\n");
        // Without the execute bit the script couldn't be started as a program through its #! line.
        chmod(path.c_str(), 0755);
        return path;
    }

    orvltest::TempDir files;
    std::vector<std::string> server_argv; // the server host and its mode
    uint32_t book = 0;
    // Message ids in the order they came, without their texts. A test with several sends clears
    // the list between them to check one send alone.
    std::vector<int> messages;
};

} // namespace sendtest
