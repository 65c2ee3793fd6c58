// Modify handles that save a document into a local file instead of the
// server: HYLClientDocLocalSave builds one multi-page page-image container
// and moves it over its target when every page has arrived;
// HYLClientDocLocalSaveToQCD appends the pages, in order, to a new local
// compound document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dochandles/isrhostdocmodify.h"

class ImgXFile;
class FolioEdit;

namespace orvl::dochandles {

// The name of the working copy made of a page file: the path without the
// extension of its file name (from the first "." of the name after its
// last "/" or "\"; a name without "." keeps the whole path), followed by
// suffix. Empty when the result would not be a usable path.
std::string working_copy_name(const char* path, const char* suffix);

// A working copy's place: a private folder (mode 0700, made with mkdtemp in
// the temporary folder of the instance), never beside the source page, and
// in it the page's file name cut as working_copy_name cuts it. The folder
// goes with the object, with whatever is still in it. path() is empty when
// no folder could be made.
class PrivateWorkingCopy {
public:
    PrivateWorkingCopy(const char* source, const char* suffix);
    ~PrivateWorkingCopy();
    PrivateWorkingCopy(const PrivateWorkingCopy&) = delete;
    PrivateWorkingCopy& operator=(const PrivateWorkingCopy&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// Loads an image file through the imaging kit and writes it as page
// `position` (from 1) of an open container: bilevel images coded as T.6,
// grey and RGB images line by line. 3 for another image class, 11 when a
// buffer cannot be had, 14 when the page cannot be written or the coder
// fails; a load or line read failure answers its own status.
IsrDefs::ISTAT write_image_as_page(const char* path, ImgXFile& container, uint32_t position);

} // namespace orvl::dochandles

class HYLClientDocLocalSave : public IsrHostDocModify {
public:
    // workFile: where the container is built; none takes a fresh name in the
    // temporary folder. Without a target every operation answers 4.
    HYLClientDocLocalSave(const char* target, const char* workFile);
    HYLClientDocLocalSave(const HYLClientDocLocalSave& other);
    ~HYLClientDocLocalSave() override;

    IsrHostDocModify* Duplicate() override;
    int Exists() override;
    IsrDefs::ISTAT CanModifyDoc(int saveAsNew, int* allowed) override;
    IsrDefs::ISTAT StartDocUpdate(int32_t pages) override;
    IsrDefs::ISTAT EndDocUpdate() override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override;
    IsrDefs::ISTAT EraseDocPageAnnotation(int32_t page) override;
    IsrDefs::ISTAT SetDocPageDataInfo(int32_t page, IMAGE_TYPE type, int32_t width, int32_t height,
                                      int32_t xResolution, int32_t yResolution) override;
    using IsrHostDocModify::SetDocPageData;
    // Only page-image container pages (type 5) are taken; the image file's
    // own size and resolution are stored.
    IsrDefs::ISTAT SetDocPageData(int32_t page, const char* path, IMAGE_TYPE type, int32_t width,
                                  int32_t height, int32_t xResolution,
                                  int32_t yResolution) override;
    using IsrHostDocModify::SetDocPageAnnotation;
    IsrDefs::ISTAT SetDocPageAnnotation(int32_t page, const char* path) override;
    int32_t GetSavedDocId() const override;

    const std::string& GetWorkFile() const { return workFile_; }

private:
    void CloseContainer();

    std::string target_;
    std::string workFile_;
    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
    int32_t pages_ = 0;
    std::vector<int> handedOver_;
    std::unique_ptr<ImgXFile> container_;
};

class HYLClientDocLocalSaveToQCD : public IsrHostDocModify {
public:
    // Without a target every operation answers 4.
    explicit HYLClientDocLocalSaveToQCD(const char* target);
    HYLClientDocLocalSaveToQCD(const HYLClientDocLocalSaveToQCD& other);
    ~HYLClientDocLocalSaveToQCD() override;

    IsrHostDocModify* Duplicate() override;
    int Exists() override;
    IsrDefs::ISTAT CanModifyDoc(int saveAsNew, int* allowed) override;
    IsrDefs::ISTAT StartDocUpdate(int32_t pages) override;
    IsrDefs::ISTAT EndDocUpdate() override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override;
    IsrDefs::ISTAT EraseDocPageAnnotation(int32_t page) override;
    IsrDefs::ISTAT SetDocPageDataInfo(int32_t page, IMAGE_TYPE type, int32_t width, int32_t height,
                                      int32_t xResolution, int32_t yResolution) override;
    using IsrHostDocModify::SetDocPageData;
    // Pages must come in order, page 0 first.
    IsrDefs::ISTAT SetDocPageData(int32_t page, const char* path, IMAGE_TYPE type, int32_t width,
                                  int32_t height, int32_t xResolution,
                                  int32_t yResolution) override;
    using IsrHostDocModify::SetDocPageAnnotation;
    IsrDefs::ISTAT SetDocPageAnnotation(int32_t page, const char* path) override;
    int32_t GetSavedDocId() const override;

private:
    void CloseDocument();

    std::string target_;
    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
    int32_t pages_ = 0;
    int32_t calls_ = 0;
    std::unique_ptr<FolioEdit> doc_;
};
