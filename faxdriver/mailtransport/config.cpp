// The message service entry: creating the service fills its profile
// section from the server login and the profile's identity; configuring it
// shows the "User Account" sheet, one at a time across processes.
#include "mailtransport/internal.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

#include <cstring>

namespace orvl::mailtransport {

namespace {

void* g_module = nullptr;

// Reads text out of a fixed-width record member. strnlen stops at the first zero byte or at width,
// so a member filled to its last byte with no terminator is still read within its bounds.
std::string field(const char* p, size_t width) {
    return std::string(p, strnlen(p, width));
}

// The sheet's "&Browse" button: enabled unless the sheet is read-only; it
// does nothing.
class BrowseControl final : public Counted<MAPIControl> {
public:
    explicit BrowseControl(bool read_only) : read_only_(read_only) {}
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<MAPIControl*>(this), iid, {IID_IMAPIControl},
                                out);
    }
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    SCODE Activate(ULONG, ULONG) override { return S_OK; }
    SCODE GetState(ULONG, ULONG* state) override {
        if (!state)
            return MAPI_E_INVALID_PARAMETER;
        *state = read_only_ ? MAPI_DISABLED : MAPI_ENABLED;
        return S_OK;
    }

private:
    // Private, so outside code can neither delete the button nor put it on the stack; its life is
    // left to the reference count.
    ~BrowseControl() override = default;
    bool read_only_;
};

// The sheet's property object: values in memory; SaveChanges keeps them
// there; the browse button's control opens from it.
class ConfigData final : public Counted<MAPIProp> {
public:
    explicit ConfigData(bool read_only) : read_only_(read_only) {}
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<MAPIProp*>(this), iid, {IID_IMAPIProp}, out);
    }
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    SCODE SaveChanges(ULONG) override { return S_OK; }
    SCODE GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** values) override {
        if (!count || !values)
            return MAPI_E_INVALID_PARAMETER;
        // The vector and the Row copies below allocate; guarded turns running out of memory into a
        // result code instead of letting an exception cross the interface.
        return guarded([&]() -> SCODE {
            Row row;
            bool errors = false;
            // Null tags ask for everything held, in the order of values_, which is also the order
            // GetPropList reports.
            std::vector<ULONG> want;
            if (tags)
                want = tags_of(tags);
            else
                for (const Prop& p : values_)
                    want.push_back(p.tag);
            // Each asked tag gets exactly one slot, in the order asked, with an error value where
            // nothing is stored. Asking for three tags of which the second is missing gives three
            // values, the second being MAPI_E_NOT_FOUND, and the result MAPI_W_ERRORS_RETURNED, so
            // callers can index by position.
            for (ULONG t : want) {
                const Prop* p = find_prop(values_, t);
                row.push_back(p ? *p : Prop::error(t, MAPI_E_NOT_FOUND));
                errors = errors || !p;
            }
            // A failed conversion outranks the warning about missing tags, since the caller then
            // has no array to look at.
            if (SCODE s = row_to_values(mem(), row, count, values); s != S_OK)
                return s;
            return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
        });
    }
    SCODE GetPropList(ULONG, SPropTagArray** tags) override {
        return guarded([&]() -> SCODE {
            std::vector<ULONG> t;
            for (const Prop& p : values_)
                t.push_back(p.tag);
            return make_tag_array(mem(), t, tags);
        });
    }
    SCODE OpenProperty(ULONG tag, const GUID& iid, ULONG, ULONG, Unknown** out) override {
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Only the browse button has a control object. PR_FAX_PASSWORD_CONTROL, the sheet's other
        // button, ends here with MAPI_E_NOT_FOUND.
        if (tag != PR_FAX_BROWSE_CONTROL || !(iid == IID_IMAPIControl))
            return MAPI_E_NOT_FOUND;
        // *out is already null at this point, so an allocation that fails leaves the caller with
        // null and an error code.
        return guarded([&] {
            *out = new BrowseControl(read_only_);
            return S_OK;
        });
    }
    SCODE SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override {
        if (problems)
            *problems = nullptr;
        // Values are taken one by one with no rollback: if memory runs out at the third, the first
        // two stay set. A count of zero changes nothing and succeeds.
        return guarded([&]() -> SCODE {
            for (ULONG i = 0; i < count; ++i)
                set_prop(values_, Prop::from(values[i]));
            return S_OK;
        });
    }
    SCODE DeleteProps(const SPropTagArray*, SPropProblemArray**) override {
        return MAPI_E_NO_SUPPORT;
    }

private:
    ~ConfigData() override = default;
    bool read_only_;
    Row values_;
};

// The sheet's controls (dialog 25000). Nothing on it is editable.
std::vector<DisplayControl> sheet_controls() {
    // Both radio buttons are bound to PR_FAX_CONNECTION_TYPE and differ by their number, 1 or 2,
    // so the stored value tells which one is selected. Labels and group boxes carry tag 0 because
    // they show no property. The tags used by the edit and radio rows must be among those
    // config_values fills, or the sheet has nothing to show for them.
    return {
        {DTCT_EDIT, DT_REQUIRED, 26012, "", PR_FAX_SERVER_NAME, 260, "*"},
        {DTCT_EDIT, DT_REQUIRED, 26014, "Mailbox Name:", PR_FAX_MAILBOX_NAME, 48, "*"},
        {DTCT_BUTTON, 0, 26019, "&Browse", PR_FAX_BROWSE_CONTROL, 0, ""},
        {DTCT_EDIT, DT_REQUIRED, 26013, "Full Name:", PR_FAX_FULL_NAME, 48, "*"},
        {DTCT_BUTTON, 0, 26020, "Chan&ge Mailbox Password", PR_FAX_PASSWORD_CONTROL, 0, ""},
        {DTCT_RADIOBUTTON, 0, 26021, "Using Continuous Network connection", PR_FAX_CONNECTION_TYPE,
         1, ""},
        {DTCT_RADIOBUTTON, 0, 26022, "Using Remote/Intermittent connection", PR_FAX_CONNECTION_TYPE,
         2, ""},
        {DTCT_LABEL, 0, 26000, "Mailbox Name:", 0, 0, ""},
        {DTCT_LABEL, 0, 26001, "Full Name:", 0, 0, ""},
        {DTCT_GROUPBOX, 0, 26002, "Server Name", 0, 0, ""},
        {DTCT_GROUPBOX, 0, 26003, "User Information", 0, 0, ""},
        {DTCT_GROUPBOX, 0, 26004, "Service Connection", 0, 0, ""},
    };
}

// Used in both directions: create_service writes this row to the profile, configure_service loads
// it into the sheet's data object. All six values are present even when empty or 0, so a reader
// finds each tag.
Row config_values(const Config& c) {
    return {Prop::text(PR_FAX_SERVER_NAME, c.server_name),
            Prop::text(PR_FAX_MAILBOX_NAME, c.mailbox_name),
            Prop::number(PR_FAX_USER_ID, c.user_id),
            Prop::text(PR_FAX_FULL_NAME, c.full_name),
            Prop::text(PR_FAX_RESERVED_TEXT, c.reserved),
            Prop::number(PR_FAX_CONNECTION_TYPE, c.connection_type)};
}

// Gathers everything first and writes to the section with a single call at the end, so a failure
// in the login, the directory or the session leaves the section as it was. Once the login has
// succeeded, each path runs down to NuLogout.
SCODE create_service(XPSupport* support, ProfSect* section) {
    uint32_t user_id = 0;
    NuLoginHandle* login = nullptr;
    // Returning directly is right only here, while there is no login to give back. Later failures
    // go into result instead.
    if (NuLogin(&user_id, &login, 0) != 0 || !login)
        return MAPI_E_CALL_FAILED;
    char server[48] = {};
    DsaUserRecord user{};
    SCODE result = S_OK;
    // The two calls signal success in opposite ways: DsaGetServerName fails with 0,
    // DsaGetNosUserInfo fails with anything but 0. The order matters too, as the second needs the
    // server name from the first.
    if (DsaGetServerName(server) == 0 || DsaGetNosUserInfo(server, &user) != 0)
        result = MAPI_E_CALL_FAILED;
    if (result == S_OK) {
        // Memory running out in here comes back as a result code, so the NuLogout below still
        // runs.
        result = guarded([&]() -> SCODE {
            // The session must be opened on the profile being configured, whose name is read from
            // the section itself. A missing name becomes empty text.
            const std::string profile =
                text_of({get_prop(section, PR_PROFILE_NAME)}, PR_PROFILE_NAME);
            Ref<MAPISession> session;
            if (SCODE s = support->LogonProfile(0, profile.c_str(), MAPI_EXTENDED | MAPI_NO_MAIL,
                                                session.out());
                s != S_OK)
                return s;
            ULONG size = 0;
            BYTE* identity = nullptr;
            // From here to the Logoff, failures are carried in s rather than returned, because the
            // session has to be logged off on each of these paths.
            SCODE s = session->QueryIdentity(&size, &identity);
            Ref<Unknown> opened;
            ULONG type = 0;
            if (s == S_OK)
                s = session->OpenEntry(size, identity, &IID_IMailUser, MAPI_DEFERRED_ERRORS, &type,
                                       opened.out());
            // The entry id is needed only for OpenEntry, so it is released here once, whether or
            // not the opening worked.
            mem().release(identity);
            if (s == S_OK && type == MAPI_MAILUSER && opened) {
                Ref<MAPIProp> mailuser;
                s = opened->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(mailuser.out()));
                Row who;
                // The result of get_props is not looked at: a detail the directory entry lacks is
                // stored as empty text by text_of and does not stop the service from being
                // created.
                if (s == S_OK)
                    get_props(mailuser.get(),
                              {PR_DISPLAY_NAME, PR_COMPANY_NAME, PR_BUSINESS_TELEPHONE_NUMBER,
                               PR_BUSINESS_FAX_NUMBER},
                              who);
                if (s == S_OK) {
                    Config c;
                    c.server_name = field(server, sizeof server);
                    c.mailbox_name = field(user.nos_name, sizeof user.nos_name);
                    c.user_id = user_id;
                    c.full_name = field(user.user_name, sizeof user.user_name);
                    // 1 is the number of the sheet's "Using Continuous Network connection" button,
                    // which makes that the starting choice.
                    c.connection_type = 1;
                    Row all = config_values(c);
                    // Four identity values join the six configuration values. The display name is
                    // stored under PR_SENDER_NAME, where build_identity later looks for it;
                    // changing a tag here means changing it there.
                    all.push_back(Prop::text(PR_SENDER_NAME, text_of(who, PR_DISPLAY_NAME)));
                    all.push_back(Prop::text(PR_COMPANY_NAME, text_of(who, PR_COMPANY_NAME)));
                    all.push_back(Prop::text(PR_BUSINESS_TELEPHONE_NUMBER,
                                             text_of(who, PR_BUSINESS_TELEPHONE_NUMBER)));
                    all.push_back(
                        Prop::text(PR_BUSINESS_FAX_NUMBER, text_of(who, PR_BUSINESS_FAX_NUMBER)));
                    s = set_props(section, all);
                }
            }
            // The opened entry belongs to the session, so it is let go before Logoff. The mailuser
            // reference has already ended with its block.
            opened = {};
            session->Logoff(0, 0, 0);
            return s;
        });
    }
    NuLogout(login);
    return result;
}

// Without a UI flag this only checks that the configuration can be read. With one, the order is
// read, lock, fill the data object, build the table, show the sheet.
SCODE configure_service(XPSupport* support, ULONG window, ULONG flags, ProfSect* section) {
    Config c;
    // FAILED lets MAPI_W_ERRORS_RETURNED through: a section lacking some values still opens the
    // sheet, with those fields empty or 0.
    if (SCODE s = read_config(section, c); FAILED(s))
        return s;
    if (!(flags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED)))
        return S_OK;
    // Declared outside the guarded body so that it outlives the sheet. Moved inside a smaller
    // block, it would let a second process show its sheet while this one is open.
    ConfigLock lock;
    if (!lock.take(250))
        return MAPI_E_BUSY;
    return guarded([&]() -> SCODE {
        Ref<ConfigData> data(new ConfigData((flags & MSG_SERVICE_UI_READ_ONLY) != 0));
        if (SCODE s = set_props(data.get(), config_values(c)); s != S_OK)
            return s;
        Ref<MAPITable> table;
        if (SCODE s =
                BuildDisplayTable(mem(), 25000, "User Account", sheet_controls(), table.out());
            s != S_OK)
            return s;
        // Kept in s before the read-back, so the caller gets the sheet's own answer whatever
        // get_props returns.
        const SCODE s =
            support->DoConfigPropsheet(window, 0, resource_string(1), table.get(), data.get(), 0);
        // The values are read back but written nowhere: the sheet changes
        // nothing.
        Row back;
        get_props(data.get(), config_tags(), back);
        return s;
    });
}

} // namespace

} // namespace orvl::mailtransport

using namespace orvl::mailtransport;

// The contexts fall into three groups: those with nothing to do succeed before support and admin
// are even checked, unknown ones are refused, and create, configure and delete go on to the shared
// preparation. Delete needs no more than that preparation and ends in the final S_OK.
extern "C" SCODE ServiceEntry(void* module, void*, XPSupport* support, ULONG window, ULONG flags,
                              ULONG context, ULONG, const SPropValue*, ProviderAdmin* admin,
                              MAPIERROR** error) {
    if (error)
        *error = nullptr;
    switch (context) {
    case MSG_SERVICE_INSTALL:
    case MSG_SERVICE_UNINSTALL:
    case MSG_SERVICE_PROVIDER_CREATE:
    case MSG_SERVICE_PROVIDER_DELETE:
        return S_OK;
    case MSG_SERVICE_CREATE:
    case MSG_SERVICE_CONFIGURE:
    case MSG_SERVICE_DELETE:
        break;
    default:
        return MAPI_E_NO_SUPPORT;
    }
    if (!support || !admin)
        return MAPI_E_INVALID_PARAMETER;
    g_module = module;
    MemoryRoutines m;
    if (SCODE s = support->GetMemAllocRoutines(&m.allocate, &m.allocate_more, &m.free); s != S_OK)
        return s;
    if (!m.valid())
        return MAPI_E_INVALID_PARAMETER;
    // Must come before create_service or configure_service, since both allocate or release through
    // mem().
    set_mem(m);
    Ref<ProfSect> section;
    // Opened for writing because creation stores values in it. Success with a null section is
    // turned into MAPI_E_CALL_FAILED, so the functions below can rely on a real one.
    if (SCODE s = admin->OpenProfileSection(nullptr, nullptr, MAPI_MODIFY, section.out());
        s != S_OK || !section)
        return s != S_OK ? s : MAPI_E_CALL_FAILED;
    if (context == MSG_SERVICE_CREATE)
        return create_service(support, section.get());
    if (context == MSG_SERVICE_CONFIGURE)
        return configure_service(support, window, flags, section.get());
    return S_OK;
}

// Names no dialog resource and no dialog procedure, setting both to null where the caller passed a
// place for them.
extern "C" SCODE WizardEntry(void*, const char** resource_name, void** dialog_proc, void**,
                             void**) {
    if (resource_name)
        *resource_name = nullptr;
    if (dialog_proc)
        *dialog_proc = nullptr;
    return S_OK;
}
