// The indexing client API: one request per method.
#include "indexwire/isrclientapi.h"

#include "osglue/boundary.h"

#include <cstring>
#include <memory>
#include <utility>

#include "indexfaults/isrerr.h"

namespace {

// A zero-terminated text block of the reply, owned here until handed out.
IsrDefs::ISTAT pop_block(IsrCSDecodeMsg& reply, std::unique_ptr<char[]>& out) {
    // PopString sets raw to null before anything can fail, so a failed read leaves out empty and
    // the caller can return without cleaning up.
    char* raw = nullptr;
    IsrDefs::ISTAT st = reply.PopString(&raw);
    out.reset(raw);
    return st;
}

// These numbers travel as the first word of a message, so changing one breaks the agreement with
// the server even though the code still compiles. No method of this class sends 24 to 28.
constexpr int32_t kOpIsActive = 0, kOpNewHandle = 1, kOpReleaseHandle = 2, kOpAddName = 3,
                  kOpRenameName = 4, kOpRemoveName = 5, kOpGetName = 6, kOpGetId = 7,
                  kOpAddLink = 8, kOpRemoveLink = 9, kOpRemoveAllLinks = 10, kOpLinkedItems = 11,
                  kOpNameList = 12, kOpNumofUsers = 13, kOpStatusMask = 14, kOpDocFields = 15,
                  kOpDocStringFields = 16, kOpChangeDocRec = 17, kOpAutoIndex = 18,
                  kOpEraseDoc = 19, kOpRecExists = 20, kOpStartSearch = 21, kOpSearchResults = 22,
                  kOpMarkingData = 23, kOpJobStatus = 29, kOpGetMask = 30, kOpSetMask = 31,
                  kOpUnTouchableId = 32;

// Names of the document record are at most 49 characters.
constexpr int32_t kNameScratch = 50;

// Estimates the bytes of a request's items, without the 8-byte header that the builder adds
// itself. For AddDBTableName with "abcd" the hint is 4 + 12 = 16: the table word, 5 text bytes
// padded to 8, and the word for after. A low estimate costs a buffer growth, not a wrong message.
int32_t hint_for(const char* name, int32_t extra) {
    return static_cast<int32_t>(name ? std::strlen(name) : 0) + extra;
}

// A request on a sender without a client object.
IsrDefs::ISTAT static_request(IsrCSSender* sender, IsrCSEncodeMsg* request, IsrCSDecodeMsg* reply) {
    // A null sender gives PARAMETER_ERROR here, while send() reports the same condition as
    // CS_CONNECTION_FAILURE.
    if (!sender)
        return IsrDefs::PARAMETER_ERROR;
    return sender->Send(request, reply);
}

} // namespace

// ---- construction ----

IsrClientApi::IsrClientApi(IsrCSSender* sender) : sender_(sender) {
    // The handle is fetched first because the builder below takes it as an argument. A null sender
    // or a failed request leaves handle_ at 0, and GetEdmsHandle then reports that.
    uint32_t h = 0;
    if (GetNewEdmsHandle(sender, &h) == IsrDefs::OK_STATUS)
        handle_ = h;
    // kNoMessage is a placeholder until begin() sets a real opcode. The hint of 16 gives a 24-byte
    // buffer: 8 for the header and 16 for four words, which is exactly what ChangeDocRec needs.
    request_ = std::make_unique<IsrCSEncodeMsg>(IsrCSMsgHeader::kNoMessage, handle_, 16);
    reply_ = std::make_unique<IsrCSDecodeMsg>();
}

IsrClientApi::IsrClientApi(IsrCSSender* sender, uint32_t handle)
    : handle_(handle), sender_(sender) {
    request_ = std::make_unique<IsrCSEncodeMsg>(IsrCSMsgHeader::kNoMessage, handle_, 16);
    reply_ = std::make_unique<IsrCSDecodeMsg>();
}

// The copy gets its own request and reply messages, so a call on one object does not overwrite the
// reply the other is reading. If other has no sender, sender_ stays null and requests through
// send() answer CS_CONNECTION_FAILURE.
IsrClientApi::IsrClientApi(const IsrClientApi& other) : handle_(other.handle_) {
    if (other.sender_)
        ownedSender_.reset(other.sender_->Duplicate());
    sender_ = ownedSender_.get();
    request_ = std::make_unique<IsrCSEncodeMsg>(IsrCSMsgHeader::kNoMessage, handle_, 16);
    reply_ = std::make_unique<IsrCSDecodeMsg>();
}

IsrClientApi::~IsrClientApi() = default;

// The handle is written even when it is 0, so on CALL_ERROR the caller's variable holds 0 and not
// its former value.
IsrDefs::ISTAT IsrClientApi::GetEdmsHandle(uint32_t* handle) const {
    if (handle)
        *handle = handle_;
    return handle_ == 0 ? IsrDefs::CALL_ERROR : IsrDefs::OK_STATUS;
}

const char* IsrClientApi::GetStatusString(IsrDefs::ISTAT status) {
    return IsrErr::GetErrString(status);
}

// ---- statics ----

IsrDefs::ISTAT IsrClientApi::IsEdmsActive(IsrCSSender* sender, int32_t* active) {
    // There is no client object and so no handle to send; the header carries 0.
    IsrCSEncodeMsg request(kOpIsActive, 0, 8);
    IsrCSDecodeMsg reply;
    IsrDefs::ISTAT st = static_request(sender, &request, &reply);
    if (st != IsrDefs::OK_STATUS)
        return st;
    return reply.Pop(active);
}

IsrDefs::ISTAT IsrClientApi::GetNewEdmsHandle(IsrCSSender* sender, uint32_t* handle) {
    IsrCSEncodeMsg request(kOpNewHandle, 0, 0);
    IsrCSDecodeMsg reply;
    IsrDefs::ISTAT st = static_request(sender, &request, &reply);
    // The new handle comes back in the header of the reply, not as an item, so nothing is popped.
    // On failure the caller's variable stays as it was.
    if (st == IsrDefs::OK_STATUS && handle)
        *handle = reply.handle;
    return st;
}

IsrDefs::ISTAT IsrClientApi::ReleaseEdmsHandle(IsrCSSender* sender, uint32_t* handle) {
    if (!handle)
        return IsrDefs::PARAMETER_ERROR;
    // The request must take the old handle before the next step clears the caller's variable; in
    // the other order the server would be asked to release handle 0.
    IsrCSEncodeMsg request(kOpReleaseHandle, *handle, 0);
    IsrCSDecodeMsg reply;
    *handle = 0;
    return static_request(sender, &request, &reply);
}

// Each Release takes the block back into its owner, which frees it.
void IsrClientApi::Release(const char** block) {
    // The array form of unique_ptr frees with delete[], which matches the char[] that PopString
    // allocates. The exchange leaves null behind, so a second Release on the same pointer does
    // nothing.
    if (block)
        std::unique_ptr<const char[]> owned(std::exchange(*block, nullptr));
}

void IsrClientApi::Release(const int32_t** block) {
    if (block)
        std::unique_ptr<const int32_t[]> owned(std::exchange(*block, nullptr));
}

void IsrClientApi::Release(IsrDocRankedDomain** hits) {
    if (!hits || !*hits)
        return;
    // Hit lists and markings are single objects and need plain delete, unlike the text and id
    // blocks above.
    delete *hits;
    *hits = nullptr;
}

void IsrClientApi::Release(const IsrViewMarking** marks) {
    if (!marks || !*marks)
        return;
    delete *marks;
    *marks = nullptr;
}

// ---- common steps ----

void IsrClientApi::begin(int32_t opcode, int32_t sizeHint) {
    // The handle must be set before Reset, because Reset writes it into the message as the second
    // word.
    request_->handle = handle_;
    request_->Reset(opcode, sizeHint);
}

// Sends what begin() and the pushes have built and refills reply_, so the methods copy or unpack
// their results before another request replaces it. The second lambda turns running out of memory
// during the exchange into a status.
IsrDefs::ISTAT IsrClientApi::send() {
    if (!sender_)
        return IsrDefs::CS_CONNECTION_FAILURE;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT { return sender_->Send(request_.get(), reply_.get()); },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

// Table and one word in, one word out (opcodes 13 and 32 and similar).
IsrDefs::ISTAT IsrClientApi::table_word(int32_t opcode, int32_t table, int32_t word, int32_t* out) {
    begin(opcode);
    request_->Push(table);
    // Opcode 32 carries the table alone, so word is ignored for it. Pushing it anyway would add an
    // item that this request does not have.
    if (opcode != kOpUnTouchableId)
        request_->Push(word);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    return reply_->Pop(out);
}

// ---- requests ----

IsrDefs::ISTAT IsrClientApi::IsEdmsActive(int32_t* active) {
    begin(kOpIsActive, 8);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    return reply_->Pop(active);
}

IsrDefs::ISTAT IsrClientApi::AddDBTableName(IsrDefs::STRING_TABLE_TYPE table, const char* name,
                                            int32_t* id, int32_t after) {
    begin(kOpAddName, hint_for(name, 12));
    request_->Push(table);
    // The order of the pushes is the message layout: table, name, then after. The text is padded,
    // so the last word starts on a multiple of 4.
    request_->PushString(name);
    request_->Push(after);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    return reply_->Pop(id);
}

IsrDefs::ISTAT IsrClientApi::RenameDBTableName(IsrDefs::STRING_TABLE_TYPE table, int32_t id,
                                               const char* name) {
    begin(kOpRenameName, hint_for(name, 8));
    request_->Push(table);
    request_->Push(id);
    request_->PushString(name);
    return send();
}

IsrDefs::ISTAT IsrClientApi::RemoveDBTableName(IsrDefs::STRING_TABLE_TYPE table, int32_t id) {
    begin(kOpRemoveName);
    request_->Push(table);
    request_->Push(id);
    return send();
}

IsrDefs::ISTAT IsrClientApi::GetDBTableName(IsrDefs::STRING_TABLE_TYPE table, int32_t id,
                                            int32_t length, char* buffer) {
    begin(kOpGetName);
    request_->Push(table);
    request_->Push(id);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    // The length is not sent to the server. It is compared with the name here, so PARAMETER_ERROR
    // can follow a successful request, and the buffer is then left untouched.
    return reply_->PopString(buffer, length);
}

int32_t IsrClientApi::GetDBTableId(IsrDefs::STRING_TABLE_TYPE table, const char* name) {
    begin(kOpGetId, hint_for(name, 8));
    request_->Push(table);
    request_->PushString(name);
    if (send() != IsrDefs::OK_STATUS)
        return 0;
    int32_t id = 0;
    return reply_->Pop(&id) == IsrDefs::OK_STATUS ? id : 0;
}

IsrDefs::ISTAT IsrClientApi::AddDocDBTableLink(IsrDefs::STRING_TABLE_TYPE table, int32_t document,
                                               int32_t item) {
    begin(kOpAddLink);
    request_->Push(table);
    // Document and item are both plain int32_t, so swapping them compiles but links the wrong
    // records. The document goes before the item here and in RemoveDocDBTableLink.
    request_->Push(document);
    request_->Push(item);
    return send();
}

IsrDefs::ISTAT IsrClientApi::RemoveDocDBTableLink(IsrDefs::STRING_TABLE_TYPE table,
                                                  int32_t document, int32_t item) {
    begin(kOpRemoveLink);
    request_->Push(table);
    request_->Push(document);
    request_->Push(item);
    return send();
}

IsrDefs::ISTAT IsrClientApi::RemoveAllDocDBTableLinks(IsrDefs::STRING_TABLE_TYPE table,
                                                      int32_t document) {
    begin(kOpRemoveAllLinks);
    request_->Push(table);
    request_->Push(document);
    return send();
}

IsrDefs::ISTAT IsrClientApi::GetDocDBTableLinkedItems(IsrDefs::STRING_TABLE_TYPE table,
                                                      int32_t document, int32_t* count,
                                                      const int32_t** items) {
    if (items)
        *items = nullptr;
    begin(kOpLinkedItems);
    request_->Push(table);
    request_->Push(document);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    int32_t n = 0;
    st = reply_->Pop(&n);
    if (st != IsrDefs::OK_STATUS)
        return st;
    // The count is checked against the bytes that remain before the array
    // is allocated.
    const void* rest = nullptr;
    int32_t restLength = 0;
    // This reads the number of bytes left without consuming them, so the pops below still start at
    // the first id.
    reply_->PopRawRestOfData(&rest, &restLength);
    // The product is taken in 64 bits: a count of 1073741824 times 4 would wrap to 0 in 32 bits
    // and pass the test. A count of 3 needs 12 remaining bytes.
    if (n < 0 || static_cast<int64_t>(n) * 4 > restLength)
        return IsrDefs::CS_CORRUPTED_MESSAGE;
    // The count is stored before the array exists, so after a later failure it may be set while
    // *items is still null. Callers must go by the status.
    if (count)
        *count = n;
    // Handed out as a block the caller frees with Release.
    std::unique_ptr<int32_t[]> array = orvl::osglue::guarded(
        [&] {
            // An empty list still gets a one-element block, so *items is not null after success.
            // The elements start uninitialised and the loop below fills them before the array is
            // handed out.
            return std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(n) +
                                                             (n == 0 ? 1 : 0));
        },
        [] { return std::unique_ptr<int32_t[]>(); });
    if (!array)
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    for (int32_t i = 0; i < n; ++i) {
        st = reply_->Pop(&array[i]);
        if (st != IsrDefs::OK_STATUS)
            return st;
    }
    if (items)
        *items = array.release();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrClientApi::GetDBTableNameList(IsrDefs::STRING_TABLE_TYPE table,
                                                IsrDefs::LIST_ORDER order, const char** names,
                                                int32_t* count, int32_t first, int32_t maximum) {
    if (names)
        *names = nullptr;
    begin(kOpNameList, 20);
    request_->Push(table);
    request_->Push(order);
    request_->Push(first);
    request_->Push(maximum);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::unique_ptr<char[]> list;
    // The text comes before its count in the reply, so it has to be taken off even when the caller
    // wants the count alone.
    st = pop_block(*reply_, list);
    if (st != IsrDefs::OK_STATUS)
        return st;
    int32_t n = 0;
    st = reply_->Pop(&n);
    if (st == IsrDefs::OK_STATUS && count)
        *count = n;
    // With a count of 0 the status is still OK, but the block that was read is freed here when
    // list goes out of scope.
    if (st != IsrDefs::OK_STATUS || n <= 0 || !names)
        return st;
    *names = list.release();
    return IsrDefs::OK_STATUS;
}

int32_t IsrClientApi::GetNameNumofUsers(IsrDefs::STRING_TABLE_TYPE table, int32_t id) {
    int32_t n = 0;
    return table_word(kOpNumofUsers, table, id, &n) == IsrDefs::OK_STATUS ? n : 0;
}

IsrDefs::ISTAT IsrClientApi::GetDocIndexingStatusMask(int32_t document, uint32_t* mask) {
    begin(kOpStatusMask);
    request_->Push(document);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    return reply_->Pop(mask);
}

IsrDefs::ISTAT IsrClientApi::GetDocFields(int32_t document, int32_t* creator, int32_t* owner,
                                          int32_t* type, int32_t* created) {
    begin(kOpDocFields);
    request_->Push(document);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    // The list gives the order of the words in the reply. A null pointer still consumes its word,
    // otherwise the next field would get the wrong value. If the reply ends early, the fields
    // already stored keep their new values.
    for (int32_t* out : {creator, owner, type, created}) {
        int32_t v = 0;
        st = reply_->Pop(&v);
        if (st != IsrDefs::OK_STATUS)
            return st;
        if (out)
            *out = v;
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrClientApi::GetDocStringFields(int32_t document, int32_t creatorLength,
                                                char* creator, int32_t ownerLength, char* owner,
                                                const char** keywords, int32_t* created) {
    if (keywords)
        *keywords = nullptr;
    begin(kOpDocStringFields);
    request_->Push(document);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    char scratch[kNameScratch];
    // PopString refuses a null buffer and would not move on, so an unwanted name is read into
    // scratch to reach the next item. A name of 49 characters and its NUL just fit.
    st = creator ? reply_->PopString(creator, creatorLength)
                 : reply_->PopString(scratch, kNameScratch);
    if (st != IsrDefs::OK_STATUS)
        return st;
    st = owner ? reply_->PopString(owner, ownerLength) : reply_->PopString(scratch, kNameScratch);
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::unique_ptr<char[]> list;
    st = pop_block(*reply_, list);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (keywords)
        *keywords = list.release();
    // The keywords already belong to the caller at this point and must be released even if reading
    // the date fails.
    if (created)
        return reply_->Pop(created);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrClientApi::ChangeDocRec(int32_t document, int32_t created, int32_t creator,
                                          int32_t owner) {
    begin(kOpChangeDocRec);
    // The order here is document, created, creator, owner. It differs from GetDocFields, where
    // created comes last and a type stands before it.
    request_->Push(document);
    request_->Push(created);
    request_->Push(creator);
    request_->Push(owner);
    return send();
}

IsrDefs::ISTAT IsrClientApi::DocAutoIndex(int32_t document, int32_t mask, int background) {
    begin(kOpAutoIndex);
    request_->Push(document);
    request_->Push(mask);
    request_->Push(background);
    // The answer is a status alone; no job number is read, even when background is set.
    return send();
}

IsrDefs::ISTAT IsrClientApi::EraseEDMSDoc(int32_t document, int force) {
    begin(kOpEraseDoc);
    request_->Push(document);
    request_->Push(force);
    return send();
}

int32_t IsrClientApi::IndexingRecExists(int32_t document) {
    begin(kOpRecExists);
    request_->Push(document);
    if (send() != IsrDefs::OK_STATUS)
        return 0;
    int32_t exists = 0;
    if (reply_->Pop(&exists) != IsrDefs::OK_STATUS)
        return 0;
    // The server's word may be any nonzero value and is reduced to 1.
    return exists ? 1 : 0;
}

// First step of a search. The job number returned here goes to GetBackgroundJobStatus until the
// state is JOB_SEARCH_DONE, and then to GetSearchResults to fetch the hits.
IsrDefs::ISTAT IsrClientApi::StartSearch(const IsrQueryData* query, const IsrDocDomain* domain,
                                         int32_t* job) {
    if (!query || !domain)
        return IsrDefs::PARAMETER_ERROR;
    begin(kOpStartSearch);
    // An object that refuses to pack would leave the request short: stop here.
    IsrDefs::ISTAT st = request_->PushParam(query);
    if (st == IsrDefs::OK_STATUS)
        st = request_->PushParam(domain);
    // Returning here leaves a half-built request in request_, which does no harm because the next
    // begin() resets it.
    if (st != IsrDefs::OK_STATUS)
        return st;
    st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    return reply_->Pop(job);
}

IsrDefs::ISTAT IsrClientApi::GetSearchResults(int32_t job, IsrDocRankedDomain** hits) {
    if (!hits)
        return IsrDefs::PARAMETER_ERROR;
    *hits = nullptr;
    begin(kOpSearchResults);
    request_->Push(job);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::unique_ptr<IsrDocRankedDomain> made = orvl::osglue::guarded(
        [] { return std::make_unique<IsrDocRankedDomain>(IsrDomain::LISTED_ITEMS); },
        [] { return std::unique_ptr<IsrDocRankedDomain>(); });
    // *hits is still null here, so a null pointer after an error means that the request or the
    // allocation failed, and a non-null one that unpacking did.
    if (!made)
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    *hits = made.release();
    return reply_->PopParam(*hits);
}

IsrDefs::ISTAT IsrClientApi::GetMarkingData(int32_t document, const IsrQueryData* query,
                                            const IsrViewMarking** marks) {
    if (!marks || !query)
        return IsrDefs::PARAMETER_ERROR;
    *marks = nullptr;
    begin(kOpMarkingData);
    request_->Push(document);
    IsrDefs::ISTAT st = request_->PushParam(query);
    if (st != IsrDefs::OK_STATUS)
        return st;
    st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    std::unique_ptr<IsrViewMarking> made =
        orvl::osglue::guarded([] { return std::make_unique<IsrViewMarking>(0); },
                              [] { return std::unique_ptr<IsrViewMarking>(); });
    if (!made)
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    // The caller's pointer is to const, so a non-const one is kept to let PopParam fill the
    // object.
    IsrViewMarking* m = made.release();
    *marks = m;
    return reply_->PopParam(m);
}

IsrDefs::ISTAT IsrClientApi::GetBackgroundJobStatus(int32_t job,
                                                    AutoindexCommon::BKKGROUND_JOB_STATE* state) {
    // Set before sending, so that a failed request or an unreadable reply cannot leave an old
    // state in the caller's variable.
    if (state)
        *state = AutoindexCommon::JOB_UNKNOWN;
    begin(kOpJobStatus);
    request_->Push(job);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    int32_t v = 0;
    st = reply_->Pop(&v);
    // The enum's underlying type is int32_t, so a number outside the listed states also survives
    // the cast. A switch over the state needs a default.
    if (st == IsrDefs::OK_STATUS && state)
        *state = static_cast<AutoindexCommon::BKKGROUND_JOB_STATE>(v);
    return st;
}

IsrDefs::ISTAT IsrClientApi::GetEdmIndexingMask(int32_t* mask) {
    begin(kOpGetMask, 8);
    IsrDefs::ISTAT st = send();
    if (st != IsrDefs::OK_STATUS)
        return st;
    return reply_->Pop(mask);
}

IsrDefs::ISTAT IsrClientApi::SetEdmIndexingMask(int32_t mask) {
    begin(kOpSetMask);
    request_->Push(mask);
    return send();
}

int32_t IsrClientApi::GetDBTableUnTouchableId(IsrDefs::STRING_TABLE_TYPE table) {
    int32_t id = 0;
    // The 0 is a filler for the word that table_word leaves out for this opcode.
    return table_word(kOpUnTouchableId, table, 0, &id) == IsrDefs::OK_STATUS ? id : 0;
}
