// A document server, a user logged in and an in-process redirector whose
// Send Fax dialog the test answers; images are 3-page G4 TIFF files.
#pragma once

#include "relaydesk/relaydesk.h"

#include "relaychannel/relaychannel.h"

#include "guitest/guitest.h"
#include "send_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace relaydesktest {

namespace rc = orvl::relaychannel;
namespace rd = orvl::relaydesk;

class NoPrinter : public rd::AttachmentPrinter {
public:
    int print(const std::string&, rd::AttachmentKind, uint32_t, int*, std::string* e) override {
        *e = "unused";
        return EIO;
    }
    bool job_ended(int) override { return false; }
};

class RedirectorSend : public sendtest::SendTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        ASSERT_NO_FATAL_FAILURE(SendTest::SetUp());
        // The workstation's login, chosen once in the server dialog.
        orvl::dsalogin::testhooks::on_dialog([](QDialog* d) {
            if (auto* list = d->findChild<QComboBox*>("1108"))
                list->setCurrentIndex(0);
            if (auto* ok = d->findChild<QPushButton*>("1"))
                ok->click();
        });
        ASSERT_TRUE(rc::claim_redirector_lock());
        redirector = std::make_unique<rd::Redirector>(std::make_unique<NoPrinter>(), true);
        QObject::connect(redirector.get(), &rd::Redirector::sendFinished,
                         [this](int code) { finished.push_back(code); });
        fax_dir = std::string(instance.home()) + "/root/tmp/fax";
        orvltest::run({"mkdir", "-p", fax_dir});
    }
    void TearDown() override {
        redirector.reset();
        orvl::dispatchfax::testhooks::on_dialog({});
        orvl::dsalogin::testhooks::on_dialog({});
        SendTest::TearDown();
    }
    // A 3-page G4 page-image file, 1728 wide: drawn by PIL, then written by
    // tiffcp with each page in one strip, as page-image files hold it.
    // `dpi` 0: 204 by 196, the fax resolution; another is converted.
    std::string fax_image(const std::string& name, int dpi = 0) {
        const std::string path = fax_dir + "/" + name;
        const std::string drawn = path + ".drawn.tif";
        orvltest::RunResult r =
            orvltest::run({orvltest::kPython, "-c",
                           "import sys\nfrom PIL import Image, ImageDraw\npages=[]\n"
                           "for i in range(3):\n    im=Image.new('1',(1728,400),1)\n"
                           "    ImageDraw.Draw(im).rectangle([100,100,300+i*50,200],fill=0)\n"
                           "    pages.append(im)\n"
                           "d=int(sys.argv[2])\n"
                           "pages[0].save(sys.argv[1],compression='group4',save_all=True,"
                           "append_images=pages[1:],dpi=(d,d) if d else (204,196))\n",
                           drawn, std::to_string(dpi)});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        r = orvltest::run({"tiffcp", "-c", "g4", "-r", "65535", drawn, path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        unlink(drawn.c_str());
        return path;
    }
    void hand_over(const std::string& path, const std::string& name) {
        IPC_OBJ* w = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, rc::kRedirectorSlot);
        ASSERT_NE(w, nullptr);
        std::string p(724, '\0');
        p[0] = char(0xD4);
        p[1] = 0x02;
        p[8] = 1;
        p.replace(12, path.size(), path);
        p.replace(532, name.size(), name);
        ASSERT_EQ(FxDsWrite(w, 724, p.data()), 1);
        FxDsShut(w);
    }
    // The Send Fax dialog: a typed recipient, then Send Now.
    static void accept(QDialog* d, const char* number) {
        d->findChild<QLineEdit*>("1009")->setText("Relay"); // last name
        d->findChild<QLineEdit*>("1005")->setText(number);  // fax number
        d->findChild<QPushButton*>("1062")->click();        // Send Now
    }

    // The documents of the temporary folder that images are imported into.
    size_t temp_documents() {
        uint32_t folder = 0;
        EXPECT_EQ(NuGetTempTempFolder(&folder), 1u);
        return members(folder).size();
    }
    static size_t pages_of(uint32_t document) {
        uint16_t pages = 0;
        uint32_t size = 0;
        return DsaGetDocStats(document, &pages, &size) == 0 ? pages : 0;
    }

    std::unique_ptr<rd::Redirector> redirector;
    std::vector<int> finished;
    std::string fax_dir;
};

} // namespace relaydesktest
