// Reading and writing the delimited address book files and vCards.
#include "fileformat.h"

#include "abcommon.h"

#include <QStringConverter>
#include <QStringDecoder>

#include <cstring>

namespace orvl::rolodeck {

namespace {

// Converts contact records to and from delimited lines and vCards, working only on bytes and
// records in memory. Both readers cut their input with SplitLines, turn bytes into text with
// DecodeLine and put values into a record through store, which enforces the field limits;
// finish_new then sets the delivery defaults. The delimited side is driven by a map of field
// codes, so slot is the one place that ties a code to a record member. The vCard side adds
// escaping and folding on export, and on import unfolding, property parsing and a small state
// machine that collects one card at a time.
struct Slot {
    char* field;
    std::size_t width;
    int limit;
};

// Maps a field code to its buffer. The width is the buffer's size in bytes while the limit counts
// UTF-16 units, so non-ASCII text can meet the limit and still need the width check. An unknown
// code gives a null field, which callers must test before use.
Slot slot(DsaContactRecord& r, int code) {
    switch (code) {
    case 1:
        return {r.first_name, sizeof r.first_name, 23};
    case 2:
        return {r.last_name, sizeof r.last_name, 23};
    case 3:
        return {r.phone_number, sizeof r.phone_number, 31};
    case 4:
        return {r.fax_number, sizeof r.fax_number, 31};
    case 5:
        return {r.title, sizeof r.title, 47};
    case 6:
        return {r.company, sizeof r.company, 47};
    case 7:
        return {r.address, sizeof r.address, 255};
    case 8:
        return {r.comment, sizeof r.comment, 255};
    case 9:
        return {r.email, sizeof r.email, 47};
    default:
        return {nullptr, 0, 0};
    }
}

// The const_cast only lets slot serve readers as well; the record is not changed here. An unknown
// code reads as empty text, so ExportLine still writes its column and the later columns keep their
// places.
QString text_of(const DsaContactRecord& r, int code) {
    Slot s = slot(const_cast<DsaContactRecord&>(r), code);
    return s.field ? Field(s.field, s.width) : QString();
}

// Stores `text` cut to the field's limit in characters, then to its width.
void store(DsaContactRecord& r, int code, QString text) {
    Slot s = slot(r, code);
    if (!s.field)
        return;
    // An embedded NUL would end the C string in the record early, so the text is cut there before
    // its length is measured.
    const int nul = int(text.indexOf(QChar(0)));
    if (nul >= 0)
        text.truncate(nul);
    if (text.size() > s.limit) {
        // The cut must not split a surrogate pair. With limit 23 and a high surrogate at index 22,
        // n drops to 22 and the whole character is left out.
        int n = s.limit;
        if (n > 0 && text[n - 1].isHighSurrogate())
            --n;
        text.truncate(n);
    }
    SetField(s.field, s.width, text);
}

// Needs the fields already stored, since the delivery value depends on them: 2 only when there is
// an e-mail address and no fax number, otherwise 1, also when both are empty.
void finish_new(DsaContactRecord& r) {
    r.delivery = (r.email[0] && !r.fax_number[0]) ? 2 : 1;
    r.use_prefix = 1;
}

} // namespace

int FieldNameString(int code) {
    // The numbers are not consecutive at the end: code 8 gives 61278 but code 9 gives 61280, so a
    // table is used rather than adding an offset. Codes outside 1 to 9 return 0.
    static const int strings[] = {61271, 61272, 61273, 61274, 61275, 61276, 61277, 61278, 61280};
    return code >= 1 && code <= kFieldCodes ? strings[code - 1] : 0;
}

QString DecodeLine(std::string_view bytes) {
    // Stateless makes an incomplete sequence at the end of the bytes count as an error too, so a
    // line cut inside a character takes the fallback instead of losing its tail.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString s = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!utf8.hasError())
        return s;
    // Windows-1252: Latin-1 with the printable characters of 0x80-0x9F.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    out.reserve(qsizetype(bytes.size()));
    // Bytes outside 0x80-0x9F equal their code points. A lone 0xE9 becomes U+00E9 directly, while
    // 0x80 goes through the table and becomes U+20AC.
    for (unsigned char c : bytes)
        out += (c >= 0x80 && c < 0xA0) ? QChar(high[c - 0x80]) : QChar(c);
    return out;
}

std::string ExportLine(const DsaContactRecord& r, const std::vector<int>& map, char sep) {
    std::string line;
    bool first = true;
    for (int code : map) {
        if (!first)
            line += sep;
        first = false;
        QString t = text_of(r, code);
        // CR LF is replaced before the single LF; the other way round, the CR would be left behind
        // in front of each VT. The importer turns VT back into CR LF.
        t.replace(QLatin1String("\r\n"), QString(QChar(0x0B)));
        t.replace(QLatin1Char('\n'), QChar(0x0B));
        // Fields are not quoted, so a separator inside one would shift the columns after it when
        // read back. With a comma, "Smith, J" is written as "Smith  J".
        t.replace(QLatin1Char(sep), QLatin1Char(' '));
        line += t.toStdString();
    }
    line += "\r\n";
    return line;
}

void ImportLine(std::string_view line, const std::vector<int>& map, char sep,
                DsaContactRecord* out) {
    // Columns missing from a short line stay empty because of this clearing; columns beyond the
    // map are ignored.
    std::memset(out, 0, sizeof *out);
    const QString text = DecodeLine(line);
    const QStringList pieces = text.split(QLatin1Char(sep));
    for (std::size_t n = 0; n < map.size() && qsizetype(n) < pieces.size(); ++n) {
        QString piece = pieces[qsizetype(n)];
        // Done before store, so a restored line break counts as two characters towards the field's
        // limit.
        piece.replace(QChar(0x0B), QLatin1String("\r\n"));
        store(*out, map[n], piece);
    }
    finish_new(*out);
}

// The views point into the caller's bytes, which must outlive them. "a\r\n\r\nb" gives "a", an
// empty line and "b".
std::vector<std::string_view> SplitLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view l = bytes.substr(start, end - start);
        // A CR is dropped only in front of a real LF; on a last line without LF it stays, and
        // ImportVCards strips it itself.
        if (end < bytes.size() && !l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        lines.push_back(l);
        start = next;
    }
    return lines;
}

// ---- vCard -------------------------------------------------------------------

namespace {

QString escape(QString v) {
    // The backslash goes first, or the ones added by the later replacements would be doubled. CR
    // LF goes before the single characters so that one line break gives one \n, not two.
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    v.replace(QLatin1Char(','), QLatin1String("\\,"));
    v.replace(QLatin1Char(';'), QLatin1String("\\;"));
    v.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    v.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    v.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    return v;
}

// Folds a content line after at most 75 bytes, never inside a character.
void put_line(std::string& out, const QString& line) {
    const std::string b = line.toStdString();
    std::size_t pos = 0;
    std::size_t room = 75;
    while (b.size() - pos > room) {
        std::size_t cut = pos + room;
        // b[cut] would start the next piece. A UTF-8 continuation byte there (10xxxxxx) means the
        // cut is inside a character, so it moves back to the lead byte.
        while (cut > pos && (static_cast<unsigned char>(b[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(b, pos, cut - pos);
        out += "\r\n ";
        pos = cut;
        // The leading space of a continuation line counts towards the 75 bytes. A line of 160
        // ASCII bytes is written as 75, 74 and 11 bytes of content.
        room = 74;
    }
    out.append(b, pos, std::string::npos);
    out += "\r\n";
}

// Splits a structured value at unescaped `sep` and unescapes the parts.
QStringList components(const QString& v, QChar sep) {
    QStringList parts;
    QString cur;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        // The escaped character is consumed here and never tested as a separator: "a\;b;c" gives
        // "a;b" and "c". A lone backslash at the very end is kept as it is.
        if (c == QLatin1Char('\\') && i + 1 < v.size()) {
            const QChar n = v[++i];
            if (n == QLatin1Char('n') || n == QLatin1Char('N'))
                cur += QLatin1String("\r\n");
            else
                cur += n;
        } else if (c == sep) {
            parts << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts << cur;
    return parts;
}

QString unescape(const QString& v) {
    // NUL serves as a separator that ordinary text does not contain; if one does occur, the split
    // and the empty join drop it.
    return components(v, QChar(0)).join(QString());
}

struct Property {
    QString name;      // upper case, group removed
    QStringList types; // TYPE values, upper case
    QString value;
};

// Example: item1.tel;type="voice,fax":123 gives name TEL, types VOICE and FAX, value 123. A line
// without a colon returns false and leaves the property untouched. The value stays escaped, since
// only the caller knows whether it is structured.
bool parse_property(const QString& line, Property* p) {
    // The name and parameters end at the first colon outside quotes.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('"'))
            quoted = !quoted;
        else if (line[i] == QLatin1Char(':') && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        return false;
    const QStringList head = line.left(colon).split(QLatin1Char(';'));
    QString name = head.first().toUpper();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.mid(dot + 1);
    p->name = name;
    p->types.clear();
    for (qsizetype i = 1; i < head.size(); ++i) {
        QString param = head[i];
        const qsizetype eq = param.indexOf(QLatin1Char('='));
        // A parameter without "=" is taken as a type, so TEL;FAX: means the same as TEL;TYPE=FAX:.
        QString key = eq < 0 ? QStringLiteral("TYPE") : param.left(eq).toUpper();
        QString val = eq < 0 ? param : param.mid(eq + 1);
        val.remove(QLatin1Char('"'));
        if (key == QLatin1String("TYPE"))
            for (const QString& t : val.split(QLatin1Char(',')))
                p->types << t.trimmed().toUpper();
    }
    p->value = line.mid(colon + 1);
    return true;
}

} // namespace

std::string ExportVCard(const DsaContactRecord& r) {
    std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    const QString first = AB_FIELD(r, first_name);
    const QString last = AB_FIELD(r, last_name);
    // The semicolons between the parts are added after escaping, so they stay separators while
    // those inside a name do not. The family name comes first.
    put_line(out, QLatin1String("N:") + escape(last) + QLatin1Char(';') + escape(first) +
                      QLatin1String(";;;"));
    QString fn = AbDisplayName(r);
    if (fn.isEmpty())
        fn = AB_FIELD(r, company);
    put_line(out, QLatin1String("FN:") + escape(fn));
    auto put = [&](const char* prop, const QString& value) {
        if (!value.isEmpty())
            put_line(out, QLatin1String(prop) + escape(value));
    };
    put("ORG:", AB_FIELD(r, company));
    put("TITLE:", AB_FIELD(r, title));
    put("TEL;TYPE=VOICE:", AB_FIELD(r, phone_number));
    put("TEL;TYPE=FAX:", AB_FIELD(r, fax_number));
    put("EMAIL;TYPE=INTERNET:", AB_FIELD(r, email));
    const QString address = AB_FIELD(r, address);
    if (!address.isEmpty())
        put_line(out, QLatin1String("ADR;TYPE=WORK:;;") + escape(address) + QLatin1String(";;;;"));
    put("NOTE:", AB_FIELD(r, comment));
    out += "END:VCARD\r\n";
    return out;
}

std::vector<DsaContactRecord> ImportVCards(std::string_view bytes, int* refused) {
    std::vector<DsaContactRecord> cards;
    int bad = 0;
    // Unfold: a line that starts with a space or tab continues the one before.
    std::vector<QString> lines;
    for (std::string_view raw : SplitLines(bytes)) {
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        // Only the one folding character is removed; further blanks belong to the value. At the
        // start of the file there is nothing to continue, so such a line stands by itself.
        if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t') && !lines.empty())
            lines.back() += DecodeLine(raw.substr(1));
        else
            lines.push_back(DecodeLine(raw));
    }
    bool in_card = false;
    bool named = false;
    bool have_phone = false, have_fax = false;
    QString fn;
    DsaContactRecord r{};
    for (const QString& line : lines) {
        Property p;
        if (!parse_property(line, &p))
            continue;
        if (p.name == QLatin1String("BEGIN") &&
            p.value.trimmed().toUpper() == QLatin1String("VCARD")) {
            // A BEGIN inside an open card counts the unfinished one as refused, and the clearing
            // below discards what it had collected.
            if (in_card)
                ++bad; // the card before was cut off
            in_card = true;
            named = false;
            have_phone = have_fax = false;
            fn.clear();
            std::memset(&r, 0, sizeof r);
            continue;
        }
        if (!in_card)
            continue;
        if (p.name == QLatin1String("END")) {
            // FN is held back until the end because N may come after it. It is used only when N
            // gave no name, and then goes whole into the last name.
            if (!named && !fn.isEmpty()) {
                store(r, 2, fn);
                named = true;
            }
            // A company alone is enough to keep a card.
            if (named || r.company[0]) {
                finish_new(r);
                cards.push_back(r);
            } else {
                ++bad;
            }
            in_card = false;
            continue;
        }
        if (p.name == QLatin1String("N")) {
            const QStringList c = components(p.value, QLatin1Char(';'));
            store(r, 2, c.value(0));
            store(r, 1, c.value(1));
            named = !c.value(0).isEmpty() || !c.value(1).isEmpty();
        } else if (p.name == QLatin1String("FN")) {
            fn = unescape(p.value);
        } else if (p.name == QLatin1String("ORG")) {
            store(r, 6, components(p.value, QLatin1Char(';')).value(0));
        } else if (p.name == QLatin1String("TITLE")) {
            store(r, 5, unescape(p.value));
        } else if (p.name == QLatin1String("EMAIL")) {
            // The first non-empty address wins; an empty EMAIL does not block a later one.
            if (!r.email[0])
                store(r, 9, unescape(p.value));
        } else if (p.name == QLatin1String("NOTE")) {
            store(r, 8, unescape(p.value));
        } else if (p.name == QLatin1String("TEL")) {
            QString v = unescape(p.value).trimmed();
            // Version 4.0 files may give the number as a URI, so tel:+1555 is stored as +1555.
            if (v.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                v = v.mid(4);
            // A number typed both VOICE and FAX goes to the fax field. The first of each sort is
            // kept and later ones are dropped.
            const bool fax = p.types.contains(QLatin1String("FAX"));
            if (fax && !have_fax) {
                store(r, 4, v);
                have_fax = true;
            } else if (!fax && !have_phone) {
                store(r, 3, v);
                have_phone = true;
            }
        } else if (p.name == QLatin1String("ADR")) {
            QStringList parts;
            for (const QString& c : components(p.value, QLatin1Char(';')))
                if (!c.isEmpty())
                    parts << c;
            store(r, 7, parts.join(QLatin1String("\r\n")));
        }
    }
    // Input that ends without END leaves a card open, which counts as cut off.
    if (in_card)
        ++bad;
    if (refused)
        *refused = bad;
    return cards;
}

} // namespace orvl::rolodeck
