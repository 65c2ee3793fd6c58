// A document handle over page files of the test (a test double of the
// server document handle): it hands each page and annotation out as a copy
// in the temporary folder that becomes the caller's, as the server handle
// does, and remembers every file it handed out.
#pragma once

#include <string>
#include <vector>

#include "dochandles/isrhostdochandle.h"

namespace aitest {

struct FakeDoc {
    int32_t id = 0;
    std::vector<std::string> pages;       // page image files
    std::vector<std::string> annotations; // per page; empty: none
    std::string creator = "alice";
    std::string owner = "bob";
    IsrDocDefs::DOCTYPE type = IsrDocDefs::DOC_TYPE_2;
    int32_t created = 1000;
    bool pageCountFails = false;
};

class FakeDocHandle : public IsrHostDocHandle {
public:
    explicit FakeDocHandle(FakeDoc doc) : doc_(std::move(doc)) {}
    IsrHostDocHandle* Duplicate() override { return new FakeDocHandle(doc_); }
    int32_t GetDocId() const override { return doc_.id; }
    IsrDefs::ISTAT GetDocCreator(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocOwner(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocTitle(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocType(IsrDocDefs::DOCTYPE& type) override;
    IsrDefs::ISTAT GetNumofPages(int32_t& pages) override;
    IsrDefs::ISTAT GetDocCreateTime(int32_t& time) override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override {
        return IsrDocDefs::TRANSFER_FILE_OWNED;
    }
    using IsrHostDocHandle::GetDocPageData;
    IsrDefs::ISTAT GetDocPageData(int32_t page, char* path, int32_t size, IMAGE_TYPE* type,
                                  int32_t* width, int32_t* height, int32_t* xResolution,
                                  int32_t* yResolution) override;
    using IsrHostDocHandle::GetDocPageAnnotation;
    IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, char* path, int32_t size) override;
    int Exists() override { return 1; }

    std::vector<std::string> handedOut;

private:
    IsrDefs::ISTAT hand_out(const std::string& source, const char* ext, char* path, int32_t size);
    FakeDoc doc_;
};

// Renders the lines into a bilevel (mode "1") or grey ("L") TIFF page.
void render_page(const std::string& path, const char* mode, const std::vector<std::string>& lines);

} // namespace aitest
