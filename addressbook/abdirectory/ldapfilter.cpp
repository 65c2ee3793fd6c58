// LDAP filter parsing into restrictions.
#include "abdirectory/ldapfilter.h"

#include <strings.h>

namespace orvl::abdirectory {

namespace {

// Gives -1 for a character that is no hex digit, which unescape_value() takes as a bad escape.
int hexval(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// LDAP attribute and class names do not depend on case, so "Mail" and "mail" have to be found
// alike.
bool same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

// A result of 0 makes item() build a condition that matches nothing. Attributes added here should
// also be filled in by Directory::book_entries(), or a filter will match on something the entry
// does not show.
ULONG attribute_tag(const std::string& a) {
    if (same(a, "cn") || same(a, "displayName"))
        return PR_DISPLAY_NAME;
    if (same(a, "facsimileTelephoneNumber"))
        return PR_PRIMARY_FAX_NUMBER;
    if (same(a, "telephoneNumber"))
        return PR_BUSINESS_TELEPHONE_NUMBER;
    if (same(a, "mail"))
        return PR_EMAIL_ADDRESS;
    if (same(a, "title"))
        return PR_TITLE;
    if (same(a, "o"))
        return PR_COMPANY_NAME;
    if (same(a, "postalAddress"))
        return PR_OFFICE_LOCATION;
    if (same(a, "description"))
        return PR_COMMENT;
    return 0;
}

bool unescape_value(const std::string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        // A backslash needs two hex digits after it: "a\28b" gives "a(b", while "a\2" is refused.
        // On failure out holds the part decoded so far and is not to be used.
        if (i + 2 >= in.size())
            return false;
        const int h = hexval(in[i + 1]), l = hexval(in[i + 2]);
        if (h < 0 || l < 0)
            return false;
        out->push_back(static_cast<char>(h * 16 + l));
        i += 2;
    }
    return true;
}

bool Filter::parse(const std::string& text) {
    // The restrictions point into these containers, so a new parse invalidates what restriction()
    // returned earlier. They are deques because appending to a deque leaves existing elements
    // where they are, and the pointers stay valid.
    nodes_.clear();
    lists_.clear();
    values_.clear();
    texts_.clear();
    if (text.size() > kMaxFilterLength)
        return false;
    size_t at = 0;
    // The root has to be the first node made, since restriction() returns the front of nodes_. A
    // text over the length limit leaves nodes_ empty, so restriction() may be called only after a
    // successful parse.
    SRestriction& root = make();
    // The filter must use up the whole text: "(cn=a)x" is refused because at stops before the "x".
    return node(text, at, root, 0) && at == text.size();
}

// Recursive descent over one parenthesised filter. On entry at is on its "(", on success it is
// just past the matching ")". The depth limit bounds the recursion as well as the nesting of the
// restriction built.
bool Filter::node(const std::string& s, size_t& at, SRestriction& out, int depth) {
    if (depth > kMaxRestrictionDepth || at >= s.size() || s[at] != '(')
        return false;
    ++at;
    if (at >= s.size())
        return false;
    const char c = s[at];
    if (c == '&' || c == '|') {
        ++at;
        std::vector<SRestriction>& subs = lists_.emplace_back();
        while (at < s.size() && s[at] == '(') {
            // Growing subs may move earlier siblings, which is harmless: they point into the
            // deques and not at each other. The address of the array itself is taken below, after
            // the last one has been added.
            subs.emplace_back();
            if (!node(s, at, subs.back(), depth + 1))
                return false;
        }
        if (at >= s.size() || s[at] != ')')
            return false;
        ++at;
        // "(&)" and "(|)" are accepted with no parts; the first holds for each row and the second
        // for none.
        out.rt = c == '&' ? RES_AND : RES_OR;
        out.res.resAnd = {static_cast<ULONG>(subs.size()), subs.empty() ? nullptr : subs.data()};
        return true;
    }
    if (c == '!') {
        ++at;
        SRestriction& sub = make();
        if (!node(s, at, sub, depth + 1) || at >= s.size() || s[at] != ')')
            return false;
        ++at;
        out.rt = RES_NOT;
        out.res.resNot = {0, &sub};
        return true;
    }
    // attr op value
    const size_t close = s.find(')', at);
    // The first ")" ends the item, so a parenthesis within a value has to be written as "\29".
    if (close == std::string::npos)
        return false;
    const std::string body = s.substr(at, close - at);
    at = close + 1;
    // The first "=" splits the item and later ones belong to the value: "(description=a=b)" looks
    // for "a=b". An item with nothing before the "=" is refused.
    size_t eq = body.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    std::string op = "=";
    std::string attr = body.substr(0, eq);
    // The sign before "=" is still at the end of the name: "cn~" becomes attribute "cn" with
    // operator "~=". item() treats "~=" like plain equality.
    if (!attr.empty() &&
        (attr.back() == '~' || attr.back() == '<' || attr.back() == '>' || attr.back() == ':')) {
        op = std::string(1, attr.back()) + "=";
        attr.pop_back();
    }
    return item(attr, op, body.substr(eq + 1), out);
}

bool Filter::item(const std::string& attr, const std::string& op, const std::string& value,
                  SRestriction& out) {
    auto constant = [&](bool v) {
        out.rt = v ? RES_AND : RES_OR; // an empty AND holds, an empty OR does not
        out.res.resAnd = {0, nullptr};
        return true;
    };
    // The class is not a stored property, so it is translated to the object type column. Classes
    // that neither people nor groups have become a constant false, not an error.
    if (same(attr, "objectClass")) {
        if (value == "*" || same(value, "top"))
            return constant(true);
        ULONG kind = 0;
        if (same(value, "inetOrgPerson") || same(value, "person") ||
            same(value, "organizationalPerson"))
            kind = MAPI_MAILUSER;
        else if (same(value, "groupOfNames"))
            kind = MAPI_DISTLIST;
        else
            return constant(false);
        SPropValue& v = values_.emplace_back();
        v.ulPropTag = PR_OBJECT_TYPE;
        v.Value.l = static_cast<LONG>(kind);
        out.rt = RES_PROPERTY;
        out.res.resProperty = {RELOP_EQ, PR_OBJECT_TYPE, &v};
        return true;
    }
    const ULONG tag = attribute_tag(attr);
    if (!tag || op == ":=" || op == "<=" || op == ">=")
        return constant(false); // unknown attributes and orderings match nothing
    // Text and value are stored in the filter's deques because the restriction keeps just pointers
    // to them. Comparison ignores case for all attributes handled here.
    auto content = [&](ULONG how, const std::string& text, SRestriction& r) {
        std::string& t = texts_.emplace_back(text);
        SPropValue& v = values_.emplace_back();
        v.ulPropTag = tag;
        v.Value.lpszA = t.data();
        r.rt = RES_CONTENT;
        r.res.resContent = {how | FL_IGNORECASE, tag, &v};
    };
    if (value == "*") {
        // Present: a value that is not empty.
        SRestriction& empty = make();
        content(FL_FULLSTRING, "", empty);
        out.rt = RES_NOT;
        out.res.resNot = {0, &empty};
        return true;
    }
    // Stars are looked for before unescaping, so an escaped "\2a" counts as a literal star and not
    // as a wildcard.
    if (value.find('*') == std::string::npos) {
        std::string v;
        if (!unescape_value(value, &v))
            return false;
        content(FL_FULLSTRING, v, out);
        return true;
    }
    // Substrings: every piece in order; pieces are matched as contained.
    std::vector<SRestriction>& parts = lists_.emplace_back();
    size_t from = 0;
    // The value contains a star here and so is not empty, which makes reading value[0] valid.
    const bool anchored = value[0] != '*';
    bool first = true;
    while (from <= value.size()) {
        size_t star = value.find('*', from);
        const std::string piece =
            value.substr(from, star == std::string::npos ? std::string::npos : star - from);
        std::string v;
        if (!unescape_value(piece, &v))
            return false;
        // Empty pieces are skipped. "Ad*er*" gives "Ad" as a prefix, "er" as contained text and an
        // empty last piece; "**" gives no parts, and the empty AND then matches.
        if (!v.empty()) {
            parts.emplace_back();
            content(first && anchored ? FL_PREFIX : FL_SUBSTRING, v, parts.back());
        }
        first = false;
        if (star == std::string::npos)
            break;
        from = star + 1;
    }
    out.rt = RES_AND;
    out.res.resAnd = {static_cast<ULONG>(parts.size()), parts.empty() ? nullptr : parts.data()};
    return true;
}

} // namespace orvl::abdirectory
