// Searches answered through the provider: the books from the root's
// hierarchy table, their entries from contents tables restricted by the
// filter, a group's members from its distribution list.
#include "abdirectory/abdirectory.h"

#include "abdirectory/ldapfilter.h"

#include <algorithm>
#include <cctype>

namespace orvl::abdirectory {

namespace {

// Lower case without blanks around "," and "=".
std::string normal_dn(const std::string& dn) {
    std::string out;
    for (char c : dn) {
        // A blank is dropped at the start and after "," or "="; blanks before them are popped when
        // the separator arrives. "OU=Public , O = Orvella" so becomes "ou=public,o=orvella", while
        // a blank inside a value stays.
        if (c == ' ' && (out.empty() || out.back() == ',' || out.back() == '='))
            continue;
        if (c == ',' || c == '=')
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Gives "" when the column is absent, null or of another type than the tag asks for. MAPI tables
// put a PT_ERROR value in place of a missing property, and its union must not be read as a string
// pointer.
std::string text_of(const SRow& r, ULONG tag) {
    const SPropValue* p = PpropFindProp(r.lpProps, r.cValues, tag);
    return p && p->Value.lpszA && PROP_TYPE(p->ulPropTag) == PROP_TYPE(tag) ? p->Value.lpszA : "";
}

// Reads the object number from the last four bytes of a 28-byte entry id, low byte first: 2A 01 00
// 00 gives 0x12a. An id of another length gives 0.
uint32_t object_id(const std::string& entry_id) {
    if (entry_id.size() != 28)
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(entry_id.data()) + 24;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The length is taken from the property, so zero bytes inside an entry id are kept. A missing or
// non-binary column gives an empty string.
std::string binary_of(const SRow& r, ULONG tag) {
    const SPropValue* p = PpropFindProp(r.lpProps, r.cValues, tag);
    return p && PROP_TYPE(p->ulPropTag) == PT_BINARY
               ? std::string(reinterpret_cast<const char*>(p->Value.bin.lpb), p->Value.bin.cb)
               : std::string();
}

// Opens an entry of the logon as a container.
Ref<ABContainer> open_container(ABLogon* logon, const std::string& id) {
    // An empty Ref stands for both failures, an entry that does not open and an object that is no
    // container, so callers test the result before use.
    ULONG type = 0;
    Ref<Unknown> obj;
    if (logon->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()),
                         nullptr, 0, &type, obj.out()) != S_OK)
        return {};
    void* p = nullptr;
    if (obj->QueryInterface(IID_IABContainer, &p) != S_OK)
        return {};
    return Ref<ABContainer>(static_cast<ABContainer*>(p));
}

// Frees a queried row set on each way out of a function. mem has to be set before the query,
// because the destructor frees through it, and it must match the routines that allocated the rows.
struct Rows {
    MemoryRoutines mem;
    SRowSet* rows = nullptr;
    ~Rows() { FreeProws(mem, rows); }
};

} // namespace

int Directory::books(std::vector<Book>& out) {
    Ref<ABContainer> root = open_container(logon_, "");
    // The first attempt passes length 0 with a non-null pointer. This one passes a null pointer
    // too, and tells apart a root that does not open (unavailable) and one that is no container
    // (operations error).
    if (!root) {
        ULONG type = 0;
        Ref<Unknown> obj;
        if (logon_->OpenEntry(0, nullptr, nullptr, 0, &type, obj.out()) != S_OK)
            return LDAP_UNAVAILABLE;
        void* p = nullptr;
        if (obj->QueryInterface(IID_IABContainer, &p) != S_OK)
            return LDAP_OPERATIONS_ERROR;
        root = Ref<ABContainer>(static_cast<ABContainer*>(p));
    }
    Ref<MAPITable> h;
    if (root->GetHierarchyTable(0, h.out()) != S_OK)
        return LDAP_UNAVAILABLE;
    Rows r;
    r.mem = directory_memory();
    // Laid out like an SPropTagArray, the count first and then the tags, which is what the cast
    // below relies on. The count must be changed together with the list.
    ULONG cols[3] = {2, PR_ENTRYID, PR_CONTAINER_FLAGS};
    if (HrQueryAllRows(h.get(), reinterpret_cast<SPropTagArray*>(cols), nullptr, nullptr, 0,
                       &r.rows) != S_OK)
        return LDAP_UNAVAILABLE;
    for (ULONG i = 0; i < r.rows->cRows; ++i) {
        const SPropValue* f =
            PpropFindProp(r.rows->aRow[i].lpProps, r.rows->aRow[i].cValues, PR_CONTAINER_FLAGS);
        // The unit name comes from the container flags alone: a book that can be modified becomes
        // "Personal". A row without a usable flags column counts as "Public".
        const bool modifiable =
            f && PROP_TYPE(f->ulPropTag) == PT_LONG && (f->Value.l & AB_MODIFIABLE);
        out.push_back({modifiable ? "Personal" : "Public", binary_of(r.rows->aRow[i], PR_ENTRYID)});
    }
    return LDAP_SUCCESS;
}

// Opens the book by its entry id, reads its contents table under the filter and turns each row
// into an LDAP entry appended to out. A null filter reads all rows, which search() uses to test
// whether an entry exists.
int Directory::book_entries(const Book& b, const SRestriction* filter,
                            std::vector<LdapEntry>& out) {
    Ref<ABContainer> book = open_container(logon_, b.entry_id);
    if (!book)
        return LDAP_UNAVAILABLE;
    Ref<MAPITable> t;
    if (book->GetContentsTable(0, t.out()) != S_OK)
        return LDAP_UNAVAILABLE;
    Rows r;
    r.mem = directory_memory();
    // The leading 11 is the number of tags that follow. A property read with text_of or binary_of
    // below has to be listed here, or its column will not be in the rows.
    ULONG cols[] = {11,
                    PR_ENTRYID,
                    PR_OBJECT_TYPE,
                    PR_DISPLAY_NAME,
                    PR_PRIMARY_FAX_NUMBER,
                    PR_BUSINESS_TELEPHONE_NUMBER,
                    PR_EMAIL_ADDRESS,
                    PR_TITLE,
                    PR_COMPANY_NAME,
                    PR_OFFICE_LOCATION,
                    PR_COMMENT,
                    PR_SEARCH_KEY};
    const SCODE s = HrQueryAllRows(t.get(), reinterpret_cast<SPropTagArray*>(cols), filter, nullptr,
                                   0, &r.rows);
    // A restriction the table finds too complex is a refusal of this filter and not a failure of
    // the book, so the client gets a different code.
    if (s == MAPI_E_TOO_COMPLEX)
        return LDAP_UNWILLING_TO_PERFORM;
    if (s != S_OK)
        return LDAP_OPERATIONS_ERROR;
    for (ULONG i = 0; i < r.rows->cRows; ++i) {
        const SRow& row = r.rows->aRow[i];
        const std::string eid = binary_of(row, PR_ENTRYID);
        const uint32_t id = object_id(eid);
        const SPropValue* type = PpropFindProp(row.lpProps, row.cValues, PR_OBJECT_TYPE);
        LdapEntry e;
        // The DN and the uid attribute come from the same number, so object 0x12a has uid
        // "0000012a" in both. Group members are named through entry_dn too, which makes their
        // values equal to the DNs of the entries.
        e.dn = entry_dn(b.ou, id);
        const std::string name = text_of(row, PR_DISPLAY_NAME);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", id);
        if (type && type->Value.l == LONG(MAPI_DISTLIST)) {
            e.attrs = {{"objectClass", "groupOfNames"}, {"uid", hex}, {"cn", name}};
            // A distribution list opens as a container as well, and the rows of its contents table
            // are its members. Only their entry ids are needed to build the DNs.
            Ref<ABContainer> list = open_container(logon_, eid);
            Ref<MAPITable> mt;
            Rows m;
            m.mem = directory_memory();
            ULONG one[2] = {1, PR_ENTRYID};
            // If the list does not open or its table cannot be read, the group is still returned,
            // just without member values; the search as a whole goes on.
            if (list && list->GetContentsTable(0, mt.out()) == S_OK &&
                HrQueryAllRows(mt.get(), reinterpret_cast<SPropTagArray*>(one), nullptr, nullptr, 0,
                               &m.rows) == S_OK)
                for (ULONG k = 0; k < m.rows->cRows; ++k)
                    e.attrs.emplace_back(
                        "member",
                        entry_dn(b.ou, object_id(binary_of(m.rows->aRow[k], PR_ENTRYID))));
            if (!text_of(row, PR_COMMENT).empty())
                e.attrs.emplace_back("description", text_of(row, PR_COMMENT));
        } else {
            // The display name is "last, first".
            const size_t comma = name.find(", ");
            // "Adler, Kim" splits into sn "Adler" and givenName "Kim". A name without ", " goes
            // whole into sn and gets no givenName.
            const std::string last = comma == std::string::npos ? name : name.substr(0, comma);
            const std::string first = comma == std::string::npos ? "" : name.substr(comma + 2);
            e.attrs = {{"objectClass", "inetOrgPerson"},
                       {"uid", hex},
                       {"cn", name},
                       {"sn", last.empty() ? name : last}};
            // These pairs must agree with attribute_tag() in ldapfilter.cpp, because a filter on
            // an attribute is tested against the property named there. Empty properties are left
            // out of the entry.
            const std::pair<const char*, ULONG> optional[] = {
                {"facsimileTelephoneNumber", PR_PRIMARY_FAX_NUMBER},
                {"telephoneNumber", PR_BUSINESS_TELEPHONE_NUMBER},
                {"mail", PR_EMAIL_ADDRESS},
                {"title", PR_TITLE},
                {"o", PR_COMPANY_NAME},
                {"postalAddress", PR_OFFICE_LOCATION},
                {"description", PR_COMMENT}};
            if (!first.empty())
                e.attrs.emplace_back("givenName", first);
            for (const auto& [attr, tag] : optional)
                if (!text_of(row, tag).empty())
                    e.attrs.emplace_back(attr, text_of(row, tag));
        }
        out.push_back(std::move(e));
    }
    return LDAP_SUCCESS;
}

int Directory::search(const std::string& base_dn, int scope, const std::string& filter_text,
                      std::vector<LdapEntry>& out) {
    Filter filter;
    // parse() returns false for both cases, so the length is looked at again to tell an overlong
    // filter from a malformed or too deeply nested one.
    if (!filter.parse(filter_text))
        return filter_text.size() > kMaxFilterLength ? LDAP_UNWILLING_TO_PERFORM
                                                     : LDAP_FILTER_ERROR;
    // The restriction points into storage owned by filter, which therefore has to live until the
    // last book_entries() call of this search.
    const SRestriction& r = filter.restriction();
    // The organisation and its units as rows of their own kind.
    auto structural = [&](const std::string& dn,
                          std::vector<std::pair<std::string, std::string>> attrs) {
        bool match = false;
        // The filter runs against a row holding just object type 0. "(objectClass=*)" becomes an
        // empty AND and matches, whereas "(objectClass=person)" asks for the mail user type and
        // does not.
        if (evaluate(r, Row{Prop::number(PR_OBJECT_TYPE, 0)}, &match) == S_OK && match)
            out.push_back({dn, std::move(attrs)});
    };
    // Comparisons below use this form, so the literals they compare with must be in lower case and
    // without blanks too. The DNs sent back keep their own spelling.
    const std::string base = normal_dn(base_dn);
    std::vector<Book> all;
    // The books are read from the provider anew for each search, so no list of them is kept
    // between requests.
    if (int rc = books(all); rc != LDAP_SUCCESS)
        return rc;
    if (base == "o=orvella") {
        // LDAP scopes are 0 for the base itself, 1 for its direct children and 2 for the whole
        // subtree. The base is thus left out for scope 1, and scope 0 ends after it.
        if (scope != 1)
            structural("o=Orvella", {{"objectClass", "organization"}, {"o", "Orvella"}});
        if (scope == 0)
            return LDAP_SUCCESS;
        for (const Book& b : all)
            structural("ou=" + b.ou + ",o=Orvella",
                       {{"objectClass", "organizationalUnit"}, {"ou", b.ou}});
        // One level below the organisation there are just the units; the entries inside the books
        // belong to a subtree search. If a book fails, out may already hold entries, and the
        // caller has to go by the result code.
        if (scope == 2)
            for (const Book& b : all)
                if (int rc = book_entries(b, &r, out); rc != LDAP_SUCCESS)
                    return rc;
        return LDAP_SUCCESS;
    }
    for (const Book& b : all) {
        const std::string ou = "ou=" + normal_dn(b.ou) + ",o=orvella";
        if (base == ou) {
            if (scope != 1)
                structural("ou=" + b.ou + ",o=Orvella",
                           {{"objectClass", "organizationalUnit"}, {"ou", b.ou}});
            if (scope == 0)
                return LDAP_SUCCESS;
            return book_entries(b, &r, out);
        }
        // The leading comma makes the unit match as a complete DN component:
        // "uid=0000012a,ou=public,o=orvella" ends in ",ou=public,o=orvella", but
        // "xou=public,o=orvella" does not.
        const std::string tail = "," + ou;
        if (base.size() > tail.size() &&
            base.compare(base.size() - tail.size(), tail.size(), tail) == 0) {
            // One entry: it must exist; it is returned when it matches.
            std::vector<LdapEntry> all_entries, matching;
            // The first read has no filter and answers whether the entry exists; the second
            // applies the filter. An entry that exists but does not match so gives success with no
            // entries instead of "no such object".
            if (int rc = book_entries(b, nullptr, all_entries); rc != LDAP_SUCCESS)
                return rc;
            if (std::none_of(all_entries.begin(), all_entries.end(),
                             [&](const LdapEntry& e) { return normal_dn(e.dn) == base; }))
                return LDAP_NO_SUCH_OBJECT;
            if (int rc = book_entries(b, &r, matching); rc != LDAP_SUCCESS)
                return rc;
            for (LdapEntry& e : matching)
                if (normal_dn(e.dn) == base)
                    out.push_back(std::move(e));
            return LDAP_SUCCESS;
        }
    }
    return LDAP_NO_SUCH_OBJECT;
}

} // namespace orvl::abdirectory
