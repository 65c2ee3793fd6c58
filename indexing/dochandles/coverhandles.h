// Document handles over cover pages and loose image files. A cover page is
// one image file and one field file registered in the cover-page list;
// KELNewCoverPageHandle reads a cover page being made from an image file,
// KELExistingCoverPageHandle one of the list, KELCoverPageModify saves an
// edited or new cover page into the list, and KELTempFileHandle reads one
// image file. All hand their files over as temporary copies that become the
// caller's (transfer mode 1).
#pragma once

#include <cstdint>
#include <string>

#include "dochandles/isrhostdochandle.h"
#include "dochandles/isrhostdocmodify.h"

// Read handle over one image file, such as a page a program produced.
class KELTempFileHandle : public IsrHostDocHandle {
public:
    // Keeps the values; the handle exists when the file exists now.
    KELTempFileHandle(const char* path, const char* title, int32_t documentId, IMAGE_TYPE type,
                      int32_t pages);
    KELTempFileHandle(const KELTempFileHandle&) = default;
    ~KELTempFileHandle() override = default;

    // A new handle from the same values (the file is looked for again).
    IsrHostDocHandle* Duplicate() override;
    using IsrHostDocHandle::GetDocId;
    int32_t GetDocId() const override;
    // 5: the file carries none of these.
    IsrDefs::ISTAT GetDocCreator(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocOwner(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocType(IsrDocDefs::DOCTYPE& type) override;
    IsrDefs::ISTAT GetDocCreateTime(int32_t& time) override;
    // 4 without a buffer; else the title cut to size - 1 bytes.
    IsrDefs::ISTAT GetDocTitle(char* buffer, int32_t size) override;
    // 5 (and 0 pages) when the file did not exist.
    IsrDefs::ISTAT GetNumofPages(int32_t& pages) override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override;
    // The file's own path (whatever the page); with any out-pointer given
    // the image is loaded for its type, size and resolution, and a load
    // failure is the answer. 5 when the file did not exist, 4 when the path
    // does not fit.
    using IsrHostDocHandle::GetDocPageData;
    IsrDefs::ISTAT GetDocPageData(int32_t page, char* path, int32_t size, IMAGE_TYPE* type,
                                  int32_t* width, int32_t* height, int32_t* xResolution,
                                  int32_t* yResolution) override;
    // A loose image has no annotation: path cleared, 2.
    using IsrHostDocHandle::GetDocPageAnnotation;
    IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, char* path, int32_t size) override;
    int Exists() override;

private:
    IMAGE_TYPE type_ = IsrDefs::IMAGE_FAX;
    int32_t pages_ = 0;
    int32_t documentId_ = 0;
    std::string path_;
    std::string title_;
    int exists_ = 0;
};

// Read handle over a cover page that is being made from an image file. It
// has one page and no fields yet.
class KELNewCoverPageHandle : public IsrHostDocHandle {
public:
    // The title is "Untitled <n> " with the process's running number n
    // (which then rises), followed with showName by " (<displayName>)" or,
    // without a display name, " (<image file name>)". A missing image gives
    // a handle that does not exist and has no title.
    KELNewCoverPageHandle(int32_t id, const char* imagePath, int showName, const char* displayName);
    KELNewCoverPageHandle(const KELNewCoverPageHandle&) = default;
    ~KELNewCoverPageHandle() override = default;

    // A new handle from the id, image and show-name flag; it takes the next
    // running number.
    IsrHostDocHandle* Duplicate() override;
    using IsrHostDocHandle::GetDocId;
    int32_t GetDocId() const override;
    IsrDefs::ISTAT GetDocCreator(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocOwner(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocTitle(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocType(IsrDocDefs::DOCTYPE& type) override;
    // 1 and 0 when the image exists, else 0 and 5.
    IsrDefs::ISTAT GetNumofPages(int32_t& pages) override;
    IsrDefs::ISTAT GetDocCreateTime(int32_t& time) override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override;
    // Page 0 only: copies the image once into the temporary folder and
    // hands out the copy's path, with its type, size and resolution. The
    // handle's status when not 0; 4 other page or path too long; 9 no image;
    // the copy's or the image load's failure.
    using IsrHostDocHandle::GetDocPageData;
    IsrDefs::ISTAT GetDocPageData(int32_t page, char* path, int32_t size, IMAGE_TYPE* type,
                                  int32_t* width, int32_t* height, int32_t* xResolution,
                                  int32_t* yResolution) override;
    // A new cover page has no fields: path cleared, 2 (page 0 only).
    using IsrHostDocHandle::GetDocPageAnnotation;
    IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, char* path, int32_t size) override;
    int Exists() override;

    IsrDefs::ISTAT GetStatus() const { return status_; }

protected:
    // The checks every page call of page 0 makes before it hands out `copy`
    // into path (size bytes); 0 when the call may go on.
    IsrDefs::ISTAT CheckPageCall(int32_t page, const std::string& copy, const char* path,
                                 int32_t size) const;

    int32_t id_ = 0;
    std::string imagePath_;
    std::string title_;
    std::string imageCopyPath_;
    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
    int exists_ = 0;
    int imageCopied_ = 0;
    int showName_ = 0;
};

// Read handle over a cover page of the cover-page list: its image and its
// field file (the page's annotation).
class KELExistingCoverPageHandle : public KELNewCoverPageHandle {
public:
    // Status 4 for id 0, 6 for an id the list does not know; the handle
    // exists when the list knows the page and both its files are there.
    explicit KELExistingCoverPageHandle(uint16_t coverPageId);
    KELExistingCoverPageHandle(const KELExistingCoverPageHandle&) = default;
    ~KELExistingCoverPageHandle() override = default;

    IsrHostDocHandle* Duplicate() override;
    // Copies the field file into the temporary folder (never over an
    // earlier copy: 4 while one handed out is still there) and hands out
    // its path; an empty field file gives 2 with path cleared.
    using IsrHostDocHandle::GetDocPageAnnotation;
    IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, char* path, int32_t size) override;

private:
    std::string fieldPath_;
    std::string fieldCopyPath_;
};

// Writes the name of a new cover page (at most size bytes and a zero) into
// buffer.
using KELCoverPageNameCallback = void (*)(char* buffer, int32_t size, void* userData);
// Answers non-zero to refuse the image about to be saved.
using KELCoverPageCheckCallback = int (*)(const char* imagePath, void* userData);

// Saves an edited cover page back into the list, or a new one into it.
class KELCoverPageModify : public IsrHostDocModify {
public:
    // An edit of a cover page of the list (status 4 for id 0).
    KELCoverPageModify(uint16_t coverPageId, KELCoverPageCheckCallback check, void* checkUserData,
                       KELCoverPageNameCallback name, void* nameUserData);
    // A new cover page (status 4 without a name callback).
    KELCoverPageModify(KELCoverPageCheckCallback check, void* checkUserData,
                       KELCoverPageNameCallback name, void* nameUserData);
    KELCoverPageModify(const KELCoverPageModify&) = default;
    ~KELCoverPageModify() override = default;

    IsrHostDocModify* Duplicate() override;
    int Exists() override;
    // An existing page may be updated; a save as new (or of a new page)
    // asks the name callback, and an empty name means the user declined.
    IsrDefs::ISTAT CanModifyDoc(int saveAsNew, int* allowed) override;
    IsrDefs::ISTAT StartDocUpdate(int32_t pages) override;
    IsrDefs::ISTAT StartNewDocSave(int32_t pages) override;
    // Writes the cover page into the list.
    IsrDefs::ISTAT EndDocUpdate() override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override;
    IsrDefs::ISTAT EraseDocPageAnnotation(int32_t page) override;
    IsrDefs::ISTAT SetDocPageDataInfo(int32_t page, IMAGE_TYPE type, int32_t width, int32_t height,
                                      int32_t xResolution, int32_t yResolution) override;
    using IsrHostDocModify::SetDocPageData;
    IsrDefs::ISTAT SetDocPageData(int32_t page, const char* path, IMAGE_TYPE type, int32_t width,
                                  int32_t height, int32_t xResolution,
                                  int32_t yResolution) override;
    using IsrHostDocModify::SetDocPageAnnotation;
    IsrDefs::ISTAT SetDocPageAnnotation(int32_t page, const char* path) override;
    // The cover page id (a new page's once it was added).
    int32_t GetSavedDocId() const override;

    IsrDefs::ISTAT GetStatus() const { return status_; }

private:
    IsrDefs::ISTAT EndExisting(std::string& image, std::string& field, bool imageGiven,
                               std::string& madeImage, std::string& madeField);
    IsrDefs::ISTAT EndNew(const std::string& image, const std::string& field);
    // Page 0's image or field file to save becomes path (when given).
    IsrDefs::ISTAT SetPageFile(int32_t page, const char* path, std::string& file);

    int eraseAnnotation_ = 0;
    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
    int exists_ = 0;
    int newCoverPage_ = 0; // made by the new-page constructor and not yet added
    std::string imageFile_;
    std::string fieldFile_;
    void* nameUserData_ = nullptr;
    void* checkUserData_ = nullptr;
    uint16_t coverPageId_ = 0;
    KELCoverPageNameCallback nameCallback_ = nullptr;
    KELCoverPageCheckCallback checkCallback_ = nullptr;
};

namespace orvl::dochandles {

// Services the cover-page and file handles share.
//
// The name of a temporary copy of `file`: the temporary folder, "/",
// prefix, a random number and the file's name (its text after the last "/"
// or "\"); empty when the temporary folder cannot be found.
std::string TempCopyName(const char* prefix, const std::string& file);
// The name part of a path (after its last "/" or "\").
std::string FileNameOf(const std::string& path);
bool FileExists(const std::string& path);
// Loads the image at path and reports the type of the format it was read
// as (1 BMP, 3 JPEG, 4 PCX, 5 TIFF, 7 any other), its size and its
// resolution; each out-pointer may be null. The load's failure is the answer.
IsrDefs::ISTAT ReadImageInfo(const std::string& path, IsrDefs::IMAGE_TYPE* type, int32_t* width,
                             int32_t* height, int32_t* xResolution, int32_t* yResolution);

} // namespace orvl::dochandles
