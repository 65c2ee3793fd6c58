// The address source: server records as property lists and table rows,
// through the client API.
#include "abprovider/internal.h"

#include "dsalogin/dsalogin.h"

#include <memory>

namespace orvl::abprovider {

namespace {

// Reads address books, groups and contacts from the server and turns them into property lists and
// table rows. EntryProperties answers for one entry; BuildTable creates an empty table and has one
// of the fill methods add the rows, holding the source's lock while they call the client API.
// Numeric failures of that API become SCODEs through client_failure, and guarded catches
// exceptions at both entry points. Building the hierarchy also records which book is the user's
// private one.
constexpr uint32_t kMaxMembers = 1000;

// An id set of the client API, released with its owner.
struct IdSet {
    // Stays null until DsaEstablishSet fills it. The destructor covers the early returns inside
    // the loops; do not copy an IdSet, since both copies would release the same set.
    DsaSet* set = nullptr;
    uint16_t count = 0;
    ~IdSet() {
        if (set)
            DsaReleaseSet(set);
    }
};

} // namespace

SCODE AddressSource::EntryProperties(FaxABEntryId id, Row& out) {
    return guarded([&]() -> SCODE {
        // Cleared first, so a failed read leaves an empty list and not the properties of some
        // earlier entry.
        out.clear();
        switch (id.kind) {
        case KIND_CONTAINER: {
            // Containers are answered without a server call: the root and the shared book are
            // known by fixed ids, and any other container id gets the private book's name.
            const bool root = id.object_id == ID_ROOT;
            const char* name = root                        ? kRootName
                               : id.object_id == ID_SHARED ? resource_string(3)
                                                           : resource_string(4);
            out = {Prop::number(PR_DISPLAY_TYPE, root ? DT_NOT_SPECIFIC : DT_GLOBAL),
                   Prop::text(PR_DISPLAY_NAME, name)};
            return S_OK;
        }
        case KIND_MAILUSER: {
            DsaContactRecord c{};
            // The null last argument asks for no lock, because the record is only read here.
            if (const uint16_t failed = DsaReadContact(id.object_id, &c, nullptr))
                return client_failure(failed);
            // These three are used more than once below, in the joined name, the separate name
            // properties and the search key, so they are taken from the record once.
            const std::string last = field(c.last_name, sizeof c.last_name);
            const std::string first = field(c.first_name, sizeof c.first_name);
            const std::string fax = field(c.fax_number, sizeof c.fax_number);
            // The same ", " join as the tables use, so the name resolves there.
            const std::string name = display_name(last, first);
            out = {Prop::number(PR_DISPLAY_TYPE, DT_MAILUSER),
                   Prop::text(PR_DISPLAY_NAME, name),
                   Prop::text(PR_TRANSMITABLE_DISPLAY_NAME, name),
                   Prop::text(PR_TITLE, field(c.title, sizeof c.title)),
                   Prop::text(PR_OFFICE_LOCATION, field(c.address, sizeof c.address)),
                   Prop::text(PR_BUSINESS_TELEPHONE_NUMBER,
                              field(c.phone_number, sizeof c.phone_number)),
                   Prop::text(PR_PRIMARY_FAX_NUMBER, fax),
                   Prop::text(PR_EMAIL_ADDRESS, field(c.email, sizeof c.email)),
                   Prop::text(PR_COMMENT, field(c.comment, sizeof c.comment)),
                   Prop::text(PR_COMPANY_NAME, field(c.company, sizeof c.company)),
                   Prop::binary(PR_SEARCH_KEY, search_key(fax)),
                   Prop::text(PR_FAX_FIRST_NAME, first),
                   Prop::text(PR_FAX_LAST_NAME, last),
                   Prop::number(PR_FAX_USE_OUTSIDE_PREFIX, c.use_prefix ? 1 : 0),
                   Prop::number(PR_FAX_OBJECT_KIND, KIND_MAILUSER)};
            return S_OK;
        }
        case KIND_DISTLIST: {
            DsaNameRecord g{};
            if (const uint16_t failed =
                    DsaReadGroup(id.object_id, &g, nullptr, 0, nullptr, nullptr))
                return client_failure(failed);
            const std::string name = field(g.name, sizeof g.name);
            // The joined list is assigned as a whole. Unlike a mail user, a group has no fax
            // number, so it gets its group id instead of a search key.
            out = {Prop::number(PR_DISPLAY_TYPE, DT_DISTLIST),
                   Prop::text(PR_DISPLAY_NAME, name),
                   Prop::text(PR_TRANSMITABLE_DISPLAY_NAME, name),
                   Prop::text(PR_COMMENT, field(g.comment, sizeof g.comment)),
                   Prop::text(PR_EMAIL_ADDRESS, ""),
                   Prop::number(PR_FAX_OBJECT_KIND, KIND_DISTLIST),
                   Prop::number(PR_FAX_GROUP_ID, id.object_id)};
            return S_OK;
        }
        default:
            return MAPI_E_NOT_FOUND;
        }
    });
}

SCODE AddressSource::BuildTable(ULONG which, FaxABEntryId id, ULONG, bool empty_only,
                                Ref<TableData>& out) {
    // 0 asks for the hierarchy and 1 for the contents; no other table exists.
    if (which > 1)
        return MAPI_E_NO_SUPPORT;
    return guarded([&]() -> SCODE {
        Ref<TableData> t;
        if (SCODE s = new_table(which == 0 ? hierarchy_columns() : contents_columns(), t);
            s != S_OK)
            return s;
        // With empty_only the caller gets the right columns but no rows, and the server is not
        // asked at all.
        if (!empty_only) {
            std::lock_guard g(lock_);
            SCODE s = S_OK;
            // Only the root has child containers, so other ids give an empty hierarchy. For
            // contents, the kind is tested before the id: a list's id is a group id and must not
            // reach fill_book. The root's contents are empty.
            if (which == 0)
                s = id.object_id == ID_ROOT ? fill_hierarchy(*t) : S_OK;
            else if (id.kind == KIND_DISTLIST)
                s = fill_list(*t, id.object_id);
            else if (id.object_id != ID_ROOT)
                s = fill_book(*t, id.object_id);
            if (s != S_OK)
                return s;
        }
        // Handed over only after the filling succeeded, so out keeps its former value on failure
        // and never receives half a table.
        out = std::move(t);
        return S_OK;
    });
}

SCODE AddressSource::fill_hierarchy(TableData& t) {
    // The entry id also serves as the instance key, so a row can be traced to its book. Depth 0
    // puts both books at the top level.
    auto add = [&](uint32_t book, const std::string& name, ULONG flags) {
        const std::string eid = make_id(KIND_CONTAINER, book).bytes();
        t.modify_row({Prop::binary(PR_INSTANCE_KEY, eid), Prop::number(PR_DEPTH, 0),
                      Prop::binary(PR_ENTRYID, eid), Prop::text(PR_DISPLAY_NAME, name),
                      Prop::number(PR_DISPLAY_TYPE, DT_GLOBAL),
                      Prop::number(PR_OBJECT_TYPE, MAPI_ABCONT),
                      Prop::number(PR_CONTAINER_FLAGS, flags),
                      Prop::binary(PR_AB_PROVIDER_ID, guid_bytes(kProviderUid))});
    };
    uint32_t pub = 0;
    DsaNameRecord r{};
    // The shared book is optional: if it is missing or can not be read, its row is left out and
    // the build goes on.
    if (NuGetPublicAddressBook(&pub) && DsaReadAdrsBook(pub, &r, nullptr) == 0) {
        std::string name = field(r.name, sizeof r.name);
        add(pub, name.empty() ? resource_string(3) : name, AB_RECIPIENTS | AB_UNMODIFIABLE);
    }
    uint32_t own = 0;
    if (NuGetPrivateAddressBook(user_id_, &own)) {
        DsaLock* lock = nullptr;
        DsaNameRecord p{};
        // A failure here ends the whole table, unlike for the shared book. The lock is requested
        // because the record may have to be written back.
        if (const uint16_t failed = DsaReadAdrsBook(own, &p, &lock))
            return client_failure(failed);
        // A private book without a name gets the default one, and it is stored on the server. The
        // lock goes either to DsaWriteAdrsBook with the changed record or to DsaReleaseLock, so no
        // path uses it twice.
        if (field(p.name, sizeof p.name).empty()) {
            put_field(p.name, sizeof p.name, resource_string(4));
            if (const uint16_t failed = DsaWriteAdrsBook(lock, &p))
                return client_failure(failed);
        } else {
            DsaReleaseLock(lock);
        }
        // The name is read back from the record, so the row shows what the record field holds
        // after put_field.
        add(own, field(p.name, sizeof p.name), AB_RECIPIENTS | AB_MODIFIABLE);
        set_private_book(own);
    }
    return S_OK;
}

SCODE AddressSource::fill_book(TableData& t, uint32_t book) {
    {
        // The inner scope releases the group set before the contact set is requested.
        IdSet groups;
        if (const uint16_t failed =
                DsaEstablishSet(CLASS_GROUP, book, 0, &groups.set, &groups.count))
            return client_failure(failed);
        for (uint16_t i = 0; i < groups.count; ++i) {
            uint32_t gid = 0;
            DsaNameRecord g{};
            // A book is all or nothing: one member or record that fails to read ends the build,
            // where fill_list would skip it.
            if (DsaGetMember(groups.set, i, &gid) != 0)
                return MAPI_E_CALL_FAILED;
            if (const uint16_t failed = DsaReadGroup(gid, &g, nullptr, 0, nullptr, nullptr))
                return client_failure(failed);
            t.modify_row(group_row(gid, g));
        }
    }
    IdSet contacts;
    if (const uint16_t failed =
            DsaEstablishSet(CLASS_CONTACT, book, 0, &contacts.set, &contacts.count))
        return client_failure(failed);
    for (uint16_t i = 0; i < contacts.count; ++i) {
        uint32_t cid = 0;
        DsaContactRecord c{};
        if (DsaGetMember(contacts.set, i, &cid) != 0)
            return MAPI_E_CALL_FAILED;
        if (const uint16_t failed = DsaReadContact(cid, &c, nullptr))
            return client_failure(failed);
        // A contact without a fax number gets no row here, since it could not receive a fax.
        // Groups are added without such a test.
        if (!field(c.fax_number, sizeof c.fax_number).empty())
            t.modify_row(contact_row(cid, c));
    }
    return S_OK;
}

SCODE AddressSource::fill_list(TableData& t, uint32_t group) {
    DsaNameRecord g{};
    // Sized before the call, because the client API writes the ids straight into this buffer.
    std::vector<uint32_t> members(kMaxMembers);
    uint32_t n = 0;
    if (const uint16_t failed = DsaReadGroup(group, &g, nullptr, kMaxMembers, members.data(), &n))
        return client_failure(failed);
    // The second test keeps the index inside the buffer if n is larger than it: with n = 1200 the
    // loop ends after index 999, with n = 3 after index 2.
    for (uint32_t i = 0; i < n && i < kMaxMembers; ++i) {
        uint8_t cls = 0;
        // A member whose type can not be read, or whose record fails below, is skipped, so one bad
        // member does not make the whole list unreadable.
        if (DsaGetObjectType(members[i], &cls) != 0)
            continue;
        // A nested group becomes one row of its own; its members are not expanded, so groups that
        // contain each other cause no endless loop.
        if (cls == CLASS_GROUP) {
            DsaNameRecord m{};
            if (DsaReadGroup(members[i], &m, nullptr, 0, nullptr, nullptr) == 0)
                t.modify_row(group_row(members[i], m));
        } else if (cls == CLASS_CONTACT) {
            DsaContactRecord c{};
            if (DsaReadContact(members[i], &c, nullptr) == 0)
                t.modify_row(contact_row(members[i], c));
        }
    }
    return S_OK;
}

} // namespace orvl::abprovider
