// The local saves: pages written into one page-image container (judged by
// tiffinfo and PIL) and into a local compound document (judged by olefile).
#include <gtest/gtest.h>

#include <filesystem>

#include "qcd_doubles.h"
#include "testsupport.h"

using namespace qcdtest;
namespace fs = std::filesystem;

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Files of a folder whose name contains `part`.
int files_with(const std::string& dir, const std::string& part) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(part) != std::string::npos)
            ++n;
    return n;
}

class LocalSaveTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;

    // Two fax pages and a grey one, each in a file of its own.
    std::vector<std::string> MakePages(const std::string& folder) {
        fs::create_directories(folder);
        std::vector<std::string> pages = {
            make_fax_page(folder + "/p0.tif", 320, 90, 0),
            make_fax_page(folder + "/p1.tif", 400, 60, 3),
            make_grey_page(folder + "/p2.tif", 120, 50, 1),
        };
        for (const auto& p : pages)
            EXPECT_FALSE(p.empty());
        return pages;
    }
};

} // namespace

TEST(WorkingCopyName, CutsOnlyTheFileNamesExtension) {
    using orvl::dochandles::working_copy_name;
    const std::string longName(150, 'n');
    struct Case {
        std::string path;
        std::string copy;
    } cases[] = {
        {"/d/page.tif", "/d/page_tif.tif"},
        {"/home/u/.local/share/tmp/Pag1_2.dat", "/home/u/.local/share/tmp/Pag1_2_tif.tif"},
        {"/d/noext", "/d/noext_tif.tif"},
        {"/d/.hidden.tif", "/d/.hidden_tif.tif"},
        {"/d/a.b.c", "/d/a_tif.tif"},
        {"C:\\old.docs\\p.dat", "C:\\old.docs\\p_tif.tif"},
        {"/d/" + longName + ".tif", "/d/" + longName + "_tif.tif"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(working_copy_name(c.path.c_str(), "_tif.tif"), c.copy) << c.path;
    EXPECT_EQ(working_copy_name("", "_tif.tif"), "");
    EXPECT_EQ(working_copy_name(nullptr, "_tif.tif"), "");
    EXPECT_EQ(working_copy_name(("/" + std::string(5000, 'x')).c_str(), "_tif.tif"), "");
}

// Three pages become one container of three pages with the pages' own
// pixels, size and resolution; the work file is moved over the target and
// no working copy stays behind.
TEST_F(LocalSaveTest, ThreePagesBecomeOneContainer) {
    // A folder with a "." and a page name longer than 91 characters.
    const std::string src = dir.file("in.box");
    auto pages = MakePages(src);
    const std::string longPage = src + "/" + std::string(100, 'q') + ".tif";
    fs::copy_file(pages[1], longPage);
    pages[1] = longPage;
    const std::string target = dir.file("saved.tif");
    orvltest::write_file(target, "old contents");

    HYLClientDocLocalSave save(target.c_str(), nullptr);
    int allowed = 0;
    EXPECT_EQ(save.CanModifyDoc(1, &allowed), IsrDefs::PARAMETER_ERROR);
    ASSERT_EQ(save.CanModifyDoc(0, &allowed), IsrDefs::OK_STATUS);
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(save.Exists(), 0);
    EXPECT_EQ(save.GetInfoTransferMode(), IsrDocDefs::TRANSFER_FILE_OWNED);
    // The work file lies in the instance's temporary folder.
    char tmp[512];
    ASSERT_EQ(IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp), IsrDefs::OK_STATUS);
    EXPECT_EQ(save.GetWorkFile().rfind(std::string(tmp) + "/tmp_", 0), 0u) << save.GetWorkFile();
    EXPECT_EQ(fs::path(save.GetWorkFile())
                  .filename()
                  .string()
                  .substr(fs::path(save.GetWorkFile()).filename().string().size() - 9),
              "saved.tif");

    ASSERT_EQ(save.StartDocUpdate(3), IsrDefs::OK_STATUS);
    for (int32_t i = 0; i < 3; ++i) {
        // The size values are not used: the image file's own are stored.
        ASSERT_EQ(save.SetDocPageData(i, pages[i].c_str(), IsrDefs::IMAGE_FAX, 1, 1, 1, 1),
                  IsrDefs::OK_STATUS)
            << i;
        EXPECT_EQ(save.SetDocPageAnnotation(i, pages[i].c_str()), IsrDefs::OK_STATUS);
        EXPECT_EQ(save.SetDocPageDataInfo(i, IsrDefs::IMAGE_FAX, 1, 1, 1, 1), IsrDefs::OK_STATUS);
    }
    EXPECT_EQ(files_with(src, "_tif"), 0);
    EXPECT_EQ(orvltest::read_file(target), "old contents");
    ASSERT_EQ(save.EndDocUpdate(), IsrDefs::OK_STATUS);
    EXPECT_FALSE(exists(save.GetWorkFile()));
    EXPECT_EQ(save.GetSavedDocId(), 0);

    const std::string info = tiffinfo(target);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(count_of(info, "TIFF Directory at offset"), 3) << info;
    EXPECT_EQ(count_of(info, "Compression Scheme: CCITT Group 4"), 2) << info;
    EXPECT_EQ(count_of(info, "Compression Scheme: None"), 1) << info;
    EXPECT_NE(info.find("Image Width: 320 Image Length: 90"), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: 400 Image Length: 60"), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: 120 Image Length: 50"), std::string::npos) << info;
    EXPECT_NE(info.find("150, 150 pixels/inch"), std::string::npos) << info;
    for (int i = 0; i < 3; ++i) {
        const std::string want = pil_pixels(pages[i], 0);
        ASSERT_EQ(want.rfind("error", 0), std::string::npos) << want;
        EXPECT_EQ(pil_pixels(target, i), want) << i;
    }
}

// Ending after two of three pages answers 5 and leaves the target alone;
// the work file stays behind.
TEST_F(LocalSaveTest, EndAfterTwoOfThreePagesLeavesTheTarget) {
    const auto pages = MakePages(dir.file("in"));
    const std::string target = dir.file("saved.tif");
    orvltest::write_file(target, "old contents");
    const std::string work = dir.file("work.tif");
    HYLClientDocLocalSave save(target.c_str(), work.c_str());
    ASSERT_EQ(save.StartDocUpdate(3), IsrDefs::OK_STATUS);
    ASSERT_EQ(save.SetDocPageData(0, pages[0].c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(save.SetDocPageData(1, pages[1].c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(save.EndDocUpdate(), IsrDefs::CALL_ERROR);
    EXPECT_EQ(orvltest::read_file(target), "old contents");
    EXPECT_TRUE(exists(work));
    // The missing page completes the save.
    ASSERT_EQ(save.SetDocPageData(2, pages[2].c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(save.EndDocUpdate(), IsrDefs::OK_STATUS);
    EXPECT_EQ(count_of(tiffinfo(target), "TIFF Directory at offset"), 3);
    EXPECT_FALSE(exists(work));
    // The save has ended: page calls are refused until the next start.
    EXPECT_EQ(save.SetDocPageData(0, pages[0].c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::CALL_ERROR);
    EXPECT_EQ(save.EndDocUpdate(), IsrDefs::CALL_ERROR);
}

// Pages the save cannot take: each answers its refusal, and a refused page
// is not handed over, so the save cannot end over the target.
TEST_F(LocalSaveTest, RefusedPagesNeverReplaceTheTarget) {
    const auto pages = MakePages(dir.file("in"));
    const std::string notImage = dir.file("in/garbage.dat");
    orvltest::write_file(notImage, std::string(300, 'z'));
    const std::string target = dir.file("saved.tif");
    orvltest::write_file(target, "old contents");
    HYLClientDocLocalSave save(target.c_str(), dir.file("work.tif").c_str());
    EXPECT_EQ(save.SetDocPageData(0, pages[0].c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::CALL_ERROR); // no save started
    EXPECT_EQ(save.StartDocUpdate(0), IsrDefs::PARAMETER_ERROR);
    ASSERT_EQ(save.StartDocUpdate(1), IsrDefs::OK_STATUS);
    struct Case {
        int32_t page;
        const char* path;
        IsrDefs::IMAGE_TYPE type;
        IsrDefs::ISTAT answer;
    } cases[] = {
        {0, pages[0].c_str(), IsrDefs::IMAGE_JPEG, IsrDefs::CALL_ERROR},
        {0, pages[0].c_str(), IsrDefs::IMAGE_BMP, IsrDefs::CALL_ERROR},
        {-1, pages[0].c_str(), IsrDefs::IMAGE_FAX, IsrDefs::CALL_ERROR},
        {1, pages[0].c_str(), IsrDefs::IMAGE_FAX, IsrDefs::CALL_ERROR},
        {0, nullptr, IsrDefs::IMAGE_FAX, IsrDefs::CALL_ERROR},
        {0, "", IsrDefs::IMAGE_FAX, IsrDefs::CALL_ERROR},
        {0, "/nonexistent/page.tif", IsrDefs::IMAGE_FAX, IsrDefs::PARAMETER_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(save.SetDocPageData(c.page, c.path, c.type, 0, 0, 0, 0), c.answer)
            << c.page << " " << (c.path ? c.path : "null") << " " << c.type;
        EXPECT_EQ(save.EndDocUpdate(), IsrDefs::CALL_ERROR);
    }
    // A file the imaging kit cannot read fails the page.
    EXPECT_NE(save.SetDocPageData(0, notImage.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(save.EndDocUpdate(), IsrDefs::CALL_ERROR);
    EXPECT_EQ(orvltest::read_file(target), "old contents");
    EXPECT_EQ(files_with(dir.file("in"), "_tif"), 0);

    // Without a target every operation answers 4.
    HYLClientDocLocalSave none(nullptr, nullptr);
    EXPECT_EQ(none.StartDocUpdate(1), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(none.SetDocPageData(0, pages[0].c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(none.EndDocUpdate(), IsrDefs::PARAMETER_ERROR);
    std::unique_ptr<IsrHostDocModify> copy(none.Duplicate());
    EXPECT_EQ(copy->StartDocUpdate(1), IsrDefs::PARAMETER_ERROR);
}

// A duplicate saves into the same target through the same work file.
TEST_F(LocalSaveTest, DuplicateSavesToTheSameTarget) {
    const auto pages = MakePages(dir.file("in"));
    const std::string target = dir.file("saved.tif");
    HYLClientDocLocalSave save(target.c_str(), nullptr);
    std::unique_ptr<IsrHostDocModify> copy(save.Duplicate());
    EXPECT_EQ(static_cast<HYLClientDocLocalSave*>(copy.get())->GetWorkFile(), save.GetWorkFile());
    ASSERT_EQ(copy->StartDocUpdate(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(copy->SetDocPageData(0, pages[2].c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(copy->EndDocUpdate(), IsrDefs::OK_STATUS);
    const std::string want = pil_pixels(pages[2], 0);
    EXPECT_EQ(want.rfind("120x50 L ", 0), 0u) << want;
    EXPECT_EQ(pil_pixels(target, 0), want);
}

// An RGB page is stored line by line as RGB.
TEST_F(LocalSaveTest, RgbPageKeepsItsColours) {
    fs::create_directories(dir.file("in"));
    const std::string page = make_rgb_page(dir.file("in/rgb.tif"), 37, 23, 5);
    ASSERT_FALSE(page.empty());
    const std::string target = dir.file("saved.tif");
    HYLClientDocLocalSave save(target.c_str(), dir.file("work.tif").c_str());
    ASSERT_EQ(save.StartDocUpdate(1), IsrDefs::OK_STATUS);
    ASSERT_EQ(save.SetDocPageData(0, page.c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(save.EndDocUpdate(), IsrDefs::OK_STATUS);
    const std::string info = tiffinfo(target);
    EXPECT_NE(info.find("Image Width: 37 Image Length: 23"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
    const std::string want = pil_pixels(page, 0);
    EXPECT_EQ(want.rfind("37x23 RGB ", 0), 0u) << want;
    EXPECT_EQ(pil_pixels(target, 0), want);
}

// ---- HYLClientDocLocalSaveToQCD --------------------------------------------

// Pages come in order: page 1 first answers 5, and so does page 0 after it
// (the count of calls moved on); the save can then not end.
TEST_F(LocalSaveTest, QcdPagesMustComeInOrder) {
    const auto pages = MakePages(dir.file("in"));
    const std::string target = dir.file("out/doc.qcd");
    fs::create_directories(dir.file("out"));
    HYLClientDocLocalSaveToQCD save(target.c_str());
    ASSERT_EQ(save.StartDocUpdate(3), IsrDefs::OK_STATUS);
    EXPECT_EQ(save.SetDocPageData(1, pages[1].c_str(), IsrDefs::IMAGE_FAX, 400, 60, 200, 200),
              IsrDefs::CALL_ERROR);
    EXPECT_EQ(save.SetDocPageData(0, pages[0].c_str(), IsrDefs::IMAGE_FAX, 320, 90, 200, 200),
              IsrDefs::CALL_ERROR);
    EXPECT_EQ(save.SetDocPageData(3, pages[0].c_str(), IsrDefs::IMAGE_FAX, 320, 90, 200, 200),
              IsrDefs::CALL_ERROR);
    EXPECT_EQ(save.EndDocUpdate(), IsrDefs::CALL_ERROR);
}

// Three pages in order: the document holds them, linked in its own folder
// under its automatic names, with the headers as given.
TEST_F(LocalSaveTest, QcdSavesThreePagesInOrder) {
    const auto pages = MakePages(dir.file("in"));
    const std::string out = dir.file("out");
    fs::create_directories(out);
    const std::string target = out + "/doc.qcd";
    HYLClientDocLocalSaveToQCD save(target.c_str());
    EXPECT_EQ(save.StartDocUpdate(0), IsrDefs::PARAMETER_ERROR);
    ASSERT_EQ(save.StartDocUpdate(3), IsrDefs::OK_STATUS);
    const int32_t sizes[3][2] = {{320, 90}, {400, 60}, {120, 50}};
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_EQ(save.SetDocPageData(i, pages[i].c_str(), IsrDefs::IMAGE_FAX, sizes[i][0],
                                      sizes[i][1], 200, 196),
                  IsrDefs::OK_STATUS)
            << i;
    ASSERT_EQ(save.EndDocUpdate(), IsrDefs::OK_STATUS);
    // The caller's files stay; their working copies went into the document.
    for (const auto& p : pages)
        EXPECT_TRUE(exists(p));
    EXPECT_EQ(files_with(dir.file("in"), "_tmp"), 0);

    const std::string dump = ole_dump(target);
    EXPECT_NE(dump.find("DocHeader size=248 pages=3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("DocInternal size=12 last=2 status=0"), std::string::npos) << dump;
    for (int i = 0; i < 3; ++i) {
        const std::string link = out + "/doc_P" + std::to_string(i) + ".dpg";
        EXPECT_NE(dump.find("Page" + std::to_string(i) + "/PageData link=" + link),
                  std::string::npos)
            << dump;
        EXPECT_EQ(read_all(link), read_all(pages[i])) << i;
        EXPECT_NE(dump.find("Page" + std::to_string(i) + "/PageHdr width=" +
                            std::to_string(sizes[i][0]) + " height=" + std::to_string(sizes[i][1]) +
                            " xres=200 yres=196 inch=1 type=5"
                            " annot=0"),
                  std::string::npos)
            << dump;
    }
}

// A page the document refuses (a header without width) still counts as a
// call: the save must not end as complete with that page missing.
TEST_F(LocalSaveTest, QcdRefusedPageFailsTheEnd) {
    const auto pages = MakePages(dir.file("in"));
    const std::string target = dir.file("doc.qcd");
    HYLClientDocLocalSaveToQCD save(target.c_str());
    ASSERT_EQ(save.StartDocUpdate(3), IsrDefs::OK_STATUS);
    EXPECT_EQ(save.SetDocPageData(0, pages[0].c_str(), IsrDefs::IMAGE_FAX, 320, 90, 200, 200),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(save.SetDocPageData(1, pages[1].c_str(), IsrDefs::IMAGE_FAX, 0, 60, 200, 200),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(files_with(dir.file("in"), "_tmp"), 0);
    EXPECT_EQ(save.SetDocPageData(2, pages[2].c_str(), IsrDefs::IMAGE_FAX, 120, 50, 200, 200),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(save.EndDocUpdate(), IsrDefs::CALL_ERROR);

    HYLClientDocLocalSaveToQCD none(nullptr);
    EXPECT_EQ(none.StartDocUpdate(1), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(none.EndDocUpdate(), IsrDefs::PARAMETER_ERROR);
}

namespace {

// The working copies of both saves are made in a private temporary folder,
// never beside the source page: names beside the pages that a copy would
// take are left alone (here folders in the way), and the temporary folder
// keeps nothing afterwards.
TEST_F(LocalSaveTest, WorkingCopiesLiveInAPrivateFolder) {
    const auto pages = MakePages(dir.file("in"));
    for (const char* in_the_way :
         {"p0_tif.tif", "p1_tif.tif", "p2_tif.tif", "p0_tmp.dpg", "p1_tmp.dpg", "p2_tmp.dpg"})
        fs::create_directories(dir.file("in") + "/" + in_the_way + "/keep");
    const std::string tmp = instance.home() + "/root/tmp";
    {
        const std::string target = dir.file("saved.tif");
        HYLClientDocLocalSave save(target.c_str(), dir.file("work.tif").c_str());
        ASSERT_EQ(save.StartDocUpdate(3), IsrDefs::OK_STATUS);
        for (int32_t i = 0; i < 3; ++i)
            ASSERT_EQ(save.SetDocPageData(i, pages[i].c_str(), IsrDefs::IMAGE_FAX, 0, 0, 0, 0),
                      IsrDefs::OK_STATUS)
                << i;
        ASSERT_EQ(save.EndDocUpdate(), IsrDefs::OK_STATUS);
        EXPECT_EQ(count_of(tiffinfo(target), "TIFF Directory at offset"), 3);
    }
    {
        fs::create_directories(dir.file("out"));
        const std::string target = dir.file("out/doc.qcd");
        HYLClientDocLocalSaveToQCD save(target.c_str());
        ASSERT_EQ(save.StartDocUpdate(3), IsrDefs::OK_STATUS);
        const int32_t sizes[3][2] = {{320, 90}, {400, 60}, {120, 50}};
        for (int32_t i = 0; i < 3; ++i)
            ASSERT_EQ(save.SetDocPageData(i, pages[i].c_str(), IsrDefs::IMAGE_FAX, sizes[i][0],
                                          sizes[i][1], 200, 196),
                      IsrDefs::OK_STATUS)
                << i;
        ASSERT_EQ(save.EndDocUpdate(), IsrDefs::OK_STATUS);
    }
    // What was beside the pages is as it was; the temporary folder is empty
    // of working copies.
    EXPECT_EQ(files_with(dir.file("in"), "_tif"), 3);
    EXPECT_EQ(files_with(dir.file("in"), "_tmp"), 3);
    EXPECT_TRUE(fs::is_directory(dir.file("in") + "/p0_tmp.dpg/keep"));
    EXPECT_EQ(files_with(tmp, "copy_"), 0);
}

} // namespace
