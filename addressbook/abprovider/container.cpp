// Containers and distribution lists: properties, tables, entries, name
// resolution, the search container and notifications.
#include "abprovider/objects.h"

#include "dsalogin/dsalogin.h"

#include <algorithm>
#include <cstring>

namespace orvl::abprovider {

// Passes the provider's notifications to its container while it lives.
class ContainerAdviseSink final : public Counted<MAPIAdviseSink> {
public:
    // Serves address books, distribution lists and the search container through one MAPI class,
    // whose marks and identifier kind choose the behaviour. Properties sit in a bag, while the
    // contents and hierarchy tables are built on first request, kept, and handed out as views.
    // Names are resolved against the contents table, and saving a list stores the members which
    // that table holds at the time. A sink stands between the provider's notifications and the
    // container, and these update the kept rows in place. The tables are filled and updated under
    // the bag's lock.
    explicit ContainerAdviseSink(FaxABContainer* c) : container_(c) {}
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<MAPIAdviseSink*>(this), iid,
                                {IID_IMAPIAdviseSink}, out);
    }
    // The lock is held during the whole delivery, so detach on another thread waits until the
    // container is no longer in use. After detach a late notification is dropped.
    ULONG OnNotify(ULONG count, NOTIFICATION* n) override {
        std::lock_guard g(lock_);
        if (container_ && n)
            container_->on_notify(count, n);
        return 0;
    }
    void detach() {
        std::lock_guard g(lock_);
        container_ = nullptr;
    }

private:
    // Private because the sink is shared by count: its life ends through Release, not through a
    // delete or the end of a scope.
    ~ContainerAdviseSink() override = default;
    // Recursive so that a thread that is delivering a notification can reach detach without
    // blocking itself.
    std::recursive_mutex lock_;
    // Not counted. A counted reference would keep the container alive for good, because the sink
    // is let go only in the container's destructor.
    FaxABContainer* container_;
};

namespace {

// Tags reported for an address book or the root. PR_CONTAINER_HIERARCHY is listed for both, though
// GetProps answers it with an error for a container that is not the root.
const std::vector<ULONG>& container_tags() {
    static const std::vector<ULONG> t{PR_ACCESS,
                                      PR_ACCESS_LEVEL,
                                      PR_RECORD_KEY,
                                      PR_ENTRYID,
                                      PR_CONTAINER_HIERARCHY,
                                      PR_CONTAINER_CONTENTS,
                                      PR_OBJECT_TYPE,
                                      0x0E190014,
                                      0x0E000014,
                                      PR_DISPLAY_TYPE,
                                      PR_DISPLAY_NAME,
                                      PR_INITIAL_DETAILS_PANE};
    return t;
}

// Tags of the search container, which has neither a hierarchy nor a display name of its own in
// this list.
const std::vector<ULONG>& search_tags() {
    static const std::vector<ULONG> t{
        PR_ACCESS,       PR_ACCESS_LEVEL,      PR_RECORD_KEY,         PR_ENTRYID,
        PR_SEARCH_KEY,   PR_MAPPING_SIGNATURE, PR_CONTAINER_CONTENTS, PR_OBJECT_TYPE,
        0x0E190014,      0x0E000014,           PR_DISPLAY_TYPE,       PR_INITIAL_DETAILS_PANE,
        PR_CONTENT_COUNT};
    return t;
}

// Tags of a distribution list. As a list can itself be a recipient, it adds an address type, a
// transmittable name and the rich text setting to what a container reports.
const std::vector<ULONG>& distlist_tags() {
    static const std::vector<ULONG> t{PR_ACCESS,
                                      PR_ACCESS_LEVEL,
                                      PR_RECORD_KEY,
                                      PR_ENTRYID,
                                      PR_SEARCH_KEY,
                                      PR_MAPPING_SIGNATURE,
                                      PR_CONTAINER_CONTENTS,
                                      PR_OBJECT_TYPE,
                                      0x0E190014,
                                      0x0E000014,
                                      PR_DISPLAY_TYPE,
                                      PR_DISPLAY_NAME,
                                      PR_TRANSMITABLE_DISPLAY_NAME,
                                      PR_ADDRTYPE,
                                      PR_COMMENT,
                                      PR_SEND_RICH_INFO,
                                      PR_INITIAL_DETAILS_PANE};
    return t;
}

// Makes the memory layout of an SPropTagArray, the count first and then the tags: two tags give a
// block of three values that starts with 2.
std::vector<ULONG> block_of(const std::vector<ULONG>& tags) {
    std::vector<ULONG> b(tags.size() + 1);
    b[0] = static_cast<ULONG>(tags.size());
    std::copy(tags.begin(), tags.end(), b.begin() + 1);
    return b;
}

// The result points into the block, so the vector must outlive each call that uses it and must not
// be resized meanwhile.
SPropTagArray* as_tags(std::vector<ULONG>& block) {
    return reinterpret_cast<SPropTagArray*>(block.data());
}

// Names longer than this are not compared by their start.
constexpr size_t kLongestCompared = 96;

} // namespace

// Does not register for notifications; that takes a separate call of subscribe, which can fail and
// say so.
FaxABContainer::FaxABContainer(FaxABLogon* logon, FaxABEntryId id, Row values, ULONG access,
                               unsigned marks)
    : marks_(marks) {
    // A counted reference, as the destructor and most methods still reach the support object, the
    // shared table and OpenEntry through the logon.
    logon_ = Ref<FaxABLogon>::share(logon);
    bag_.values = std::move(values);
    bag_.access = access;
    bag_.self = id;
    bag_.source = logon->source();
    bag_.names = logon->names();
}

FaxABContainer::~FaxABContainer() {
    // The order matters. Unsubscribing first ends new deliveries, detach then waits for one that
    // is still running, and only after that is the sink's reference dropped. The support object
    // may hold the sink longer, which is harmless once it no longer points here.
    if (sink_) {
        logon_->support()->Unsubscribe(connection_);
        sink_->detach();
        sink_->Release();
    }
}

// Meant to be called once for a container: a second call would overwrite the sink and connection
// of the first, and the destructor could then end only the later one.
SCODE FaxABContainer::subscribe() {
    return guarded([&]() -> SCODE {
        sink_ = new ContainerAdviseSink(this);
        std::string key = notification_key();
        // Borrows the bytes of key, which therefore has to stay in place until Subscribe has
        // returned.
        SBinary k{static_cast<ULONG>(key.size()), reinterpret_cast<BYTE*>(key.data())};
        const SCODE s = logon_->support()->Subscribe(
            k, fnevObjectCreated | fnevObjectDeleted | fnevObjectModified, 0, sink_, &connection_);
        if (s != S_OK) {
            // Without a connection the sink must go at once. Setting sink_ back to null keeps the
            // destructor from ending a subscription that was never made.
            sink_->detach();
            sink_->Release();
            sink_ = nullptr;
        }
        return s;
    });
}

SCODE FaxABContainer::QueryInterface(const GUID& iid, void** out) {
    // Address books and lists are the same class, so either answers to both IABContainer and
    // IDistList; the interface obtained does not tell which of them it is.
    if (iid == IID_IABContainer || iid == IID_IDistList || iid == IID_IMAPIContainer ||
        iid == IID_IMAPIProp || iid == IID_IUnknown) {
        // The pointer handed out counts as a reference, which the caller has to release.
        AddRef();
        if (iid == IID_IMAPIProp)
            *out = static_cast<MAPIProp*>(this);
        else if (iid == IID_IUnknown)
            *out = static_cast<Unknown*>(static_cast<ABContainer*>(this));
        else
            *out = static_cast<ABContainer*>(this);
        return S_OK;
    }
    *out = nullptr;
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

SCODE FaxABContainer::GetPropList(ULONG, SPropTagArray** tags) {
    return guarded([&]() -> SCODE {
        if (!tags)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard g(bag_.lock);
        // The search mark is tested first because the search container also has the kind
        // KIND_CONTAINER and would otherwise get the tags of an address book.
        return bag_.prop_list(marks_ & SEARCH           ? search_tags()
                              : kind() == KIND_DISTLIST ? distlist_tags()
                                                        : container_tags(),
                              tags);
    });
}

// Values come from three places in turn: entry_prop for what all objects share, the switch below
// for what depends on the kind and marks, and get_props for a tag that neither answers.
// Wide-character requests are refused, as the texts are kept as 8-bit strings.
SCODE FaxABContainer::GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                               SPropValue** values) {
    return guarded([&]() -> SCODE {
        if (!count || !values)
            return MAPI_E_INVALID_PARAMETER;
        if (flags & MAPI_UNICODE)
            return MAPI_E_BAD_CHARWIDTH;
        std::lock_guard g(bag_.lock);
        const bool dl = kind() == KIND_DISTLIST;
        // Taken anew at each call, because save_list replaces the object id of a new list by the
        // one the server gave it.
        const std::string self = bag_.self.bytes();
        return bag_.get_props(
            tags,
            marks_ & SEARCH ? search_tags()
            : dl            ? distlist_tags()
                            : container_tags(),
            [&](ULONG tag, Prop& p) {
                if (entry_prop(bag_, self, tag, p))
                    return true;
                switch (tag) {
                // Tables are objects and have no value to return here. The 0 only says that the
                // property exists; the table itself is opened through OpenProperty.
                case PR_INITIAL_DETAILS_PANE:
                case PR_CONTAINER_CONTENTS:
                    p = Prop::number(tag, 0);
                    return true;
                case PR_CONTAINER_HIERARCHY:
                    p = marks_ & ROOT ? Prop::number(tag, 0) : Prop::error(tag, MAPI_E_NOT_FOUND);
                    return true;
                case PR_SEARCH_KEY:
                    // A list's key is not made from its identifier, so the tag is left to
                    // get_props.
                    if (dl)
                        return false;
                    p = Prop::binary(tag, self);
                    return true;
                case PR_OBJECT_TYPE:
                    // The kind from the identifier goes out as the object type, so the KIND_
                    // values and MAPI's type numbers have to agree.
                    p = Prop::number(tag, kind());
                    return true;
                case PR_ADDRTYPE:
                    p = dl ? Prop::text(tag, "FAX") : Prop::error(tag, MAPI_E_NOT_FOUND);
                    return true;
                case PR_SEND_RICH_INFO:
                    p = dl ? Prop::number(tag, 0) : Prop::error(tag, MAPI_E_NOT_FOUND);
                    return true;
                case PR_DEF_CREATE_DL:
                case PR_DEF_CREATE_MAILUSER: {
                    // The template's identifier is a copy of this container's with the kind and
                    // object id exchanged. CreateEntry accepts it, reads the kind, and puts ID_NEW
                    // in place of ID_TEMPLATE.
                    FaxABEntryId t = bag_.self;
                    t.kind = tag == PR_DEF_CREATE_DL ? KIND_DISTLIST : KIND_MAILUSER;
                    t.object_id = ID_TEMPLATE;
                    p = Prop::binary(tag, t.bytes());
                    return true;
                }
                default:
                    return false;
                }
            },
            count, values);
    });
}

// Gives the one table that the whole container works on, building it if there is none yet. The
// caller gets the same object and not a copy, so rows changed by a notification are seen by
// everyone who holds it.
SCODE FaxABContainer::contents(Ref<TableData>& out) {
    // Callers such as GetContentsTable and ResolveNames already hold this lock, so it has to be
    // one that the same thread can take again.
    std::lock_guard g(bag_.lock);
    if (!contents_) {
        // The shared container has no table of its own but uses the logon's. The search container
        // is kept out of this, whatever its id.
        if (bag_.self.object_id == ID_SHARED && !(marks_ & SEARCH)) {
            if (SCODE s = logon_->shared_table(contents_); s != S_OK)
                return s;
        } else {
            // False only when LISTED is set and neither NEW nor SEARCH is. LISTED alone gives
            // false, LISTED with NEW gives true: a list that has not been stored yet has no
            // members to read.
            const bool empty_only = !(marks_ & LISTED) || (marks_ & (NEW | SEARCH));
            if (SCODE s = bag_.source->BuildTable(1, bag_.self, 0, empty_only, contents_);
                s != S_OK)
                return s;
        }
    }
    out = contents_;
    return S_OK;
}

// Each caller gets a view of its own over the common table, so that columns, sort order and
// position set by one do not disturb another. The view is handed over only when every step has
// succeeded; until then the Ref releases it on a failure.
SCODE FaxABContainer::GetContentsTable(ULONG flags, MAPITable** table) {
    if (!table)
        return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    if (flags & MAPI_ASSOCIATED)
        return MAPI_E_NO_SUPPORT;
    if (flags & MAPI_UNICODE)
        return MAPI_E_BAD_CHARWIDTH;
    return guarded([&]() -> SCODE {
        std::lock_guard g(bag_.lock);
        Ref<TableData> data;
        if (SCODE s = contents(data); s != S_OK)
            return s;
        Ref<MAPITable> view;
        if (SCODE s = data->HrGetView(nullptr, view.out()); s != S_OK)
            return s;
        // Only a listed container is cut down to the display columns and sorted by name. Other
        // views keep the full columns of the table.
        if (marks_ & LISTED) {
            std::vector<ULONG> cols = block_of(listed_columns());
            if (SCODE s = view->SetColumns(as_tags(cols), TBL_BATCH); s != S_OK)
                return s;
            // One sort key, no categories and none expanded: the table is ordered by display name
            // alone, ascending.
            SSortOrderSet order{1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
            if (SCODE s = view->SortTable(&order, TBL_BATCH); s != S_OK)
                return s;
        }
        *table = view.detach();
        return S_OK;
    });
}

// The table is built on the first call and kept; later calls only add a view. A container that is
// not the root passes true as BuildTable's fourth argument.
SCODE FaxABContainer::GetHierarchyTable(ULONG flags, MAPITable** table) {
    if (!table)
        return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    if (flags & MAPI_UNICODE)
        return MAPI_E_BAD_CHARWIDTH;
    return guarded([&]() -> SCODE {
        std::lock_guard g(bag_.lock);
        if (!hierarchy_)
            if (SCODE s =
                    bag_.source->BuildTable(0, bag_.self, flags, !(marks_ & ROOT), hierarchy_);
                s != S_OK)
                return s;
        return hierarchy_->HrGetView(nullptr, table);
    });
}

// Identifiers are resolved by the logon for the whole provider, so an entry need not lie in this
// container to be opened through it.
SCODE FaxABContainer::OpenEntry(ULONG size, const BYTE* entry_id, const GUID* iid, ULONG flags,
                                ULONG* type, Unknown** out) {
    return logon_->OpenEntry(size, entry_id, iid, flags, type, out);
}

// Each property is tied to one interface, and asking for another is refused before anything is
// created. The result is cleared at the start, so a caller never finds an old pointer after a
// failure.
SCODE FaxABContainer::OpenProperty(ULONG tag, const GUID& iid, ULONG options, ULONG,
                                   Unknown** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // Held across calls to GetContentsTable and GetHierarchyTable, which take it again.
    std::lock_guard g(bag_.lock);
    auto table_result = [&](SCODE s, MAPITable* t) {
        if (s == S_OK)
            *out = t;
        return s;
    };
    return guarded([&]() -> SCODE {
        switch (tag) {
        case PR_CREATE_TEMPLATES: {
            if (!(iid == IID_IMAPITable))
                return MAPI_E_INTERFACE_NOT_SUPPORTED;
            MAPITable* t = nullptr;
            return table_result(template_table(false, &t), t);
        }
        case PR_DETAILS_TABLE: {
            if (!(iid == IID_IMAPITable))
                return MAPI_E_INTERFACE_NOT_SUPPORTED;
            MAPITable* t = nullptr;
            const ULONG ed = DT_EDITABLE;
            // The five fields of the search form are the very properties that GetSearchCriteria
            // reads back from the bag. A field added here has no effect on the search until it is
            // added there as well.
            if (marks_ & SEARCH)
                return table_result(
                    BuildDisplayTable(
                        mem(), 25002, "General",
                        {{DTCT_EDIT, ed, 1016, "Display Name:", PR_DISPLAY_NAME, 48, "*"},
                         {DTCT_EDIT, ed, 1005, "Fax:", PR_PRIMARY_FAX_NUMBER, 32, "[0-9-]"},
                         {DTCT_EDIT, ed, 1009, "Title:", PR_TITLE, 48, "*"},
                         {DTCT_EDIT, ed, 1007, "Company:", PR_COMPANY_NAME, 48, "*"},
                         {DTCT_EDIT, ed, 1010, "Address:", PR_OFFICE_LOCATION, 255, "*"}},
                        &t),
                    t);
            // The form for anything but a search: a name that must be filled in, comments, the
            // members, and a button. The button is tied to PR_FAX_MEMBERS_CONTROL, which is opened
            // by the case further down and only for lists.
            return table_result(
                BuildDisplayTable(
                    mem(), 104, "General",
                    {{DTCT_EDIT, ed | DT_REQUIRED, 1016, "Display Name:", PR_DISPLAY_NAME, 48, "*"},
                     {DTCT_EDIT, ed, 1011, "Comments:", PR_COMMENT, 255, "*"},
                     {DTCT_LBX, 0, 1012, "", PR_CONTAINER_CONTENTS, 0, ""},
                     {DTCT_BUTTON, 0, 1013, "Modify Members ...", PR_FAX_MEMBERS_CONTROL, 0, ""}},
                    &t),
                t);
        }
        case PR_SEARCH: {
            if (!(iid == IID_IMAPIContainer))
                return MAPI_E_INTERFACE_NOT_SUPPORTED;
            // Each request makes a new search container, so two searches do not share their
            // criteria. It is not subscribed to notifications, and on_notify would ignore them for
            // this mark anyway.
            Ref<FaxABContainer> s(
                new FaxABContainer(logon_.get(), make_id(KIND_CONTAINER, ID_SEARCH),
                                   {Prop::number(PR_DISPLAY_TYPE, DT_NOT_SPECIFIC)},
                                   MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ, SEARCH));
            // Remembered because GetSearchCriteria names this container as the one to be searched.
            s->bag_.parent = bag_.self;
            *out = static_cast<ABContainer*>(s.detach());
            return S_OK;
        }
        case PR_CONTAINER_HIERARCHY: {
            if (!(iid == IID_IMAPITable))
                return MAPI_E_INTERFACE_NOT_SUPPORTED;
            MAPITable* t = nullptr;
            return table_result(GetHierarchyTable(options, &t), t);
        }
        case PR_CONTAINER_CONTENTS: {
            if (!(iid == IID_IMAPITable))
                return MAPI_E_INTERFACE_NOT_SUPPORTED;
            Ref<MAPITable> t;
            if (SCODE s = GetContentsTable(options, t.out()); s != S_OK)
                return s;
            // Set here whatever the marks are, since GetContentsTable narrows the columns for
            // listed containers only. The options went in as its flags, so a request for wide
            // characters or associated contents fails there.
            std::vector<ULONG> cols = block_of(listed_columns());
            if (SCODE s = t->SetColumns(as_tags(cols), 0); s != S_OK)
                return s;
            *out = t.detach();
            return S_OK;
        }
        case PR_FAX_MEMBERS_CONTROL: {
            if (!(iid == IID_IMAPIControl))
                return MAPI_E_INTERFACE_NOT_SUPPORTED;
            // An address book has no members to edit, so the control exists for lists alone.
            if (kind() != KIND_DISTLIST)
                return MAPI_E_NO_SUPPORT;
            MAPIControl* c = nullptr;
            const SCODE s = new_members_control(this, &c);
            if (s == S_OK)
                *out = c;
            return s;
        }
        default:
            return MAPI_E_NO_SUPPORT;
        }
    });
}

// Turns the fields typed into the search form into a MAPI restriction. Each of the three results
// is optional and is skipped when its pointer is null.
SCODE FaxABContainer::GetSearchCriteria(ULONG, SRestriction** restriction,
                                        SBinaryArray** containers, ULONG* state) {
    if (!(marks_ & SEARCH))
        return MAPI_E_NO_SUPPORT;
    return guarded([&]() -> SCODE {
        std::lock_guard g(bag_.lock);
        std::vector<Prop> criteria;
        for (ULONG t : {PR_DISPLAY_NAME, PR_PRIMARY_FAX_NUMBER, PR_TITLE, PR_COMPANY_NAME,
                        PR_OFFICE_LOCATION}) {
            const Prop* p = find_prop(bag_.values, t);
            // A field left empty sets no condition. Taken as a substring it would only ask for the
            // empty text.
            if (p && !p->is_error() && !p->bytes.empty())
                criteria.push_back(*p);
        }
        // Nothing has been filled in yet, which is answered as a search not set up and not as one
        // that finds everything.
        if (criteria.empty())
            return MAPI_E_NOT_INITIALIZED;
        std::reverse(criteria.begin(), criteria.end()); // the later criteria first
        if (restriction) {
            *restriction = nullptr;
            auto* root = static_cast<SRestriction*>(mem().alloc(sizeof(SRestriction)));
            if (!root)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            // Both arrays are allocated as part of root, so the caller frees the whole restriction
            // with one release, and so does the failure path below.
            auto* subs = static_cast<SRestriction*>(
                mem().more(sizeof(SRestriction) * criteria.size(), root));
            auto* vals = subs ? static_cast<SPropValue*>(
                                    mem().more(sizeof(SPropValue) * criteria.size(), root))
                              : nullptr;
            bool ok = vals != nullptr;
            for (size_t i = 0; ok && i < criteria.size(); ++i) {
                ok = criteria[i].to(mem(), vals[i], root) == S_OK;
                subs[i].rt = RES_CONTENT;
                // Each criterion matches anywhere in the text and without regard to case. With
                // name "smi" and title "dir" filled in, both have to be contained, the title's
                // condition standing first.
                subs[i].res.resContent = {FL_SUBSTRING | FL_IGNORECASE, criteria[i].tag, &vals[i]};
            }
            if (!ok) {
                mem().release(root);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            // A single criterion is wrapped as an OR of one, which means the same as the condition
            // alone. Filling resAnd serves both cases, because the AND and OR members of the union
            // have the same layout: a count and a pointer.
            root->rt = criteria.size() >= 2 ? RES_AND : RES_OR;
            root->res.resAnd = {static_cast<ULONG>(criteria.size()), subs};
            *restriction = root;
        }
        if (containers) {
            *containers = nullptr;
            auto* a = static_cast<SBinaryArray*>(mem().alloc(sizeof(SBinaryArray)));
            auto* b = a ? static_cast<SBinary*>(mem().more(sizeof(SBinary), a)) : nullptr;
            const std::string pid = bag_.parent.bytes();
            // Each allocation is tried only if the one before it succeeded, so testing the last
            // pointer covers all three.
            BYTE* bytes = b ? static_cast<BYTE*>(mem().more(pid.size(), a)) : nullptr;
            if (!bytes) {
                mem().release(a);
                // The restriction was already handed to the caller, who will not free it after an
                // error, so it is taken back here.
                if (restriction) {
                    mem().release(*restriction);
                    *restriction = nullptr;
                }
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            std::memcpy(bytes, pid.data(), pid.size());
            *b = {static_cast<ULONG>(pid.size()), bytes};
            *a = {1, b};
            *containers = a;
        }
        if (state)
            *state = 0;
        return S_OK;
    });
}

// Opens a blank entry of the template's kind. For a list nothing reaches the server yet; the group
// is created when the new object is saved. Templates of any other kind, and identifiers that do
// not parse, are refused.
SCODE FaxABContainer::CreateEntry(ULONG size, const BYTE* template_id, ULONG, MAPIProp** entry) {
    return guarded([&]() -> SCODE {
        if (!entry)
            return MAPI_E_INVALID_PARAMETER;
        *entry = nullptr;
        auto t = FaxABEntryId::parse(size, template_id);
        if (!t || (t->kind != KIND_MAILUSER && t->kind != KIND_DISTLIST))
            return MAPI_E_NO_SUPPORT;
        // Only the object id changes, so everything else the template's identifier carries is kept
        // for OpenEntry.
        t->object_id = ID_NEW;
        const std::string id = t->bytes();
        const GUID iid = t->kind == KIND_MAILUSER ? IID_IMailUser : IID_IDistList;
        ULONG type = 0;
        Ref<Unknown> obj;
        if (SCODE s = logon_->OpenEntry(kEntryIdSize, reinterpret_cast<const BYTE*>(id.data()),
                                        &iid, MAPI_MODIFY, &type, obj.out());
            s != S_OK)
            return s;
        void* p = nullptr;
        // QueryInterface adds the reference that goes to the caller, while the one in obj is
        // dropped on return.
        if (SCODE s = obj->QueryInterface(IID_IMAPIProp, &p); s != S_OK)
            return s;
        *entry = static_cast<MAPIProp*>(p);
        return S_OK;
    });
}

// Goes on after a failure, so one bad entry does not stop the others. The warning for partial
// completion is returned as soon as a single entry could not be deleted.
SCODE FaxABContainer::DeleteEntries(const SBinaryArray* entries, ULONG) {
    return guarded([&]() -> SCODE {
        if (!entries)
            return MAPI_E_INVALID_PARAMETER;
        SCODE result = S_OK;
        for (ULONG i = 0; i < entries->cValues; ++i) {
            const SBinary& b = entries->lpbin[i];
            auto id = FaxABEntryId::parse(b.cb, b.lpb);
            // Starts as a failure, so an identifier that does not parse or is neither contact nor
            // group counts as not deleted.
            DsaResult r = 1;
            if (id && id->kind == KIND_MAILUSER)
                r = DsaDeleteContact(id->object_id);
            else if (id && id->kind == KIND_DISTLIST)
                r = DsaDeleteGroup(id->object_id);
            if (r != 0)
                result = MAPI_W_PARTIAL_COMPLETION;
            if (id)
                logon_->notify(*id, fnevObjectDeleted);
        }
        return result;
    });
}

// Looks for one name and, if exactly one row fits, replaces the entry's values by that row's. S_OK
// does not mean that it was found: only flag tells, and it stays as it was when nothing fits. An
// error is returned when the whole call should stop, as for want of memory. The view must show the
// name and instance key and be sorted by name, as ResolveNames sets it up.
SCODE FaxABContainer::resolve_entry(TableData& data, MAPITable& view, const SPropTagArray* tags,
                                    ADRENTRY& entry, ULONG& flag) {
    const SPropValue* dn = PpropFindProp(entry.lpProps, entry.cValues, PR_DISPLAY_NAME);
    if (!dn || !dn->Value.lpszA)
        return S_OK;
    std::string name = dn->Value.lpszA;
    // Drops leading blanks and tabs, so "  Smith" is looked up as "Smith"; a name of blanks alone
    // becomes empty.
    name.erase(0, name.find_first_not_of(" \t") == std::string::npos
                      ? name.size()
                      : name.find_first_not_of(" \t"));
    SPropValue want{};
    want.ulPropTag = PR_DISPLAY_NAME;
    want.Value.lpszA = name.data();
    SRestriction r{};
    r.rt = RES_CONTENT;
    r.res.resContent = {FL_FULLSTRING | FL_IGNORECASE, PR_DISPLAY_NAME, &want};
    std::string key;
    // Copies the key out, because the rows are freed at the end of the block while the key is
    // needed after it. The caller must have checked that there is a first row.
    auto take_key = [&](const SRowSet* rows) {
        const SPropValue* k =
            PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_INSTANCE_KEY);
        return k ? std::string(reinterpret_cast<const char*>(k->Value.bin.lpb), k->Value.bin.cb)
                 : std::string();
    };
    // A search that runs out of memory is answered so, not taken as no match.
    SCODE s = view.FindRow(&r, BOOKMARK_BEGINNING, 0);
    if (s == MAPI_E_NOT_ENOUGH_MEMORY)
        return s;
    // The whole name matched, so no test for ambiguity follows and the row at the cursor is taken.
    if (s == S_OK) {
        SRowSet* rows = nullptr;
        if (SCODE q = view.QueryRows(1, 0, &rows); q != S_OK)
            return q;
        HeldRows hold(mem(), rows);
        if (rows->cRows)
            key = take_key(rows);
    } else if (s == MAPI_E_NOT_FOUND) {
        // Second try, for a name typed only in part. The search itself finds the text anywhere in
        // a name; whether it stands at the start is tested on the rows below.
        r.res.resContent.ulFuzzyLevel = FL_SUBSTRING | FL_IGNORECASE;
        if (SCODE f = view.FindRow(&r, BOOKMARK_BEGINNING, 0); f != S_OK)
            return f == MAPI_E_NOT_ENOUGH_MEMORY ? f : S_OK;
        const std::string up = upper(name);
        int matches = 0;
        // Reads on from the row found. The sort order puts names with the same start next to each
        // other, so a second candidate is the next row. If the table holds just "Smith, Anna" and
        // "Smith, Bob", then "Smith" matches both and is ambiguous, while "Smith, A" stops at the
        // second row with one match.
        while (name.size() <= kLongestCompared) {
            SRowSet* rows = nullptr;
            if (SCODE q = view.QueryRows(1, 0, &rows); q != S_OK)
                return q;
            HeldRows hold(mem(), rows);
            if (!rows->cRows)
                break;
            const SPropValue* d =
                PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_DISPLAY_NAME);
            const bool begins = d && d->Value.lpszA && upper(d->Value.lpszA).rfind(up, 0) == 0;
            // Only the first match leaves its key; a second one ends the search without using it.
            if (begins && ++matches == 1)
                key = take_key(rows);
            if (!begins)
                break;
            if (matches >= 2) {
                flag = MAPI_AMBIGUOUS;
                return S_OK;
            }
        }
        if (matches != 1)
            return S_OK;
    } else {
        return S_OK;
    }
    // Resolve to the row: one value per requested tag.
    SPropValue k{};
    // The view shows two columns only, so the complete row is fetched from the table by its
    // instance key.
    k.ulPropTag = PR_INSTANCE_KEY;
    k.Value.bin = {static_cast<ULONG>(key.size()), reinterpret_cast<BYTE*>(key.data())};
    SRow* full = nullptr;
    if (SCODE q = data.HrQueryRow(&k, &full, nullptr); q != S_OK)
        return q == MAPI_E_NOT_ENOUGH_MEMORY ? q : S_OK;
    HeldBlock hold_full(mem(), full);
    Row row = row_from_values(full->lpProps, full->cValues);
    Row fresh;
    for (ULONG t : tags_of(tags)) {
        // Rows have no column for these two names, so both are answered with the display name
        // under the tag that was asked for.
        const ULONG look =
            t == PR_TRANSMITABLE_DISPLAY_NAME || t == PR_7BIT_DISPLAY_NAME ? PR_DISPLAY_NAME : t;
        const Prop* p = find_prop(row, look);
        if (p) {
            Prop q = *p;
            q.tag = t;
            fresh.push_back(std::move(q));
        } else {
            // A missing property still takes its place as an error value, so the results line up
            // with the requested tags.
            fresh.push_back(Prop::error(t, MAPI_E_NOT_FOUND));
        }
    }
    // Whether the recipient is a To or a Cc is the caller's choice and not in the address book, so
    // it is carried over from the old values.
    if (const SPropValue* rt = PpropFindProp(entry.lpProps, entry.cValues, PR_RECIPIENT_TYPE))
        fresh.push_back(Prop::from(*rt));
    ULONG n = 0;
    SPropValue* values = nullptr;
    // The new values are made before the old ones are freed, so a failure leaves the entry as the
    // caller passed it.
    if (SCODE q = row_to_values(mem(), fresh, &n, &values); q != S_OK)
        return q;
    // From here on dn points to freed memory. The entry's values must have come from the same
    // memory routines, as they are freed and replaced with these.
    mem().release(entry.lpProps);
    entry.lpProps = values;
    entry.cValues = n;
    flag = MAPI_RESOLVED;
    return S_OK;
}

// Resolves against this address book only; lists refuse the call. There has to be one flag for
// each entry in the list, as the two are walked with the same index.
SCODE FaxABContainer::ResolveNames(const SPropTagArray* tags, ULONG, ADRLIST* list,
                                   FlagList* flags) {
    if (kind() != KIND_CONTAINER)
        return MAPI_E_NO_SUPPORT;
    if (!tags || !list || !flags || flags->cFlags != list->cRows)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&]() -> SCODE {
        std::lock_guard g(bag_.lock);
        Ref<TableData> data;
        if (SCODE s = contents(data); s != S_OK)
            return s;
        Ref<MAPITable> view;
        if (SCODE s = data->HrGetView(nullptr, view.out()); s != S_OK)
            return s;
        // The two columns resolve_entry reads from each row: the name to compare and the key to
        // fetch the full row with.
        std::vector<ULONG> cols = block_of({PR_DISPLAY_NAME, PR_INSTANCE_KEY});
        if (SCODE s = view->SetColumns(as_tags(cols), TBL_BATCH); s != S_OK)
            return s;
        SSortOrderSet order{1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
        if (SCODE s = view->SortTable(&order, TBL_BATCH); s != S_OK)
            return s;
        for (ULONG i = 0; i < list->cRows; ++i) {
            // Entries that another container has already resolved or found ambiguous are left
            // alone, as are entries without values. An error later in the loop does not undo the
            // entries resolved before it.
            if (flags->ulFlag[i] != MAPI_UNRESOLVED || !list->aRow[i].lpProps)
                continue;
            if (SCODE s = resolve_entry(*data, *view, tags, list->aRow[i], flags->ulFlag[i]);
                s != S_OK)
                return s;
        }
        return S_OK;
    });
}

// A search container has nothing to store, and a list has its members to save as well. What is
// left is an address book, of which only the name and comment are written.
SCODE FaxABContainer::SaveChanges(ULONG) {
    if (marks_ & SEARCH)
        return S_OK;
    if (kind() == KIND_DISTLIST)
        return save_list();
    return stored([&]() -> SCODE {
        DsaLock* lock = nullptr;
        DsaNameRecord r{};
        // The read gives both the lock for the write and the present record, so fields that are
        // not set here go back unchanged.
        if (const uint16_t failed = DsaReadAdrsBook(bag_.self.object_id, &r, &lock))
            return client_failure(failed);
        put_field(r.name, sizeof r.name, bag_.text(PR_DISPLAY_NAME));
        put_field(r.comment, sizeof r.comment, bag_.text(PR_COMMENT));
        if (const uint16_t failed = DsaWriteAdrsBook(lock, &r))
            return client_failure(failed);
        return S_OK;
    });
}

// Works in two steps: a new list is first created, empty, and then any stored list has its name,
// comment and members written. A new list passes through both in one call.
SCODE FaxABContainer::save_list() {
    return stored([&]() -> SCODE {
        DsaNameRecord r{};
        if (bag_.self.object_id == ID_NEW) {
            uint32_t book = private_book();
            // The id kept by the provider is used if it is known, otherwise the server is asked. A
            // new list is created in the private address book, whichever container it was started
            // from.
            if (!book && !NuGetPrivateAddressBook(bag_.source->user_id(), &book))
                return MAPI_E_CALL_FAILED;
            put_field(r.name, sizeof r.name, bag_.text(PR_DISPLAY_NAME));
            put_field(r.comment, sizeof r.comment, bag_.text(PR_COMMENT));
            uint32_t id = 0;
            if (const uint16_t failed = DsaCreateGroup(&r, book, &id))
                return client_failure(failed);
            // With the server's id in place and the mark gone, the next save changes this group
            // and does not create another. This holds even if the second step below fails.
            bag_.self.object_id = id;
            marks_ &= ~NEW;
        }
        // One-off entries and templates have no group on the server, so there is nothing to write
        // for them.
        if (bag_.self.object_id != ID_ONEOFF && bag_.self.object_id != ID_TEMPLATE) {
            Ref<TableData> data;
            if (SCODE s = contents(data); s != S_OK)
                return s;
            // The complete membership is collected from the rows and not just what changed. Rows
            // without an identifier that parses are left out.
            std::vector<uint32_t> members;
            for (const Row& row : data->rows())
                if (const Prop* e = find_prop(row, PR_ENTRYID))
                    if (auto id = FaxABEntryId::parse(e->bytes))
                        members.push_back(id->object_id);
            // Taken only after the members are collected, so a failure in building the table
            // cannot leave the group locked.
            DsaLock* lock = nullptr;
            if (const uint16_t failed =
                    DsaReadGroup(bag_.self.object_id, &r, &lock, 0, nullptr, nullptr))
                return client_failure(failed);
            put_field(r.name, sizeof r.name, bag_.text(PR_DISPLAY_NAME));
            put_field(r.comment, sizeof r.comment, bag_.text(PR_COMMENT));
            if (const uint16_t failed =
                    DsaWriteGroup(lock, &r, static_cast<uint32_t>(members.size()), members.data()))
                return client_failure(failed);
        }
        return S_OK;
    });
}

// Keeps the contents table in step with changes on the server. Without a table there is nothing to
// do, as it will be read fresh when first asked for.
void FaxABContainer::on_notify(ULONG count, NOTIFICATION* notes) {
    std::lock_guard g(bag_.lock);
    if (!contents_ || (marks_ & SEARCH))
        return;
    // A sink answers nothing: a row that cannot be changed for want of
    // memory stays as it was.
    guarded([&]() -> SCODE {
        for (ULONG i = 0; i < count; ++i) {
            const OBJECT_NOTIFICATION& o = notes[i].obj;
            auto id = FaxABEntryId::parse(o.cbEntryID, o.lpEntryID);
            if (!id)
                continue; // not one of ours
            // Row keys are made by make_id from kind and object id, so the key is built again in
            // that form and not taken from the notification as it came.
            const std::string key = make_id(id->kind, id->object_id).bytes();
            if (notes[i].ulEventType == fnevObjectDeleted) {
                // A deleted entry is removed by key alone; there is no record left to read.
                contents_->delete_row(Prop::binary(PR_INSTANCE_KEY, key));
                continue;
            }
            // Creation is subscribed to but changes no row here; only modification goes on from
            // this point.
            if (notes[i].ulEventType != fnevObjectModified)
                continue;
            if (id->kind != KIND_MAILUSER && id->kind != KIND_DISTLIST)
                continue;
            const std::vector<Row> rows = contents_->rows();
            // Identifiers are compared with same and not byte by byte. The parse is tested first,
            // because a key that does not parse gives nothing to compare.
            const bool held = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
                const Prop* k = find_prop(r, PR_INSTANCE_KEY);
                return k && FaxABEntryId::parse(k->bytes) &&
                       FaxABEntryId::parse(k->bytes)->same(*id);
            });
            if (kind() == KIND_DISTLIST) {
                // A list replaces rows it holds and adds none.
                if (!held)
                    continue;
            } else {
                // A book takes only its own entries.
                uint32_t parent = 0;
                // A failed lookup counts like a foreign entry. Without this test a change in one
                // address book would show up as a row in the others.
                if (DsaGetParent(id->object_id, &parent) != 0 || parent != bag_.self.object_id)
                    continue;
            }
            if (id->kind == KIND_DISTLIST) {
                DsaNameRecord gr{};
                // No lock is asked for, since the record is only read. If the read fails the old
                // row stays.
                if (DsaReadGroup(id->object_id, &gr, nullptr, 0, nullptr, nullptr) == 0)
                    contents_->modify_row(group_row(id->object_id, gr));
            } else {
                DsaContactRecord c{};
                if (DsaReadContact(id->object_id, &c, nullptr) != 0)
                    continue;
                // An address book lists only contacts that can be faxed, so one that has lost its
                // number leaves the table. In a list it stays a member and its row is only
                // renewed.
                if (kind() == KIND_CONTAINER && field(c.fax_number, sizeof c.fax_number).empty())
                    contents_->delete_row(Prop::binary(PR_INSTANCE_KEY, key));
                else
                    contents_->modify_row(contact_row(id->object_id, c));
            }
        }
        return S_OK;
    });
}

} // namespace orvl::abprovider
