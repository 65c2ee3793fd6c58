// Fixture of the viewing API tests: a private instance with the document
// server, the user "Orvella" logged in, the real editor on the test's own
// session bus, documents with and without annotations, a cover page in the
// list, and the library's message boxes and dialogs answered by the test.
#pragma once

#include "viewgate/viewgate.h"

#include "annotkit/annotkit.h"
#include "deskuser.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "guitest/guitest.h"
#include "launcher/automation_names.h"
#include "launcher/buscall.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"
#include "serverfixture.h"
#include "testsupport.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vgtest {

namespace ak = orvl::annotkit;
namespace hooks = orvl::viewgate::testhooks;

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The first bytes of a file.
inline std::string head(const std::string& path, size_t n) {
    return orvltest::read_file(path).substr(0, n);
}

class ViewApiTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        orvl::automation::set_call_limit_ms(60000);
        ASSERT_NO_FATAL_FAILURE(start_server());
        ASSERT_EQ(DsaInitialize(), 0);
        started = true;
        ASSERT_NO_FATAL_FAILURE(orvltest::login_new_desk_user(&user_id));
        hooks::on_message([this](int id, const std::string& text) {
            messages.emplace_back(id, text);
            if (answers.empty())
                return int(QMessageBox::Ok);
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    void TearDown() override {
        hooks::on_message({});
        hooks::on_dialog({});
        hooks::on_print({});
        hooks::on_open({});
        ServerTest::TearDown();
    }

    // A filed document of white bilevel pages (1 is black) with a mark in
    // each.
    uint32_t document(const char* name, int pages, uint32_t height = 400) {
        const uint32_t width = 1728;
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (int i = 0; i < pages; ++i) {
            std::vector<uint8_t> px(width / 8 * height, 0x00);
            for (uint32_t y = 10; y < 20; ++y)
                px[y * (width / 8) + 4 + i] = 0xFF;
            EXPECT_EQ(
                DsaInitializeWriteRaster(h, uint32_t(i + 1), width, height, 0, 200000, 200000), 0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, NF_OurFolder(DOCX_SCAN), &r, &id), 0);
        return id;
    }

    // Annotations on page 1: a filled rectangle at `box` (left, top,
    // right, bottom in page pixels).
    void annotate(uint32_t doc, int left = 400, int top = 100, int right = 800, int bottom = 300) {
        ak::Page page;
        page.width = 1728;
        page.height = 400;
        page.dpi = 200;
        ak::Object rect;
        rect.type = ak::kFilledRect;
        rect.left = left, rect.top = top, rect.right = right, rect.bottom = bottom;
        rect.line_color = rect.fill_color = 0x000000;
        ak::ObjectId id = 0;
        ASSERT_EQ(page.Create(rect, &id), ak::kOk);
        const std::string path = files.file("a" + std::to_string(doc) + ".art");
        ASSERT_EQ(ak::SavePage(page, path.c_str()), ak::kOk);
        ASSERT_EQ(DocXSaveAnnotation(doc, path.c_str()), 0);
    }

    // A cover page in the list: a white bilevel page and an empty field
    // layer; its id.
    uint16_t cover_page(const char* name) {
        const std::string covers = instance.home() + "/covers";
        ::mkdir(covers.c_str(), 0700);
        WrtProfileString("Common", "PN Cover Page Directory", covers.c_str());
        const std::string image = files.file(std::string(name) + ".tif");
        const std::string script =
            "import sys\nfrom PIL import Image, ImageDraw\n"
            "im = Image.new('1', (1728, 1100), 1)\n"
            "ImageDraw.Draw(im).rectangle([20, 20, 200, 60], fill=0)\n"
            "im.save(sys.argv[1], 'TIFF', compression='group4', dpi=(200, 200))\n";
        const auto made = orvltest::run({orvltest::kPython, "-c", script, image});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        ak::Page fields;
        fields.width = 1728;
        fields.height = 1100;
        fields.dpi = 200;
        const std::string field = files.file(std::string(name) + ".cvr");
        EXPECT_EQ(ak::SavePage(fields, field.c_str()), ak::kOk);
        uint16_t id = 0;
        EXPECT_EQ(DocCvPageAdd(image.c_str(), field.c_str(), name, &id), 0);
        return id;
    }

    // Ids of the messages shown so far.
    std::vector<int> message_ids() const {
        std::vector<int> out;
        for (const auto& m : messages)
            out.push_back(m.first);
        return out;
    }

    // Mean darkness (0 white .. 255 black) of a box of page 1 of a PDF,
    // rendered at 200 dpi by pdftoppm and measured by PIL.
    static double pdf_darkness(const std::string& pdf, int left, int top, int right, int bottom) {
        const std::string script =
            "import sys, subprocess, tempfile, os\nfrom PIL import Image\n"
            "d = tempfile.mkdtemp()\n"
            "subprocess.check_call(['pdftoppm', '-r', '200', '-gray', '-f', '1', '-l', '1', "
            "'-png', sys.argv[1], d + '/p'])\n"
            "f = [x for x in os.listdir(d) if x.endswith('.png')][0]\n"
            "im = Image.open(d + '/' + f).convert('L')\n"
            "l, t, r, b = map(int, sys.argv[2:6])\n"
            "box = im.crop((l, t, r, b))\n"
            "px = list(box.getdata())\n"
            "print(255 - sum(px) / len(px))\n";
        const auto r =
            orvltest::run({orvltest::kPython, "-c", script, pdf, std::to_string(left),
                           std::to_string(top), std::to_string(right), std::to_string(bottom)});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.exit_code == 0 ? std::stod(r.out) : -1;
    }

    orvltest::TempDir files;
    std::vector<std::pair<int, std::string>> messages;
    std::deque<int> answers; // buttons given to the next message boxes
};

} // namespace vgtest
