// Growing and reshaping a compound document: pages appended from memory or
// files, items added or replaced, page data replaced, pages deleted or
// copied in from another document, and readiness published to readers.
#pragma once

#include "folio/folio_access.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class FolioEdit : public FolioAccess {
public:
    FolioEdit();
    ~FolioEdit() override;

    // Every page ready: last page = page count - 1, status 0.
    void CloseReadyPages() override;
    virtual IsrDefs::ISTAT InsertPageData(const FolioPageInfo& info, const void* data,
                                          unsigned long size);
    virtual IsrDefs::ISTAT FlashReadyPages(long page, FolioDefs::QCD_PAGE_STATUS status);

    IsrDefs::ISTAT InsertPageFile(const FolioPageInfo& info, const char* dataFile, int move,
                                  const char* annotationFile, const char* thumbnailFile);
    IsrDefs::ISTAT InsertPageItemData(FolioDefs::ITEM_TYPE item, long page, const void* data,
                                      unsigned long size);
    IsrDefs::ISTAT InsertPageItemFile(FolioDefs::ITEM_TYPE item, long page, const char* file,
                                      int move);
    IsrDefs::ISTAT UpdatePageFile(long page, const FolioPageInfo& info, const char* file, int move);
    IsrDefs::ISTAT DeletePages(long first, long count);
    IsrDefs::ISTAT CopyPages(long position, const char* source, long first, long count,
                             int withAnnotations, int withThumbnails);
    IsrDefs::ISTAT GetNextPageAutoName(char* buffer, long size);
    // The base of automatic names from now on. Refused (4) when it lies
    // outside the document's folder, which is the only place links lead.
    IsrDefs::ISTAT SetDataPath(const char* path);

protected:
    IsrDefs::ISTAT CheckWrite() const;
    // Links a file as item 1 or 2 of a page: moved to its automatic name, or
    // linked where it is.
    // *moved_to gets the name a moved file goes to before it is moved.
    IsrDefs::ISTAT LinkItemFile(long page, FolioDefs::ITEM_TYPE item, const char* file, int move,
                                std::string* moved_to = nullptr);
    // Embedded items of a page as they were before a change.
    struct SavedItems {
        struct Item {
            FolioDefs::ITEM_TYPE type;
            bool present;
            std::vector<uint8_t> bytes;
        };
        long page = 0;
        bool valid = false;
        std::vector<Item> items;
    };
    // Reads the listed items of the page; not valid when one cannot be read
    // (the status is left alone). A stream that opens but cannot be read
    // whole (a damaged file) answers its read error, 13, or 6 for a short read.
    IsrDefs::ISTAT SaveItems(long page, std::initializer_list<FolioDefs::ITEM_TYPE> items,
                             SavedItems* saved);
    // Puts saved items back (absent ones removed); false when that failed.
    bool RestoreItems(const SavedItems& saved) noexcept;
    // The linked files of a page, item 0 first, that a delete removes;
    // false when a link cannot be read or followed (the files after it stay).
    bool PageFiles(long page, std::vector<std::string>* files);
    // Takes back the pages appended from index `from` on, a half-made one
    // included, with the files listed: the document is as before them.
    void DropAppendedPages(long from, const std::vector<std::u16string>& names,
                           const std::vector<std::string>& files) noexcept;
};

FolioEdit* new_FolioEdit();
void delete_FolioEdit(FolioEdit* doc);
