// IsrIndexingInterface: auto-indexing of one document over one index
// database connection. It writes the document's attributes into its DOCRECS
// row, recognises the text of its page images into an OCR word list
// ("img<id>.dct") and collects the words of its annotations into an
// annotation word list ("ant<id>.dct"), both in the database folder, and
// records their paths in the row. It also offers the small record operations
// the indexing server needs.
//
// Mask bits: 1 attributes, 2 OCR text of the page images, 4 annotation text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "autoindex/wordsplit.h"
#include "indexstore/dbconnection.h"
#include "isrdefs/isrdefs.h"

class IsrHostDocHandle;
class IsrManipolateDoc;

namespace orvl::autoindex {
// Called before each page of a pass with the document, the page and the
// pass's stop flag (null when nothing can stop it); a test holds a pass
// there. Null removes it.
using PageHook = std::function<void(int32_t doc, int32_t page, const std::atomic<bool>* stop)>;
void SetPageHookForTest(PageHook hook);
} // namespace orvl::autoindex

class IsrIndexingInterface {
public:
    explicit IsrIndexingInterface(CDatabase* db);
    virtual ~IsrIndexingInterface();
    IsrIndexingInterface(const IsrIndexingInterface&) = delete;
    IsrIndexingInterface& operator=(const IsrIndexingInterface&) = delete;

    // Indexes the document behind the handle. 4 for a mask of 0 or a
    // document without pages; else the status of the attributes step (mask
    // bit 1) or of the final record change (bits 2 and 4).
    IsrDefs::ISTAT DocAutoIndex(IsrHostDocHandle& handle, int32_t mask);
    // The same for a server document, reached through server document
    // handles made for the id as the pages need them.
    IsrDefs::ISTAT DocAutoIndex(int32_t docId, int32_t mask);

    // 1 when the document has a DOCRECS row, else 0.
    int Exists(int32_t docId);
    IsrDefs::ISTAT ChangeDocRec(int32_t id, const int32_t* crtTime, const int32_t* creator,
                                const int32_t* owner, const int* kind, const char* ocrLink,
                                const char* anotLink);
    IsrDefs::ISTAT GetDocFields(int32_t* creator, int32_t* owner, int* kind, int32_t* crtTime,
                                int32_t id);
    // Unfolded links owned by this object until its next GetDocLinks.
    IsrDefs::ISTAT GetDocLinks(const char** ocrLink, const char** anotLink, int32_t id);
    // Deletes the document's word-list files and its row: 5 without a row;
    // without force a failing file deletion (5 access denied, 6 other) is
    // returned and the row stays; with force the row goes in any case.
    IsrDefs::ISTAT EraseDocIndexing(int32_t docId, int force);
    // Number of documents whose creator (creator nonzero) or owner is the
    // id; -1 on a database failure.
    int32_t GetOwnerOrCreatorNumofUsers(int creator, int32_t id);

    static const char* GetStatusString(IsrDefs::ISTAT status);

    // A flag that, once set, makes a running DocAutoIndex stop before its
    // next page and write nothing more (22). The flag must outlive the
    // calls; null: never stopped.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // File deletion as the word-list clean-up reports it: 0 deleted, 4 not
    // found, 5 access denied or write protected, 6 any other error.
    static IsrDefs::ISTAT DeleteIndexFile(const char* path);

    // Where DocAutoIndex takes its document handles from.
    class HandleSource {
    public:
        virtual ~HandleSource() = default;
        // The current handle, made when there is none; null when none can be
        // made.
        virtual IsrHostDocHandle* get() = 0;
        // Lets go of the current handle.
        virtual void release() = 0;
    };

private:
    struct IndexRun; // one document's pass (isrnind.cpp)

    // Attributes, then the text of each page and its annotations, then the
    // word lists stored and linked.
    IsrDefs::ISTAT index(HandleSource& source, int32_t mask);
    IsrDefs::ISTAT set_attributes(IndexRun& run, IsrHostDocHandle& h);
    bool page_text(IndexRun& run, HandleSource& source, int32_t page);
    void page_annotations(IndexRun& run, HandleSource& source, int32_t page);
    IsrDefs::ISTAT store(IndexRun& run);
    IsrDefs::ISTAT annotation_words(const char* path, int32_t page, class DctWordInsert& words);
    bool stopped() const { return stop_ && stop_->load(); }

    CDatabase* db_;
    std::unique_ptr<IsrManipolateDoc> docs_;
    orvl::autoindex::WordSplitter splitter_;
    const std::atomic<bool>* stop_ = nullptr;
};
