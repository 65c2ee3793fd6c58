// Server side of the indexing service: IsrServerApi answers one relayed
// request against the index database and the search, and keeps the three
// process-wide facilities around it: the registry of database connections
// handed to clients as indexing handles, the background job list (automatic
// indexing and searches, one thread per kind) and the reply storage.
//
// Each IsrServerApi object serves one thread; the registry, the job list and
// the reply storage are shared under their own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "indexwire/autoindexcommon.h"
#include "indexwire/isrcsmsg.h"
#include "indexwire/replystorage.h"
#include "isrdefs/isrdefs.h"
#include "querytypes/querytypes.h"

class CDatabase;
class IsrDBNameList;
class ISRKwUse;
class IsrIndexingInterface;
class IsrSearchInterface;

namespace orvl::indexwire {

// Tests: runs the automatic indexing of one document over a connection in
// place of the document indexer (IsrIndexingInterface), so that a test can
// record or hold the passes. Used by foreground requests and the automatic
// indexing thread; null (the default): the document indexer.
using AutoIndexRunner =
    std::function<IsrDefs::ISTAT(CDatabase* db, int32_t document, int32_t mask)>;
void SetAutoIndexRunner(AutoIndexRunner runner);
// Tests: called by the search thread with the job id before each search
// (null: none), so that a test can hold a search while it is running.
void SetSearchGateForTest(std::function<void(int32_t job)> gate);

} // namespace orvl::indexwire

class IsrServerApi;

namespace orvl::indexwire {

struct ServerCall; // one request being answered (isrserver_answer.cpp)

// What the document server's relay of an indexing request runs: a server
// object with the client's largest acceptable reply as its limit and the
// request's handle answers the request; *reply receives the reply's bytes.
// `administrator` tells whether the session may change the server's own
// settings (the automatic indexing mask). 0, or 4 when the reply is longer
// than `replyLimit` (nothing copied).
IsrDefs::ISTAT RespondToRelayedRequest(const void* request, int32_t length, int32_t replyLimit,
                                       SessionKey session, bool administrator,
                                       std::vector<uint8_t>* reply);
// The client session ended: its indexing handles are closed, its searches
// removed (a running one stops) and its parked replies dropped.
void SessionEnded(SessionKey session);

} // namespace orvl::indexwire

class IsrServerApi {
public:
    // Reply limit 0; when indexing is on a new registered connection.
    IsrServerApi();
    // Handle 0: the object works on a connection of its own that is closed
    // with it (registered only when opcode 1 hands it to the client). A
    // non-zero handle the registry does not hold, or that another session
    // opened: every request is refused (4). Session 0 is the server's own.
    IsrServerApi(int32_t replyLimit, uint32_t handle, orvl::indexwire::SessionKey session = 0);
    IsrServerApi(const IsrServerApi& other);
    IsrServerApi& operator=(const IsrServerApi&) = delete;
    ~IsrServerApi();

    // The handle: 0, or 5 when the object holds none (11 when IsrServerApi()
    // ran out of memory opening it).
    IsrDefs::ISTAT GetEdmsHandle(uint32_t* handle) const;
    // The session the object serves (0: the server's own).
    orvl::indexwire::SessionKey session() const { return session_; }
    // Whether requests may change the server's settings (the automatic
    // indexing mask, opcode 31; refused with 8 otherwise). The server's own
    // objects (session 0) may; a client session only when told so.
    void AllowServerSettings(bool allowed) { settingsAllowed_ = allowed; }
    bool ServerSettingsAllowed() const { return settingsAllowed_; }
    // Answers one request into `reply` (parked when longer than the limit).
    void Respond(IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply);

    // The activation switch, read once and cached; 0 when it cannot be read.
    static int IsEdmsActive();
    // The same, telling a store that could not be read (11, *active 0,
    // asked again next time) from a switch that is off.
    static IsrDefs::ISTAT EdmsActivation(int* active);
    static int32_t GetEdmsIndexingMask();
    static IsrDefs::ISTAT SetEdmsIndexingMask(int32_t mask);
    // A new registered connection: 0, or the status of the opening (11 out
    // of memory) with *handle 0.
    static IsrDefs::ISTAT GetNewEdmsHandle(uint32_t* handle);
    static IsrDefs::ISTAT ReleaseEdmsHandle(uint32_t* handle);
    static IsrDefs::ISTAT ReleaseAllEdmsHandles();
    static IsrDefs::ISTAT SetEdmsBkgrJobsLimit(AutoindexCommon::BKGR_JOB_TYPE kind, int32_t limit);
    static int32_t GetEdmsBkgrJobsLimit(AutoindexCommon::BKGR_JOB_TYPE kind);
    static IsrDefs::ISTAT ClearAllEdmsBkgrJobs();
    static IsrDefs::ISTAT ResetCommunicationStorage();
    static IsrDefs::ISTAT AbortOldCommunications();
    // Number of registered connections (tests of the registry).
    static size_t RegisteredHandleCount();

    // The members answer 11 when memory runs out in them, also while the
    // object's own connection is made (the id and count members answer
    // IsrDBNameList::kNoMemoryId); a background request that can not be
    // queued answers 6.
    IsrDefs::ISTAT AddDBTableName(int32_t table, const char* name, int32_t* id, int32_t after);
    IsrDefs::ISTAT RenameDBTableName(int32_t table, int32_t id, const char* name);
    IsrDefs::ISTAT RemoveDBTableName(int32_t table, int32_t id);
    IsrDefs::ISTAT GetDBTableName(int32_t table, int32_t id, int32_t length, char* buffer);
    int32_t GetDBTableId(int32_t table, const char* name);
    int32_t GetDBTableUnTouchableId(int32_t table);
    IsrDefs::ISTAT GetDBTableNameList(int32_t table, int32_t order, std::string* names,
                                      int32_t* count, int32_t first, int32_t maximum);
    IsrDefs::ISTAT AddDocDBTableLink(int32_t table, int32_t document, int32_t item);
    IsrDefs::ISTAT RemoveDocDBTableLink(int32_t table, int32_t document, int32_t item);
    IsrDefs::ISTAT RemoveAllDocDBTableLinks(int32_t table, int32_t document);
    IsrDefs::ISTAT GetDocDBTableLinkedItems(int32_t table, int32_t document, int32_t* count,
                                            std::vector<int32_t>* items);
    int32_t GetNameNumofUsers(int32_t table, int32_t id);
    IsrDefs::ISTAT GetDocIndexingStatusMask(int32_t document, uint32_t* mask);
    IsrDefs::ISTAT GetDocFields(int32_t document, int32_t* creator, int32_t* owner, int32_t* type,
                                int32_t* created);
    IsrDefs::ISTAT ChangeDocRec(int32_t document, int32_t created, int32_t creator, int32_t owner);
    IsrDefs::ISTAT DocAutoIndex(int32_t document, int32_t mask, int background);
    IsrDefs::ISTAT EraseEDMSDoc(int32_t document, int force);
    int32_t IndexingRecExists(int32_t document);
    // Takes over the three objects (also on failure).
    IsrDefs::ISTAT StartSearch(std::unique_ptr<IsrQueryData> query,
                               std::unique_ptr<IsrDocDomain> domain,
                               std::unique_ptr<IsrDocRankedDomain> hits, int32_t* job);
    IsrDefs::ISTAT GetSearchResults(int32_t job, std::unique_ptr<IsrDocRankedDomain>* hits);
    IsrDefs::ISTAT GetMarkingData(int32_t document, const IsrQueryData* query,
                                  std::unique_ptr<const IsrViewMarking>* marks);
    static IsrDefs::ISTAT GetBackgroundJobStatus(int32_t job,
                                                 AutoindexCommon::BKKGROUND_JOB_STATE* state);

private:
    friend struct orvl::indexwire::ServerCall;
    // Calls the handler of the request's opcode.
    void answer(IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply);
    // DocAutoIndex inside its out-of-memory boundary.
    IsrDefs::ISTAT auto_index(int32_t document, int32_t mask, int background);
    CDatabase* db();
    IsrDBNameList* names(int32_t table);
    ISRKwUse* links();
    IsrIndexingInterface* indexing();
    IsrSearchInterface* search();

    uint32_t handle_ = 0;
    // How opening the connection of IsrServerApi() went.
    IsrDefs::ISTAT opened_ = IsrDefs::OK_STATUS;
    bool refused_ = false;
    int32_t replyLimit_ = 0;
    orvl::indexwire::SessionKey session_ = 0;
    bool settingsAllowed_ = true;
    // The connection: shared with the registry (a registered handle) or the
    // object's own (handle 0).
    std::shared_ptr<CDatabase> db_;
    // A registered handle's lock: one request at a time on its connection.
    std::shared_ptr<std::mutex> serial_;
    std::unique_ptr<IsrDBNameList> names_[3];
    std::unique_ptr<ISRKwUse> links_;
    std::unique_ptr<IsrIndexingInterface> indexing_;
    std::unique_ptr<IsrSearchInterface> search_;
};
