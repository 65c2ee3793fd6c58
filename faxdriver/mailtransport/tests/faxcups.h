// The fax printer for the transport's tests: a private CUPS scheduler with
// the fax queue (our filter and backend), and the fax redirector in this
// process printing rendering requests to that queue. What the transport
// asks to render thus comes back as the fax printer's page-image files.
#pragma once

#include "relaydesk/relaydesk.h"

#include "relaychannel/relaychannel.h"

#include "cupsdfixture.h"
#include "faxfixture.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace xptest {

struct FaxPrinter {
    orvltest::PrivateCupsd cupsd{{{"rastertoorvlfax", orvltest::fax::filter_path()}}};
    std::unique_ptr<orvl::relaydesk::Redirector> redirector;
    std::vector<int> messages;

    // Empty when all is set up, else why not.
    std::string start() {
        if (!orvltest::PrivateCupsd::available())
            return "skip: cups is not installed";
        cupsd.add_backend("orvlfax", orvltest::bin_path("orvlfax"));
        cupsd.add_conf("PreserveJobFiles No\n" +
                       orvltest::read_file(std::string(ORVL_SOURCE_DIR) +
                                           "/packaging/cups/orvella-fax-policy.conf"));
        if (std::string why = cupsd.start(); !why.empty())
            return why;
        const orvltest::RunResult setup = orvltest::run({orvltest::bin_path("orvlfaxqueue")});
        if (setup.exit_code != 0)
            return "orvlfaxqueue: " + setup.err;
        if (WrtProfileString("Drivers", "FaxDriver", "Orvella_Fax") != 0)
            return "the fax driver setting was not written";
        if (!orvl::relaychannel::claim_redirector_lock())
            return "another redirector runs";
        redirector = std::make_unique<orvl::relaydesk::Redirector>(nullptr, true);
        redirector->set_message_hook([this](int n, const std::string&) { messages.push_back(n); });
        return {};
    }

    // Titles of the fax queue's jobs (the rendered files' names).
    static std::vector<std::string> job_titles() {
        cups_job_t* jobs = nullptr;
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Orvella_Fax", 0, CUPS_WHICHJOBS_ALL);
        std::vector<std::string> t;
        for (int i = 0; i < n; ++i)
            t.push_back(jobs[i].title ? jobs[i].title : "");
        cupsFreeJobs(n, jobs);
        return t;
    }
};

// The text Tesseract reads on a page image file (TIFF), its pixels made
// square first; work files go in `files`.
inline std::string ocr_page_text(const std::string& tif, orvltest::TempDir& files) {
    const std::string lines = files.file("lines.tif");
    const auto crop = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
         "x, y = im.info.get('dpi', (204, 98))\n"
         "im = im.convert('1')\n"
         "im.resize((im.size[0], int(im.size[1] * x / y))).save(sys.argv[2], dpi=(x, x), "
         "compression='raw')",
         tif, lines});
    EXPECT_EQ(crop.exit_code, 0) << crop.err;
    const std::string text = files.file("page.txt");
    const auto ocr =
        orvltest::run({orvltest::bin_path("kitcli"), lines, text, "8", files.file("st")});
    EXPECT_EQ(ocr.exit_code, 0) << ocr.err;
    return orvltest::read_file(text);
}

} // namespace xptest
