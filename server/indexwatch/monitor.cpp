// The indexing monitor: scope of a document, one pass, the thread.
#include "indexwatch/monitor.h"

#include "indexfaults/isrerr.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <stdio.h>

#include <string>
#include <system_error>

namespace orvl::indexwatch {

namespace {

// Turns collected object events into calls on the indexing server. Run() repeats Pass() on the
// runner's thread; Pass() fetches id and bits pairs, obtains an indexing object and hands each
// pair with bits set to Act(), which asks ScopeOf() before it erases or indexes. The indexing
// object lives for one pass, while handle_ carries the database connection from pass to pass until
// Finish(). api_ has no lock, so Finish() must wait until the thread has ended; the atomics can be
// read at any time.
constexpr const char* kModule = "indexwatch";
// This is the wait after a pass, so the time a pass takes adds to the interval.
constexpr int64_t kPassMs = 2000;
constexpr long kReplyLimit = 1000;
constexpr int kMaxDepth = 64; // a parent chain longer than this is taken as broken

void log(const char* text, IsrDefs::ISTAT level = IsrDefs::OK_STATUS) {
    IsrErr::LogErr(level, text, kModule);
}

// Each name keeps a trailing space: bits 6 (2 + 4) give "Attrib Image ". Bits outside the four
// known ones add nothing, so a value made only of those gives an empty string.
std::string changes_text(uint32_t bits) {
    if (bits == 0)
        return "No Change";
    std::string s;
    if (bits & EDMS_EVENT_ATTRIBUTES)
        s += "Attrib ";
    if (bits & EDMS_EVENT_ANNOTATION)
        s += "Annotation ";
    if (bits & EDMS_EVENT_IMAGE)
        s += "Image ";
    if (bits & EDMS_EVENT_DELETED)
        s += "Deleted ";
    return s;
}

bool folder_type(NW_ObjObject& folder, uint16_t* type) {
    if (folder.ReadAttrWord(OVAID_FOLDER_TYPE, 0, type) == 0)
        return true;
    uint32_t wide = 0;
    // The attribute may be stored as a dword instead of a word. A value above 0xFFFF is refused,
    // because cutting it down could fake a match: 0x10002 would become 2.
    if (folder.ReadAttrDword(OVAID_FOLDER_TYPE, 0, &wide) == 0 && wide <= 0xFFFF) {
        *type = uint16_t(wide);
        return true;
    }
    return false;
}

} // namespace

uint16_t ObjectApiClient::DsaGetWellKnownId(uint32_t selector, ObjectId* id) {
    if (!id)
        return 1;
    switch (selector) {
    case orvl::indexwatch::WK_ROOT:
        *id = OBJID_ROOT;
        return 0;
    case orvl::indexwatch::WK_SYSTEM_USER:
        *id = OBJID_USER_MAIN;
        return 0;
    case orvl::indexwatch::WK_SECOND_USER:
        *id = OBJID_USER_HOLD;
        return 0;
    default:
        *id = 0;
        return 1;
    }
}

// Walks the user's folders one at a time and stops at the first of the wanted type. Returns 1 when
// found; otherwise 0, with *folder set to 0. A folder that cannot be opened or has no readable
// type is passed over.
int ObjectApiClient::NuGetUserFolderByType(ObjectId user_id, uint16_t wanted, ObjectId* folder) {
    if (!folder)
        return 0;
    *folder = 0;
    NW_ObjObject user(conn_);
    if (user.Open(user_id, OBJ_ACCESS_READ, 0) != 0 || user.BeginEnum(OBJ_CLASS_FOLDER) != 0)
        return 0;
    for (;;) {
        uint16_t flags = 0, returned = 0;
        uint32_t id = 0;
        if (user.ReadEnum(1, &flags, nullptr, &returned, &id) != 0)
            break;
        // The entry is examined before the end flag, since the last folder can arrive together
        // with OBJ_ENUM_END.
        if (returned == 1) {
            NW_ObjObject f(conn_);
            uint16_t type = 0;
            if (f.Open(id, OBJ_ACCESS_READ, 0) == 0 && folder_type(f, &type) && type == wanted) {
                *folder = id;
                break;
            }
        }
        if (returned == 0 || (flags & OBJ_ENUM_END))
            break;
    }
    user.EndEnum();
    return *folder != 0;
}

Monitor::Monitor(ObjConn conn, IndexServer& server, EventCollector& events, ClientApi& client)
    : conn_(conn), server_(server), events_(events), client_(client) {}

Monitor::~Monitor() {
    // The thread's function holds a pointer to this object, so it has to end before the members
    // are destroyed.
    Stop(-1);
}

// Climbs from the document through its parent folders until it meets the public folder or
// something that is not a folder. An object that cannot be opened, a missing parent or too long a
// chain gives Undecided.
Scope Monitor::ScopeOf(ObjectId document, uint32_t bits) {
    ObjectId system_user = 0, second_user = 0, public_folder = 0;
    client_.DsaGetWellKnownId(orvl::indexwatch::WK_SYSTEM_USER, &system_user);
    client_.DsaGetWellKnownId(orvl::indexwatch::WK_SECOND_USER, &second_user);
    if (!client_.NuGetUserFolderByType(system_user, orvl::indexwatch::FOLDER_PUBLIC,
                                       &public_folder))
        public_folder = 0;

    NW_ObjObject o(conn_);
    if (o.Open(document, OBJ_ACCESS_READ, 0) != 0)
        return Scope::Undecided;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        ObjectId parent = o.GetParent();
        o.Close();
        if (parent == 0)
            return Scope::Undecided;
        // Tested before the owner: this folder was found among the system user's own, and climbing
        // on to that user would give Out.
        if (public_folder != 0 && parent == public_folder)
            return Scope::In;
        if (ObjIdClass(parent) != OBJ_CLASS_FOLDER) {
            if (ObjIdClass(parent) != OBJ_CLASS_USER || parent == system_user)
                return Scope::Out;
            // Below the second user only a deletion counts: bits 1 give In, bits 2 give Out.
            if (parent == second_user)
                return (bits & EDMS_EVENT_DELETED) ? Scope::In : Scope::Out;
            return Scope::In;
        }
        if (o.Open(parent, OBJ_ACCESS_READ, 0) != 0)
            return Scope::Undecided;
    }
    return Scope::Undecided;
}

void Monitor::Act(ObjectId document, uint32_t bits) {
    switch (ScopeOf(document, bits)) {
    case Scope::Out:
        log("Document not in EDMS's scope, event ignored");
        return;
    case Scope::Undecided:
        log("CANNOT DETECT if document is in scope", IsrDefs::INTERNAL_ERROR);
        return;
    case Scope::In:
        break;
    }
    // Deletion wins over the other bits: with bits 3 the document is erased and its attributes are
    // not indexed.
    if (bits & EDMS_EVENT_DELETED) {
        api_->EraseEDMSDoc(document, 0);
        return;
    }
    // Event bits 2, 4 and 8 become mask bits 1, 2 and 4. Bits 6 give mask 3, sent as a foreground
    // call with 1 and then a background call with 2.
    long mask = 0;
    if (bits & EDMS_EVENT_ATTRIBUTES)
        mask |= 1;
    if (bits & EDMS_EVENT_IMAGE)
        mask |= 2;
    if (bits & EDMS_EVENT_ANNOTATION)
        mask |= 4;
    log("Before DocAutoIndex");
    ISTAT last = IsrDefs::OK_STATUS;
    bool foreground_ok = true;
    char line[96];
    if (mask & 1) {
        last = api_->DocAutoIndex(document, 1, 0);
        snprintf(line, sizeof line, "After Foreground DocAutoIndex of attributes %d", int(last));
        log(line);
        mask &= ~1L;
        // A failed attributes call cancels the background call for the remaining bits.
        foreground_ok = last == IsrDefs::OK_STATUS;
    }
    if (foreground_ok && mask != 0) {
        log("Befor backeground OCR of DocAutoIndex ");
        last = api_->DocAutoIndex(document, mask, 1);
    }
    snprintf(line, sizeof line, "After DocAutoIndex %d", int(last));
    log(line);
}

int Monitor::Pass() {
    uint32_t words[EDMS_EVENT_WORDS] = {};
    uint16_t count = 0;
    // Returning here leaves passes_ alone, so the counter covers only passes that fetched
    // something.
    if (events_.Query(EDMS_EVENT_WORDS, words, &count) != 0 || count == 0)
        return 0;
    if (count > EDMS_EVENT_WORDS)
        count = EDMS_EVENT_WORDS;
    log("EDMS MONITOR got an event");
    if (!api_ && usable_) {
        if (handle_ != 0) {
            api_ = server_.Create(kReplyLimit, handle_);
        } else {
            api_ = server_.Create();
            unsigned long h = 0;
            const ISTAT st = api_ ? api_->GetEdmsHandle(&h) : IsrDefs::CALL_ERROR;
            if (st == IsrDefs::OK_STATUS && h != 0) {
                handle_ = h;
            } else if (st == IsrDefs::MEMORY_ALLOCATION_ERROR) {
                // Out of memory refuses nothing: the next pass asks again.
                api_.reset();
            } else {
                // Other failures switch indexing off for good, as nothing sets usable_ back to
                // true. Later passes still fetch their events but drop them.
                api_.reset();
                handle_ = 0;
                usable_ = false;
            }
        }
    }
    uint32_t pass = ++passes_;
    // An odd last word is ignored: a count of 5 gives 2 pairs.
    int pairs = count / 2;
    for (int i = 0; i < pairs && api_; ++i) {
        ObjectId id = words[2 * i];
        uint32_t bits = words[2 * i + 1];
        std::string changes = changes_text(bits);
        char line[256];
        snprintf(line, sizeof line,
                 "\n%u: Object 0x%x (%u) type %u signaled. event flags %u\nChanges are :%s\n",
                 unsigned(pass), unsigned(id), unsigned(id), unsigned(ObjIdClass(id)),
                 unsigned(bits), changes.c_str());
        log(line);
        if (bits != 0)
            Act(id, bits);
    }
    api_.reset(); // the database handle stays held
    return pairs;
}

bool Monitor::Start() {
    return runner_.Start([this] { Run(); });
}

bool Monitor::Stop(int64_t timeout_ms) {
    return runner_.Stop(timeout_ms);
}

void Monitor::Run() {
    while (!runner_.StopRequested()) {
        // A pass that runs out of memory is dropped; the next one goes on.
        orvl::osglue::guarded([this] { return Pass(); }, [] { return 0; });
        runner_.WaitForStop(kPassMs);
    }
}

bool Monitor::Finish() {
    api_.reset();
    // The exchange leaves 0 behind, so a second Finish() does not release the same handle again.
    unsigned long h = handle_.exchange(0);
    server_.ReleaseEdmsHandle(&h);
    server_.ClearAllEdmsBkgrJobs();
    server_.ReleaseAllEdmsHandles();
    return server_.ResetCommunicationStorage() == IsrDefs::OK_STATUS;
}

uint32_t Monitor::Passes() const {
    return passes_;
}

bool Monitor::IndexingUsable() const {
    return usable_;
}

unsigned long Monitor::DatabaseHandle() const {
    return handle_;
}

} // namespace orvl::indexwatch
