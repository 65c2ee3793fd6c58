// Shared set-up of the annotation class tests: a private instance, the
// process's QApplication, the process-wide mode and block flag put back, and
// helpers that add objects through the engine and make compound documents.
#pragma once

#include "annothost/annothost.h"
#include "annotkit/annotkit.h"
#include "folio/folio.h"
#include "guitest/guitest.h"
#include "markup/annot_form_layer.h"
#include "markup/markup.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace markuptest {

namespace ak = orvl::annotkit;

// An object through the engine with its defaults, at image pixels (the
// page's zoom is applied to the descriptor).
inline ak::ObjectId add(ak::Page& page, uint16_t type, int l, int t, int r, int b) {
    ak::Descriptor d;
    d.type = type;
    d.left = int(page.ToViewX(l)), d.top = int(page.ToViewY(t));
    d.right = int(page.ToViewX(r)), d.bottom = int(page.ToViewY(b));
    ak::ObjectId id = 0;
    EXPECT_EQ(page.Create(ak::SerializeDescriptor(d), &id), ak::kOk);
    return id;
}

// The objects of a page as comparable values.
inline std::vector<std::string> describe(const ak::Page& page) {
    std::vector<std::string> out;
    page.Visit([&](ak::ObjectId, const ak::Object& o) {
        out.push_back(std::to_string(o.type) + " " + std::to_string(o.left) + "," +
                      std::to_string(o.top) + "," + std::to_string(o.right) + "," +
                      std::to_string(o.bottom) + " " + std::to_string(o.line_color) + "/" +
                      std::to_string(o.fill_color) + " '" + o.text + "'");
        return true;
    });
    return out;
}

class MarkupTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::guitest::app();
        orvl::markup::ResetToolSettings();
        orvl::markup::ForgetTypedLabelTexts();
        AnnotPageData::SetBlockAnnotChangesMode(0);
        AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_SHOWN);
    }
    void TearDown() override {
        AnnotPageData::SetBlockAnnotChangesMode(0);
        AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_SHOWN);
    }

    // A compound document of `pages` pages without annotations.
    std::string make_document(const std::string& name, int pages) {
        std::string qcd = dir.file(name);
        FolioPageInfo info;
        info.width = 400;
        info.height = 300;
        info.xResolution = 200;
        info.yResolution = 200;
        info.unitIsInch = 1;
        info.imageType = IsrDefs::IMAGE_FAX;
        FolioEdit doc;
        EXPECT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, 0), IsrDefs::OK_STATUS);
        for (int i = 0; i < pages; ++i) {
            std::string data = dir.file("data" + std::to_string(i) + ".tif");
            orvltest::write_file(data, "page " + std::to_string(i));
            EXPECT_EQ(doc.InsertPageFile(info, data.c_str(), 1, nullptr, nullptr),
                      IsrDefs::OK_STATUS);
        }
        EXPECT_EQ(doc.Close(), IsrDefs::OK_STATUS);
        return qcd;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir dir;
};

} // namespace markuptest
