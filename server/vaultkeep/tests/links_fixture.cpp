/*
 * Builds small object trees through the store's exported calls and reads them back for the tests.
 * SetUp makes one TIFF page, which document() copies for each page it inserts; folder() and
 * document() close their handles and give back only ids. The readers look at the result from
 * several sides: attributes, enumerations, the compound document and the plain list of files. Most
 * steps are checked with EXPECT, so a failed one is reported and the helper carries on.
 * FileWritesRefused changes state of the whole process and puts it back when destroyed.
 */
#include "links_fixture.h"

#include "folio/folio.h"
#include "vaultkeep/store_internal.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

namespace vktest {

FileWritesRefused::FileWritesRefused() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored before the limit drops: the default action of SIGXFSZ ends the process, while with
    // the signal ignored the write just fails.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit goes to 0. The hard limit stays, since a process without privilege could
    // not raise it again in the destructor.
    rlimit none{0, saved_.rlim_max};
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &none));
}

FileWritesRefused::~FileWritesRefused() {
    // The limit comes back before the handler, so a write in between cannot meet the limit with
    // the default action in force.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
}

void TreeTest::SetUp() {
    StoreTest::SetUp();
    page_tiff_ = inst_.home() + "/page.tif";
    auto r = orvltest::run({"/usr/bin/python3", "-c",
                            "import sys\nfrom PIL import Image, ImageDraw\n"
                            "im = Image.new('1', (400, 300), 1)\n"
                            "ImageDraw.Draw(im).rectangle((20, 30, 200, 120), fill=0)\n"
                            "im.save(sys.argv[1], compression='group4', dpi=(200, 200))\n",
                            page_tiff_});
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without its
    // page.
    ASSERT_EQ(0, r.exit_code) << r.err;
}

// The id is read while the handle is open, and the link to the parent comes after the attributes.
ObjectId TreeTest::folder(const std::string& name, ObjectId parent, uint32_t type) {
    StoreHandle h = open_new(OBJ_CLASS_FOLDER, 15);
    ObjectId id = 0;
    EXPECT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &id));
    EXPECT_EQ(SM_OK,
              SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRING, OVAID_GIVEN_NAME, 0,
                                     uint16_t(name.size() + 1), name.c_str()));
    put32(h, OVAID_FOLDER_TYPE, 0, type);
    EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, parent));
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    return id;
}

ObjectId TreeTest::document(const std::string& name, ObjectId parent, int pages) {
    StoreHandle h = open_new(OBJ_CLASS_DOCUMENT, 15);
    ObjectId id = 0;
    EXPECT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &id));
    EXPECT_EQ(SM_OK,
              SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRING, OVAID_GIVEN_NAME, 0,
                                     uint16_t(name.size() + 1), name.c_str()));
    // Linked before the pages are made, because form_path follows the parents: the files must be
    // created in this parent's directory.
    EXPECT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, parent));
    if (pages > 0) {
        std::string qcd;
        EXPECT_EQ(SM_OK, orvl::vaultkeep::form_path(id, 0, true, true, &qcd));
        FolioEdit doc;
        EXPECT_EQ(IsrDefs::OK_STATUS,
                  doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, FolioDefs::SHARE_EXCLUSIVE));
        for (int i = 0; i < pages; ++i) {
            // Inserting from a copy keeps page_tiff_ for later pages; overwriting allows for a
            // previous copy still lying there.
            std::string copy = inst_.home() + "/page-copy.tif";
            std::filesystem::copy_file(page_tiff_, copy,
                                       std::filesystem::copy_options::overwrite_existing);
            FolioPageInfo info;
            // Size and resolution repeat those of the image made in SetUp and must change with it.
            info.width = 400;
            info.height = 300;
            info.xResolution = 200;
            info.yResolution = 200;
            info.unitIsInch = 1;
            info.imageType = 5;
            EXPECT_EQ(IsrDefs::OK_STATUS,
                      doc.InsertPageFile(info, copy.c_str(), 1, nullptr, nullptr));
        }
        EXPECT_EQ(IsrDefs::OK_STATUS, doc.Close());
        // The pages went in through FolioEdit, not through the handle, so the count attribute is
        // written here.
        put32(h, OVAID_TOTAL_IMAGE_PAGES, 0, uint32_t(pages));
    }
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    return id;
}

std::string TreeTest::name_of(ObjectId id) {
    StoreHandle h = open_id(id, SM_RIGHT_READ);
    // Zero-filled and read with one byte less than its size, so the text is terminated in any
    // case.
    char buf[64] = {};
    uint16_t r = SM_OVObjReadAttribute(nullptr, h, OVAID_GIVEN_NAME, 0, sizeof buf - 1, nullptr,
                                       nullptr, buf);
    SM_OVObjCloseObject(nullptr, h);
    return r == SM_OK ? std::string(buf) : std::string();
}

std::vector<std::string> TreeTest::files() {
    auto r = orvltest::run({"find", root_dir(), "-type", "f", "-printf", "%P\\n"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    // `find` lists in directory order; sorting lets two listings be compared with ==.
    std::sort(out.begin(), out.end());
    return out;
}

std::string TreeTest::qcd_of(ObjectId id) {
    std::string p;
    EXPECT_EQ(SM_OK, orvl::vaultkeep::form_path(id, 0, true, false, &p));
    // Cuts the root and its slash: <root>/x/y becomes x/y. For a folder this is its directory,
    // which the tests use as a prefix.
    return p.substr(root_dir().size() + 1);
}

long TreeTest::pages_of(ObjectId id) {
    std::string p;
    if (orvl::vaultkeep::form_path(id, 0, true, false, &p) != SM_OK || !std::filesystem::exists(p))
        return -1;
    FolioAccess doc;
    if (doc.Open(p.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_WRITE) !=
        IsrDefs::OK_STATUS)
        return -1;
    long n = -1;
    doc.GetPages(n, nullptr, FolioDefs::SHARE_DENY_WRITE);
    doc.Close();
    return n;
}

std::vector<ObjectId> TreeTest::children(ObjectId parent, uint8_t cls) {
    std::vector<ObjectId> out;
    StoreHandle h = open_id(parent, SM_RIGHT_READ);
    uint32_t e = 0;
    EXPECT_EQ(SM_OK, SM_OVObjBeginEnum(nullptr, h, SM_ENUM_CHILDREN, cls, 0, 0, 0, &e));
    uint16_t status = 0;
    // Three ids fit in a read, so the guard allows up to 3000 children before it gives up.
    for (int guard = 0; guard < 1000 && !(status & SM_ENUM_END); ++guard) {
        uint8_t buf[12];
        uint16_t n = 0, size = 0;
        if (SM_OVObjReadEnum(nullptr, h, e, sizeof buf, &status, nullptr, &n, &size, buf) !=
            SM_OK) {
            ADD_FAILURE() << "read of the enumeration failed";
            break;
        }
        for (uint16_t i = 0; i < n; ++i)
            out.push_back(uint32_t(buf[i * 4]) | uint32_t(buf[i * 4 + 1]) << 8 |
                          uint32_t(buf[i * 4 + 2]) << 16 | uint32_t(buf[i * 4 + 3]) << 24);
    }
    SM_OVObjEndEnum(nullptr, h, e);
    SM_OVObjCloseObject(nullptr, h);
    return out;
}

} // namespace vktest
