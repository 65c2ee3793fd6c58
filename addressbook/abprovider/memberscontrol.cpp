// The "Modify Members ..." control of a distribution list: MAPI's address
// dialog over the list's members, changes kept in the list's table until it
// is saved.
#include "abprovider/objects.h"

#include <set>

namespace orvl::abprovider {

namespace {

// The control holds a reference to its list, so the list stays alive while the dialog is open. The
// destructor is private, which leaves Release as the way to end the object.
class MembersControl final : public Counted<MAPIControl> {
public:
    explicit MembersControl(FaxABContainer* list) : list_(Ref<FaxABContainer>::share(list)) {}

    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<MAPIControl*>(this), iid, {IID_IMAPIControl},
                                out);
    }
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    SCODE GetState(ULONG, ULONG* state) override {
        if (!state)
            return MAPI_E_INVALID_PARAMETER;
        *state = MAPI_ENABLED;
        return S_OK;
    }
    SCODE Activate(ULONG flags, ULONG window) override;

private:
    ~MembersControl() override = default;
    std::mutex lock_;
    Ref<FaxABContainer> list_;
};

// The object id of an address entry's PR_ENTRYID; nothing when not ours.
std::optional<FaxABEntryId> entry_of(const SRow& r) {
    const SPropValue* e = PpropFindProp(r.lpProps, r.cValues, PR_ENTRYID);
    return e ? FaxABEntryId::parse(e->Value.bin.cb, e->Value.bin.lpb) : std::nullopt;
}

// Shows the dialog, compares its result with the members it started from and applies the
// difference to the list's table. The mutex is held while the dialog is open, so a second
// activation of the same control from another thread waits for it.
SCODE MembersControl::Activate(ULONG, ULONG window) {
    std::lock_guard g(lock_);
    return guarded([&]() -> SCODE {
        FaxABContainer& list = *list_;
        std::string name;
        {
            // One tag in the layout of SPropTagArray: the count, then the tag.
            ULONG one[2] = {1, PR_DISPLAY_NAME};
            ULONG n = 0;
            SPropValue* v = nullptr;
            const SCODE s = list.GetProps(reinterpret_cast<SPropTagArray*>(one), 0, &n, &v);
            if (s == MAPI_E_NOT_ENOUGH_MEMORY)
                return s;
            // A property that could not be read comes back with an error type in its tag, so this
            // test fails and the titles are built with an empty name.
            if (v && v[0].ulPropTag == PR_DISPLAY_NAME && v[0].Value.lpszA)
                name = v[0].Value.lpszA;
            mem().release(v);
        }
        Ref<TableData> data;
        if (SCODE s = list.contents(data); s != S_OK)
            return s;
        // This is a copy, so the rows can be deleted from and added to the table while the loops
        // below still walk the old members.
        const std::vector<Row> current = data->rows();
        // The current members as an address list, each MAPI_TO.
        ADRLIST* adr =
            static_cast<ADRLIST*>(mem().alloc(adr_list_size(static_cast<ULONG>(current.size()))));
        if (!adr)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        for (const Row& r : current) {
            Row shown;
            for (ULONG t : {PR_DISPLAY_NAME, PR_ENTRYID, PR_ADDRTYPE, PR_DISPLAY_TYPE,
                            PR_SEARCH_KEY, PR_OBJECT_TYPE, PR_INSTANCE_KEY}) {
                // A missing property becomes an error value under the same tag, so each address
                // row has the same seven columns plus the recipient type.
                const Prop* p = find_prop(r, t);
                shown.push_back(p ? *p : Prop::error(t, MAPI_E_NOT_FOUND));
            }
            shown.push_back(Prop::number(PR_RECIPIENT_TYPE, MAPI_TO));
            // The count goes up only after the row is filled, so on failure FreePadrlist deals
            // with complete rows only. It starts from what alloc returned, which therefore has to
            // be zeroed.
            if (row_to_srow(mem(), shown, adr->aRow[adr->cRows]) != S_OK) {
                FreePadrlist(mem(), adr);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            ++adr->cRows;
        }
        // The restriction and the dialog's parameters both point into this string, so it has to
        // outlive the call to Address. Together they start the dialog in the private book and
        // limit the containers to it.
        std::string book = make_id(KIND_CONTAINER, private_book()).bytes();
        const std::string caption = "Edit Distribution List " + name;
        const std::string well = name + " Members";
        const char* titles[] = {"&Add"};
        ULONG comps[] = {MAPI_TO};
        SPropValue want{};
        want.ulPropTag = PR_ENTRYID;
        want.Value.bin = {static_cast<ULONG>(book.size()), reinterpret_cast<BYTE*>(book.data())};
        SRestriction only_book{};
        only_book.rt = RES_PROPERTY;
        only_book.res.resProperty = {RELOP_EQ, PR_ENTRYID, &want};
        ADRPARM parms{};
        parms.cbABContEntryID = static_cast<ULONG>(book.size());
        parms.lpABContEntryID = reinterpret_cast<BYTE*>(book.data());
        parms.ulFlags = DIALOG_MODAL | AB_SELECTONLY | AB_RESOLVE;
        parms.lpszCaption = caption.c_str();
        parms.lpszDestWellsTitle = well.c_str();
        parms.cDestFields = 1;
        parms.lppszDestTitles = titles;
        parms.lpulDestComps = comps;
        parms.lpContRestriction = &only_book;
        // Address may replace the list that adr points to, or leave it null, so the old pointer
        // must not be kept and the loops below test adr first.
        const SCODE s = list.logon()->support()->Address(window, &parms, &adr);
        if (s != S_OK) {
            FreePadrlist(mem(), adr);
            return s; // cancelled: the list is unchanged
        }
        // Compare by object id.
        std::set<uint32_t> chosen, held;
        // Entries that are not this provider's are left out of the set.
        for (ULONG i = 0; adr && i < adr->cRows; ++i)
            if (auto id = entry_of(adr->aRow[i]))
                chosen.insert(id->object_id);
        // Members that were not chosen again are removed. With 5 and 7 held and 7 and 9 chosen, 5
        // is deleted here, 7 stays, and 9 is added by the next loop.
        for (const Row& r : current)
            if (const Prop* e = find_prop(r, PR_ENTRYID))
                if (auto id = FaxABEntryId::parse(e->bytes)) {
                    held.insert(id->object_id);
                    // The instance key is rebuilt from kind and object id, so member rows must be
                    // keyed by exactly these bytes to be found.
                    if (!chosen.count(id->object_id))
                        data->delete_row(Prop::binary(PR_INSTANCE_KEY,
                                                      make_id(id->kind, id->object_id).bytes()));
                }
        SCODE result = S_OK;
        // The first failure ends the loop; removals and additions made before it stay in the
        // table.
        for (ULONG i = 0; adr && i < adr->cRows && result == S_OK; ++i) {
            auto id = entry_of(adr->aRow[i]);
            // Passes over foreign entries, members already present and the list itself, so a list
            // can't be made a direct member of itself.
            if (!id || held.count(id->object_id) || id->object_id == list.bag().self.object_id)
                continue;
            // The new row is built from a fresh read of the record and not from the columns the
            // dialog returned. The null argument means that no lock is asked for, since nothing is
            // written to the contact.
            if (id->kind == KIND_MAILUSER) {
                DsaContactRecord c{};
                if (const uint16_t failed = DsaReadContact(id->object_id, &c, nullptr))
                    result = client_failure(failed);
                else
                    data->modify_row(contact_row(id->object_id, c));
            } else if (id->kind == KIND_DISTLIST) {
                DsaNameRecord r{};
                if (const uint16_t failed =
                        DsaReadGroup(id->object_id, &r, nullptr, 0, nullptr, nullptr))
                    result = client_failure(failed);
                else
                    data->modify_row(group_row(id->object_id, r));
            } else {
                // An entry that is neither a contact nor a list, such as a container, can't be a
                // member.
                result = MAPI_E_CALL_FAILED;
            }
            // Recording the id here keeps an entry that was chosen twice from being added and read
            // again.
            held.insert(id->object_id);
        }
        FreePadrlist(mem(), adr);
        return result;
    });
}

} // namespace

// The pointer from new goes out without a further AddRef, so the caller receives the control's
// first reference and has to release it.
SCODE new_members_control(FaxABContainer* list, MAPIControl** out) {
    *out = nullptr;
    return guarded([&]() -> SCODE {
        *out = new MembersControl(list);
        return S_OK;
    });
}

} // namespace orvl::abprovider
