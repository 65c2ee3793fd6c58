// Auto-indexing of one document: attributes into DOCRECS, OCR text of the
// page images and the annotation text into word-list files.
#include "autoindex/isrindexing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
// gives no name or the name is not in the table; -1 on a database failure.
int32_t name_id(CDatabase* db, IsrHostDocHandle& h, int32_t table, bool creator) {
    const int32_t size = h.GetMaxNameSize() + 1;
    std::vector<char> name(size_t(size > 1 ? size : 2), '\0');
    const IsrDefs::ISTAT st = creator ? h.GetDocCreator(name.data(), int32_t(name.size()))
                                      : h.GetDocOwner(name.data(), int32_t(name.size()));
    name.back() = '\0';
    IsrDBNameList list(table, db);
    int32_t id = st == IsrDefs::OK_STATUS ? list.GetId(name.data()) : 0;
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
    try {
        CallerHandle source(handle);
        return index(source, mask);
    } catch (const std::bad_alloc&) {
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    }
}

IsrDefs::ISTAT IsrIndexingInterface::DocAutoIndex(int32_t docId, int32_t mask) {
    try {
        ServerHandles source(docId);
        return index(source, mask);
    } catch (const std::bad_alloc&) {
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    }
}

IsrDefs::ISTAT IsrIndexingInterface::index(HandleSource& source, int32_t mask) {
    if (mask == 0)
        return IsrDefs::PARAMETER_ERROR;
    IsrHostDocHandle* h = source.get();
    int32_t pages = 0;
    if (!h || h->GetNumofPages(pages) != IsrDefs::OK_STATUS || pages < 1) {
        source.release();
        return IsrDefs::PARAMETER_ERROR;
    }
    const int32_t id = h->GetDocId();
    const bool existing = docs_->Exists(id) != 0;
    log_line(IsrDefs::OK_STATUS, "AUTO indexing of %s document (%d)", existing ? "EXISTING" : "NEW",
             int(id));

    int32_t creator = 0, owner = 0;
    std::string curOcr, curAnt;
    if (existing) {
        docs_->GetDocFields(&creator, &owner, nullptr, nullptr, id);
        const char* ocr = nullptr;
        const char* ant = nullptr;
        if (docs_->GetDocLinks(&ocr, &ant, id) == IsrDefs::OK_STATUS) {
            curOcr = ocr ? ocr : "";
            curAnt = ant ? ant : "";
        }
    } else {
        mask |= 1;
        creator = name_id(db_, *h, IsrDefs::TABLE_CREATORS, true);
        owner = name_id(db_, *h, IsrDefs::TABLE_OWNERS, false);
    }
    const IsrDocDefs::DATA_TRANSFARE_MODE mode = h->GetInfoTransferMode();
    const bool ownsFiles = mode == IsrDocDefs::TRANSFER_FILE_OWNED;

    IsrDefs::ISTAT status = IsrDefs::OK_STATUS;
    if (mask & 1) {
        log_line(IsrDefs::OK_STATUS, "AUTO indexing (%d) : Setting attributes", int(id));
        IsrDocDefs::DOCTYPE type = IsrDocDefs::DOC_OTHER;
        int32_t created = 0;
        status = h->GetDocType(type);
        if (status == IsrDefs::OK_STATUS)
            status = h->GetDocCreateTime(created);
        if (status == IsrDefs::OK_STATUS) {
            const int kind = int(type);
            status = existing ? docs_->ChangeDocRec(id, &created, &creator, &owner, &kind,
                                                    curOcr.c_str(), curAnt.c_str())
                              : docs_->AddDocRec(id, created, creator, owner, kind, "", "");
        }
    }
    source.release();
    if ((mask & 6) == 0)
        return status;

    log_line(IsrDefs::OK_STATUS, "AUTO indexing (%d) : Doing OCR", int(id));
    DctWordInsert annotWords;
    std::unique_ptr<DctImgReader> reader;
    const std::string converted = converted_page_path(id);
    for (int32_t p = 0; p < pages; ++p) {
        if (stopped())
            return IsrDefs::EXTERNAL_ABORT;
        if (mask & 2) {
            char page[kPathBuffer] = {};
            IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_UNKNOWN;
            h = source.get();
            IsrDefs::ISTAT st = h ? h->GetDocPageData(p, page, kPathBuffer, &type, nullptr, nullptr,
                                                      nullptr, nullptr)
                                  : IsrDefs::INTERNAL_ERROR;
            source.release();
            page[kPathBuffer - 1] = '\0';
            if (st != IsrDefs::OK_STATUS)
                continue;
            int wasConverted = 0;
            st = DctImgReader::InsureOCRFormat(converted.c_str(), page, &wasConverted);
            log_line(st, "AUTOindex %d Page %d: OCR Format check %s", int(id), int(p),
                     st == IsrDefs::OK_STATUS && wasConverted ? "Converted to OCRable format"
                                                              : "OK");
            const bool useConverted = st == IsrDefs::OK_STATUS && wasConverted;
            if (st == IsrDefs::OK_STATUS) {
                if (!reader)
                    reader = std::make_unique<DctImgReader>(page);
                const IsrDefs::ISTAT rd =
                    reader->ReadPage(0, useConverted ? converted.c_str() : page, p);
                if (rd != IsrDefs::OK_STATUS)
                    log_line(rd, "AUTOindex %d Page %d: OCR Page read failed", int(id), int(p));
                reader->DetachCurrentFile();
            }
            if (useConverted)
                remove_file(converted);
            if (ownsFiles)
                remove_file(page);
            if (st != IsrDefs::OK_STATUS)
                continue;
        }
        if (mask & 4) {
            char annot[kPathBuffer] = {};
            h = source.get();
            const IsrDefs::ISTAT st =
                h ? h->GetDocPageAnnotation(p, annot, kPathBuffer) : IsrDefs::INTERNAL_ERROR;
            annot[kPathBuffer - 1] = '\0';
            if (st == IsrDefs::OK_STATUS && annot[0]) {
                annotation_words(annot, p, annotWords);
                if (ownsFiles)
                    remove_file(annot);
            }
        }
    }
    source.release();
    if (stopped())
        return IsrDefs::EXTERNAL_ABORT;

    std::string newOcr = curOcr, newAnt = curAnt;
    std::string wroteOcr, wroteAnt;
    if (mask & 2) {
        if (existing && !curOcr.empty())
            DeleteIndexFile(curOcr.c_str());
        newOcr.clear();
        const std::string path = word_list_path("img", id);
        if (reader && !path.empty() && reader->NumOfWords() > 0) {
            if (reader->Store(path.c_str()) == IsrDefs::OK_STATUS)
                newOcr = wroteOcr = path;
            else
                remove_file(path);
        }
        reader.reset();
    }
    if (mask & 4) {
        if (existing && !curAnt.empty())
            DeleteIndexFile(curAnt.c_str());
        newAnt.clear();
        const std::string path = word_list_path("ant", id);
        if (!path.empty() && annotWords.NumOfWords() > 0) {
            if (annotWords.Store(path.c_str()) == IsrDefs::OK_STATUS)
                newAnt = wroteAnt = path;
            else
                remove_file(path);
        }
    }

    log_line(IsrDefs::OK_STATUS, "AUTO indexing (%d) : OCR Done", int(id));
    status =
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
    try {
        if (!docs_->Exists(docId))
            return IsrDefs::CALL_ERROR;
        const char* ocr = nullptr;
        const char* ant = nullptr;
        const IsrDefs::ISTAT st = docs_->GetDocLinks(&ocr, &ant, docId);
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
    } catch (const std::bad_alloc&) {
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    }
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
