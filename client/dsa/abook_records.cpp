// Address books, their groups and contacts: creation, the name and contact
// records with optional locks, group membership (instances of attribute
// 3500 on the group) and the deletes that keep groups free of dangling
// members.
#include "dsa/doc_internal.h"
#include "dsa/on_exit.h"

#include "corekit/byteorder.h"

#include <cstring>
#include <span>

using orvl::corekit::load_le32;

namespace orvl::dsa {
namespace {

std::vector<Field> name_fields(DsaNameRecord* r) {
    return {{OVAID_GIVEN_NAME, FieldKind::Text, r->name, sizeof r->name},
            {OVAID_COMMENTS, FieldKind::Text, r->comment, sizeof r->comment}};
}

std::vector<Field> contact_fields(DsaContactRecord* r) {
    return {
        {OVAID_CONTACT_LAST_NAME, FieldKind::Text, r->last_name, sizeof r->last_name},
        {OVAID_CONTACT_FIRST_NAME, FieldKind::Text, r->first_name, sizeof r->first_name},
        {OVAID_CONTACT_TITLE, FieldKind::Text, r->title, sizeof r->title},
        {OVAID_CONTACT_COMPANY, FieldKind::Text, r->company, sizeof r->company},
        {OVAID_CONTACT_ADDRESS, FieldKind::Text, r->address, sizeof r->address},
        {OVAID_CONTACT_PHONE_PREFIX, FieldKind::Text, r->phone_prefix, sizeof r->phone_prefix},
        {OVAID_CONTACT_PHONE_NO, FieldKind::Text, r->phone_number, sizeof r->phone_number},
        {OVAID_CONTACT_FAX_PREFIX, FieldKind::Text, r->fax_prefix, sizeof r->fax_prefix},
        {OVAID_CONTACT_FAX_NO, FieldKind::Text, r->fax_number, sizeof r->fax_number},
        {OVAID_COMMENTS, FieldKind::Text, r->comment, sizeof r->comment},
        {OVAID_FAX_SUB_ADDRESS, FieldKind::Text, r->sub_address, sizeof r->sub_address},
        {OVAID_CONTACT_TYPE, FieldKind::U32, &r->contact_type, 4},
        {OVAID_CONTACT_USER_ID, FieldKind::U32, &r->user_id, 4},
        {3011, FieldKind::Text, r->email, sizeof r->email},
        {3012, FieldKind::U32, &r->delivery, 4},
        {3013, FieldKind::U16, &r->use_prefix, 2},
        {3014, FieldKind::U16, &r->colour, 2},
        {3015, FieldKind::Text, r->text3015, sizeof r->text3015},
        {3016, FieldKind::Text, r->text3016, sizeof r->text3016},
    };
}

DsaResult create(uint8_t cls, const std::vector<Field>& fields, uint32_t parent, uint32_t* id) {
    *id = 0;
    ObjectHandle h = 0;
    if (ck(NW_OVObjOpenObject(conn(), &h, OBJ_OPEN_NEW, cls, 0, 0, 255, 255)) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    ObjectId made = 0;
    if (ck(NW_OVObjGetId(conn(), h, &made)) != OBJ_OK ||
        ck(NW_OVObjSetParent(conn(), h, parent)) != OBJ_OK) {
        undo_create(h, made);
        return DSAERR_DATABASE_FAULT;
    }
    if (write_fields(OBJ_MULT_ON_HANDLE | OBJ_MULT_CLOSE, h, 0, 0, fields, nullptr) != OBJ_OK) {
        // The failed request closed the handle.
        delete_by_id(made);
        return DSAERR_DATABASE_FAULT;
    }
    *id = made;
    return 0;
}

// The create calls: the connection checked, the record and the id output
// required, then the object made under `parent` from a copy of the record.
template <class R, class Fields>
DsaResult create_call(uint8_t cls, const R* record, uint32_t parent, uint32_t* id, Fields fields) {
    if (DsaResult rc = check_connection())
        return rc;
    if (!record || !id)
        return DSAERR_INVALID_PARAMETER;
    R r = *record;
    return create(cls, fields(&r), parent, id);
}

// Members of an open group: up to `max` ids (all when max is 0 and ids is
// null: only counted). Entries are {object, attribute, index}; the member
// is the index. 0, or 18 when the enumeration failed part-way (7 when it
// ran out of memory).
DsaResult members(ObjectHandle group, uint32_t max, uint32_t* ids, uint32_t* count) {
    uint32_t e = 0;
    uint16_t st =
        ck(NW_OVObjBeginEnum(conn(), group, OBJ_ENUM_BY_KEY, 0, 8, OVAID_GROUP_MEMBER, 0, &e));
    if (st != OBJ_OK)
        return st == OBJERR_NO_MEMORY ? DSAERR_OUT_OF_MEMORY : DSAERR_DATABASE_FAULT;
    DsaResult rc = 0;
    uint8_t buffer[120];
    bool done = false;
    for (int guard = 0; guard < 1000000 && !done; ++guard) {
        uint16_t flags = 0, n = 0, size = 0;
        st = ck(
            NW_OVObjReadEnum(conn(), group, e, sizeof buffer, &flags, nullptr, &n, &size, buffer));
        if (st != OBJ_OK || (n && size != 12) || n > 10) {
            rc = st == OBJERR_NO_MEMORY ? DSAERR_OUT_OF_MEMORY : DSAERR_DATABASE_FAULT;
            break;
        }
        for (uint16_t i = 0; i < n; ++i) {
            if (ids) {
                if (*count >= max) {
                    done = true;
                    break;
                }
                ids[*count] = load_le32(buffer, 12 * i + 8);
            }
            ++*count;
        }
        if (flags & OBJ_ENUM_END)
            break;
    }
    ck(NW_OVObjEndEnum(conn(), group, e));
    return rc;
}

// A step of a member delete made once more when it ran out of memory before
// reaching the server (every round trip allocates its transfer blocks):
// once the walk has changed something it goes on rather than stop half
// way. The running call counts as out of memory only when the second try
// ran out too.
template <class Step> uint16_t sure_step(Step step) {
    const bool before = object_layer_out_of_memory;
    const uint16_t rc = once_more_on_no_memory(step);
    if (rc != OBJERR_NO_MEMORY)
        object_layer_out_of_memory = before;
    return rc;
}

uint16_t open_member(ObjectId id, uint8_t access, uint8_t deny, ObjectHandle* h) {
    return sure_step([&] {
        return NW_OVObjOpenObject(conn(), h, OBJ_OPEN_BY_ID, OBJ_CLASS_ANY, id, 0, access, deny);
    });
}
void close_member(ObjectHandle h) {
    sure_step([h] { return NW_OVObjCloseObject(conn(), h); });
}

// The book `object` is filed in: 0, or 18 when it cannot be opened or read.
DsaResult book_of(uint32_t object, ObjectId* book) {
    ObjectHandle h = 0;
    if (open_member(object, 1, 0, &h) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    const uint16_t rc = sure_step([&] { return NW_OVObjGetParent(conn(), h, book); });
    close_member(h);
    return rc == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
}

// Delete by id: open (access 5, deny 255), delete, close; 18 on any failure.
DsaResult delete_member_object(ObjectId id) {
    ObjectHandle h = 0;
    if (open_member(id, 5, 255, &h) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    const uint16_t rc = sure_step([h] { return NW_OVObjDeleteObject(conn(), h); });
    close_member(h);
    return rc == OBJ_OK ? 0 : DSAERR_DATABASE_FAULT;
}

// Takes `object` out of `groups` (room for each in *taken_out), then deletes
// it. Groups that cannot be opened are passed over. When memory runs out the
// object is not deleted, and the groups it was taken out of (a removal
// answers OK only for a member) get it back while it is there.
DsaResult remove_and_delete(uint32_t object, std::span<const uint32_t> groups,
                            std::vector<uint32_t>* taken_out) {
    taken_out->clear();
    OnExit restore([&] {
        ObjectHandle oh = 0;
        if (open_by_id(object, OBJ_CLASS_ANY, 1, 0, &oh) != OBJ_OK)
            return;
        close_handle(oh);
        const uint8_t zero[4] = {};
        for (uint32_t g : *taken_out) {
            ObjectHandle gh = 0;
            if (open_by_id(g, OBJ_CLASS_ANY, 3, 12, &gh) != OBJ_OK)
                continue;
            ck(NW_OVObjWriteAttribute(conn(), gh, OBJ_ATTR_WRITE, OV_TYPE_DWORD, OVAID_GROUP_MEMBER,
                                      object, 4, zero));
            close_handle(gh);
        }
    });
    for (uint32_t g : groups) {
        ObjectHandle gh = 0;
        if (open_member(g, 3, 12, &gh) != OBJ_OK) {
            if (object_layer_out_of_memory)
                return DSAERR_OUT_OF_MEMORY;
            continue;
        }
        const uint16_t st = sure_step([&] {
            return NW_OVObjWriteAttribute(conn(), gh, OBJ_ATTR_DELETE, OV_TYPE_DWORD,
                                          OVAID_GROUP_MEMBER, object, 0, nullptr);
        });
        close_member(gh);
        if (st == OBJ_OK)
            taken_out->push_back(g); // within the room made for it
    }
    if (object_layer_out_of_memory)
        return DSAERR_OUT_OF_MEMORY;
    const DsaResult deleted = delete_member_object(object);
    if (!object_layer_out_of_memory)
        restore.dismiss();
    return deleted;
}

// Removes `object` from every group of its address book, then deletes it.
DsaResult delete_member(uint32_t object) {
    ObjectId book = 0;
    if (DsaResult rc = book_of(object, &book))
        return rc;
    // When the set of groups is not to be had the removal is skipped.
    std::vector<uint32_t> groups, taken_out;
    if (children_of(OBJ_CLASS_GROUP, book, &groups) != 0)
        groups.clear();
    taken_out.reserve(groups.size());
    return remove_and_delete(object, groups, &taken_out);
}

// Deletes the book's groups, then its contacts, then the book, stopping at
// the first failure. Both lists and the removal notes are made before the
// first change and each round trip after it is made once more when it ran
// out of memory, so that running out of memory deletes nothing (or, twice in
// a row, stops where a failure would). A member is taken out of the groups
// not deleted yet: those its own removal would find in the book.
DsaResult delete_book(uint32_t id) {
    std::vector<uint32_t> groups, contacts;
    if (children_of(OBJ_CLASS_GROUP, id, &groups) != 0)
        return DSAERR_DATABASE_FAULT;
    // The contacts are listed after the groups are gone; a list that cannot
    // be had for another reason than memory fails there, as it would then.
    const DsaResult listed = children_of(OBJ_CLASS_CONTACT, id, &contacts);
    if (listed != 0 && object_layer_out_of_memory)
        return DSAERR_OUT_OF_MEMORY;
    std::vector<uint32_t> taken_out;
    taken_out.reserve(groups.size());
    ObjectId book = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (DsaResult rc = book_of(groups[i], &book))
            return rc;
        if (DsaResult rc = remove_and_delete(groups[i], std::span(groups).subspan(i), &taken_out))
            return rc;
    }
    if (listed != 0)
        return DSAERR_DATABASE_FAULT;
    for (uint32_t c : contacts) {
        if (DsaResult rc = book_of(c, &book))
            return rc;
        if (DsaResult rc = remove_and_delete(c, {}, &taken_out))
            return rc;
    }
    return delete_member_object(id);
}

// The delete calls of groups and contacts: the connection checked, then the
// member deleted.
DsaResult delete_member_call(uint32_t object) {
    if (DsaResult rc = check_connection())
        return rc;
    return delete_member(object);
}

// Replaces the members of an open group: every current member entry goes,
// then the new ones are written in order. Single removals that fail are
// passed over; a failed enumeration read or member write answers 18. When
// memory runs out part way the old members are put back, so that the group
// is as it was, and the answer is 7.
DsaResult replace_members(ObjectHandle h, uint32_t count, const uint32_t* ids) {
    const uint8_t zero[4] = {};
    // When the count fails the old members stay.
    uint32_t n = 0;
    const DsaResult counted = members(h, 0, nullptr, &n);
    if (counted == DSAERR_OUT_OF_MEMORY)
        return counted;
    // Everything that allocates comes before the first change.
    std::vector<uint32_t> old(counted == 0 ? n : 0), removed, added;
    uint32_t old_count = 0;
    DsaResult rc = 0;
    if (counted == 0 && (rc = members(h, n, old.data(), &old_count)) == DSAERR_OUT_OF_MEMORY)
        return rc;
    removed.reserve(old_count);
    added.reserve(count);
    const auto write_member = [&](uint8_t op, uint32_t id) {
        return ck(NW_OVObjWriteAttribute(conn(), h, op, OV_TYPE_DWORD, OVAID_GROUP_MEMBER, id,
                                         op == OBJ_ATTR_DELETE ? 0 : 4,
                                         op == OBJ_ATTR_DELETE ? nullptr : zero));
    };
    OnExit restore([&] {
        for (uint32_t id : added)
            write_member(OBJ_ATTR_DELETE, id);
        for (uint32_t id : removed)
            write_member(OBJ_ATTR_WRITE, id);
    });
    for (uint32_t i = 0; i < old_count && rc == 0; ++i) {
        const uint16_t st = write_member(OBJ_ATTR_DELETE, old[i]);
        if (st == OBJERR_NO_MEMORY)
            return DSAERR_OUT_OF_MEMORY;
        if (st == OBJ_OK)
            removed.push_back(old[i]);
    }
    for (uint32_t i = 0; i < count && rc == 0; ++i) {
        const uint16_t st = write_member(OBJ_ATTR_WRITE, ids[i]);
        if (st == OBJERR_NO_MEMORY)
            return DSAERR_OUT_OF_MEMORY;
        if (st != OBJ_OK)
            rc = DSAERR_DATABASE_FAULT;
        else
            added.push_back(ids[i]);
    }
    restore.dismiss();
    return rc;
}

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaCreateAdrsBook(const DsaNameRecord* record, uint32_t parent_id,
                                       uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return create_call(OBJ_CLASS_ADDRESS_BOOK, record, parent_id, id, name_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaCreateGroup(const DsaNameRecord* record, uint32_t book_id, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return create_call(OBJ_CLASS_GROUP, record, book_id, id, name_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaCreateContact(const DsaContactRecord* record, uint32_t book_id,
                                      uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return create_call(OBJ_CLASS_CONTACT, record, book_id, id, contact_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadAdrsBook(uint32_t id, DsaNameRecord* record, DsaLock** lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return read_record_call(id, record, lock, ClearRecord::NO, name_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadContact(uint32_t id, DsaContactRecord* record, DsaLock** lock) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return read_record_call(id, record, lock, ClearRecord::NO, contact_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadGroup(uint32_t id, DsaNameRecord* record, DsaLock** lock,
                                  uint32_t max_members, uint32_t* ids, uint32_t* count) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // An id array needs the count output.
            if (DsaResult rc = begin_record_read(lock, record && (!ids || count)))
                return rc;
            if (count)
                *count = 0;
            ObjectHandle h = 0;
            if (read_fields(OBJ_MULT_OPEN_BY_ID, id, lock ? 255 : 1, lock ? 14 : 0,
                            name_fields(record), &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            // A failed enumeration only stops the copying; running out of
            // memory is the answer.
            if (ids && max_members && members(h, max_members, ids, count) == DSAERR_OUT_OF_MEMORY) {
                close_handle(h);
                return DSAERR_OUT_OF_MEMORY;
            }
            if (lock) {
                auto* l = make_handle<Handle<DsaLock>>();
                if (!l) {
                    close_handle(h);
                    return DSAERR_OUT_OF_MEMORY;
                }
                l->pub = DsaLock{DSA_SIG_LOCK, id, h};
                *lock = &l->pub;
            } else {
                close_handle(h);
            }
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetGroupMemberCount(uint32_t id, uint32_t* count) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!count)
                return DSAERR_INVALID_PARAMETER;
            *count = 0;
            DsaNameRecord r{};
            ObjectHandle h = 0;
            if (read_fields(OBJ_MULT_OPEN_BY_ID, id, 1, 0, name_fields(&r), &h) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            const DsaResult listed = members(h, 0, nullptr, count);
            close_handle(h);
            return listed == DSAERR_OUT_OF_MEMORY ? listed : DsaResult(0);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWriteAdrsBook(DsaLock* lock, const DsaNameRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return write_record_releasing(lock, OBJ_CLASS_ADDRESS_BOOK, record, name_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWriteContact(DsaLock* lock, const DsaContactRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return write_record_releasing(lock, OBJ_CLASS_CONTACT, record, contact_fields);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaWriteGroup(DsaLock* lock, const DsaNameRecord* record, uint32_t count,
                                   const uint32_t* ids) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            DsaLock* l = nullptr;
            // A failed write keeps the lock held.
            if (DsaResult rc = write_locked_record(lock, OBJ_CLASS_GROUP, record, name_fields, &l))
                return rc;
            if (!ids)
                return DsaReleaseLock(l);
            // The lock is given back on every way out.
            OnExit release([l] { DsaReleaseLock(l); });
            return replace_members(l->handle, count, ids);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaDeleteGroup(uint32_t id) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return delete_member_call(id); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaDeleteContact(uint32_t id) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return delete_member_call(id); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaDeleteAdrsBook(uint32_t id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            return delete_book(id);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
