// IsrServerApi: construction, the request dispatch of Respond and the
// database members behind it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "autoindex/autoindex.h"
#include "dochandles/hylclientdoc.h"
#include "indexfaults/isrerr.h"
#include "indexstore/indexstore.h"
#include "indexwire/isrserver.h"
#include "indexwire/isrserver_internal.h"
#include "indexwire/transportserver.h"
#include "osglue/profile.h"

using namespace orvl::indexwire::server;

namespace {

constexpr const char* kModule = "isrcssrv";
constexpr int32_t kNameBuffer = 50;

bool name_table(int32_t table) {
    return table >= 0 && table <= 2;
}

// Opens the object's own connection (indexing on, handle 0).
std::shared_ptr<CDatabase> own_connection() {
    IsrDefs::ISTAT st;
    return open_connection(&st);
}

void log_exception(const char* kind, const char* what) {
    char text[60];
    std::snprintf(text, sizeof text, "%s", what && *what ? what : "Type unknown");
    char line[160];
    std::snprintf(line, sizeof line, "%s Execption in EDMS IsrServerApi::respond()\n: (%s)", kind,
                  text);
    IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, line, kModule);
}

} // namespace

IsrServerApi::IsrServerApi() {
    if (IsEdmsActive())
        GetNewEdmsHandle(&handle_);
    if (handle_)
        db_ = lookup_connection(handle_);
}

IsrServerApi::IsrServerApi(int32_t replyLimit, uint32_t handle) : replyLimit_(replyLimit) {
    if (!IsEdmsActive())
        return;
    if (handle == 0) {
        // Opened when first needed and closed with the object, so that
        // requests arriving without a handle do not pile up connections.
        return;
    }
    db_ = lookup_connection(handle);
    if (db_)
        handle_ = handle;
    else
        refused_ = true;
}

IsrServerApi::IsrServerApi(const IsrServerApi& other)
    : handle_(other.handle_), refused_(other.refused_), replyLimit_(other.replyLimit_),
      session_(other.session_), db_(other.handle_ ? other.db_ : nullptr) {}

IsrServerApi::~IsrServerApi() = default;

IsrDefs::ISTAT IsrServerApi::GetEdmsHandle(uint32_t* handle) const {
    *handle = handle_;
    return handle_ ? IsrDefs::OK_STATUS : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrServerApi::ResetCommunicationStorage() {
    return orvl::indexwire::ResetCommunicationStorage();
}

IsrDefs::ISTAT IsrServerApi::AbortOldCommunications() {
    return orvl::indexwire::AbortOldCommunications();
}

CDatabase* IsrServerApi::db() {
    if (!db_ && handle_ == 0 && !refused_ && IsEdmsActive())
        db_ = own_connection();
    return db_.get();
}

IsrDBNameList* IsrServerApi::names(int32_t table) {
    if (!names_[table])
        names_[table] = std::make_unique<IsrDBNameList>(table, db());
    return names_[table].get();
}

ISRKwUse* IsrServerApi::links() {
    if (!links_)
        links_ = std::make_unique<ISRKwUse>(db());
    return links_.get();
}

IsrIndexingInterface* IsrServerApi::indexing() {
    if (!indexing_)
        indexing_ = std::make_unique<IsrIndexingInterface>(db());
    return indexing_.get();
}

IsrSearchInterface* IsrServerApi::search() {
    if (!search_)
        search_ = std::make_unique<IsrSearchInterface>(db());
    return search_.get();
}

// ---- members ------------------------------------------------------------

IsrDefs::ISTAT IsrServerApi::AddDBTableName(int32_t table, const char* name, int32_t* id,
                                            int32_t after) {
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    return names(table)->Add(name, id, after);
}

IsrDefs::ISTAT IsrServerApi::RenameDBTableName(int32_t table, int32_t id, const char* name) {
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    return names(table)->Rename(id, name);
}

IsrDefs::ISTAT IsrServerApi::RemoveDBTableName(int32_t table, int32_t id) {
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    return names(table)->Remove(id);
}

IsrDefs::ISTAT IsrServerApi::GetDBTableName(int32_t table, int32_t id, int32_t length,
                                            char* buffer) {
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    return names(table)->GetName(buffer, length, id);
}

int32_t IsrServerApi::GetDBTableId(int32_t table, const char* name) {
    return name_table(table) ? names(table)->GetId(name) : 0;
}

int32_t IsrServerApi::GetDBTableUnTouchableId(int32_t table) {
    return name_table(table) ? names(table)->GetUnTouchableId() : 0;
}

IsrDefs::ISTAT IsrServerApi::GetDBTableNameList(int32_t table, int32_t order, std::string* list,
                                                int32_t* count, int32_t first, int32_t maximum) {
    *count = 0;
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    return names(table)->GetNameList(order, list, count, first, maximum);
}

IsrDefs::ISTAT IsrServerApi::AddDocDBTableLink(int32_t table, int32_t document, int32_t item) {
    return table == 0 ? links()->AddRef(item, document) : IsrDefs::PARAMETER_ERROR;
}

IsrDefs::ISTAT IsrServerApi::RemoveDocDBTableLink(int32_t table, int32_t document, int32_t item) {
    return table == 0 ? links()->RemoveRef(item, document) : IsrDefs::PARAMETER_ERROR;
}

IsrDefs::ISTAT IsrServerApi::RemoveAllDocDBTableLinks(int32_t table, int32_t document) {
    return table == 0 ? links()->RemoveAllDocRefs(document) : IsrDefs::PARAMETER_ERROR;
}

IsrDefs::ISTAT IsrServerApi::GetDocDBTableLinkedItems(int32_t table, int32_t document,
                                                      int32_t* count, std::vector<int32_t>* items) {
    *count = 0;
    items->clear();
    if (table != 0)
        return IsrDefs::PARAMETER_ERROR;
    return links()->GetDocKeywords(document, items, count);
}

int32_t IsrServerApi::GetNameNumofUsers(int32_t table, int32_t id) {
    if (table == 0)
        return links()->GetUsersCount(id);
    if (table != 1 && table != 2)
        return 0;
    return indexing()->GetOwnerOrCreatorNumofUsers(table == 1, id);
}

IsrDefs::ISTAT IsrServerApi::GetDocIndexingStatusMask(int32_t document, uint32_t* mask) {
    *mask = 0;
    if (!indexing()->Exists(document))
        return IsrDefs::OK_STATUS;
    const char* pageText = nullptr;
    const char* annotationText = nullptr;
    IsrDefs::ISTAT st = indexing()->GetDocLinks(&pageText, &annotationText, document);
    if (st != IsrDefs::OK_STATUS)
        return st;
    *mask = 1;
    if (pageText && *pageText)
        *mask |= 2;
    if (annotationText && *annotationText)
        *mask |= 4;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrServerApi::GetDocFields(int32_t document, int32_t* creator, int32_t* owner,
                                          int32_t* type, int32_t* created) {
    int kind = 0;
    IsrDefs::ISTAT st = indexing()->GetDocFields(creator, owner, &kind, created, document);
    *type = kind;
    return st;
}

IsrDefs::ISTAT IsrServerApi::ChangeDocRec(int32_t document, int32_t created, int32_t creator,
                                          int32_t owner) {
    return indexing()->ChangeDocRec(document, &created, &creator, &owner, nullptr, nullptr,
                                    nullptr);
}

IsrDefs::ISTAT IsrServerApi::DocAutoIndex(int32_t document, int32_t mask, int background) {
    const int32_t server = GetEdmsIndexingMask();
    if (server != -1) {
        const int32_t effective = mask & server;
        const int32_t dropped = mask & ~effective;
        if (dropped & 7) {
            std::string line = "Auto Indexing of [";
            if (dropped & 1)
                line += "attributes ";
            if (dropped & 2)
                line += "Image (OCR) ";
            if (dropped & 4)
                line += "Annotation (OCR) ";
            line += "] Is masked out";
            IsrErr::LogErr(IsrDefs::OK_STATUS, line.c_str(), kModule);
        }
        mask = effective;
    }
    if (mask == 0)
        return IsrDefs::OK_STATUS;
    // Snapshot: the document is reached through a handle made for it.
    std::unique_ptr<HYLClientDocHandle> snapshot;
    if (snapshot_for_ocr()) {
        snapshot = std::make_unique<HYLClientDocHandle>(document);
        if (!snapshot->Exists())
            return IsrDefs::PARAMETER_ERROR;
    }
    if (background) {
        snapshot.reset();
        return queue_auto_index(document, mask);
    }
    return run_auto_index(*indexing(), db(), document, mask, snapshot.get(), nullptr);
}

IsrDefs::ISTAT IsrServerApi::EraseEDMSDoc(int32_t document, int force) {
    IsrDefs::ISTAT st = links()->RemoveAllDocRefs(document);
    if (st != IsrDefs::OK_STATUS && !force)
        return st;
    return indexing()->EraseDocIndexing(document, force);
}

int32_t IsrServerApi::IndexingRecExists(int32_t document) {
    return indexing()->Exists(document);
}

IsrDefs::ISTAT IsrServerApi::GetMarkingData(int32_t document, const IsrQueryData* query,
                                            std::unique_ptr<const IsrViewMarking>* marks) {
    return search()->GetMarkingData(document, query, marks);
}

// ---- Respond ------------------------------------------------------------

void IsrServerApi::Respond(IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply) {
    orvl::indexwire::TransportContext context;
    context.session = session_;
    context.handle = handle_;
    context.replyLimit = replyLimit_;
    if (refused_) {
        reply->handle = handle_;
        reply->Reset(request->opcode);
        reply->Push(IsrDefs::PARAMETER_ERROR);
        orvl::indexwire::ParkLongReply(context, reply);
        return;
    }
    orvl::indexwire::TransportRespond(context, request, reply,
                                      [this](IsrCSDecodeMsg* in, IsrCSEncodeMsg* out) {
                                          try {
                                              answer(in, out);
                                          } catch (const std::exception& e) {
                                              log_exception("General ", e.what());
                                          } catch (...) {
                                              log_exception("General ", nullptr);
                                          }
                                      });
}

void IsrServerApi::answer(IsrCSDecodeMsg* in, IsrCSEncodeMsg* out) {
    using S = IsrDefs::ISTAT;
    int32_t a = 0, b = 0, c = 0, d = 0;
    // Reads n words into a..d; pushes and returns false on a failure.
    auto words = [&](int n) {
        int32_t* slots[] = {&a, &b, &c, &d};
        for (int i = 0; i < n; ++i) {
            S st = in->Pop(slots[i]);
            if (st != IsrDefs::OK_STATUS) {
                out->Push(st);
                return false;
            }
        }
        return true;
    };
    auto string = [&](std::unique_ptr<char[]>* text) {
        char* p = nullptr;
        S st = in->PopString(&p);
        text->reset(p);
        if (st != IsrDefs::OK_STATUS)
            out->Push(st);
        return st == IsrDefs::OK_STATUS;
    };

    switch (in->opcode) {
    case 0:
        out->Push(IsrDefs::OK_STATUS);
        out->Push(IsEdmsActive());
        break;
    case 1: {
        // A new registered connection becomes this object's handle.
        uint32_t h = 0;
        S st = IsEdmsActive() ? GetNewEdmsHandle(&h) : IsrDefs::OK_STATUS;
        if (st == IsrDefs::OK_STATUS) {
            handle_ = h;
            db_ = lookup_connection(h);
            for (auto& n : names_)
                n.reset();
            links_.reset();
            indexing_.reset();
            search_.reset();
        }
        out->handle = handle_;
        out->Reset(in->opcode);
        out->Push(st);
        break;
    }
    case 2: {
        uint32_t h = in->handle;
        out->handle = h;
        out->Reset(in->opcode);
        out->Push(ReleaseEdmsHandle(&h));
        break;
    }
    case 3: {
        std::unique_ptr<char[]> name;
        if (!words(1) || !string(&name))
            break;
        int32_t after = 0;
        S st = in->Pop(&after);
        if (st != IsrDefs::OK_STATUS) {
            out->Push(st);
            break;
        }
        int32_t id = 0;
        st = AddDBTableName(a, name.get(), &id, after);
        out->Push(st);
        if (st == IsrDefs::OK_STATUS)
            out->Push(id);
        break;
    }
    case 7: {
        std::unique_ptr<char[]> name;
        if (!words(1) || !string(&name))
            break;
        if (!name_table(a)) {
            out->Push(IsrDefs::PARAMETER_ERROR);
            out->Push(0);
            break;
        }
        const int32_t id = GetDBTableId(a, name.get());
        out->Push(id < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS);
        out->Push(id < 0 ? 0 : id);
        break;
    }
    case 4: {
        std::unique_ptr<char[]> name;
        if (!words(2) || !string(&name))
            break;
        out->Push(RenameDBTableName(a, b, name.get()));
        break;
    }
    case 5:
        if (words(2))
            out->Push(RemoveDBTableName(a, b));
        break;
    case 6: {
        if (!words(2))
            break;
        char name[kNameBuffer] = {};
        S st = GetDBTableName(a, b, kNameBuffer, name);
        out->Push(st);
        out->PushString(st == IsrDefs::OK_STATUS ? name : "");
        break;
    }
    case 8:
        if (words(3))
            out->Push(AddDocDBTableLink(a, b, c));
        break;
    case 9:
        if (words(3))
            out->Push(RemoveDocDBTableLink(a, b, c));
        break;
    case 10:
        if (words(2))
            out->Push(RemoveAllDocDBTableLinks(a, b));
        break;
    case 11: {
        if (!words(2))
            break;
        int32_t n = 0;
        std::vector<int32_t> items;
        S st = GetDocDBTableLinkedItems(a, b, &n, &items);
        out->Push(st);
        if (st == IsrDefs::OK_STATUS) {
            out->Push(static_cast<int32_t>(items.size()));
            for (int32_t id : items)
                out->Push(id);
        }
        break;
    }
    case 12: {
        if (!words(4))
            break;
        std::string list;
        int32_t n = 0;
        S st = GetDBTableNameList(a, b, &list, &n, c, d);
        out->Push(st);
        if (st == IsrDefs::OK_STATUS) {
            out->PushString(n > 0 ? list.c_str() : "");
            out->Push(n);
        }
        break;
    }
    case 13: {
        if (!words(2))
            break;
        const int32_t n = GetNameNumofUsers(a, b);
        out->Push(n < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS);
        out->Push(n < 0 ? 0 : n);
        break;
    }
    case 32: {
        if (!words(1))
            break;
        if (!name_table(a)) {
            out->Push(IsrDefs::PARAMETER_ERROR);
            out->Push(0);
            break;
        }
        const int32_t id = GetDBTableUnTouchableId(a);
        out->Push(id < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS);
        out->Push(id < 0 ? 0 : id);
        break;
    }
    case 14: {
        if (!words(1))
            break;
        uint32_t mask = 0;
        S st = GetDocIndexingStatusMask(a, &mask);
        out->Push(st);
        out->Push(static_cast<int32_t>(st == IsrDefs::OK_STATUS ? mask : 0));
        break;
    }
    case 15: {
        if (!words(1))
            break;
        int32_t f[4] = {};
        S st = GetDocFields(a, &f[0], &f[1], &f[2], &f[3]);
        out->Push(st);
        for (int32_t v : f)
            out->Push(st == IsrDefs::OK_STATUS ? v : 0);
        break;
    }
    case 16: {
        if (!words(1))
            break;
        int32_t creator = 0, owner = 0, type = 0, created = 0;
        char creatorName[kNameBuffer] = {}, ownerName[kNameBuffer] = {};
        std::string keywords;
        S st = GetDocFields(a, &creator, &owner, &type, &created);
        std::vector<int32_t> ids;
        int32_t n = 0;
        if (st == IsrDefs::OK_STATUS)
            st = GetDocDBTableLinkedItems(0, a, &n, &ids);
        if (st == IsrDefs::OK_STATUS)
            st = GetDBTableName(1, creator, kNameBuffer, creatorName);
        if (st == IsrDefs::OK_STATUS)
            st = GetDBTableName(2, owner, kNameBuffer, ownerName);
        for (size_t i = 0; st == IsrDefs::OK_STATUS && i < ids.size(); ++i) {
            char word[kNameBuffer] = {};
            st = GetDBTableName(0, ids[i], kNameBuffer, word);
            if (st == IsrDefs::OK_STATUS) {
                if (i)
                    keywords += ",";
                keywords += word;
            }
        }
        out->Push(st);
        out->PushString(creatorName);
        out->PushString(ownerName);
        out->PushString(keywords.c_str());
        out->Push(created);
        break;
    }
    case 17:
        if (words(4))
            out->Push(ChangeDocRec(a, b, c, d));
        break;
    case 18:
        if (words(3))
            out->Push(DocAutoIndex(a, b, c));
        break;
    case 19:
        if (words(2))
            out->Push(EraseEDMSDoc(a, b == 1 ? 1 : 0));
        break;
    case 20: {
        if (!words(1))
            break;
        const int32_t exists = IndexingRecExists(a);
        out->Push(IsrDefs::OK_STATUS);
        out->Push(exists);
        break;
    }
    case 21: {
        auto query = std::make_unique<IsrQueryData>();
        auto domain = std::make_unique<IsrDocDomain>(IsrDomain::LISTED_ITEMS);
        auto hits = std::make_unique<IsrDocRankedDomain>(IsrDomain::LISTED_ITEMS);
        S st = in->PopParam(query.get());
        if (st == IsrDefs::OK_STATUS)
            st = in->PopParam(domain.get());
        int32_t job = 0;
        if (st == IsrDefs::OK_STATUS)
            st = StartSearch(std::move(query), std::move(domain), std::move(hits), &job);
        out->Push(st);
        if (st == IsrDefs::OK_STATUS)
            out->Push(job);
        break;
    }
    case 22: {
        if (!words(1))
            break;
        std::unique_ptr<IsrDocRankedDomain> hits;
        S st = GetSearchResults(a, &hits);
        out->Push(st);
        if (st == IsrDefs::OK_STATUS)
            out->PushParam(hits.get());
        break;
    }
    case 23: {
        if (!words(1))
            break;
        IsrQueryData query;
        S st = in->PopParam(&query);
        std::unique_ptr<const IsrViewMarking> marks;
        if (st == IsrDefs::OK_STATUS)
            st = GetMarkingData(a, &query, &marks);
        out->Push(st);
        if (st == IsrDefs::OK_STATUS && marks)
            out->PushParam(marks.get());
        IsrSearchInterface::Release(&marks);
        break;
    }
    case 29: {
        if (!words(1))
            break;
        AutoindexCommon::BKKGROUND_JOB_STATE state;
        S st = GetBackgroundJobStatus(a, &state);
        out->Push(st);
        out->Push(static_cast<int32_t>(state));
        break;
    }
    case 30:
        out->Push(IsrDefs::OK_STATUS);
        out->Push(GetEdmsIndexingMask());
        break;
    case 31:
        if (words(1))
            out->Push(SetEdmsIndexingMask(a));
        break;
    default: // nothing pushed: the client reads 20
        break;
    }
}

IsrDefs::ISTAT orvl::indexwire::RespondToRelayedRequest(const void* request, int32_t length,
                                                        int32_t replyLimit, SessionKey session,
                                                        std::vector<uint8_t>* reply) {
    reply->clear();
    try {
        IsrCSDecodeMsg in(request, length);
        IsrServerApi server(replyLimit, in.handle);
        server.SetSession(session);
        IsrCSEncodeMsg out(IsrCSMsgHeader::kNoMessage, 0, 0);
        server.Respond(&in, &out);
        if (replyLimit > 0 && out.GetUsedDataSize() > replyLimit)
            return IsrDefs::PARAMETER_ERROR;
        reply->assign(out.GetBuffer(), out.GetBuffer() + out.GetUsedDataSize());
        return IsrDefs::OK_STATUS;
    } catch (const std::bad_alloc&) {
        reply->clear();
        return IsrDefs::INTERNAL_ERROR;
    }
}
