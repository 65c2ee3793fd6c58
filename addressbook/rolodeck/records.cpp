// The texts of the records: fields as text and back, display names and the
// duplicate rule.
#include "abcommon.h"

#include "osglue/textfield.h"

#include <cstring>

namespace orvl::rolodeck {

// Converts between the fixed-width UTF-8 fields of the records and QString, and builds on that the
// display name, the row text and the duplicate test. Reading stops at the width, so a field filled
// to its last byte needs no terminator.
QString Field(const char* field, std::size_t width) {
    return QString::fromUtf8(field, int(strnlen(field, width)));
}

void SetField(char* field, std::size_t width, const QString& text) {
    const QByteArray b = text.toUtf8();
    osglue::copy_text_field(field, width, std::string_view(b.constData(), std::size_t(b.size())),
                            true);
}

QString AbDisplayName(const DsaContactRecord& r) {
    QString s = AB_FIELD(r, first_name);
    const QString last = AB_FIELD(r, last_name);
    if (!last.isEmpty()) {
        if (!s.isEmpty())
            s += QLatin1Char(' ');
        s += last;
    }
    return s;
}

QString RowText(const AbEntryItem& item) {
    return item.kind == 1 ? AB_FIELD(item.group, name) : AbDisplayName(item.contact);
}

// Fields are compared untrimmed: "JOHN smith" and "John Smith" with fax 555 are the same
// individual, "  john smith" is another. Company, phone and e-mail don't count.
bool SameIndividual(const DsaContactRecord& a, const DsaContactRecord& b) {
    auto eq = [](const QString& x, const QString& y) {
        return x.compare(y, Qt::CaseInsensitive) == 0;
    };
    return eq(AB_FIELD(a, last_name), AB_FIELD(b, last_name)) &&
           eq(AB_FIELD(a, first_name), AB_FIELD(b, first_name)) &&
           eq(AB_FIELD(a, fax_number), AB_FIELD(b, fax_number));
}

} // namespace orvl::rolodeck
