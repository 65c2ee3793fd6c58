// Documents, pages, compound export and jobs against the document server's
// request engine, started as a process of its own on a free port of a
// fresh instance; libtiff, PIL and olefile judge what comes back.
#include "dsa/doc_internal.h"
#include "dsa/dsa.h"
#include "dsa/testhooks.h"

#include "child.h"
#include "corekit/byteorder.h"
#include "dsa_fixture.h"
#include "dsasets.h"
#include "osglue/profile.h"
#include "remoteobj/remoteobj.h"

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using dsatest::host_name;

namespace {

// Starts the server and logs in only when a test calls start, so that each test can first write
// the profile settings it needs.
class DocServerTest : public orvltest::ServerTest {
protected:
    // Server settings go into the shared instance before the server starts.
    void start(bool exchange_folder) {
        if (exchange_folder)
            WrtProfileString("Storage Manager", "Direct File Folder", exchange.path().c_str());
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        login_as_system_user();
    }

    // Files the folder under the logged-in user, and returns 0 if the call fails without writing
    // an id.
    uint32_t folder(const char* name) {
        DsaFolderRecord r{};
        strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateFolder(&r, user_id, &id), 0);
        return id;
    }
    // Leaves no handle to close, since a successful catalogue has already used it up.
    uint32_t file_doc(uint32_t in, const char* name) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        DsaDocumentRecord r{};
        strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, in, &r, &id), 0);
        return id;
    }
    std::string name_of(uint32_t id) {
        DsaDocumentRecord r{};
        EXPECT_EQ(DsaReadDocumentAttributes(id, &r, nullptr), 0);
        return r.name;
    }

    // Two separate directories: files lies outside the folder shared with the server, so a test
    // can tell a caller's file from one already in the exchange folder.
    orvltest::TempDir files, exchange;
};

// Draws a one-bit test image with set bits as black. The fixed seed gives the same pixels on each
// run. Bytes up to 149 of a row are written, so the width must be at least 1200 when there are
// more than 51 lines; the callers use 1728, which is 216 bytes.
std::vector<uint8_t> pattern(uint32_t width, uint32_t lines) {
    const uint32_t row = width / 8;
    std::vector<uint8_t> px(size_t(row) * lines, 0);
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < lines; ++y) {
        uint8_t* p = &px[size_t(y) * row];
        // Solid black in the first and last three lines, so that a lost or shifted line at either
        // edge is noticed.
        if (y < 3 || y >= lines - 3)
            memset(p, 0xFF, row);
        if ((y / 9) % 2)
            memset(p + 30, 0xFF, 40);
        if (y > 50 && y < 150)
            for (uint32_t i = 100; i < 150; ++i)
                p[i] = uint8_t(rng());
    }
    return px;
}

} // namespace

// A catalogue whose close ran out of memory waiting for its reply, after the
// server had filed and closed the new document: closing the handle, as the
// caller of a failed catalogue does, still takes the document away (by its
// id, its object handle being gone), so that no half-made one stays filed.
TEST_F(DocServerTest, ANewDocumentFiledBehindItsHandleGoesWithTheHandle) {
    // Plays the two server steps of a catalogue by hand, because the real call would use up the
    // handle whose closing is tested here.
    start(false);
    const uint32_t in = folder("Filed");
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    // What that catalogue did, and the server for it.
    ASSERT_EQ(NW_OVObjSetParent(DsaGetConnection(), h->object, in), OBJ_OK);
    // Tells the client that the close request for this handle has gone out, so that DsaClose does
    // not rely on an object handle the server no longer knows.
    orvl::dsa::valid_doc(h)->close_sent = true;
    ASSERT_EQ(NW_OVObjCloseObject(DsaGetConnection(), h->object), OBJ_OK);
    // Shows that the document is filed before the close; otherwise the empty set afterwards would
    // prove nothing. Class 3 is that of documents.
    ASSERT_EQ(orvltest::checked_set_members(3, in).size(), 1u);
    EXPECT_EQ(DsaClose(h), 0);
    EXPECT_TRUE(orvltest::checked_set_members(3, in).empty());
}

TEST_F(DocServerTest, RasterPageIsStoredAsMmrThatLibtiffDecodes) {
    // A missing tool fails the test at once, before a server is started.
    ASSERT_TRUE(orvltest::have_program("tiffcp"));
    start(false);
    const uint32_t width = 1728, lines = 262;
    std::vector<uint8_t> px = pattern(width, lines);
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    // Resolutions are passed in thousandths of a dot per inch: 204000 by 196000 is 204 by 196.
    ASSERT_EQ(DsaInitializeWriteRaster(h, 1, width, lines, 0, 204000, 196000), 0);
    // The whole image goes in one call: 216 bytes a row times 262 lines, 56592 bytes.
    ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaDocumentRecord r{};
    strcpy(r.name, "Fax");
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);

    // The first handle ended with the catalogue, so the stored document is opened again by its id.
    DsaDocHandle* doc = nullptr;
    ASSERT_EQ(DsaOpenDocument(id, &doc, nullptr), 0);
    DsaPageRecord rec{};
    uint32_t format = 0;
    ASSERT_EQ(DsaGetPageInfo(doc, 1, &rec, &format), 0);
    // The page record holds a resolution code and not the dots per inch given when writing: 204 by
    // 196 reads back as 2 and 2.
    EXPECT_EQ(rec.x_resolution, 2u);
    EXPECT_EQ(rec.y_resolution, 2u);
    EXPECT_EQ(rec.width, width);
    EXPECT_EQ(rec.height, lines);
    EXPECT_EQ(format, DSA_FMT_MMR);
    // The server's low-resolution image of the page.
    ASSERT_EQ(DsaSelectPage(doc, 1), 0);
    // The calls for the low-resolution image take no page number; they work on the page chosen by
    // DsaSelectPage, which therefore has to come first.
    DsaLRIAttributes lri{};
    ASSERT_EQ(DsaGetLRIAttributes(doc, &lri), 0);
    ASSERT_GT(lri.size, 1u);
    std::vector<uint8_t> thumb(lri.size);
    EXPECT_EQ(DsaReadLRI(doc, thumb.data(), lri.size), 0);
    // A buffer one byte short is an error, not a shortened read, so the size must be taken from
    // DsaGetLRIAttributes first.
    EXPECT_EQ(DsaReadLRI(doc, thumb.data(), lri.size - 1), DSAERR_OVERRUN);
    ASSERT_EQ(DsaClose(doc), 0);

    const std::string back = files.file("back.tif"), plain = files.file("plain.tif");
    const std::string raw = files.file("px.raw");
    ASSERT_EQ(DsaExportImgPage(id, 1, back.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    auto info = orvltest::run({"tiffinfo", back});
    EXPECT_NE(info.out.find("CCITT Group 4"), std::string::npos) << info.out << info.err;
    // Rewriting the file without compression makes libtiff do the decoding, so a coding error
    // cannot be hidden by the client's own decoder.
    auto cp = orvltest::run({"tiffcp", "-c", "none", back, plain});
    ASSERT_EQ(cp.exit_code, 0) << cp.err;
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), px.size());
    // The source has black as 1 while PIL packs white as 1, so the wanted bytes are inverted: 0xFF
    // in the source must come back as 0x00. The script prints the number of differing bytes and
    // both lengths, which appear if the check fails.
    auto pil =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                       "assert im.size == (1728, 262), im.size\n"
                       "got = im.convert('1').tobytes()\n"
                       "want = bytes(255 - x for x in open(sys.argv[2], 'rb').read())\n"
                       "print(sum(1 for a, b in zip(got, want) if a != b), len(got), len(want))\n"
                       "sys.exit(0 if got == want else 1)\n",
                       plain, raw});
    EXPECT_EQ(pil.exit_code, 0) << pil.out << pil.err << info.out;
}

TEST_F(DocServerTest, ExportedCompoundDocumentHasThePageKinds) {
    start(false);
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    const std::string jpg = files.file("p.jpg");
    auto mk = orvltest::run({orvltest::kPython, "-c",
                             "import sys\nfrom PIL import Image\n"
                             "Image.new('RGB', (64, 48), (9, 99, 199)).save(sys.argv[1], 'JPEG', "
                             "dpi=(100, 100))\n",
                             jpg});
    ASSERT_EQ(mk.exit_code, 0) << mk.err;
    // The 100 dots per inch of the JPEG are passed as 100000, in the same thousandths as for a
    // raster page.
    ASSERT_EQ(DsaInitializeWriteImage(h, 1, 64, 48, 0, 100000, 100000, DSA_FMT_JPEG), 0);
    std::ifstream f(jpg, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    // The length parameter has 16 bits, so one call carries at most 65535 bytes. This small
    // single-colour picture fits; a larger file would need several calls.
    ASSERT_EQ(DsaWriteImageData(h, bytes.data(), uint16_t(bytes.size())), 0);
    ASSERT_EQ(DsaEndImage(h), 0);
    std::vector<uint8_t> px = pattern(1728, 30);
    ASSERT_EQ(DsaInitializeWriteRaster(h, 2, 1728, 30, 0, 204000, 196000), 0);
    ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaDocumentRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    const std::string qcd = files.file("x.qcd");
    ASSERT_EQ(DsaExportQCD(id, qcd.c_str()), 0);
    // Reads the export with olefile and not with the client: the page count from bytes 116 to 119
    // of DocHeader, then the sixth number in the header of each page, counted from 0.
    auto r2 =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys, struct, olefile\n"
                       "ole = olefile.OleFileIO(sys.argv[1])\n"
                       "n = struct.unpack('<i', ole.openstream('DocHeader').read()[116:120])[0]\n"
                       "print(' '.join(str(struct.unpack('<6I', ole.openstream("
                       "'Page%d/PageHdr' % i).read()[:24])[5]) for i in range(n)))\n",
                       qcd});
    ASSERT_EQ(r2.exit_code, 0) << r2.err;
    // In page order: 3 for the JPEG page written first, 5 for the raster page after it.
    EXPECT_EQ(r2.out, "3 5\n");
}

TEST_F(DocServerTest, DirectWriteThroughTheExchangeFolder) {
    // Written before start, like the exchange folder, so that client and server are running with
    // the setting from the beginning.
    WrtProfileInt("Common", "Direct File Access", 3);
    start(true);
    const std::string in = files.file("page.jpg"); // outside the exchange folder
    auto mk =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image\n"
                       "Image.new('RGB', (300, 200), (9, 99, 199)).save(sys.argv[1], 'JPEG')\n",
                       in});
    ASSERT_EQ(mk.exit_code, 0) << mk.err;
    std::ifstream src(in, std::ios::binary);
    // Keeps the source bytes for the comparison at the end.
    std::string content((std::istreambuf_iterator<char>(src)), {});
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    ASSERT_EQ(DsaWriteRawPageByHandle(h, 1, in.c_str(), DSA_FMT_JPEG), 0);
    DsaDocumentRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    const std::string out = files.file("back.jpg");
    ASSERT_EQ(DsaExportRawPage(id, 1, out.c_str(), DSA_FMT_JPEG), 0);
    std::ifstream f(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), {});
    // The file must come back byte for byte. Decoding and encoding the picture again would change
    // it, so this also shows that the page was passed through untouched.
    EXPECT_EQ(got, content);
}

TEST_F(DocServerTest, FaxJobIsFiledAndReadBack) {
    start(false);
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    DsaFaxJobRecord r{};
    strcpy(r.recip_name, "Ada");
    strcpy(r.recip_fax_no, "555 0142");
    r.value1319 = 1;
    uint32_t id = 0;
    // Created on hold, so the job is still in the Out Box when the calls below look for it.
    ASSERT_EQ(DsaCreateFaxJob(h, &r, &id, DSA_ACTION_HOLD), 0);
    uint32_t parent = 0;
    ASSERT_EQ(DsaGetParent(id, &parent), 0);
    EXPECT_EQ(parent, OBJID_OUT_BOX);
    uint32_t type = 0;
    DsaFaxJobRecord back{};
    ASSERT_EQ(DsaGetJobInfo(id, &type, &back), 0);
    EXPECT_EQ(type, 4u);
    EXPECT_STREQ(back.recip_name, "Ada");
    EXPECT_STREQ(back.recip_fax_no, "555 0142");
    EXPECT_EQ(back.value1319, 1);
    // A held job can be restarted by its id alone, without a handle or lock.
    ASSERT_EQ(DsaJobRestart(id), 0);
}

TEST_F(DocServerTest, AddressBookGroupsAndContacts) {
    start(false);
    DsaNameRecord book{};
    strcpy(book.name, "Clients");
    uint32_t b = 0;
    ASSERT_EQ(DsaCreateAdrsBook(&book, user_id, &b), 0);
    DsaContactRecord c{};
    strcpy(c.last_name, "Okafor");
    strcpy(c.fax_number, "555 0142");
    strcpy(c.sub_address, "77");
    // Twenty characters, so a shorter limit anywhere on the way would cut the text and fail the
    // comparison below.
    strcpy(c.text3015, "twenty chars exactly");
    c.use_prefix = 1;
    c.delivery = 3;
    uint32_t c1 = 0, c2 = 0;
    ASSERT_EQ(DsaCreateContact(&c, b, &c1), 0);
    // The same record is filed twice: contacts, unlike documents, may be equal within one book,
    // and each gets its own id.
    ASSERT_EQ(DsaCreateContact(&c, b, &c2), 0);
    DsaContactRecord back{};
    ASSERT_EQ(DsaReadContact(c1, &back, nullptr), 0);
    // Compares the whole struct, so fields that were never set must come back as zero too. Both
    // records start zeroed, which makes this possible.
    EXPECT_EQ(memcmp(&back, &c, sizeof c), 0);
    DsaNameRecord g{};
    strcpy(g.name, "All");
    uint32_t group = 0;
    ASSERT_EQ(DsaCreateGroup(&g, b, &group), 0);
    DsaLock* lock = nullptr;
    // Read only for its lock, which the write below needs; no member buffer is given, so the count
    // and ids are left out.
    ASSERT_EQ(DsaReadGroup(group, &g, &lock, 0, nullptr, nullptr), 0);
    const uint32_t members[2] = {c1, c2};
    ASSERT_EQ(DsaWriteGroup(lock, &g, 2, members), 0);
    uint32_t ids[4] = {}, count = 0;
    // Room for four ids while the group has two, so count must report the members and not the size
    // of the buffer.
    ASSERT_EQ(DsaReadGroup(group, &g, nullptr, 4, ids, &count), 0);
    ASSERT_EQ(count, 2u);
    // Members come back in the order in which they were written.
    EXPECT_EQ(ids[0], c1);
    EXPECT_EQ(ids[1], c2);
    ASSERT_EQ(DsaDeleteContact(c1), 0);
    // Deleting a contact also takes it out of the groups it belongs to; the group was not written
    // again in between.
    ASSERT_EQ(DsaGetGroupMemberCount(group, &count), 0);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(DsaDeleteAdrsBook(b), 0);
    for (uint8_t cls : {OBJ_CLASS_ADDRESS_BOOK}) {
        DsaSet* set = nullptr;
        uint16_t n = 0;
        // Lists the user's address books to make sure that the deleted one is no longer among
        // them. The set must be released after use.
        ASSERT_EQ(DsaEstablishSet(cls, user_id, 0, &set, &n), 0);
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            DsaGetMember(set, i, &id);
            EXPECT_NE(id, b) << "the address book is still there";
        }
        DsaReleaseSet(set);
    }
    // The deleted book opens no more, so no set of its contacts is made.
    DsaSet* set = nullptr;
    uint16_t n = 9;
    EXPECT_NE(DsaEstablishSet(OBJ_CLASS_CONTACT, b, 0, &set, &n), 0);
    // The call is expected to fail, but a set is released if one was made after all.
    if (set)
        DsaReleaseSet(set);
}

// The job calls that take records or handles of their own, against the
// server: a fax job without a document handle, a job read by items, and the
// device-side values of print and host-initiated jobs.
TEST_F(DocServerTest, JobCallsWithoutDocumentHandles) {
    start(false);
    uint32_t source = file_doc(OBJID_SCAN, "Source");
    DsaFaxJobRecord r{};
    strcpy(r.recip_name, "Grace");
    strcpy(r.recip_fax_no, "555 0199");
    r.starting_page = 1;
    r.ending_page = 2;
    // The job refers to its source by document id, which is why this form of the call needs no
    // document handle.
    r.source_documents[0] = source;
    uint32_t id = 0;
    ASSERT_EQ(DsaCreateFaxJobEx(&r, &id, DSA_ACTION_HOLD), 0);
    uint32_t parent = 0;
    ASSERT_EQ(DsaGetParent(id, &parent), 0);
    EXPECT_EQ(parent, OBJID_OUT_BOX);
    uint32_t type = 0;
    DsaFaxJobRecord back{};
    ASSERT_EQ(DsaGetJobInfo(id, &type, &back), 0);
    EXPECT_EQ(type, uint32_t(DSA_JOB_FAX));
    EXPECT_STREQ(back.recip_name, "Grace");
    EXPECT_STREQ(back.recip_fax_no, "555 0199");
    EXPECT_EQ(back.ending_page, 2u);
    EXPECT_EQ(back.source_documents[0], source);
    EXPECT_EQ(DsaCreateFaxJobEx(nullptr, &id, DSA_ACTION_HOLD), DSAERR_INVALID_PARAMETER);

    // The job read through caller's items: its type and its creator id.
    uint8_t type_bytes[4] = {}, creator[4] = {};
    uint8_t st[2] = {};
    // Each item names an attribute, its type and length, a status byte and the buffer to fill. The
    // empty item at the end closes the list, as no count is passed.
    OVObjReadItem items[3] = {
        {OVAID_JOB_TYPE, 0, OV_TYPE_DWORD, OBJ_ITEM_REQUIRED, 4, &st[0], nullptr, type_bytes},
        {OVAID_CREATOR_ID, 0, OV_TYPE_DWORD, OBJ_ITEM_REQUIRED, 4, &st[1], nullptr, creator},
        {}};
    ASSERT_EQ(DsaOpenJobAndRead(id, items), OBJ_OK);
    // Numbers arrive lowest byte first, so the first byte is enough for a small job type; the
    // creator id below needs all four.
    EXPECT_EQ(type_bytes[0], uint8_t(DSA_JOB_FAX));
    EXPECT_EQ(orvl::corekit::load_le32(creator), user_id);
    EXPECT_NE(DsaOpenJobAndRead(0x0700FFF0u, items), OBJ_OK);
    EXPECT_EQ(DsaOpenJobAndRead(id, nullptr), DSAERR_INVALID_PARAMETER);

    // Without a device the device-side reads fail.
    uint32_t values[2] = {9, 9};
    EXPECT_EQ(DsaReadHostInitAttributes(values), DSAERR_DEVICE_NOT_CONNECTED);

    // With an attached device: its host-initiated scan values and the print
    // job's cartridge as the device shows it.
    DsaDeviceRecord d{};
    strcpy(d.name, "MFD");
    uint32_t dev = 0;
    ASSERT_EQ(DsaCreateDevice(&d, &dev), 0);
    // Stays attached until the end of the test, so the device calls below all find it. The same
    // read that failed above now succeeds.
    dsatest::AttachedDevice attached(dev);
    const uint32_t sts = 3, queued = 5, services = 0x11;
    ASSERT_EQ(DsaSetDeviceData(dev, OVAID_HOST_INIT_SCAN_STS, 0, OV_TYPE_DWORD, 4, &sts), 0);
    ASSERT_EQ(DsaSetDeviceData(dev, OVAID_HOST_INIT_SCAN_STS_Q, 0, OV_TYPE_DWORD, 4, &queued), 0);
    ASSERT_EQ(DsaSetDeviceData(dev, OVAID_DEVICE_SERVICES, 0, OV_TYPE_DWORD, 4, &services), 0);
    ASSERT_EQ(DsaReadHostInitAttributes(values), 0);
    EXPECT_EQ(values[0], sts);
    EXPECT_EQ(values[1], queued);

    DsaDwPrintJobRequest pr{};
    strcpy(pr.name, "Print");
    pr.cartridge = 2;
    // This call returns an open object handle and not an id, so the job has to be closed by the
    // caller, as the last line of the test does.
    ObjectHandle job = 0;
    ASSERT_EQ(DsaCreateDwPrintJob(&job, &pr), OBJ_OK);
    ASSERT_EQ(DsaUpdateDwPrintJobAttributes(job, 7), OBJ_OK);
    uint32_t cartridge = 0;
    // Reads the job's attribute directly from the server: the 2 of the request has been replaced
    // by the 7 of the update.
    ASSERT_EQ(NW_OVObjReadAttribute(DsaGetConnection(), job, OVAID_INK_CARTRIDGE, 0, 4, nullptr,
                                    nullptr, &cartridge),
              OBJ_OK);
    EXPECT_EQ(cartridge, 7u);
    // Differs from both the requested 2 and the job's 7, so the status check below shows that the
    // value came from the device and not from the job.
    const uint32_t device_cartridge = 4;
    ASSERT_EQ(DsaSetDeviceData(dev, OVAID_INK_CARTRIDGE, 0, OV_TYPE_DWORD, 4, &device_cartridge),
              0);
    DsaDevicePrintStatus status{};
    // Filled with 9 so that the check below can tell a value that was read from one left
    // untouched.
    uint32_t pair[2] = {9, 9};
    ASSERT_EQ(DsaReadPrintAttributes(job, &status, pair), OBJ_OK);
    EXPECT_EQ(status.ink_cartridge, device_cartridge);
    EXPECT_EQ(status.device_services, services);
    EXPECT_NE(pair[0], 9u); // the job's status was read
    EXPECT_EQ(DsaReadPrintAttributes(job, nullptr, pair), DSAERR_INVALID_PARAMETER);
    NW_OVObjCloseObject(DsaGetConnection(), job);
}

// With direct writing, a page made on this machine is written inside the
// exchange folder and named to the server as it is: never copied a second
// time. Only a caller's file from elsewhere is copied there.
TEST_F(DocServerTest, DirectWritesCopyOnlyCallersFilesIntoTheExchangeFolder) {
    WrtProfileInt("Common", "Direct File Access", 3);
    start(true);
    // The counter may already have moved, so the checks below compare with this starting value and
    // not with zero.
    const uint32_t copies = orvl::dsa::testhooks::exchange_copies();
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    const std::vector<uint8_t> px = pattern(1728, 30);
    ASSERT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 30, 0, 204000, 196000), 0);
    ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaDocumentRecord r{};
    uint32_t id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &id), 0);
    // The raster page was encoded by the client itself and written straight into the exchange
    // folder, so the count has not changed.
    EXPECT_EQ(orvl::dsa::testhooks::exchange_copies(), copies);
    // A page-image file of the caller goes page by page: again no copy.
    const std::string tif = files.file("page.tif");
    // The exported page serves as the caller's file below. It lies in files, outside the exchange
    // folder.
    ASSERT_EQ(DsaExportImgPage(id, 1, tif.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    DsaDocHandle* h2 = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h2), 0);
    ASSERT_EQ(DsaWriteImgPageByHandle(h2, 1, tif.c_str(), DSA_FMT_IMAGE_FILE), 0);
    uint32_t id2 = 0;
    ASSERT_EQ(DsaCatalogDocument(h2, OBJID_SCAN, &r, &id2), 0);
    EXPECT_EQ(orvl::dsa::testhooks::exchange_copies(), copies);
    uint16_t pages = 0;
    ASSERT_EQ(DsaGetDocStats(id2, &pages, nullptr), 0);
    // Makes sure that the page really arrived; an unchanged copy count alone would also fit a
    // write that did nothing.
    EXPECT_EQ(pages, 1);
    // A raw file from outside the folder is the one thing copied there.
    DsaDocHandle* h3 = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h3), 0);
    // The same file as before, but written raw: it is handed over as it is and so must first be
    // copied to where the server can read it, which counts as exactly one copy.
    ASSERT_EQ(DsaWriteRawPageByHandle(h3, 1, tif.c_str(), DSA_FMT_IMAGE_FILE), 0);
    EXPECT_EQ(orvl::dsa::testhooks::exchange_copies(), copies + 1);
    // Never catalogued, so closing it discards the document.
    ASSERT_EQ(DsaClose(h3), 0);
    // Nothing is left behind in the exchange folder.
    EXPECT_EQ(orvltest::run({"find", exchange.path(), "-type", "f"}).out, "");
}
