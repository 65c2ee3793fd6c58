// Columns, cell texts and sorting of the list view's cache.
#include "hubview/doccache.h"

#include "widgetkit/widgetkit.h"

#include <QCoreApplication>

#include <utility>

namespace orvl::hubview {

namespace {

// Types 2 and 4 share one column layout. ColumnsOf, ColumnKey and DefaultSortColumn all ask here,
// so that titles, keys and default sort column keep describing the same set.
bool received(int type) {
    return type == 2 || type == 4;
}

// Gives a negative, zero or positive result, as QString::compare does. Texts are compared without
// regard to case, and a key outside the list makes all entries equal.
int compare(const DocumentEntry& a, const DocumentEntry& b, int key) {
    auto text = [](const QString& x, const QString& y) {
        return QString::compare(x, y, Qt::CaseInsensitive);
    };
    // Compares instead of subtracting: sizes are fractional, and a difference of 1.7 and 1.2 cut
    // to an int would count as equal.
    auto number = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (key) {
    case KEY_OWNER:
        return text(a.creator, b.creator);
    case KEY_FAX:
        return text(a.fax_number, b.fax_number);
    case KEY_CONNECTION:
        return text(a.connection_id, b.connection_id);
    case KEY_NAME:
        return text(a.name, b.name);
    case KEY_PAGES:
        return number(a.pages, b.pages);
    case KEY_SIZE:
        return number(a.size_kb, b.size_kb);
    case KEY_CREATED:
        return number(a.created, b.created);
    case KEY_ORIGIN:
        return text(a.origin, b.origin);
    default:
        return 0;
    }
}

QString tr(const char* text) {
    return QCoreApplication::translate("hubview", text);
}

// The buffer starts zeroed, so it reads as an empty text if nothing is written to it.
QString time_text(CUTime t) {
    char out[UI_FORMAT_TIME_SIZE] = {};
    UIFormatTime(out, t);
    return QString::fromLocal8Bit(out);
}

} // namespace

// The position of a title here is the column number that ColumnKey and CellText work with, so a
// column added or moved must be changed there too. The titles are untranslated keys; the model
// translates them when it is asked for a header.
const std::vector<ListColumn>& ColumnsOf(int folder_type) {
    static const std::vector<ListColumn> received_set = {
        {QT_TRANSLATE_NOOP("hubview", "Type"), 15},
        {QT_TRANSLATE_NOOP("hubview", "Connection Tel"), 45},
        {QT_TRANSLATE_NOOP("hubview", "Connection ID"), 45},
        {QT_TRANSLATE_NOOP("hubview", "Name"), 70},
        {QT_TRANSLATE_NOOP("hubview", "Pages"), 20},
        {QT_TRANSLATE_NOOP("hubview", "Size"), 25},
        {QT_TRANSLATE_NOOP("hubview", "Date & Time"), 45},
        {QT_TRANSLATE_NOOP("hubview", "Origin"), 40}};
    static const std::vector<ListColumn> public_set = {
        {QT_TRANSLATE_NOOP("hubview", "Type"), 18},
        {QT_TRANSLATE_NOOP("hubview", "Owner"), 36},
        {QT_TRANSLATE_NOOP("hubview", "Title"), 90},
        {QT_TRANSLATE_NOOP("hubview", "Pages"), 36},
        {QT_TRANSLATE_NOOP("hubview", "Size"), 30},
        {QT_TRANSLATE_NOOP("hubview", "Date & Time"), 70}};
    static const std::vector<ListColumn> plain_set = {
        {QT_TRANSLATE_NOOP("hubview", "Type"), 18},
        {QT_TRANSLATE_NOOP("hubview", "Name"), 90},
        {QT_TRANSLATE_NOOP("hubview", "Pages"), 25},
        {QT_TRANSLATE_NOOP("hubview", "Size"), 30},
        {QT_TRANSLATE_NOOP("hubview", "Date & Time"), 50},
        {QT_TRANSLATE_NOOP("hubview", "Origin"), 60}};
    if (received(folder_type))
        return received_set;
    if (folder_type == 5)
        return public_set;
    return plain_set;
}

int ColumnKey(int folder_type, int column) {
    if (received(folder_type))
        return column >= 1 && column <= 7 ? column + 1 : KEY_NONE;
    if (folder_type == 5) {
        // The owner's key 1 is followed by the name's key 4, so a fixed offset does not fit and a
        // table is used.
        static const int keys[] = {KEY_NONE, KEY_OWNER, KEY_NAME, KEY_PAGES, KEY_SIZE, KEY_CREATED};
        return column >= 1 && column <= 5 ? keys[column] : KEY_NONE;
    }
    // Here the name comes first: column 1 gives key 4 and column 5 gives key 8.
    return column >= 1 && column <= 5 ? column + 3 : KEY_NONE;
}

int DefaultSortColumn(int folder_type) {
    if (received(folder_type))
        return 6;
    // Column 4 of the plain set has key 7, the creation time, like column 6 of the received set.
    // The other types start with column 1: the owner for type 5, otherwise the name.
    if (folder_type == 0 || folder_type == 3 || folder_type == 7)
        return 4;
    return 1;
}

QString CellText(const DocumentEntry& e, int folder_type, int column) {
    if (folder_type == 5) {
        switch (column) {
        case 1:
            return e.creator;
        case 2:
            return e.name;
        case 3:
            return QString::number(e.pages) + ' ' + tr("pgs");
        case 4:
            // The size is rounded to whole units and padded to six places, so 12.4 gives four
            // spaces and 12.
            return QString::asprintf("%6.0f ", double(e.size_kb)) + tr("KB");
        case 5:
            return e.created ? time_text(e.created) : QString();
        default:
            return {};
        }
    }
    // Going by key lets the received and plain sets share the code although the name is column 3
    // in one and column 1 in the other.
    switch (ColumnKey(folder_type, column)) {
    case KEY_FAX:
        return e.fax_number;
    case KEY_CONNECTION:
        return e.connection_id;
    case KEY_NAME:
        return e.name;
    case KEY_PAGES:
        return tr("%1 pgs").arg(e.pages);
    case KEY_SIZE:
        return tr("%1 KB").arg(QString::asprintf("%6.0f", double(e.size_kb)));
    case KEY_CREATED:
        return e.created ? time_text(e.created) : QStringLiteral(" ");
    case KEY_ORIGIN:
        return e.origin;
    default:
        return {};
    }
}

void SortEntries(std::vector<const DocumentEntry*>& rows, int key, int order) {
    if (key == KEY_NONE)
        return;
    for (size_t i = 0; i < rows.size(); ++i) {
        size_t best = i;
        for (size_t j = i + 1; j < rows.size(); ++j) {
            const int c = compare(*rows[j], *rows[best], key);
            // The strict comparison keeps the earlier candidate on equal values.
            if (order == 0 ? c < 0 : c > 0)
                best = j;
        }
        // The swap can carry a row past others equal to it: B1, B2, A becomes A, B2, B1. An
        // earlier sort by another key is therefore not kept within equal values.
        std::swap(rows[i], rows[best]);
    }
}

} // namespace orvl::hubview
