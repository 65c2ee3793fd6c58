// IsrQCDCreator: builds a compound document from any read handle page by
// page, publishing each page as it is made so that a viewer in another
// process can show the first pages while later ones are still fetched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dochandles/isrhostdochandle.h"
#include "folio/folio_defs.h"

class FolioAsynchInsert;

class IsrQCDCreator {
public:
    // Makes a creator into *creator (none when memory runs out).
    static void Create(IsrQCDCreator** creator, IsrHostDocHandle& source, const char* path);
    // Destroys the creator and sets the pointer to none.
    static void Release(IsrQCDCreator** creator);

    // Opens a new document at path that claims the source's page count and
    // names page 0 pending; failures show in GetStat.
    IsrQCDCreator(IsrHostDocHandle& source, const char* path);
    ~IsrQCDCreator();
    IsrQCDCreator(const IsrQCDCreator&) = delete;
    IsrQCDCreator& operator=(const IsrQCDCreator&) = delete;

    // Fetches the next page from the source and appends it: 0 made with
    // more to come, 1 the last page made (the document is then closed),
    // 5 when every page is made already, else the failure (the page is then
    // published as failed and the document closed).
    IsrDefs::ISTAT CreateNextPage();
    // CreateNextPage until it answers other than 0; 1 becomes 0.
    IsrDefs::ISTAT CreateAllPages();
    // 1 when nothing failed and every page (at least one) is ready.
    int Valid() const;
    int32_t GetReadyPages() const { return readyPages_; }
    int32_t GetTotalPages() const { return totalPages_; }
    // The source's failure, else the document's.
    IsrDefs::ISTAT GetStat() const;

private:
    // Fetches page into the two path buffers and fills the header.
    IsrDefs::ISTAT FetchByPath(int32_t page, FolioPageInfo& info);
    IsrDefs::ISTAT FetchByStorage(int32_t page, FolioPageInfo& info);
    // Copies the handle's own files (mode 2) into the document's folder.
    IsrDefs::ISTAT CopyIntoDocumentFolder(std::string& data, std::string& annotation);
    void FreeBuffers();
    void CloseDocument();

    IsrDefs::ISTAT handleStatus_ = IsrDefs::OK_STATUS;
    IsrDefs::ISTAT docStatus_ = IsrDefs::OK_STATUS;
    int32_t readyPages_ = 0;
    int32_t totalPages_ = 0;
    std::unique_ptr<FolioAsynchInsert> doc_;
    int docOpen_ = 0;
    int move_ = 0;
    int32_t bufferLength_ = 0;
    std::unique_ptr<char[]> dataPath_;
    std::unique_ptr<char[]> annotationPath_;
    int finished_ = 0;
    int byPath_ = 0;
    IsrHostDocHandle* source_ = nullptr;
    std::string path_;
};
