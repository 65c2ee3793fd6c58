// Document handles over a document stored on the server: the read handle
// hands each page's data and annotation out as temporary files exported
// through the client document API; the modify handle writes pages and
// annotations back, or into a new document its caller creates. All server
// document handles of a process share one login.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dochandles/isrhostdochandle.h"
#include "dochandles/isrhostdocmodify.h"

class HYLClientDocHandle : public IsrHostDocHandle {
public:
    // Logs in when this is the process's first handle, then reads the
    // document's record; valid when that worked and it has pages.
    explicit HYLClientDocHandle(int32_t documentId);
    HYLClientDocHandle(const HYLClientDocHandle& other);
    ~HYLClientDocHandle() override;

    IsrHostDocHandle* Duplicate() override;
    using IsrHostDocHandle::GetDocId;
    int32_t GetDocId() const override;
    IsrDefs::ISTAT GetDocCreator(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocOwner(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocTitle(char* buffer, int32_t size) override;
    IsrDefs::ISTAT GetDocType(IsrDocDefs::DOCTYPE& type) override;
    IsrDefs::ISTAT GetNumofPages(int32_t& pages) override;
    IsrDefs::ISTAT GetDocCreateTime(int32_t& time) override;
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override;
    using IsrHostDocHandle::GetDocPageData;
    IsrDefs::ISTAT GetDocPageData(int32_t page, char* path, int32_t size, IMAGE_TYPE* type,
                                  int32_t* width, int32_t* height, int32_t* xResolution,
                                  int32_t* yResolution) override;
    using IsrHostDocHandle::GetDocPageAnnotation;
    IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, char* path, int32_t size) override;
    int Exists() override;

    // 4 when answer is null; else 1 (every document may be annotated) and 0.
    IsrDefs::ISTAT IsAnnotated(int* answer);

private:
    int32_t documentId_ = 0;
    int32_t createTime_ = 0;
    int32_t pages_ = 0;
    std::string creator_;
    std::string title_;
    IsrDocDefs::DOCTYPE type_ = IsrDocDefs::DOC_OTHER;
    int valid_ = 0;
    // This handle holds one reference of the process's shared login.
    bool counted_ = false;
};

namespace orvl::dochandles {

// Logins (NuLogin) and logouts (NuLogout) the server document handles of
// this process made so far, and the handles holding the login now.
struct ServerLoginStats {
    int logins = 0;
    int logouts = 0;
    int holders = 0;
};
ServerLoginStats server_login_stats();

} // namespace orvl::dochandles

// Called by a save as new document: creates the new document from the
// wrapped one (its id and title) and leaves the new id in *newDocumentId
// (below 1: the user cancelled).
using HYLNewDocCallback = void (*)(int32_t documentId, const char* title, void* userData,
                                   int32_t* newDocumentId);

class HYLClientDocModify : public IsrHostDocModify {
public:
    HYLClientDocModify(int32_t documentId, HYLNewDocCallback callback, void* userData);
    HYLClientDocModify(const HYLClientDocModify& other);
    ~HYLClientDocModify() override;

    IsrHostDocModify* Duplicate() override;
    int Exists() override;
    IsrDefs::ISTAT CanModifyDoc(int saveAsNew, int* allowed) override;
    IsrDefs::ISTAT StartDocUpdate(int32_t pages) override;
    IsrDefs::ISTAT StartNewDocSave(int32_t pages) override;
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
    int32_t GetSavedDocId() const override;

private:
    std::unique_ptr<HYLClientDocHandle> handle_;
    int32_t savePages_ = 0;
    void* userData_ = nullptr;
    HYLNewDocCallback callback_ = nullptr;
};
