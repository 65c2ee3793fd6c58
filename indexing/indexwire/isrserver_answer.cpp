// IsrServerApi::answer: reads one request's parameters, calls the member of
// its opcode and pushes the reply, through a table of small handlers.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "autoindex/autoindex.h"
#include "indexstore/indexstore.h"
#include "indexwire/isrserver.h"
#include "indexwire/isrserver_internal.h"

using S = IsrDefs::ISTAT;

// One request being answered: the server object, the request and the reply,
// and up to four words read from the request.
struct orvl::indexwire::ServerCall {
    // The handlers below are free functions and reach the server object's public members through
    // `api`. What needs its private state (session, handle, connection) sits in this struct, which
    // IsrServerApi names as a friend.
    IsrServerApi& api;
    IsrCSDecodeMsg* in;
    IsrCSEncodeMsg* out;
    int32_t a = 0, b = 0, c = 0, d = 0;

    // Reads n words into a..d; pushes the failure and returns false.
    bool words(int n) {
        // Words are filled in request order, so a handler's a, b, c, d are its first parameters
        // from left to right. After a failure the reply already holds the status, and the handler
        // must return without pushing anything more.
        int32_t* slots[] = {&a, &b, &c, &d};
        for (int i = 0; i < n; ++i) {
            S st = in->Pop(slots[i]);
            if (st != IsrDefs::OK_STATUS) {
                out->Push(st);
                return false;
            }
        }
        return true;
    }
    // Reads a string; pushes the failure and returns false.
    bool string(std::unique_ptr<char[]>* text) {
        char* p = nullptr;
        S st = in->PopString(&p);
        // Takes ownership before the status is looked at; on failure the pointer is null, so
        // nothing is left to free.
        text->reset(p);
        if (st != IsrDefs::OK_STATUS)
            out->Push(st);
        return st == IsrDefs::OK_STATUS;
    }
    // Opcode 2: the session's own handle is released; another's is refused.
    S release_own(uint32_t h) {
        return orvl::indexwire::server::release_connection(h, api.session_);
    }
    // Opcode 1: a new registered connection becomes the object's handle.
    void adopt_new_handle() {
        // With indexing switched off, `h` stays 0 and the status 0, so the client gets success
        // with handle 0. When the switch cannot be read or the opening fails, the object keeps the
        // handle and connection it had.
        uint32_t h = 0;
        int active = 0;
        S st = IsrServerApi::EdmsActivation(&active);
        if (active)
            h = orvl::indexwire::server::new_handle_for(api.session_, &st);
        if (st == IsrDefs::OK_STATUS) {
            // The new handle belongs to the session that asked for it.
            auto c = orvl::indexwire::server::lookup_connection(h, api.session_);
            api.handle_ = h;
            api.db_ = std::move(c.db);
            api.serial_ = std::move(c.serial);
            // These helpers were made for the connection just replaced; dropping them keeps later
            // calls from working over the old one.
            for (auto& n : api.names_)
                n.reset();
            api.links_.reset();
            api.indexing_.reset();
            api.search_.reset();
        }
        // The handle travels in the message header, not as an item. It must be set before Reset,
        // which starts the message again and writes the kept handle into it.
        out->handle = api.handle_;
        out->Reset(in->opcode);
        out->Push(st);
    }
};

namespace {

using Call = orvl::indexwire::ServerCall;

// Names are read whole: the desktop types names of up to 255 characters, and
// a name cut here would read back as another name (and lose its links when
// a record is submitted again). The caller's own buffer decides what fits.
constexpr int32_t kNameBuffer = 1024;

// The three tables as doc_names uses them: 0 keywords, 1 creators, 2 owners. The value also has to
// stay within the three entries of names_.
bool name_table(int32_t table) {
    return table >= 0 && table <= 2;
}

// Pushes 0 and the id, or 5 and 0 for a negative id.
void push_id(Call& r, int32_t id) {
    S st = IsrDefs::OK_STATUS;
    // The members that return an id or a count have no separate status, so running out of memory
    // arrives as a special value. It is tested ahead of the general negative case to keep its own
    // status. Two words go out in each case, which lets the client read a fixed layout.
    if (id == IsrDBNameList::kNoMemoryId)
        st = IsrDefs::MEMORY_ALLOCATION_ERROR;
    else if (id < 0)
        st = IsrDefs::INTERNAL_ERROR;
    r.out->Push(st);
    r.out->Push(id < 0 ? 0 : id);
}

// Both words are pushed even on failure, so the client can tell a store that could not be read
// from a switch that is off.
void is_active(Call& r) {
    int active = 0;
    r.out->Push(IsrServerApi::EdmsActivation(&active));
    r.out->Push(active);
}

void new_handle(Call& r) {
    r.adopt_new_handle();
}

void release_handle(Call& r) {
    // The handle to release is the one in the request's header; this opcode has no parameters. It
    // is set in the reply before Reset for the same reason as in adopt_new_handle.
    uint32_t h = r.in->handle;
    r.out->handle = h;
    r.out->Reset(r.in->opcode);
    // Only the session that opened the handle releases it.
    r.out->Push(r.release_own(h));
}

void add_name(Call& r) {
    std::unique_ptr<char[]> name;
    if (!r.words(1) || !r.string(&name))
        return;
    // This word lies behind the string in the request, so words() cannot read it together with the
    // table and it needs its own failure push.
    int32_t after = 0;
    S st = r.in->Pop(&after);
    if (st != IsrDefs::OK_STATUS) {
        r.out->Push(st);
        return;
    }
    int32_t id = 0;
    st = r.api.AddDBTableName(r.a, name.get(), &id, after);
    r.out->Push(st);
    if (st == IsrDefs::OK_STATUS)
        r.out->Push(id);
}

void rename_name(Call& r) {
    std::unique_ptr<char[]> name;
    // The && order is the reading order, and each helper pushes its own failure, so a short
    // request gets one status and the member is not called.
    if (r.words(2) && r.string(&name))
        r.out->Push(r.api.RenameDBTableName(r.a, r.b, name.get()));
}

void remove_name(Call& r) {
    if (r.words(2))
        r.out->Push(r.api.RemoveDBTableName(r.a, r.b));
}

void get_name(Call& r) {
    if (!r.words(2))
        return;
    char name[kNameBuffer] = {};
    S st = r.api.GetDBTableName(r.a, r.b, kNameBuffer, name);
    r.out->Push(st);
    // The string is pushed on failure too, as "", so once the parameters are read the reply has
    // the same two items either way.
    r.out->PushString(st == IsrDefs::OK_STATUS ? name : "");
}

void get_name_id(Call& r) {
    std::unique_ptr<char[]> name;
    if (!r.words(1) || !r.string(&name))
        return;
    // Checked here because GetDBTableId can only return a number: push_id would turn a negative
    // one for a bad table into an internal error instead of a parameter error.
    if (!name_table(r.a)) {
        r.out->Push(IsrDefs::PARAMETER_ERROR);
        r.out->Push(0);
        return;
    }
    push_id(r, r.api.GetDBTableId(r.a, name.get()));
}

void add_link(Call& r) {
    if (r.words(3))
        r.out->Push(r.api.AddDocDBTableLink(r.a, r.b, r.c));
}

void remove_link(Call& r) {
    if (r.words(3))
        r.out->Push(r.api.RemoveDocDBTableLink(r.a, r.b, r.c));
}

void remove_all_links(Call& r) {
    if (r.words(2))
        r.out->Push(r.api.RemoveAllDocDBTableLinks(r.a, r.b));
}

void linked_items(Call& r) {
    if (!r.words(2))
        return;
    int32_t n = 0;
    std::vector<int32_t> items;
    S st = r.api.GetDocDBTableLinkedItems(r.a, r.b, &n, &items);
    r.out->Push(st);
    if (st == IsrDefs::OK_STATUS) {
        // The count comes from the vector itself, not from `n`, so it matches the words that
        // follow: items 4 and 9 go out as 0, 2, 4, 9.
        r.out->Push(static_cast<int32_t>(items.size()));
        for (int32_t id : items)
            r.out->Push(id);
    }
}

void name_list(Call& r) {
    if (!r.words(4))
        return;
    std::string list;
    int32_t n = 0;
    // The request carries table, order, first, maximum; the two outputs stand between them in the
    // call, so c and d are the window of the list and not its results.
    S st = r.api.GetDBTableNameList(r.a, r.b, &list, &n, r.c, r.d);
    r.out->Push(st);
    if (st == IsrDefs::OK_STATUS) {
        r.out->PushString(n > 0 ? list.c_str() : "");
        r.out->Push(n);
    }
}

void name_users(Call& r) {
    // A count of users follows the same convention as an id, negative for failure, so push_id
    // serves here as well.
    if (r.words(2))
        push_id(r, r.api.GetNameNumofUsers(r.a, r.b));
}

void untouchable_id(Call& r) {
    if (!r.words(1))
        return;
    if (!name_table(r.a)) {
        r.out->Push(IsrDefs::PARAMETER_ERROR);
        r.out->Push(0);
        return;
    }
    push_id(r, r.api.GetDBTableUnTouchableId(r.a));
}

void status_mask(Call& r) {
    if (!r.words(1))
        return;
    uint32_t mask = 0;
    S st = r.api.GetDocIndexingStatusMask(r.a, &mask);
    r.out->Push(st);
    // Once the document number is read, the mask word is always sent, 0 on failure.
    r.out->Push(static_cast<int32_t>(st == IsrDefs::OK_STATUS ? mask : 0));
}

void doc_fields(Call& r) {
    if (!r.words(1))
        return;
    // Sent in the order creator, owner, type, created. The reply is five words also on failure,
    // with zeros behind the status.
    int32_t f[4] = {};
    S st = r.api.GetDocFields(r.a, &f[0], &f[1], &f[2], &f[3]);
    r.out->Push(st);
    for (int32_t v : f)
        r.out->Push(st == IsrDefs::OK_STATUS ? v : 0);
}

// The document's fields with the creator's and owner's names and its
// keywords joined by commas.
void doc_names(Call& r) {
    if (!r.words(1))
        return;
    IsrServerApi& api = r.api;
    int32_t creator = 0, owner = 0, type = 0, created = 0;
    char creatorName[kNameBuffer] = {}, ownerName[kNameBuffer] = {};
    std::string keywords;
    // Each step runs only while the status is still 0, so the first failure is the one reported
    // and the later lookups are skipped.
    S st = api.GetDocFields(r.a, &creator, &owner, &type, &created);
    std::vector<int32_t> ids;
    int32_t n = 0;
    if (st == IsrDefs::OK_STATUS)
        st = api.GetDocDBTableLinkedItems(0, r.a, &n, &ids);
    if (st == IsrDefs::OK_STATUS)
        st = api.GetDBTableName(1, creator, kNameBuffer, creatorName);
    if (st == IsrDefs::OK_STATUS)
        st = api.GetDBTableName(2, owner, kNameBuffer, ownerName);
    for (size_t i = 0; st == IsrDefs::OK_STATUS && i < ids.size(); ++i) {
        char word[kNameBuffer] = {};
        st = api.GetDBTableName(0, ids[i], kNameBuffer, word);
        if (st == IsrDefs::OK_STATUS) {
            // The comma goes before every word but the first: keywords "tax" and "loan" give
            // "tax,loan", and a document without keywords gives "".
            if (i)
                keywords += ",";
            keywords += word;
        }
    }
    // All five items go out whatever the status, holding what had been gathered up to a failure;
    // the client must look at the status before using them. The type is read but not sent.
    r.out->Push(st);
    r.out->PushString(creatorName);
    r.out->PushString(ownerName);
    r.out->PushString(keywords.c_str());
    r.out->Push(created);
}

void change_doc(Call& r) {
    // The order here is document, created, creator, owner, unlike the reply of doc_fields, where
    // created comes last.
    if (r.words(4))
        r.out->Push(r.api.ChangeDocRec(r.a, r.b, r.c, r.d));
}

void auto_index(Call& r) {
    if (r.words(3))
        r.out->Push(r.api.DocAutoIndex(r.a, r.b, r.c));
}

void erase_doc(Call& r) {
    // Only the exact value 1 forces the erasing; other non-zero words count as not forced.
    if (r.words(2))
        r.out->Push(r.api.EraseEDMSDoc(r.a, r.b == 1 ? 1 : 0));
}

void record_exists(Call& r) {
    if (!r.words(1))
        return;
    const int32_t exists = r.api.IndexingRecExists(r.a);
    // Without this test the special value would go out behind a success status as if it were the
    // answer. The failure reply is the status alone.
    if (exists == IsrDBNameList::kNoMemoryId) {
        r.out->Push(IsrDefs::MEMORY_ALLOCATION_ERROR);
        return;
    }
    r.out->Push(IsrDefs::OK_STATUS);
    r.out->Push(exists);
}

void start_search(Call& r) {
    auto query = std::make_unique<IsrQueryData>();
    auto domain = std::make_unique<IsrDocDomain>(IsrDomain::LISTED_ITEMS);
    // Not part of the request: the hits start out empty, and the request supplies only the query
    // and then the domain.
    auto hits = std::make_unique<IsrDocRankedDomain>(IsrDomain::LISTED_ITEMS);
    S st = r.in->PopParam(query.get());
    if (st == IsrDefs::OK_STATUS)
        st = r.in->PopParam(domain.get());
    int32_t job = 0;
    // StartSearch takes over all three objects even when it fails, so nothing here may touch them
    // after the moves. If either object cannot be unpacked, no job is started and the reply is the
    // status alone.
    if (st == IsrDefs::OK_STATUS)
        st = r.api.StartSearch(std::move(query), std::move(domain), std::move(hits), &job);
    r.out->Push(st);
    if (st == IsrDefs::OK_STATUS)
        r.out->Push(job);
}

void search_results(Call& r) {
    if (!r.words(1))
        return;
    std::unique_ptr<IsrDocRankedDomain> hits;
    S st = r.api.GetSearchResults(r.a, &hits);
    r.out->Push(st);
    if (st == IsrDefs::OK_STATUS)
        r.out->PushParam(hits.get());
}

void marking_data(Call& r) {
    if (!r.words(1))
        return;
    // The query lies behind the document number and is unpacked in place; if that fails, the
    // search is not asked and only the status goes back.
    IsrQueryData query;
    S st = r.in->PopParam(&query);
    std::unique_ptr<const IsrViewMarking> marks;
    if (st == IsrDefs::OK_STATUS)
        st = r.api.GetMarkingData(r.a, &query, &marks);
    r.out->Push(st);
    if (st == IsrDefs::OK_STATUS) {
        // A success always carries a marking, empty when there is none.
        const IsrViewMarking none(0);
        r.out->PushParam(marks ? marks.get() : &none);
    }
    // Given back only after PushParam has packed the marking into the reply, since `marks` owns
    // the object being packed.
    IsrSearchInterface::Release(&marks);
}

void job_status(Call& r) {
    if (!r.words(1))
        return;
    // Stays JOB_UNKNOWN when the job belongs to another session, because the status is then set
    // without asking for the job. Both words are pushed either way.
    AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_UNKNOWN;
    // Another session's search answers as an unknown job.
    S st = orvl::indexwire::server::job_visible_to(r.a, r.api.session())
               ? IsrServerApi::GetBackgroundJobStatus(r.a, &state)
               : IsrDefs::PARAMETER_ERROR;
    r.out->Push(st);
    r.out->Push(static_cast<int32_t>(state));
}

void get_mask(Call& r) {
    // Any session may read the mask; only changing it, in set_mask, depends on the session's
    // rights.
    r.out->Push(IsrDefs::OK_STATUS);
    r.out->Push(IsrServerApi::GetEdmsIndexingMask());
}

// The mask is the server's, for every user: only administrators and the
// server's own parts change it.
void set_mask(Call& r) {
    // The word is read before the permission is checked, so a request that is too short gets the
    // read failure even from a session without the right.
    if (!r.words(1))
        return;
    r.out->Push(r.api.ServerSettingsAllowed() ? IsrServerApi::SetEdmsIndexingMask(r.a)
                                              : IsrDefs::PERMISSION_ERROR);
}

using Handler = void (*)(Call&);

// The index is the opcode. Slots 24 to 28 stay null because those opcodes belong to the transport
// (chunks, fetches and the stored-reply notice), so answer() pushes nothing for them. An opcode
// above 32 needs a larger array here and in kHandlers; 33 is already taken as kNoMessage.
constexpr std::array<Handler, 33> make_table() {
    std::array<Handler, 33> t{};
    t[0] = is_active;
    t[1] = new_handle;
    t[2] = release_handle;
    t[3] = add_name;
    t[4] = rename_name;
    t[5] = remove_name;
    t[6] = get_name;
    t[7] = get_name_id;
    t[8] = add_link;
    t[9] = remove_link;
    t[10] = remove_all_links;
    t[11] = linked_items;
    t[12] = name_list;
    t[13] = name_users;
    t[14] = status_mask;
    t[15] = doc_fields;
    t[16] = doc_names;
    t[17] = change_doc;
    t[18] = auto_index;
    t[19] = erase_doc;
    t[20] = record_exists;
    t[21] = start_search;
    t[22] = search_results;
    t[23] = marking_data;
    t[29] = job_status;
    t[30] = get_mask;
    t[31] = set_mask;
    t[32] = untouchable_id;
    return t;
}

// Built at compile time, so the table is complete before any code runs and is only read
// afterwards, which lets threads share it without a lock.
constexpr std::array<Handler, 33> kHandlers = make_table();

} // namespace

void IsrServerApi::answer(IsrCSDecodeMsg* in, IsrCSEncodeMsg* out) {
    // Another opcode pushes nothing: the client reads 20.
    if (in->opcode >= 0 && size_t(in->opcode) < kHandlers.size() && kHandlers[in->opcode]) {
        // A fresh Call for each request, so a to d start at 0 and nothing carries over from the
        // one before.
        Call call{*this, in, out};
        kHandlers[in->opcode](call);
    }
}
