// The request and its rules without a server: names, status texts, fill-file
// names, the fill file's bytes, a foreign request, and viewercli's command
// lines as a recording stand-in receives them.
#include "../internal.h"

#include "osglue/sysmem.h"
#include "serverobjects.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>

namespace df = orvl::dispatchfax;

namespace {

TEST(SendRequest, NamesOfARecipient) {
    const std::string sixty(60, 'n');
    const struct {
        const char* first;
        const char* last;
        std::string display;
    } cases[] = {
        {"Ann", "Other", "Ann Other"}, {"Ann", "", "Ann"}, {"", "Other", "Other"}, {"", "", ""},
        {"Zoë", "Ünal", "Zoë Ünal"},
    };
    for (const auto& c : cases) {
        DsaContactRecord r{};
        std::strcpy(r.first_name, c.first);
        std::strcpy(r.last_name, c.last);
        EXPECT_EQ(df::DisplayName(r), c.display) << c.first << "|" << c.last;
    }
    EXPECT_EQ(df::RecipientName(sixty), std::string(47, 'n'));
    EXPECT_EQ(df::ShortName(sixty), std::string(43, 'n') + "...");
    EXPECT_EQ(df::ShortName(std::string(47, 'n')), std::string(47, 'n'));
    EXPECT_EQ(df::ShortName(std::string(48, 'n')), std::string(43, 'n') + "...");
    // A cut never splits a character: 46 bytes and a two-byte letter.
    const std::string wide = std::string(46, 'a') + "ü" + "b";
    EXPECT_EQ(df::RecipientName(wide), std::string(46, 'a'));
}

TEST(SendRequest, StatusTextsAreStrings1100On) {
    EXPECT_EQ(df::StatusText(0), "");
    EXPECT_EQ(df::StatusText(1), "");
    EXPECT_EQ(df::StatusText(2), "Invalid parameter.");
    EXPECT_EQ(df::StatusText(8), "No recipients were found for this fax.");
    EXPECT_EQ(df::StatusText(10), "Could not deliver fax to one or more of the recipients.");
    EXPECT_EQ(df::StatusText(13), "Error expanding group. Could not send this fax.");
    EXPECT_EQ(df::Caption(), "Orvella Send Fax");
}

TEST(SendRequest, FillFileNames) {
    const struct {
        const char* output;
        const char* fill;
    } cases[] = {
        {"C:\\TEMP\\X1.TMP", "C:\\TEMP\\X1.fil"},
        {"a.b/X1", "a.b/X1.fil"},
        {"/tmp/x/burn.out", "/tmp/x/burn.fil"},
        {".hidden", ".hidden.fil"},
        {"X1.", "X1.fil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(df::FillFileName(c.output), c.fill) << c.output;
}

TEST(SendRequest, AZeroedOrFreedRequestIsRefusedWith2) {
    auto* zeroed = static_cast<SendInfo*>(MemGlobalAlloc(sizeof(SendInfo)));
    EXPECT_EQ(YSDoSend(zeroed, 0, 0, nullptr), YSERR_INVALID_PARAMETER);
    EXPECT_EQ(YSFreeSendInfo(zeroed), YSERR_INVALID_PARAMETER);
    EXPECT_EQ(df::AddRecipient(zeroed, 0, 0, nullptr), nullptr);
    MemGlobalFree(zeroed);
    EXPECT_EQ(YSDoSend(nullptr, 0, 0, nullptr), YSERR_INVALID_PARAMETER);
    EXPECT_EQ(YSFreeSendInfo(nullptr), YSERR_INVALID_PARAMETER);
    SendInfo* info = df::NewSendInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type, SENDINFO_TYPE);
    ASSERT_NE(df::AddRecipient(info, 0, 0, nullptr), nullptr);
    ASSERT_NE(df::AddRecipient(info, 1, 0x0B000001, nullptr), nullptr);
    EXPECT_EQ(info->recipients->next->kind, 1);
    EXPECT_EQ(YSFreeSendInfo(info), YSERR_OK);
}

class ViewerCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Records its arguments and the fill file (which the caller
        // deletes after the burn), then writes the result unless told not to.
        const std::string script = std::string("#!") + orvltest::kPython + R"(
import sys, os, shutil
a = sys.argv[1:]
open(os.environ['REC'] + '.args', 'w').write('\n'.join(a))
if '-f' in a:
    shutil.copy(a[a.index('-f') + 1], os.environ['REC'] + '.fil')
if '-r' in a and os.environ.get('WRITE') == '1':
    open(a[a.index('-r') + 1] + '.part', 'wb').write(b'II*\0')
    os.rename(a[a.index('-r') + 1] + '.part', a[a.index('-r') + 1])
)";
        viewer = dir.file("viewercli");
        orvltest::write_file(viewer, script);
        chmod(viewer.c_str(), 0755);
        df::testhooks::set_viewer_program(viewer);
        setenv("REC", dir.file("rec").c_str(), 1);
        setenv("WRITE", "1", 1);
    }
    void TearDown() override {
        df::testhooks::set_viewer_program("");
        unsetenv("REC");
        unsetenv("WRITE");
    }
    orvltest::TempDir dir;
    std::string viewer;
};

TEST_F(ViewerCommand, CoverBurnPassesTheLow16BitsAndAFillFileBesideTheResult) {
    df::PNSendApi api(nullptr);
    const std::vector<std::string> texts = {"Ann", "", "ü"};
    const std::string out = dir.file("X1.TMP");
    ASSERT_EQ(api.CVPBurn(70000, &texts, 3, out.c_str()), 0);
    EXPECT_EQ(orvltest::read_file(dir.file("rec.args")),
              "-s\nc\n-u\nm\n-i\n4464\n-r\n" + out + "\n-f\n" + dir.file("X1.fil"));
    // The fill file: count, then length and text with its NUL; gone after.
    const std::string fill = orvltest::read_file(dir.file("rec.fil"));
    EXPECT_EQ(fill, std::string("\x03\x00\x04\x00"
                                "Ann\0"
                                "\x01\x00\0"
                                "\x03\x00"
                                "\xC3\xBC\0",
                                16));
    struct stat st {};
    EXPECT_NE(stat(dir.file("X1.fil").c_str(), &st), 0);
    // No texts, a count out of range or no path: 4, nothing started.
    std::remove(dir.file("rec.args").c_str());
    EXPECT_EQ(api.CVPBurn(1, &texts, 0, out.c_str()), 4);
    EXPECT_EQ(api.CVPBurn(1, nullptr, 3, out.c_str()), 4);
    EXPECT_EQ(api.CVPBurn(1, &texts, 65536, out.c_str()), 4);
    EXPECT_EQ(api.CVPBurn(1, &texts, 3, nullptr), 4);
    EXPECT_EQ(api.CVPPreview(1, &texts, 0), 4);
    EXPECT_EQ(api.DocBurnIn(5, nullptr), 4);
    EXPECT_NE(stat(dir.file("rec.args").c_str(), &st), 0);
}

TEST_F(ViewerCommand, DocumentBurnAndPreviewCommandLines) {
    df::PNSendApi api(nullptr);
    const std::string out = dir.file("doc.qcd");
    ASSERT_EQ(api.DocBurnIn(0x0A000010, out.c_str()), 0);
    EXPECT_EQ(orvltest::read_file(dir.file("rec.args")), "-s\nd\n-u\nm\n-i\n167772176\n-r\n" + out);
    const std::vector<std::string> texts(11, "t");
    std::remove(dir.file("rec.args").c_str());
    ASSERT_EQ(api.CVPPreview(70000, &texts, 11), 0);
    // The preview is not awaited: its arguments appear when it ran.
    ASSERT_TRUE(orvltest::eventually(
        [&] { return orvltest::read_file(dir.file("rec.args")).find("-f") != std::string::npos; }));
    const std::string args = orvltest::read_file(dir.file("rec.args"));
    EXPECT_EQ(args.rfind("-s\nc\n-u\nd\n-i\n4464\n-f\n", 0), 0u) << args;
}

TEST_F(ViewerCommand, AViewerThatEndsWithoutAResultIs17AndAMissingOneToo) {
    setenv("WRITE", "0", 1);
    df::PNSendApi api(nullptr);
    const std::vector<std::string> texts(11, "t");
    // The 40 s wait ends as soon as the child is gone.
    EXPECT_EQ(api.CVPBurn(1, &texts, 11, dir.file("never.tif").c_str()), 17);
    EXPECT_EQ(api.DocBurnIn(1, dir.file("never.qcd").c_str()), 17);
    struct stat st {};
    EXPECT_NE(stat(dir.file("never.fil").c_str(), &st), 0); // fill file deleted
    // A viewer that dies at once is seen within a second, not after the
    // 40 s limit (the first look comes after one 200 ms step).
    df::testhooks::set_viewer_program("/bin/false");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.CVPBurn(1, &texts, 11, dir.file("never.tif").c_str()), 17);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    df::testhooks::set_viewer_program(dir.file("missing-viewercli"));
    EXPECT_EQ(api.CVPBurn(1, &texts, 11, dir.file("never.tif").c_str()), 17);
    EXPECT_EQ(api.CVPPreview(1, &texts, 11), 17);
}

} // namespace
