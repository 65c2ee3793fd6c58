// Auto-indexing of one document: attributes into DOCRECS, OCR text of the
// page images and the annotation text into word-list files.
#include "autoindex/isrindexing.h"

#include "osglue/boundary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "dochandles/hylclientdoc.h"
#include "dochandles/isrhandlecommon.h"
#include "indexfaults/isrerr.h"
#include "indexstore/indexstore.h"
#include "wordlists/dctimgreader.h"
#include "wordlists/dctwordinsert.h"

#include "markupread/markupread.h"

namespace {

std::mutex page_hook_mutex;
orvl::autoindex::PageHook page_hook;

constexpr const char* kModule = "isrnind.cpp";
constexpr int32_t kPathBuffer = 300;
constexpr size_t kMaxFolderLength = 200;

void log_line(IsrDefs::ISTAT status, const char* format, auto... args) {
    char text[700];
    std::snprintf(text, sizeof text, format, args...);
    IsrErr::LogErr(status, text, kModule);
}

// The database folder, created when missing; empty when it can not be made
// or is too long for a word-list path.
std::string word_list_folder() {
    const char* dir = IsrDbDefs::GetDbsDirPath();
    if (!dir || std::strlen(dir) >= kMaxFolderLength)
        return {};
    if (mkdir(dir, 0700) != 0 && errno != EEXIST)
        return {};
    return dir;
}

// "<folder>/<kind><id>.dct", or empty when there is no usable folder (a
// word list is then not written: a path at the file system's root would
// not belong to the index).
std::string word_list_path(const char* kind, int32_t docId) {
    const std::string folder = word_list_folder();
    if (folder.empty())
        return {};
    char name[64];
    std::snprintf(name, sizeof name, "/%s%d.%s", kind, int(docId), "dct");
    return folder + name;
}

std::string converted_page_path(int32_t docId) {
    char tmp[kPathBuffer] = {};
    if (IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp) != IsrDefs::OK_STATUS)
        tmp[0] = '\0';
    char path[kPathBuffer + 32];
    std::snprintf(path, sizeof path, "%s/F2Ocr%d.tif", tmp, int(docId));
    return path;
}

void remove_file(const std::string& path) {
    if (!path.empty())
        unlink(path.c_str());
}

// The creator's or owner's id by name; the "Unknown" row when the handle
// gives no name or the name is not in the table; -1 on a database failure,
// IsrDBNameList::kNoMemoryId when memory ran out.
int32_t name_id(CDatabase* db, IsrHostDocHandle& h, int32_t table, bool creator) {
    const int32_t size = h.GetMaxNameSize() + 1;
    std::vector<char> name(size_t(size > 1 ? size : 2), '\0');
    const IsrDefs::ISTAT st = creator ? h.GetDocCreator(name.data(), int32_t(name.size()))
                                      : h.GetDocOwner(name.data(), int32_t(name.size()));
    name.back() = '\0';
    IsrDBNameList list(table, db);
    int32_t id = st == IsrDefs::OK_STATUS ? list.GetId(name.data()) : 0;
    if (id == IsrDBNameList::kNoMemoryId)
        return id;
    if (id < 0)
        return -1; // the look-up failed: no id to store
    if (id == 0)
        id = list.GetUnknownId();
    return id;
}

} // namespace

namespace {

// The caller's handle, kept for the whole run.
class CallerHandle : public IsrIndexingInterface::HandleSource {
public:
    explicit CallerHandle(IsrHostDocHandle& h) : h_(h) {}
    IsrHostDocHandle* get() override { return &h_; }
    void release() override {}

private:
    IsrHostDocHandle& h_;
};

// Server document handles for an id, each made when needed and let go of as
// soon as the indexer has fetched what it wanted through it.
class ServerHandles : public IsrIndexingInterface::HandleSource {
public:
    explicit ServerHandles(int32_t docId) : id_(docId) {}
    IsrHostDocHandle* get() override {
        if (!h_)
            h_ = std::make_unique<HYLClientDocHandle>(id_);
        return h_.get();
    }
    void release() override { h_.reset(); }

private:
    int32_t id_;
    std::unique_ptr<HYLClientDocHandle> h_;
};

} // namespace

IsrIndexingInterface::IsrIndexingInterface(CDatabase* db)
    : db_(db), docs_(std::make_unique<IsrManipolateDoc>(db, 0)) {}

IsrIndexingInterface::~IsrIndexingInterface() = default;

IsrDefs::ISTAT IsrIndexingInterface::DocAutoIndex(IsrHostDocHandle& handle, int32_t mask) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            CallerHandle source(handle);
            return index(source, mask);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

IsrDefs::ISTAT IsrIndexingInterface::DocAutoIndex(int32_t docId, int32_t mask) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            ServerHandles source(docId);
            return index(source, mask);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

// One document's pass: what its steps hand on to each other.
struct IsrIndexingInterface::IndexRun {
    int32_t id = 0;
    int32_t mask = 0;
    int32_t pages = 0;
    bool existing = false;      // the document has a record already
    bool ownsFiles = false;     // page and annotation files are ours to remove
    std::string curOcr, curAnt; // the word lists the record links to now
    std::string converted;      // where a page converted for OCR goes
    std::unique_ptr<DctImgReader> reader;
    DctWordInsert annotWords;
};

void orvl::autoindex::SetPageHookForTest(PageHook hook) {
    std::lock_guard g(page_hook_mutex);
    page_hook = std::move(hook);
}

IsrDefs::ISTAT IsrIndexingInterface::index(HandleSource& source, int32_t mask) {
    if (mask == 0)
        return IsrDefs::PARAMETER_ERROR;
    IndexRun run;
    IsrHostDocHandle* h = source.get();
    if (!h || h->GetNumofPages(run.pages) != IsrDefs::OK_STATUS || run.pages < 1) {
        source.release();
        return IsrDefs::PARAMETER_ERROR;
    }
    run.id = h->GetDocId();
    run.mask = mask;
    run.existing = docs_->Exists(run.id) != 0;
    log_line(IsrDefs::OK_STATUS, "AUTO indexing of %s document (%d)",
             run.existing ? "EXISTING" : "NEW", int(run.id));
    const IsrDefs::ISTAT status = set_attributes(run, *h);
    source.release();
    if ((run.mask & 6) == 0)
        return status;

    log_line(IsrDefs::OK_STATUS, "AUTO indexing (%d) : Doing OCR", int(run.id));
    run.converted = converted_page_path(run.id);
    for (int32_t p = 0; p < run.pages; ++p) {
        orvl::autoindex::PageHook hook;
        {
            std::lock_guard g(page_hook_mutex);
            hook = page_hook;
        }
        if (hook)
            hook(run.id, p, stop_);
        if (stopped())
            return IsrDefs::EXTERNAL_ABORT;
        // A page whose image could not be read has its annotations skipped.
        if ((run.mask & 2) && !page_text(run, source, p))
            continue;
        if (run.mask & 4)
            page_annotations(run, source, p);
    }
    source.release();
    if (stopped())
        return IsrDefs::EXTERNAL_ABORT;
    return store(run);
}

// Reads what the record holds (an existing document) or the creator's and
// owner's ids (a new one, whose attributes are then always set), notes the
// transfer mode and writes the attributes when the mask asks for them.
IsrDefs::ISTAT IsrIndexingInterface::set_attributes(IndexRun& run, IsrHostDocHandle& h) {
    const int32_t id = run.id;
    int32_t creator = 0, owner = 0;
    if (run.existing) {
        docs_->GetDocFields(&creator, &owner, nullptr, nullptr, id);
        const char* ocr = nullptr;
        const char* ant = nullptr;
        const IsrDefs::ISTAT links = docs_->GetDocLinks(&ocr, &ant, id);
        // Links unread for want of memory would be written back empty: the
        // run ends here with the call's out-of-memory answer.
        if (links == IsrDefs::MEMORY_ALLOCATION_ERROR)
            throw std::bad_alloc();
        if (links == IsrDefs::OK_STATUS) {
            run.curOcr = ocr ? ocr : "";
            run.curAnt = ant ? ant : "";
        }
    } else {
        run.mask |= 1;
        creator = name_id(db_, h, IsrDefs::TABLE_CREATORS, true);
        owner = name_id(db_, h, IsrDefs::TABLE_OWNERS, false);
    }
    run.ownsFiles = h.GetInfoTransferMode() == IsrDocDefs::TRANSFER_FILE_OWNED;
    if (creator == IsrDBNameList::kNoMemoryId || owner == IsrDBNameList::kNoMemoryId)
        throw std::bad_alloc();
    if (creator < 0 || owner < 0)
        return IsrDefs::DATABASE_ACCESS_ERROR;
    if ((run.mask & 1) == 0)
        return IsrDefs::OK_STATUS;

    log_line(IsrDefs::OK_STATUS, "AUTO indexing (%d) : Setting attributes", int(id));
    IsrDocDefs::DOCTYPE type = IsrDocDefs::DOC_OTHER;
    int32_t created = 0;
    IsrDefs::ISTAT status = h.GetDocType(type);
    if (status == IsrDefs::OK_STATUS)
        status = h.GetDocCreateTime(created);
    if (status == IsrDefs::OK_STATUS) {
        const int kind = int(type);
        status = run.existing ? docs_->ChangeDocRec(id, &created, &creator, &owner, &kind,
                                                    run.curOcr.c_str(), run.curAnt.c_str())
                              : docs_->AddDocRec(id, created, creator, owner, kind, "", "");
    }
    return status;
}

// Reads the text of one page image into the reader, converting the image
// first when the OCR can not take it as it is; false when the page could
// not be fetched or checked.
bool IsrIndexingInterface::page_text(IndexRun& run, HandleSource& source, int32_t p) {
    const int32_t id = run.id;
    char page[kPathBuffer] = {};
    IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_UNKNOWN;
    IsrHostDocHandle* h = source.get();
    IsrDefs::ISTAT st =
        h ? h->GetDocPageData(p, page, kPathBuffer, &type, nullptr, nullptr, nullptr, nullptr)
          : IsrDefs::INTERNAL_ERROR;
    source.release();
    page[kPathBuffer - 1] = '\0';
    if (st != IsrDefs::OK_STATUS)
        return false;
    int wasConverted = 0;
    st = DctImgReader::InsureOCRFormat(run.converted.c_str(), page, &wasConverted);
    log_line(st, "AUTOindex %d Page %d: OCR Format check %s", int(id), int(p),
             st == IsrDefs::OK_STATUS && wasConverted ? "Converted to OCRable format" : "OK");
    const bool useConverted = st == IsrDefs::OK_STATUS && wasConverted;
    if (st == IsrDefs::OK_STATUS) {
        if (!run.reader)
            run.reader = std::make_unique<DctImgReader>(page);
        const IsrDefs::ISTAT rd =
            run.reader->ReadPage(0, useConverted ? run.converted.c_str() : page, p);
        if (rd != IsrDefs::OK_STATUS)
            log_line(rd, "AUTOindex %d Page %d: OCR Page read failed", int(id), int(p));
        run.reader->DetachCurrentFile();
    }
    if (useConverted)
        remove_file(run.converted);
    if (run.ownsFiles)
        remove_file(page);
    return st == IsrDefs::OK_STATUS;
}

// Adds the words of one page's annotations to the annotation word list.
void IsrIndexingInterface::page_annotations(IndexRun& run, HandleSource& source, int32_t p) {
    char annot[kPathBuffer] = {};
    IsrHostDocHandle* h = source.get();
    const IsrDefs::ISTAT st =
        h ? h->GetDocPageAnnotation(p, annot, kPathBuffer) : IsrDefs::INTERNAL_ERROR;
    annot[kPathBuffer - 1] = '\0';
    if (st == IsrDefs::OK_STATUS && annot[0]) {
        annotation_words(annot, p, run.annotWords);
        if (run.ownsFiles)
            remove_file(annot);
    }
}

// Replaces the document's word lists with the new ones and links them from
// its record; the files just written go again when the record refuses them.
IsrDefs::ISTAT IsrIndexingInterface::store(IndexRun& run) {
    const int32_t id = run.id;
    std::string newOcr = run.curOcr, newAnt = run.curAnt;
    std::string wroteOcr, wroteAnt;
    if (run.mask & 2) {
        if (run.existing && !run.curOcr.empty())
            DeleteIndexFile(run.curOcr.c_str());
        newOcr.clear();
        const std::string path = word_list_path("img", id);
        if (run.reader && !path.empty() && run.reader->NumOfWords() > 0) {
            if (run.reader->Store(path.c_str()) == IsrDefs::OK_STATUS)
                newOcr = wroteOcr = path;
            else
                remove_file(path);
        }
        run.reader.reset();
    }
    if (run.mask & 4) {
        if (run.existing && !run.curAnt.empty())
            DeleteIndexFile(run.curAnt.c_str());
        newAnt.clear();
        const std::string path = word_list_path("ant", id);
        if (!path.empty() && run.annotWords.NumOfWords() > 0) {
            if (run.annotWords.Store(path.c_str()) == IsrDefs::OK_STATUS)
                newAnt = wroteAnt = path;
            else
                remove_file(path);
        }
    }

    log_line(IsrDefs::OK_STATUS, "AUTO indexing (%d) : OCR Done", int(id));
    const IsrDefs::ISTAT status =
        docs_->ChangeDocRec(id, nullptr, nullptr, nullptr, nullptr, newOcr.c_str(), newAnt.c_str());
    log_line(status, "AUTO indexing (%d) : Doc rec change in DB", int(id));
    if (status != IsrDefs::OK_STATUS) {
        remove_file(wroteOcr);
        remove_file(wroteAnt);
        log_line(status, "AUTO indexing (%d) : Erase of %s %s OCR results", int(id),
                 wroteOcr.c_str(), wroteAnt.c_str());
    }
    return status;
}

IsrDefs::ISTAT IsrIndexingInterface::annotation_words(const char* path, int32_t page,
                                                      DctWordInsert& words) {
    AnnotTextAccess access(path, 0);
    if (access.GetStatus() != IsrDefs::OK_STATUS)
        return access.GetStatus();
    const int32_t count = access.GetTextObjectsCount();
    std::string word;
    for (int32_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        if (access.GetText(i, &text) != IsrDefs::OK_STATUS)
            break;
        splitter_.Start(text);
        for (uint16_t k = 0; splitter_.Next(&word); ++k) {
            if (words.Push(word.c_str(), uint8_t(page), uint16_t(i), k, uint16_t(i), k, 0) !=
                IsrDefs::OK_STATUS)
                break;
        }
    }
    return IsrDefs::OK_STATUS;
}

int IsrIndexingInterface::Exists(int32_t docId) {
    return docs_->Exists(docId);
}

IsrDefs::ISTAT IsrIndexingInterface::ChangeDocRec(int32_t id, const int32_t* crtTime,
                                                  const int32_t* creator, const int32_t* owner,
                                                  const int* kind, const char* ocrLink,
                                                  const char* anotLink) {
    return docs_->ChangeDocRec(id, crtTime, creator, owner, kind, ocrLink, anotLink);
}

IsrDefs::ISTAT IsrIndexingInterface::GetDocFields(int32_t* creator, int32_t* owner, int* kind,
                                                  int32_t* crtTime, int32_t id) {
    return docs_->GetDocFields(creator, owner, kind, crtTime, id);
}

IsrDefs::ISTAT IsrIndexingInterface::GetDocLinks(const char** ocrLink, const char** anotLink,
                                                 int32_t id) {
    return docs_->GetDocLinks(ocrLink, anotLink, id);
}

IsrDefs::ISTAT IsrIndexingInterface::DeleteIndexFile(const char* path) {
    if (!path || !*path)
        return IsrDefs::PARAMETER_ERROR;
    if (unlink(path) == 0)
        return IsrDefs::OK_STATUS;
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return IsrDefs::PARAMETER_ERROR;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
        return IsrDefs::CALL_ERROR;
    default:
        return IsrDefs::INTERNAL_ERROR;
    }
}

IsrDefs::ISTAT IsrIndexingInterface::EraseDocIndexing(int32_t docId, int force) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            if (!docs_->Exists(docId))
                return IsrDefs::CALL_ERROR;
            const char* ocr = nullptr;
            const char* ant = nullptr;
            const IsrDefs::ISTAT st = docs_->GetDocLinks(&ocr, &ant, docId);
            // Links unread for want of memory name no files: even a forced
            // erase keeps the row, which is all that leads to them.
            if (st == IsrDefs::MEMORY_ALLOCATION_ERROR)
                return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
            if (st != IsrDefs::OK_STATUS && !force)
                return st;
            const std::string links[2] = {ocr ? ocr : "", ant ? ant : ""};
            for (const std::string& link : links) {
                if (link.empty())
                    continue;
                const IsrDefs::ISTAT del = DeleteIndexFile(link.c_str());
                // A file that is gone already counts as deleted.
                if (del != IsrDefs::OK_STATUS && del != IsrDefs::PARAMETER_ERROR && !force)
                    return del;
            }
            return docs_->RemoveDocRec(docId);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

int32_t IsrIndexingInterface::GetOwnerOrCreatorNumofUsers(int creator, int32_t id) {
    if (!db_ || !db_->db())
        return -1;
    orvl::indexstore::Statement s(db_, creator
                                           ? "SELECT COUNT(*) FROM [DOCRECS] WHERE [DCCreator] = ?"
                                           : "SELECT COUNT(*) FROM [DOCRECS] WHERE [DCOwner] = ?");
    if (!s.ok())
        return -1;
    s.bind(1, id);
    return s.step() == 1 ? static_cast<int32_t>(s.column_int(0)) : -1;
}

const char* IsrIndexingInterface::GetStatusString(IsrDefs::ISTAT status) {
    return IsrErr::GetErrString(status);
}
