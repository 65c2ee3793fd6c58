// Restriction evaluation over owned rows.
#include "mapilayer/restriction.h"

namespace orvl::mapilayer {

namespace {

// Decides whether a row satisfies a restriction tree. evaluate walks the tree recursively,
// combines the answers of AND, OR and NOT nodes, and looks up the tested property with find_prop
// at the leaves. Text and byte matching goes through content_match, ordered comparison through
// compare_values. A result code other than S_OK from any node ends the walk and reaches the
// caller.
bool content_match(const SContentRestriction& c, const Prop& have) {
    const Prop want = Prop::from(*c.lpProp);
    const bool fold = (c.ulFuzzyLevel & FL_IGNORECASE) != 0;
    // The low 16 bits name the kind of match and the upper ones hold flags such as FL_IGNORECASE,
    // so the two are separated before comparing.
    const ULONG how = c.ulFuzzyLevel & 0xFFFF;
    const bool text = have.type() == PT_STRING8 || have.type() == PT_UNICODE;
    const std::string h = text && fold ? upper(have.bytes) : have.bytes;
    const std::string w = text && fold ? upper(want.bytes) : want.bytes;
    if (how == FL_SUBSTRING)
        return h.find(w) != std::string::npos;
    // With folding, "Smith" starts with "sm" since "SMITH" and "SM" agree in the first two
    // characters. A value shorter than the wanted text simply compares unequal.
    if (how == FL_PREFIX)
        return h.compare(0, w.size(), w) == 0;
    return h == w;
}

} // namespace

SCODE evaluate(const SRestriction& r, const Row& row, bool* match, int depth) {
    *match = false;
    // Checked before anything else, so the limit also bounds the recursion, and with it the stack
    // a deeply nested restriction can use.
    if (depth > kMaxRestrictionDepth)
        return MAPI_E_TOO_COMPLEX;
    switch (r.rt) {
    case RES_AND:
    case RES_OR: {
        const bool is_and = r.rt == RES_AND;
        // These starting values settle the empty lists: an AND without children matches, an OR
        // without children does not.
        bool all = true, any = false;
        for (ULONG i = 0; i < r.res.resAnd.cRes; ++i) {
            if (!r.res.resAnd.lpRes)
                return MAPI_E_INVALID_PARAMETER;
            bool m = false;
            // The loop does not stop once the outcome is settled, so an invalid child is reported
            // even behind one that already decided the match.
            if (SCODE s = evaluate(r.res.resAnd.lpRes[i], row, &m, depth + 1); s != S_OK)
                return s;
            all = all && m;
            any = any || m;
        }
        *match = is_and ? all : any;
        return S_OK;
    }
    case RES_NOT: {
        if (!r.res.resNot.lpRes)
            return MAPI_E_INVALID_PARAMETER;
        bool m = false;
        if (SCODE s = evaluate(*r.res.resNot.lpRes, row, &m, depth + 1); s != S_OK)
            return s;
        *match = !m;
        return S_OK;
    }
    case RES_CONTENT: {
        const SContentRestriction& c = r.res.resContent;
        if (!c.lpProp)
            return MAPI_E_INVALID_PARAMETER;
        // A property that is missing or holds an error is no failure; it just doesn't match.
        const Prop* have = find_prop(row, c.ulPropTag);
        *match = have && !have->is_error() && content_match(c, *have);
        return S_OK;
    }
    case RES_PROPERTY: {
        const SPropertyRestriction& p = r.res.resProperty;
        if (!p.lpProp)
            return MAPI_E_INVALID_PARAMETER;
        const Prop* have = find_prop(row, p.ulPropTag);
        // This holds for RELOP_NE too: a row without the property does not match "not equal",
        // whereas a RES_NOT around RELOP_EQ does match it.
        if (!have || have->is_error())
            return S_OK;
        // The row's value is on the left, so RELOP_LT means that the row's value is smaller than
        // the given one.
        const int c = compare_values(*have, Prop::from(*p.lpProp));
        switch (p.relop) {
        case RELOP_LT:
            *match = c < 0;
            break;
        case RELOP_LE:
            *match = c <= 0;
            break;
        case RELOP_GT:
            *match = c > 0;
            break;
        case RELOP_GE:
            *match = c >= 0;
            break;
        case RELOP_EQ:
            *match = c == 0;
            break;
        case RELOP_NE:
            *match = c != 0;
            break;
        default:
            return MAPI_E_TOO_COMPLEX;
        }
        return S_OK;
    }
    default:
        return MAPI_E_TOO_COMPLEX;
    }
}

} // namespace orvl::mapilayer
