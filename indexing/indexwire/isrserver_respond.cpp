// IsrServerApi: construction, Respond (its handlers are in
// isrserver_answer.cpp) and the database members behind it.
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
#include "osglue/boundary.h"
#include "osglue/profile.h"

using namespace orvl::indexwire::server;

namespace {

constexpr const char* kModule = "isrcssrv";

// names() uses the table number as an index into names_ without a check of its own, so the members
// that take a table call this first. Tables 0, 1 and 2 pass; -1 and 3 do not.
bool name_table(int32_t table) {
    return table >= 0 && table <= 2;
}

// Opens the object's own connection (indexing on, handle 0). Running out of
// memory while it is made is not a missing database: it is passed on to the
// call's boundary, which answers out of memory.
std::shared_ptr<CDatabase> own_connection() {
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    auto db = open_connection(&st);
    // Any other failure returns null, which db() keeps as "no database yet" and hands on to the
    // helpers.
    if (!db && st == IsrDefs::MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
    return db;
}

// A member's answer, or `no_memory` when memory ran out in it.
template <class Body, class Answer> Answer member(Body&& body, Answer no_memory) {
    // The result type is deduced from the fallback, so a body that yields another type, such as a
    // truth value, has to convert to it. The fallback is captured by value and handed out only
    // when the body did not finish for want of memory.
    return orvl::osglue::guarded(std::forward<Body>(body), [no_memory] { return no_memory; });
}

constexpr IsrDefs::ISTAT kNoMemory = IsrDefs::MEMORY_ALLOCATION_ERROR;

void log_exception(const char* kind, const char* what) {
    char text[60];
    // Null and empty texts both become "Type unknown". A longer text is cut to 59 characters plus
    // the terminator, so the line built below fits its buffer: with the kind "General " it reaches
    // 114 characters at the most.
    std::snprintf(text, sizeof text, "%s", what && *what ? what : "Type unknown");
    char line[160];
    std::snprintf(line, sizeof line, "%s Execption in EDMS IsrServerApi::respond()\n: (%s)", kind,
                  text);
    IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, line, kModule);
}

} // namespace

IsrServerApi::IsrServerApi() {
    int active = 0;
    // opened_ keeps the status of the last step tried, first the activation switch and then the
    // making of the handle. GetEdmsHandle reads it later to tell why handle_ is still 0.
    opened_ = EdmsActivation(&active);
    if (active)
        opened_ = GetNewEdmsHandle(&handle_);
    if (handle_) {
        Connection c = lookup_connection(handle_, 0);
        db_ = std::move(c.db);
        serial_ = std::move(c.serial);
    }
}

// Serves one relayed request or a run of them for a session. Server settings start out allowed
// only for session 0; a caller may widen that with AllowServerSettings. When indexing is switched
// off the object is left without a connection but is not marked refused, so requests are still
// answered.
IsrServerApi::IsrServerApi(int32_t replyLimit, uint32_t handle, orvl::indexwire::SessionKey session)
    : replyLimit_(replyLimit), session_(session), settingsAllowed_(session == 0) {
    if (!IsEdmsActive())
        return;
    if (handle == 0) {
        // Opened when first needed and closed with the object, so that
        // requests arriving without a handle do not pile up connections.
        return;
    }
    // The lookup takes the session as well as the handle, and finding no connection marks the
    // object refused. handle_ then stays 0, which by itself means "use an own connection";
    // refused_ is what keeps db() from opening one for a bad handle.
    Connection c = lookup_connection(handle, session);
    if (c.db) {
        handle_ = handle;
        db_ = std::move(c.db);
        serial_ = std::move(c.serial);
    } else {
        refused_ = true;
    }
}

// A copy made on a handle shares the registered connection together with the mutex that serializes
// it. Without a handle there is no such mutex, so the connection is not shared and the copy opens
// its own in db(). The cached helpers are not copied either; each object builds its own on demand.
IsrServerApi::IsrServerApi(const IsrServerApi& other)
    : handle_(other.handle_), refused_(other.refused_), replyLimit_(other.replyLimit_),
      session_(other.session_), settingsAllowed_(other.settingsAllowed_),
      db_(other.handle_ ? other.db_ : nullptr), serial_(other.handle_ ? other.serial_ : nullptr) {}

IsrServerApi::~IsrServerApi() = default;

// The handle is written in every case, so a caller that gets an error also gets 0. With the
// activation switch off, opened_ may well be OK_STATUS, yet the answer is CALL_ERROR because there
// is no handle.
IsrDefs::ISTAT IsrServerApi::GetEdmsHandle(uint32_t* handle) const {
    *handle = handle_;
    if (handle_)
        return IsrDefs::OK_STATUS;
    // Out of memory is told apart from a database that is not there.
    return opened_ == IsrDefs::MEMORY_ALLOCATION_ERROR ? opened_ : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT IsrServerApi::ResetCommunicationStorage() {
    // The qualified name picks the free function. Unqualified, the name would find this member
    // first and call itself without end.
    return orvl::indexwire::ResetCommunicationStorage();
}

IsrDefs::ISTAT IsrServerApi::AbortOldCommunications() {
    return orvl::indexwire::AbortOldCommunications();
}

// Returns the connection, or null when there is none; the object keeps ownership, so the pointer
// must not outlive it. Only an object with handle 0 that was not refused opens a connection here.
// Running out of memory leaves as std::bad_alloc, so callers need a guarded body around the call.
CDatabase* IsrServerApi::db() {
    if (!db_ && handle_ == 0 && !refused_ && IsEdmsActive()) {
        // Tried again at each request, so that a database made after a
        // failed open serves the next one; helpers made without it go.
        db_ = own_connection();
        // The helpers were built with the pointer db() returned at that time. Those made while it
        // was null would go on without a database after this open, so they are dropped and built
        // again at their next use.
        if (db_) {
            for (auto& n : names_)
                n.reset();
            links_.reset();
            indexing_.reset();
            search_.reset();
        }
    }
    return db_.get();
}

IsrDBNameList* IsrServerApi::names(int32_t table) {
    // db() has to run before names_ is tested: it may open the connection and reset the helpers,
    // and a pointer taken earlier would then be dangling. links(), indexing() and search() keep
    // the same order.
    CDatabase* d = db();
    if (!names_[table])
        names_[table] = std::make_unique<IsrDBNameList>(table, d);
    return names_[table].get();
}

ISRKwUse* IsrServerApi::links() {
    CDatabase* d = db();
    if (!links_)
        links_ = std::make_unique<ISRKwUse>(d);
    return links_.get();
}

IsrIndexingInterface* IsrServerApi::indexing() {
    CDatabase* d = db();
    if (!indexing_)
        indexing_ = std::make_unique<IsrIndexingInterface>(d);
    return indexing_.get();
}

IsrSearchInterface* IsrServerApi::search() {
    CDatabase* d = db();
    if (!search_)
        search_ = std::make_unique<IsrSearchInterface>(d);
    return search_.get();
}

// ---- members ------------------------------------------------------------

IsrDefs::ISTAT IsrServerApi::AddDBTableName(int32_t table, const char* name, int32_t* id,
                                            int32_t after) {
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    // names() is called inside the guarded body because making the connection or the helper can
    // itself run out of memory. The members below follow the same pattern.
    return member([&] { return names(table)->Add(name, id, after); }, kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::RenameDBTableName(int32_t table, int32_t id, const char* name) {
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    return member([&] { return names(table)->Rename(id, name); }, kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::RemoveDBTableName(int32_t table, int32_t id) {
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    return member([&] { return names(table)->Remove(id); }, kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::GetDBTableName(int32_t table, int32_t id, int32_t length,
                                            char* buffer) {
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    // When memory runs out the buffer is made an empty string, so the caller does not read an old
    // or partial name. A null buffer or a length of 0 or less is left untouched on that path.
    return orvl::osglue::guarded([&] { return names(table)->GetName(buffer, length, id); },
                                 [&] {
                                     if (buffer && length > 0)
                                         buffer[0] = '\0';
                                     return kNoMemory;
                                 });
}

// The answer is an id and not a status, so failures travel as numbers: 0 for a table outside 0 to
// 2, kNoMemoryId when memory ran out.
int32_t IsrServerApi::GetDBTableId(int32_t table, const char* name) {
    if (!name_table(table))
        return 0;
    return member([&] { return names(table)->GetId(name); }, IsrDBNameList::kNoMemoryId);
}

int32_t IsrServerApi::GetDBTableUnTouchableId(int32_t table) {
    if (!name_table(table))
        return 0;
    return member([&] { return names(table)->GetUnTouchableId(); }, IsrDBNameList::kNoMemoryId);
}

IsrDefs::ISTAT IsrServerApi::GetDBTableNameList(int32_t table, int32_t order, std::string* list,
                                                int32_t* count, int32_t first, int32_t maximum) {
    *count = 0;
    if (!name_table(table))
        return IsrDefs::PARAMETER_ERROR;
    // The list and the count may be partly filled when memory runs out, so both are emptied again
    // and the caller never sees a count that does not fit the list. For a wrong table only the
    // count is cleared.
    return orvl::osglue::guarded(
        [&] { return names(table)->GetNameList(order, list, count, first, maximum); },
        [&] {
            if (list)
                list->clear();
            *count = 0;
            return kNoMemory;
        });
}

IsrDefs::ISTAT IsrServerApi::AddDocDBTableLink(int32_t table, int32_t document, int32_t item) {
    // Links between documents and names are kept for table 0 only; the other link members make the
    // same test. Note the order of the arguments below: the item comes first in AddRef and
    // RemoveRef, the document first in this interface.
    if (table != 0)
        return IsrDefs::PARAMETER_ERROR;
    return member([&] { return links()->AddRef(item, document); }, kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::RemoveDocDBTableLink(int32_t table, int32_t document, int32_t item) {
    if (table != 0)
        return IsrDefs::PARAMETER_ERROR;
    return member([&] { return links()->RemoveRef(item, document); }, kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::RemoveAllDocDBTableLinks(int32_t table, int32_t document) {
    if (table != 0)
        return IsrDefs::PARAMETER_ERROR;
    return member([&] { return links()->RemoveAllDocRefs(document); }, kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::GetDocDBTableLinkedItems(int32_t table, int32_t document,
                                                      int32_t* count, std::vector<int32_t>* items) {
    *count = 0;
    items->clear();
    if (table != 0)
        return IsrDefs::PARAMETER_ERROR;
    return member([&] { return links()->GetDocKeywords(document, items, count); }, kNoMemory);
}

int32_t IsrServerApi::GetNameNumofUsers(int32_t table, int32_t id) {
    if (table != 0 && table != 1 && table != 2)
        return 0;
    return member(
        [&] {
            // Table 0 is counted through the document links. Tables 1 and 2 are counted in the
            // indexing records, where the flag is true for table 1 and false for table 2.
            return table == 0 ? links()->GetUsersCount(id)
                              : indexing()->GetOwnerOrCreatorNumofUsers(table == 1, id);
        },
        IsrDBNameList::kNoMemoryId);
}

// Builds the mask from bits: 1 for an existing record, 2 for a page text link and 4 for an
// annotation text link, so a record with page text alone gives 3. A document without a record is
// no error and gives 0. The mask is stored only at the end, so a failure leaves it 0.
IsrDefs::ISTAT IsrServerApi::GetDocIndexingStatusMask(int32_t document, uint32_t* mask) {
    *mask = 0;
    return member(
        [&] {
            if (!indexing()->Exists(document))
                return IsrDefs::OK_STATUS;
            const char* pageText = nullptr;
            const char* annotationText = nullptr;
            IsrDefs::ISTAT st = indexing()->GetDocLinks(&pageText, &annotationText, document);
            if (st != IsrDefs::OK_STATUS)
                return st;
            uint32_t m = 1;
            if (pageText && *pageText)
                m |= 2;
            if (annotationText && *annotationText)
                m |= 4;
            *mask = m;
            return IsrDefs::OK_STATUS;
        },
        kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::GetDocFields(int32_t document, int32_t* creator, int32_t* owner,
                                          int32_t* type, int32_t* created) {
    int kind = 0;
    IsrDefs::ISTAT st =
        member([&] { return indexing()->GetDocFields(creator, owner, &kind, created, document); },
               kNoMemory);
    // Running out of memory may leave some fields written, so all four are set to 0 together. With
    // any other status the caller gets what GetDocFields left in them.
    if (st == kNoMemory)
        *creator = *owner = *created = kind = 0;
    *type = kind;
    return st;
}

IsrDefs::ISTAT IsrServerApi::ChangeDocRec(int32_t document, int32_t created, int32_t creator,
                                          int32_t owner) {
    return member(
        [&] {
            return indexing()->ChangeDocRec(document, &created, &creator, &owner, nullptr, nullptr,
                                            nullptr);
        },
        kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::DocAutoIndex(int32_t document, int32_t mask, int background) {
    return member([&] { return auto_index(document, mask, background); }, kNoMemory);
}

IsrDefs::ISTAT IsrServerApi::auto_index(int32_t document, int32_t mask, int background) {
    // A server mask of -1 means no restriction. Otherwise only the bits set in both masks go on: a
    // request for 7 under a server mask of 5 runs with 5, and the dropped bit 2 is logged as
    // "Image (OCR)". Being masked out is logged with OK_STATUS and is not an error.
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
    // Nothing left to do counts as success, and this comes before the document is looked at, so an
    // unknown document is not reported here.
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
        // In the background case the snapshot handle has served only to check that the document
        // exists. It is released before queueing, since the queued job is given just the document
        // number and the mask.
        snapshot.reset();
        return queue_auto_index(document, mask);
    }
    // The snapshot stays owned here and lives until the run returns. The pointer passed is null
    // when snapshot_for_ocr() is off.
    return run_auto_index(*indexing(), db(), document, mask, snapshot.get(), nullptr);
}

IsrDefs::ISTAT IsrServerApi::EraseEDMSDoc(int32_t document, int force) {
    return member(
        [&] {
            // Links go first, then the indexing record. Without force a failure here stops the
            // call and leaves the record in place; with force the failure is passed over and the
            // answer is that of EraseDocIndexing alone.
            IsrDefs::ISTAT st = links()->RemoveAllDocRefs(document);
            if (st != IsrDefs::OK_STATUS && !force)
                return st;
            return indexing()->EraseDocIndexing(document, force);
        },
        kNoMemory);
}

int32_t IsrServerApi::IndexingRecExists(int32_t document) {
    return member([&] { return int32_t(indexing()->Exists(document)); },
                  IsrDBNameList::kNoMemoryId);
}

IsrDefs::ISTAT IsrServerApi::GetMarkingData(int32_t document, const IsrQueryData* query,
                                            std::unique_ptr<const IsrViewMarking>* marks) {
    // Marks from an earlier call are released up front, so a failed call leaves none behind.
    if (marks)
        marks->reset();
    return member([&] { return search()->GetMarkingData(document, query, marks); }, kNoMemory);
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
        // A refusal skips TransportRespond, so the step that parks a reply too long for the
        // carrier is called directly.
        orvl::indexwire::ParkLongReply(context, reply);
        return;
    }
    // Requests on one handle take turns: its connection serves one at a time.
    std::shared_ptr<std::mutex> serial = serial_;
    std::unique_lock<std::mutex> turn;
    if (serial)
        turn = std::unique_lock<std::mutex>(*serial);
    orvl::indexwire::TransportRespond(context, request, reply,
                                      [this](IsrCSDecodeMsg* in, IsrCSEncodeMsg* out) {
                                          try {
                                              answer(in, out);
                                              // A reply without all of its
                                              // items would read as another
                                              // answer, or short.
                                              if (out->LacksAnItem()) {
                                                  out->Reset(in->opcode);
                                                  out->Push(IsrDefs::MEMORY_ALLOCATION_PROBLEM);
                                              }
                                          } catch (const std::bad_alloc& e) {
                                              // This handler must stay ahead of the one for
                                              // std::exception, the base class of std::bad_alloc,
                                              // or the client would not be sent the memory status.
                                              log_exception("General ", e.what());
                                              // The reply tells the client
                                              // why, in place of a part.
                                              out->Reset(in->opcode);
                                              out->Push(IsrDefs::MEMORY_ALLOCATION_PROBLEM);
                                          } catch (const std::exception& e) {
                                              log_exception("General ", e.what());
                                          } catch (...) {
                                              // There is no exception object to ask here, so null
                                              // makes the log say "Type unknown".
                                              log_exception("General ", nullptr);
                                          }
                                      });
}

// Decodes one relayed request, answers it with a server object that lives just for this call, and
// copies the encoded reply out. An error status means there is no reply at all and *reply is
// empty; errors of the request itself travel inside the reply with OK_STATUS.
IsrDefs::ISTAT orvl::indexwire::RespondToRelayedRequest(const void* request, int32_t length,
                                                        int32_t replyLimit, SessionKey session,
                                                        bool administrator,
                                                        std::vector<uint8_t>* reply) {
    reply->clear();
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            IsrCSDecodeMsg in(request, length);
            IsrServerApi server(replyLimit, in.handle, session);
            // Has to come before Respond. It extends the constructor's rule, session 0 only, to
            // administrators of other sessions.
            server.AllowServerSettings(session == 0 || administrator);
            IsrCSEncodeMsg out(IsrCSMsgHeader::kNoMessage, 0, 0);
            server.Respond(&in, &out);
            // A limit of 0 or less means no limit. With a limit of 4096, a reply of 4096 bytes
            // passes and one of 4097 is refused, with *reply still empty from the start of the
            // call.
            if (replyLimit > 0 && out.GetUsedDataSize() > replyLimit)
                return IsrDefs::PARAMETER_ERROR;
            reply->assign(out.GetBuffer(), out.GetBuffer() + out.GetUsedDataSize());
            return IsrDefs::OK_STATUS;
        },
        [&] {
            reply->clear();
            return IsrDefs::INTERNAL_ERROR;
        });
}
