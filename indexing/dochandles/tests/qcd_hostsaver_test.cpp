// IsrQCDHostSaver: what changed in a compound document is passed to a
// modify handle, and a failing target is reported; a whole round trip
// through the creator and the local saves is judged by tiffinfo and PIL.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "folio/folio_edit.h"
#include "qcd_doubles.h"
#include "testsupport.h"

using namespace qcdtest;
namespace fs = std::filesystem;

namespace {

class HostSaverTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
    std::string folder = dir.file("doc");
    std::string path = folder + "/doc.qcd";
    std::vector<std::string> pageFiles;

    // A document of three fax pages; `annotated` says which carry an
    // annotation.
    void MakeDocument(std::vector<bool> annotated) {
        fs::create_directories(folder);
        fs::create_directories(dir.file("src"));
        FolioEdit doc;
        ASSERT_EQ(doc.Open(path.c_str(), FolioDefs::ACCESS_CREATE, FolioDefs::SHARE_EXCLUSIVE),
                  IsrDefs::OK_STATUS);
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            const std::string data = make_fax_page(dir.file("src/p" + n + ".tif"), 64, 20 + i, i);
            ASSERT_FALSE(data.empty());
            pageFiles.push_back(read_all(data));
            std::string annotation;
            if (annotated[i]) {
                annotation = dir.file("src/a" + n + ".art");
                orvltest::write_file(annotation, "notes " + n);
            }
            FolioPageInfo info;
            info.width = 64;
            info.height = 20 + i;
            info.xResolution = 200;
            info.yResolution = 100;
            info.unitIsInch = 1;
            info.imageType = IsrDefs::IMAGE_FAX;
            ASSERT_EQ(doc.InsertPageFile(info, data.c_str(), 1,
                                         annotation.empty() ? nullptr : annotation.c_str(),
                                         nullptr),
                      IsrDefs::OK_STATUS);
        }
        ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    }

    static int32_t Now() { return static_cast<int32_t>(std::time(nullptr)); }
};

} // namespace

// A save as new document passes every page, annotation and header, in
// page order, with the page's own bytes and header values.
TEST_F(HostSaverTest, NewDocumentPassesEverything) {
    MakeDocument({true, false, true});
    for (auto mode : {IsrDocDefs::TRANSFER_FILE_OWNED, IsrDocDefs::TRANSFER_STORAGE}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        RecordingModify target(mode);
        IsrQCDHostSaver saver(path, target, 1, Now() + 1000);
        EXPECT_EQ(saver.GetSaveStatus(), IsrDefs::OK_STATUS);
        EXPECT_EQ(target.Trace(), "startnew 3,data 0,annot 0,data 1,erase 1,data 2,annot 2,end");
        for (const Call& c : target.calls) {
            if (c.op == "data") {
                EXPECT_EQ(c.bytes, pageFiles[c.page]) << c.page;
                EXPECT_EQ(c.type, IsrDefs::IMAGE_FAX);
                EXPECT_EQ(c.width, 64);
                EXPECT_EQ(c.height, 20 + c.page);
                EXPECT_EQ(c.xRes, 200);
                EXPECT_EQ(c.yRes, 100);
            } else if (c.op == "annot") {
                EXPECT_EQ(c.bytes, "notes " + std::to_string(c.page));
            }
        }
        EXPECT_EQ(saver.WasSaved(FolioDefs::ITEM_PAGE_DATA), 1);
        EXPECT_EQ(saver.WasSaved(FolioDefs::ITEM_ANNOTATION), 1);
        EXPECT_EQ(saver.WasSaved(FolioDefs::ITEM_PAGE_HEADER), 1);
        EXPECT_EQ(saver.WasSaved(FolioDefs::ITEM_THUMBNAIL), 0);
    }
}

// Since a time later than every item, a document whose pages all have
// annotations passes nothing but the end of the save.
TEST_F(HostSaverTest, NothingChangedSinceTheTime) {
    MakeDocument({true, true, true});
    RecordingModify target(IsrDocDefs::TRANSFER_FILE_OWNED);
    IsrQCDHostSaver saver(path, target, 0, Now() + 1000);
    EXPECT_EQ(saver.GetSaveStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(target.Trace(), "start 3,end");
    for (int item = 0; item < 7; ++item)
        EXPECT_EQ(saver.WasSaved(static_cast<FolioDefs::ITEM_TYPE>(item)), 0) << item;
}

// Only what changed goes: page 1's data file written after the time, and
// page 2's annotation, which it does not have (so it is erased).
TEST_F(HostSaverTest, OnlyChangedItemsArePassed) {
    MakeDocument({true, true, false});
    const int32_t since = Now() + 1000;
    touch_time(folder + "/doc_P1.dpg", since + 500);
    RecordingModify target(IsrDocDefs::TRANSFER_FILE_OWNED);
    IsrQCDHostSaver saver(path, target, 0, since);
    EXPECT_EQ(saver.GetSaveStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(target.Trace(), "start 3,data 1,erase 2,end");
    EXPECT_EQ(target.calls[1].bytes, pageFiles[1]);
    EXPECT_EQ(saver.WasSaved(FolioDefs::ITEM_PAGE_DATA), 1);
    EXPECT_EQ(saver.WasSaved(FolioDefs::ITEM_ANNOTATION), 1);
    EXPECT_EQ(saver.WasSaved(FolioDefs::ITEM_PAGE_HEADER), 0);
}

// The target's SetDocPageData fails on page 2: that failure is the save's
// status although the end of the save answered 0; the save still ends.
TEST_F(HostSaverTest, FailingPageWriteIsReported) {
    MakeDocument({false, false, false});
    RecordingModify target(IsrDocDefs::TRANSFER_FILE_OWNED);
    target.failDataPage = 2;
    target.failWith = IsrDefs::DATA_WRITE_ERROR;
    IsrQCDHostSaver saver(path, target, 1, 0);
    EXPECT_EQ(saver.GetSaveStatus(), IsrDefs::DATA_WRITE_ERROR);
    EXPECT_EQ(target.Trace(), "startnew 3,data 0,erase 0,data 1,erase 1,data 2,end");

    // A failure on page 0 stops before page 1.
    RecordingModify first(IsrDocDefs::TRANSFER_FILE_OWNED);
    first.failDataPage = 0;
    IsrQCDHostSaver early(path, first, 1, 0);
    EXPECT_EQ(early.GetSaveStatus(), IsrDefs::INTERNAL_ERROR);
    EXPECT_EQ(first.Trace(), "startnew 3,data 0,end");
}

// A missing document answers 5 and never starts the target; a target that
// will not start is not ended.
TEST_F(HostSaverTest, NoDocumentOrNoStart) {
    RecordingModify target(IsrDocDefs::TRANSFER_FILE_OWNED);
    IsrQCDHostSaver missing(dir.file("none.qcd"), target, 1, 0);
    EXPECT_EQ(missing.GetSaveStatus(), IsrDefs::CALL_ERROR);
    EXPECT_EQ(target.Trace(), "");

    MakeDocument({false, false, false});
    RecordingModify refusing(IsrDocDefs::TRANSFER_FILE_OWNED);
    refusing.startStatus = IsrDefs::PERMISSION_ERROR;
    IsrQCDHostSaver saver(path, refusing, 0, 0);
    EXPECT_EQ(saver.GetSaveStatus(), IsrDefs::PERMISSION_ERROR);
    EXPECT_EQ(refusing.Trace(), "start 3");
}

// Links are followed only inside the document's folder: a document copied
// with its files into another folder passes the files beside it, not the
// ones its stored paths name in the old folder.
TEST_F(HostSaverTest, LinksAreFollowedOnlyBesideTheDocument) {
    MakeDocument({true, false, false});
    const std::string moved = dir.file("moved");
    fs::create_directories(moved);
    for (const auto& e : fs::directory_iterator(folder))
        fs::copy_file(e.path(), moved + "/" + e.path().filename().string());
    orvltest::write_file(folder + "/doc_P0.dpg", "outside data");
    orvltest::write_file(folder + "/doc_P0.art", "outside notes");
    RecordingModify target(IsrDocDefs::TRANSFER_FILE_OWNED);
    IsrQCDHostSaver saver(moved + "/doc.qcd", target, 1, 0);
    ASSERT_EQ(saver.GetSaveStatus(), IsrDefs::OK_STATUS);
    ASSERT_EQ(target.Trace(), "startnew 3,data 0,annot 0,data 1,erase 1,data 2,erase 2,end");
    EXPECT_EQ(target.calls[1].bytes, pageFiles[0]);
    EXPECT_EQ(target.calls[2].bytes, "notes 0");
}

// The round trip of the viewer: a creator builds the document from a
// handle, the host saver writes it as a new local container and as a new
// local compound document.
TEST_F(HostSaverTest, RoundTripIntoTheLocalSaves) {
    fs::create_directories(dir.file("src"));
    fs::create_directories(dir.file("given"));
    fs::create_directories(folder);
    std::vector<PageFile> pages;
    for (int i = 0; i < 3; ++i) {
        PageFile p;
        p.data = make_fax_page(dir.file("src/r" + std::to_string(i) + ".tif"), 200 + 8 * i, 30, i);
        ASSERT_FALSE(p.data.empty());
        p.width = 200 + 8 * i;
        p.height = 30;
        p.xRes = p.yRes = 200;
        pages.push_back(p);
    }
    FileDocHandle source(pages, IsrDocDefs::TRANSFER_FILE_OWNED, dir.file("given"));
    {
        IsrQCDCreator creator(source, path.c_str());
        ASSERT_EQ(creator.CreateAllPages(), IsrDefs::OK_STATUS);
    }

    const std::string tif = dir.file("saved.tif");
    HYLClientDocLocalSave local(tif.c_str(), nullptr);
    IsrQCDHostSaver toTif(path, local, 1, 0);
    // A save as new is not what a local container offers.
    EXPECT_EQ(toTif.GetSaveStatus(), IsrDefs::CALL_ERROR);
    IsrQCDHostSaver toTif2(path, local, 0, 0);
    ASSERT_EQ(toTif2.GetSaveStatus(), IsrDefs::OK_STATUS);
    const std::string info = tiffinfo(tif);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(info.find("Image Width: " + std::to_string(200 + 8 * i) + " Image Length: 30"),
                  std::string::npos)
            << info;
        const std::string want = pil_pixels(pages[i].data, 0);
        EXPECT_EQ(want.rfind(std::to_string(200 + 8 * i) + "x30 1 ", 0), 0u) << want;
        EXPECT_EQ(pil_pixels(tif, i), want) << i;
    }

    fs::create_directories(dir.file("copy"));
    const std::string qcd = dir.file("copy/copy.qcd");
    HYLClientDocLocalSaveToQCD toQcd(qcd.c_str());
    IsrQCDHostSaver saver(path, toQcd, 0, 0);
    ASSERT_EQ(saver.GetSaveStatus(), IsrDefs::OK_STATUS);
    const std::string dump = ole_dump(qcd);
    EXPECT_NE(dump.find("DocHeader size=248 pages=3"), std::string::npos) << dump;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_all(dir.file("copy/copy_P" + std::to_string(i) + ".dpg")),
                  read_all(pages[i].data));
    // The source document is left as it was.
    EXPECT_NE(ole_dump(path).find("DocHeader size=248 pages=3"), std::string::npos);
}
