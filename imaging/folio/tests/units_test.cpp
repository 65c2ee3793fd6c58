// Records, mapped views, form data packing and linked-file naming.
#include <gtest/gtest.h>

#include <cstring>

#include "corekit/byteorder.h"
#include "folio/folio.h"
#include "folio/link_paths.h"
#include "folio/records.h"
#include "folio_test_util.h"
#include "testsupport.h"

using namespace foliotest;

// Checks the folio library's stored records, form data blocks, mapped file views and path rules
// against literal bytes, statuses and strings. The record and form data tests work in memory,
// packing values and reading them back; the mapped view test works on a real file in a temporary
// folder. There each scope starts from the file the previous one left, so the order of the scopes
// matters. The path tests compare only the strings and yes/no answers that come back.
TEST(FolioRecords, DefaultsAndLayout) {
    FolioInfo info;
    EXPECT_EQ(info.version, 1);
    EXPECT_STREQ(info.title, "Untitled");
    EXPECT_EQ(info.alwaysFour, 4u);
    EXPECT_EQ(info.pageCount, 0);
    EXPECT_NE(info.creationTime, 0u);
    EXPECT_EQ(info.creationTime, info.modificationTime);
    info.pageCount = 7;
    std::strcpy(info.title, "Letter");
    uint8_t raw[248];
    orvl::folio::encode(info, raw);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 4)), "Letter");
    // The page count follows the constant four directly: bytes 112 to 115 hold 4 and bytes 116 to
    // 119 hold 7, lowest byte first.
    EXPECT_EQ(orvl::corekit::load_le32(raw, 112), 4u);
    EXPECT_EQ(orvl::corekit::load_le32(raw, 116), 7u);
    // A stored title without its zero is cut inside its field.
    std::memset(raw + 4, 'x', 100);
    FolioInfo back;
    orvl::folio::decode(raw, &back);
    // The title field is 100 bytes from offset 4, so the fill leaves no zero in it. Decoding keeps
    // 99 characters and gives the last place to the terminator.
    EXPECT_EQ(std::strlen(back.title), 99u);

    // The default unit and image type are accepted values, but a width of 0 alone makes a fresh
    // page record invalid until it is filled in.
    FolioPageInfo p;
    EXPECT_EQ(p.unitIsInch, 1u);
    EXPECT_EQ(p.imageType, 5u);
    EXPECT_EQ(p.width, 0u);
    EXPECT_FALSE(p.IsValid());
}

TEST(FolioRecords, PageInfoValidity) {
    // The first two rows show the accepted values: unit 0 or 1, type 5 or 6. Each later row
    // changes one field of the first row, so a failure points at the check for that field.
    struct Case {
        uint32_t w, h, xr, yr, unit, type;
        bool valid;
    } cases[] = {
        {1, 1, 1, 1, 1, 5, true},  {1, 1, 1, 1, 0, 6, true},  {0, 1, 1, 1, 1, 5, false},
        {1, 0, 1, 1, 1, 5, false}, {1, 1, 0, 1, 1, 5, false}, {1, 1, 1, 0, 1, 5, false},
        {1, 1, 1, 1, 2, 5, false}, {1, 1, 1, 1, 1, 7, false}, {1, 1, 1, 1, 1, 0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        FolioPageInfo p;
        p.width = c.w;
        p.height = c.h;
        p.xResolution = c.xr;
        p.yResolution = c.yr;
        p.unitIsInch = c.unit;
        p.imageType = c.type;
        EXPECT_EQ(p.IsValid() != 0, c.valid) << c.w << c.h << c.xr << c.yr << c.unit << c.type;
    }
}

TEST(FolioFormData, PackAndUnpack) {
    const char* texts[] = {"A", "BC"};
    void* raw = nullptr;
    long size = 0;
    ASSERT_EQ(FormDataConvert::FillTextToRawData(texts, 2, &raw, &size), 1);
    // 13 is the 8-byte head plus 2 bytes for "A" and 3 for "BC", each with its zero.
    ASSERT_EQ(size, 13);
    // The head is two little-endian words: the size of the whole block, head included, then the
    // number of texts.
    const uint8_t want[13] = {13, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'B', 'C', 0};
    EXPECT_EQ(std::memcmp(raw, want, 13), 0);
    char** back = nullptr;
    long count = 0;
    ASSERT_EQ(FormDataConvert::RawDataToFillText(raw, &back, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(back[0], "A");
    EXPECT_STREQ(back[1], "BC");
    // One free of the array is the whole cleanup; the strings are not freed one by one. They are
    // compared before the raw block is released.
    std::free(back);
    FormDataConvert::ReleaseRawData(&raw);
    EXPECT_EQ(raw, nullptr);

    // A null list is accepted with a count of 0 and still gives a block, made of the head alone:
    // size 8, count 0.
    ASSERT_EQ(FormDataConvert::LabelsToRawData(nullptr, 0, &raw, &size), 1);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(orvl::corekit::load_le32({static_cast<uint8_t*>(raw), 8}, 0), 8u);
    EXPECT_EQ(orvl::corekit::load_le32({static_cast<uint8_t*>(raw), 8}, 4), 0u);
    // An empty block unpacks to nothing.
    EXPECT_EQ(FormDataConvert::RawDataToFillText(raw, &back, &count), 0);
    FormDataConvert::ReleaseRawData(&raw);
}

TEST(FolioFormData, CountsBeyondTheBlockAreRefused) {
    // The unpacker gets a pointer and no length, so the block's own size word is its only bound.
    // The rows break the count, the final zero and the size word in turn; in the last one a size
    // of 4 is less than the 8-byte head.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"count 3, two texts", {13, 0, 0, 0, 3, 0, 0, 0, 'A', 0, 'B', 'C', 0}},
        {"last text without zero", {12, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'B', 'C'}},
        {"huge count", {13, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'A', 0, 'B', 'C', 0}},
        {"total below head", {4, 0, 0, 0, 1, 0, 0, 0, 'A', 0}},
    };
    for (const auto& c : cases) {
        // Junk starting values show that a refused block resets both outputs. The pointer value 1
        // is only compared, never followed.
        char** texts = reinterpret_cast<char**>(1);
        long count = 99;
        EXPECT_EQ(FormDataConvert::RawDataToFillText(c.bytes.data(), &texts, &count), 0) << c.what;
        EXPECT_EQ(texts, nullptr) << c.what;
        EXPECT_EQ(count, 0) << c.what;
    }
}

TEST(FolioMapView, ModesAndFailures) {
    orvltest::TempDir dir;
    std::string f = dir.file("map.bin");
    {
        // Creating needs a size, as there is no existing length to fall back on.
        CmpMapSys zero(f.c_str(), FolioDefs::ACCESS_CREATE, 0);
        EXPECT_EQ(zero.GetStat(), IsrDefs::INTERNAL_ERROR);
        EXPECT_EQ(zero.ActSize(), 0u);
    }
    {
        // Opening for reading does not create the file, and a missing folder gives the same status
        // even with write access and a size.
        CmpMapSys missing(f.c_str(), FolioDefs::ACCESS_READ, 0);
        EXPECT_EQ(missing.GetStat(), IsrDefs::PARAMETER_ERROR);
        CmpMapSys no_folder(dir.file("none/x").c_str(), FolioDefs::ACCESS_READ_WRITE, 10);
        EXPECT_EQ(no_folder.GetStat(), IsrDefs::PARAMETER_ERROR);
    }
    {
        CmpMapSys made(f.c_str(), FolioDefs::ACCESS_CREATE, 5);
        ASSERT_EQ(made.GetStat(), IsrDefs::OK_STATUS);
        void* v = nullptr;
        ASSERT_EQ(made.GetMapWriteable(&v), IsrDefs::OK_STATUS);
        std::memcpy(v, "hello", 5);
        EXPECT_EQ(made.ActSize(), 5u);
        // Shared with no one: a second view of the same file fails.
        CmpMapSys second(f.c_str(), FolioDefs::ACCESS_READ, 0);
        EXPECT_EQ(second.GetStat(), IsrDefs::FILE_OPEN_ERROR);
        // A size of 0 here means the file could not be opened, because the view above still holds
        // it. After the scope ends the same call gives 5.
        EXPECT_EQ(CmpMapSys::GetMapSize(f.c_str()), 0u);
    }
    EXPECT_EQ(orvltest::read_file(f), "hello");
    EXPECT_EQ(CmpMapSys::GetMapSize(f.c_str()), 5u);
    {
        CmpMapSys ro(f.c_str(), FolioDefs::ACCESS_READ, 0);
        ASSERT_EQ(ro.GetStat(), IsrDefs::OK_STATUS);
        // The marker shows that a refused call leaves the caller's pointer as it was.
        void* marker = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(ro.GetMapWriteable(&marker), IsrDefs::CALL_ERROR);
        EXPECT_EQ(marker, reinterpret_cast<void*>(0x1234));
        const void* v = nullptr;
        ASSERT_EQ(ro.GetMapReadOnly(&v), IsrDefs::OK_STATUS);
        EXPECT_EQ(std::memcmp(v, "hello", 5), 0);
        // Release gives up the file while the object is still in scope, so the next open does not
        // depend on the destructor.
        ro.Release();
        EXPECT_EQ(ro.ActSize(), 0u);
        // Released: others may open the file again.
        CmpMapSys again(f.c_str(), FolioDefs::ACCESS_READ, 0);
        EXPECT_EQ(again.GetStat(), IsrDefs::OK_STATUS);
    }
    {
        // Write mode maps the file (it is opened for reading too).
        CmpMapSys w(f.c_str(), FolioDefs::ACCESS_WRITE, 0);
        // With size 0 an existing file is mapped at its present length, here the 5 bytes of
        // "hello".
        ASSERT_EQ(w.GetStat(), IsrDefs::OK_STATUS);
        void* v = nullptr;
        ASSERT_EQ(w.GetMapWriteable(&v), IsrDefs::OK_STATUS);
        std::memcpy(v, "HE", 2);
        // A larger size grows a writable file.
        CmpMapSys* grown = nullptr;
        // The view must let go first, since a second open of a held file fails.
        w.Release();
        grown = new_CmpMapSys(f.c_str(), FolioDefs::ACCESS_READ_WRITE, 8);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(grown->GetStat(), IsrDefs::OK_STATUS);
        EXPECT_EQ(grown->ActSize(), 8u);
        delete_CmpMapSys(grown);
        delete_CmpMapSys(nullptr);
    }
    // The length 8 is given because the literal would otherwise end at its first zero. The two
    // changed letters and the old "llo" survive the growth from 5 to 8, and the new bytes are
    // zero.
    EXPECT_EQ(orvltest::read_file(f), std::string("HEllo\0\0\0", 8));
}

TEST(FolioPaths, DataPathAndSiblingNames) {
    using orvl::folio::data_path_from;
    using orvl::folio::sibling_name;
    // The extension goes, and so does a page suffix, but only in the full form of underscore, P
    // and digits: "_P" without a number and "P3" without the underscore stay. A dot in a folder
    // name is not an extension.
    EXPECT_EQ(data_path_from("/d/x.qcd"), "/d/x");
    EXPECT_EQ(data_path_from("/d/letter_P3.dpg"), "/d/letter");
    EXPECT_EQ(data_path_from("/d/letter_P.dpg"), "/d/letter_P");
    EXPECT_EQ(data_path_from("/d/letterP3.dpg"), "/d/letterP3");
    EXPECT_EQ(data_path_from("/old.docs/x"), "/old.docs/x");
    EXPECT_EQ(sibling_name("/d/x_P4.dpg", "art"), "/d/x_P4.art");
    // A dotted folder name does not send the annotation elsewhere.
    EXPECT_EQ(sibling_name("/old.docs/x_P4.dpg", "art"), "/old.docs/x_P4.art");
    EXPECT_EQ(sibling_name("/old.docs/x_P4", "tmb"), "/old.docs/x_P4.tmb");
}

TEST(FolioPaths, LinksStayInsideTheDocumentFolder) {
    orvltest::TempDir dir;
    orvl::folio::LinkScope scope(dir.file("doc.qcd"));
    const std::string d = dir.path();
    // An empty place means the link is refused. Relative links are joined to the document's
    // folder, while foreign absolute, drive and share paths keep only their last name.
    // "sub/../../x.dpg" goes down one level and up two, so it ends outside and is refused.
    struct Case {
        const char* link;
        std::string place;
    } cases[] = {
        {"x_P0.dpg", d + "/x_P0.dpg"},
        {"sub/x.dpg", d + "/sub/x.dpg"},
        {"/elsewhere/x_P0.dpg", d + "/x_P0.dpg"},
        {"C:\\docs\\x_P0.dpg", d + "/x_P0.dpg"},
        {"\\\\server\\share\\x_P0.dpg", d + "/x_P0.dpg"},
        {"/etc/passwd", d + "/passwd"},
        {"../x.dpg", ""},
        {"sub/../../x.dpg", ""},
        {"..\\..\\x.dpg", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scope.place(c.link), c.place) << c.link;
    // An absolute path already inside the folder keeps its subfolders instead of being cut to the
    // last name.
    EXPECT_EQ(scope.place(d + "/a/b.dpg"), d + "/a/b.dpg");
    EXPECT_EQ(scope.place(d + "/./a.dpg"), d + "/a.dpg");
    EXPECT_TRUE(scope.acceptable(d + "/a.dpg"));
    EXPECT_TRUE(scope.acceptable("a.dpg"));
    // Unlike place, acceptable does not move a foreign path into the folder; it answers no.
    EXPECT_FALSE(scope.acceptable("/tmp/a.dpg"));
    EXPECT_FALSE(scope.acceptable(d + "/../a.dpg"));
    EXPECT_FALSE(scope.acceptable(d + "x/a.dpg")); // a sibling folder sharing the prefix
}
