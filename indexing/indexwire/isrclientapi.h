// The client side of the indexing service: one method per request. Each
// builds one request message with its opcode and the object's indexing
// handle, sends it through an IsrCSSender and reads the reply. Methods return
// the server's status or a transport status unless noted; a client object
// serves one thread at a time.
//
// Blocks handed out (name lists, id arrays, hit lists, markings) are freed
// with the matching Release.
#pragma once

#include <cstdint>
#include <memory>

#include "isrdefs/isrdefs.h"
#include "indexwire/autoindexcommon.h"
#include "indexwire/isrcsmsg.h"
#include "indexwire/isrcssender.h"
#include "querytypes/querytypes.h"

class IsrClientApi {
public:
    // Asks the server for a new handle (opcode 1); without one the object
    // holds handle 0.
    explicit IsrClientApi(IsrCSSender* sender);
    // Uses a handle the caller already holds.
    IsrClientApi(IsrCSSender* sender, uint32_t handle);
    // Same handle; a sender made by other's sender's Duplicate (owned by the
    // copy and deleted with it).
    IsrClientApi(const IsrClientApi& other);
    IsrClientApi& operator=(const IsrClientApi&) = delete;
    // Neither releases the handle nor deletes the sender given at construction.
    ~IsrClientApi();

    // 5 when the object holds no handle.
    IsrDefs::ISTAT GetEdmsHandle(uint32_t* handle) const;
    static const char* GetStatusString(IsrDefs::ISTAT status);

    // Statics on a sender without a client object.
    static IsrDefs::ISTAT IsEdmsActive(IsrCSSender* sender, int32_t* active);      // op 0
    static IsrDefs::ISTAT GetNewEdmsHandle(IsrCSSender* sender, uint32_t* handle); // op 1
    // Op 2; *handle becomes 0 whatever the result.
    static IsrDefs::ISTAT ReleaseEdmsHandle(IsrCSSender* sender, uint32_t* handle);

    // Free what the methods handed out and set the pointer to null.
    static void Release(const char** block);
    static void Release(const int32_t** block);
    static void Release(IsrDocRankedDomain** hits);
    static void Release(const IsrViewMarking** marks);

    IsrDefs::ISTAT IsEdmsActive(int32_t* active); // op 0
    // Op 3: `after` is the entry behind which the name is placed (-1: end).
    IsrDefs::ISTAT AddDBTableName(IsrDefs::STRING_TABLE_TYPE table, const char* name, int32_t* id,
                                  int32_t after);
    IsrDefs::ISTAT RenameDBTableName(IsrDefs::STRING_TABLE_TYPE table, int32_t id,
                                     const char* name);                             // op 4
    IsrDefs::ISTAT RemoveDBTableName(IsrDefs::STRING_TABLE_TYPE table, int32_t id); // op 5
    // Op 6: 4 when `length` is shorter than the name and its NUL.
    IsrDefs::ISTAT GetDBTableName(IsrDefs::STRING_TABLE_TYPE table, int32_t id, int32_t length,
                                  char* buffer);
    // Op 7: the id; 0 on any failure (and for an unknown name).
    int32_t GetDBTableId(IsrDefs::STRING_TABLE_TYPE table, const char* name);
    IsrDefs::ISTAT AddDocDBTableLink(IsrDefs::STRING_TABLE_TYPE table, int32_t document,
                                     int32_t item); // op 8
    IsrDefs::ISTAT RemoveDocDBTableLink(IsrDefs::STRING_TABLE_TYPE table, int32_t document,
                                        int32_t item); // op 9
    IsrDefs::ISTAT RemoveAllDocDBTableLinks(IsrDefs::STRING_TABLE_TYPE table,
                                            int32_t document); // op 10
    // Op 11: *items a new array of *count ids (null until success).
    IsrDefs::ISTAT GetDocDBTableLinkedItems(IsrDefs::STRING_TABLE_TYPE table, int32_t document,
                                            int32_t* count, const int32_t** items);
    // Op 12: *names the names joined by "," (null when the count is 0 or less).
    IsrDefs::ISTAT GetDBTableNameList(IsrDefs::STRING_TABLE_TYPE table, IsrDefs::LIST_ORDER order,
                                      const char** names, int32_t* count, int32_t first,
                                      int32_t maximum);
    // Op 13: documents that use the entry; 0 on any failure.
    int32_t GetNameNumofUsers(IsrDefs::STRING_TABLE_TYPE table, int32_t id);
    IsrDefs::ISTAT GetDocIndexingStatusMask(int32_t document, uint32_t* mask); // op 14
    // Op 15: null pointers are skipped.
    IsrDefs::ISTAT GetDocFields(int32_t document, int32_t* creator, int32_t* owner, int32_t* type,
                                int32_t* created);
    // Op 16: names into the buffers (a null buffer skips its name); 4 when a
    // buffer is too short; *keywords a new block (freed at once when the
    // pointer is null).
    IsrDefs::ISTAT GetDocStringFields(int32_t document, int32_t creatorLength, char* creator,
                                      int32_t ownerLength, char* owner, const char** keywords,
                                      int32_t* created);
    IsrDefs::ISTAT ChangeDocRec(int32_t document, int32_t created, int32_t creator,
                                int32_t owner);                                  // op 17
    IsrDefs::ISTAT DocAutoIndex(int32_t document, int32_t mask, int background); // op 18
    IsrDefs::ISTAT EraseEDMSDoc(int32_t document, int force);                    // op 19
    // Op 20: 1 when the document has an index record; 0 otherwise and on failure.
    int32_t IndexingRecExists(int32_t document);
    IsrDefs::ISTAT StartSearch(const IsrQueryData* query, const IsrDocDomain* domain,
                               int32_t* job); // op 21
    // Op 22: *hits a new ranked domain filled from the reply (the caller owns
    // it even when unpacking fails); null when the request fails.
    IsrDefs::ISTAT GetSearchResults(int32_t job, IsrDocRankedDomain** hits);
    // Op 23: as 22, with a marking.
    IsrDefs::ISTAT GetMarkingData(int32_t document, const IsrQueryData* query,
                                  const IsrViewMarking** marks);
    // Op 29: *state 0 when the request failed.
    IsrDefs::ISTAT GetBackgroundJobStatus(int32_t job, AutoindexCommon::BKKGROUND_JOB_STATE* state);
    IsrDefs::ISTAT GetEdmIndexingMask(int32_t* mask); // op 30
    IsrDefs::ISTAT SetEdmIndexingMask(int32_t mask);  // op 31
    // Op 32: the id of the table's entry that may not be edited; 0 on failure.
    int32_t GetDBTableUnTouchableId(IsrDefs::STRING_TABLE_TYPE table);

private:
    IsrDefs::ISTAT send();
    // Starts a request: resets the builder with the opcode and size hint.
    void begin(int32_t opcode, int32_t sizeHint = 0);
    IsrDefs::ISTAT table_word(int32_t opcode, int32_t table, int32_t word, int32_t* out);

    uint32_t handle_ = 0;
    IsrCSSender* sender_ = nullptr;
    std::unique_ptr<IsrCSSender> ownedSender_; // the duplicate of a copy
    std::unique_ptr<IsrCSEncodeMsg> request_;
    std::unique_ptr<IsrCSDecodeMsg> reply_;
};
