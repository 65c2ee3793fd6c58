// Test doubles of the local save and compound-document tests: a read handle
// over real page files, a modify handle that records what it is given, and
// makers of real page-image container pages and their outside judges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dochandles/dochandles.h"

namespace qcdtest {

// One page of a FileDocHandle.
struct PageFile {
    std::string data;       // the page data file
    std::string annotation; // "" without annotation
    IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_FAX;
    int32_t width = 0, height = 0, xRes = 0, yRes = 0;
};

// A read handle over files. Mode 1 hands out fresh copies in `outDir`
// (the caller's), mode 2 the files themselves, mode 0 fills storages.
class FileDocHandle : public IsrHostDocHandle {
public:
    FileDocHandle(std::vector<PageFile> pages, IsrDocDefs::DATA_TRANSFARE_MODE mode,
                  std::string outDir);

    IsrHostDocHandle* Duplicate() override;
    using IsrHostDocHandle::GetDocId;
    int32_t GetDocId() const override { return docId; }
    IsrDefs::ISTAT GetDocCreator(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocOwner(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocTitle(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocType(IsrDocDefs::DOCTYPE& type) override;
    IsrDefs::ISTAT GetNumofPages(int32_t& pages) override;
    IsrDefs::ISTAT GetDocCreateTime(int32_t& time) override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override { return mode_; }
    IsrDefs::ISTAT GetInfoTransfareTotalSize(IsrDocDefs::PAGE_DATA_TYPE kind, int32_t page,
                                             int32_t* size) override;
    IsrDefs::ISTAT GetDocPageData(int32_t page, IsrDataStorage* storage, IMAGE_TYPE* type,
                                  int32_t* width, int32_t* height, int32_t* xResolution,
                                  int32_t* yResolution) override;
    IsrDefs::ISTAT GetDocPageData(int32_t page, char* path, int32_t size, IMAGE_TYPE* type,
                                  int32_t* width, int32_t* height, int32_t* xResolution,
                                  int32_t* yResolution) override;
    IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, IsrDataStorage* storage) override;
    IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, char* path, int32_t size) override;
    int Exists() override { return 1; }

    std::string title = "Quarterly report";
    int32_t docId = 77;
    int32_t failPage = -1; // GetDocPageData of this page answers failWith
    IsrDefs::ISTAT failWith = IsrDefs::INTERNAL_ERROR;
    IsrDefs::ISTAT pagesStatus = IsrDefs::OK_STATUS; // answer of GetNumofPages
    std::vector<std::string> handedOut;              // files given out in mode 1

private:
    IsrDefs::ISTAT Give(const std::string& file, char* path, int32_t size);
    std::vector<PageFile> pages_;
    IsrDocDefs::DATA_TRANSFARE_MODE mode_;
    std::string outDir_;
    int copies_ = 0;
};

// One call a RecordingModify received.
struct Call {
    std::string op; // "start", "startnew", "data", "info", "annot", "erase", "end"
    int32_t page = -1;
    std::string bytes; // content of the file or storage handed over
    int32_t type = 0, width = 0, height = 0, xRes = 0, yRes = 0;
};

// A modify handle that records its calls and the bytes it was given.
class RecordingModify : public IsrHostDocModify {
public:
    explicit RecordingModify(IsrDocDefs::DATA_TRANSFARE_MODE mode) : mode_(mode) {}
    IsrHostDocModify* Duplicate() override { return new RecordingModify(mode_); }
    int Exists() override { return 1; }
    IsrDefs::ISTAT CanModifyDoc(int, int* allowed) override;
    IsrDefs::ISTAT StartDocUpdate(int32_t pages) override;
    IsrDefs::ISTAT StartNewDocSave(int32_t pages) override;
    IsrDefs::ISTAT EndDocUpdate() override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override { return mode_; }
    IsrDefs::ISTAT EraseDocPageAnnotation(int32_t page) override;
    IsrDefs::ISTAT SetDocPageDataInfo(int32_t page, IMAGE_TYPE type, int32_t width, int32_t height,
                                      int32_t xResolution, int32_t yResolution) override;
    IsrDefs::ISTAT SetDocPageData(int32_t page, IsrDataStorage* storage, IMAGE_TYPE type,
                                  int32_t width, int32_t height, int32_t xResolution,
                                  int32_t yResolution) override;
    IsrDefs::ISTAT SetDocPageData(int32_t page, const char* path, IMAGE_TYPE type, int32_t width,
                                  int32_t height, int32_t xResolution,
                                  int32_t yResolution) override;
    IsrDefs::ISTAT SetDocPageAnnotation(int32_t page, IsrDataStorage* storage) override;
    IsrDefs::ISTAT SetDocPageAnnotation(int32_t page, const char* path) override;
    int32_t GetSavedDocId() const override { return 0; }

    // Text form of the calls: "start 3,data 0,annot 0,end".
    std::string Trace() const;

    std::vector<Call> calls;
    int32_t failDataPage = -1; // SetDocPageData of this page answers failWith
    IsrDefs::ISTAT failWith = IsrDefs::INTERNAL_ERROR;
    IsrDefs::ISTAT startStatus = IsrDefs::OK_STATUS;

private:
    IsrDocDefs::DATA_TRANSFARE_MODE mode_;
};

// A bilevel page-image container page (T.6) of w x h at 200 dpi made with
// our page coder: a pattern that differs by `seed`. Returns the path.
std::string make_fax_page(const std::string& path, uint32_t w, uint32_t h, int seed);
// A grey page (8 bits, uncompressed) of the container.
std::string make_grey_page(const std::string& path, uint32_t w, uint32_t h, int seed);
// An RGB page (24 bits, uncompressed) of the container.
std::string make_rgb_page(const std::string& path, uint32_t w, uint32_t h, int seed);

// The outside judges.
// tiffinfo's text of the file ("" and a failure when it cannot read it).
std::string tiffinfo(const std::string& file);
// PIL's pixels of page `frame` (after tiffcp -c none), as "WxH mode md5".
std::string pil_pixels(const std::string& file, int frame);
// olefile's view of a compound document, one fact per line (qcd_dump.py).
std::string ole_dump(const std::string& file);

std::string read_all(const std::string& file);
bool exists(const std::string& file);
void touch_time(const std::string& file, int64_t seconds); // sets the last-write time

} // namespace qcdtest
