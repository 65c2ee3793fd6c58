// A profile section kept in the key store: one value per property of the
// section's key, named by the property tag in hexadecimal.
#include "mailtransport/internal.h"

#include "keystore/keystore.h"

#include <cstdio>
#include <cstdlib>

namespace orvl::mailtransport {

namespace ks = orvl::keystore;

namespace {

// Presents one key of the key store's User part as a MAPI property object. SetProps turns each
// property into a store value under the name that tag_name builds from its tag, and GetProps looks
// up the same name and rebuilds the property if the stored kind fits the requested type. list()
// goes the other way, from names back to tags, and serves GetPropList as well as a GetProps call
// without a tag array. SetProps and DeleteProps call the store directly, so SaveChanges has
// nothing left to write.
std::string tag_name(ULONG tag) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", tag);
    return b;
}

// Types that share the store's number kind; a PT_SYSTIME is kept as a plain integer. SetProps and
// GetProps both ask here, so a type added to the list is written and read back in the same form.
bool is_number_type(ULONG type) {
    return type == PT_LONG || type == PT_BOOLEAN || type == PT_I8 || type == PT_SYSTIME;
}

class KeyStoreSection final : public Counted<ProfSect> {
public:
    KeyStoreSection(const MemoryRoutines& m, std::string key) : m_(m), key_(std::move(key)) {}

    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<ProfSect*>(this), iid,
                                {IID_IProfSect, IID_IMAPIProp}, out);
    }
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    SCODE SaveChanges(ULONG) override { return S_OK; }

    SCODE GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** values) override {
        if (!count || !values)
            return MAPI_E_INVALID_PARAMETER;
        *values = nullptr;
        *count = 0;
        return guarded([&]() -> SCODE {
            // Without a tag array the caller gets every property that list() can recognise in the
            // key.
            std::vector<ULONG> want = tags ? tags_of(tags) : list();
            Row row;
            bool errors = false;
            for (ULONG t : want) {
                ks::Value v;
                const ULONG type = PROP_TYPE(t);
                // The low half of a tag is its type, so the type is part of the name too: a text
                // stored under 3001001E is not found when 3001001F is asked for.
                const bool found =
                    ks::get_value(ks::Part::User, key_, tag_name(t), &v) == ks::Status::Ok;
                // Only the divide between numbers and the rest is enforced. A stored string can
                // answer a PT_BINARY request and stored bytes a text request, but a number never
                // answers either.
                if (found && v.type == ks::Type::Number && is_number_type(type))
                    row.push_back(Prop::number(t, v.number));
                else if (found && v.type != ks::Type::Number &&
                         (type == PT_STRING8 || type == PT_UNICODE))
                    row.push_back(Prop::text(t, v.data));
                else if (found && v.type != ks::Type::Number && type == PT_BINARY)
                    row.push_back(Prop::binary(t, v.data));
                else {
                    // A missing or unfitting value still takes its place in the row, so the result
                    // has one entry per requested tag, in the order asked.
                    row.push_back(Prop::error(t, MAPI_E_NOT_FOUND));
                    errors = true;
                }
            }
            if (SCODE s = row_to_values(mem_of(), row, count, values); s != S_OK)
                return s;
            return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
        });
    }
    SCODE GetPropList(ULONG, SPropTagArray** tags) override {
        if (!tags)
            return MAPI_E_INVALID_PARAMETER;
        return guarded([&] { return make_tag_array(mem_of(), list(), tags); });
    }
    SCODE OpenProperty(ULONG, const GUID&, ULONG, ULONG, Unknown**) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override {
        if (problems)
            *problems = nullptr;
        if (count && !values)
            return MAPI_E_INVALID_PARAMETER;
        return guarded([&]() -> SCODE {
            // Values are written one at a time. When a write fails, those before it stay stored
            // and the ones after it are not tried.
            for (ULONG i = 0; i < count; ++i) {
                const Prop p = Prop::from(values[i]);
                ks::Value v;
                if (is_number_type(p.type()))
                    v = ks::Value::num(p.num);
                else if (p.type() == PT_STRING8 || p.type() == PT_UNICODE)
                    v = ks::Value::string(p.bytes);
                else if (p.type() == PT_BINARY)
                    v = ks::Value::binary(p.bytes);
                else
                    continue;
                if (ks::set_value(ks::Part::User, key_, tag_name(p.tag), v) != ks::Status::Ok)
                    return MAPI_E_NO_ACCESS;
            }
            return S_OK;
        });
    }
    SCODE DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems) override {
        if (problems)
            *problems = nullptr;
        // The outcome of each deletion is not looked at, so asking to delete a property that is
        // not there still gives S_OK.
        for (ULONG t : tags_of(tags))
            ks::delete_value(ks::Part::User, key_, tag_name(t));
        return S_OK;
    }

private:
    // Being private, it keeps outside code from deleting the object directly or placing it on the
    // stack; its life is governed by the reference count.
    ~KeyStoreSection() override = default;
    const MemoryRoutines& mem_of() const { return m_; }
    // When the key cannot be listed the result is empty, which callers cannot tell from a key
    // without properties.
    std::vector<ULONG> list() const {
        std::vector<std::pair<std::string, ks::Value>> values;
        std::vector<ULONG> tags;
        if (ks::list_values(ks::Part::User, key_, &values) != ks::Status::Ok)
            return tags;
        for (const auto& [name, v] : values) {
            char* end = nullptr;
            const unsigned long t = std::strtoul(name.c_str(), &end, 16);
            // The name must be eight characters long and be consumed whole by strtoul. "3001001E"
            // becomes tag 0x3001001E, while "30010" is passed over for its length and "Settings"
            // because parsing stops at once.
            if (name.size() == 8 && end && *end == '\0')
                tags.push_back(static_cast<ULONG>(t));
        }
        return tags;
    }
    MemoryRoutines m_;
    std::string key_;
};

} // namespace

SCODE OpenKeyStoreProfSect(const MemoryRoutines& m, const char* key, ProfSect** out) {
    if (!key || !*key || !out || !m.valid())
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    return guarded([&] {
        *out = new KeyStoreSection(m, key);
        return S_OK;
    });
}

} // namespace orvl::mailtransport
