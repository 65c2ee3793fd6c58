// The fax log's string table.
#include "txjournal/strings.h"

#include <QCoreApplication>

namespace orvl::txjournal {

namespace {
// One string: the id that callers use and its untranslated source text, which is also the key for
// the translation.
struct Entry {
    int id;
    const char* text;
};
// QT_TRANSLATE_NOOP only marks the literals for the translation tools; TjString() does the
// translating and must use the same "txjournal" context. The ids 61353 to 61361 have to follow the
// order of the COL_ enum, because FaxLogModel::headerData() adds the section number to 61353.
constexpr Entry kStrings[] = {
    {10001, QT_TRANSLATE_NOOP("txjournal", "<<Unknown>>")},
    {10002, QT_TRANSLATE_NOOP("txjournal", "\nAre you sure you want to permanently delete the Fax "
                                           "Log record of the fax %s?")},
    {10003, QT_TRANSLATE_NOOP("txjournal", "sent to %s")},
    {10004, QT_TRANSLATE_NOOP("txjournal", "received from %s")},
    {10005, QT_TRANSLATE_NOOP("txjournal", " on %s")},
    {10302, QT_TRANSLATE_NOOP("txjournal", "Failed/will retry")},
    {10306, QT_TRANSLATE_NOOP("txjournal", "Stopped")},
    {10307, QT_TRANSLATE_NOOP("txjournal", "Failed")},
    {10308, QT_TRANSLATE_NOOP("txjournal", "Unknown Status")},
    {10311, QT_TRANSLATE_NOOP("txjournal", "Orvella Fax Log")},
    {22817, QT_TRANSLATE_NOOP("txjournal", "OK")},
    {22818, QT_TRANSLATE_NOOP("txjournal", "seconds")},
    {61240, QT_TRANSLATE_NOOP("txjournal", "KB")},
    {61242, QT_TRANSLATE_NOOP("txjournal", "Duration:")},
    {61243, QT_TRANSLATE_NOOP("txjournal", "Size")},
    {61254, QT_TRANSLATE_NOOP("txjournal", "Out")},
    {61255, QT_TRANSLATE_NOOP("txjournal", "In")},
    {61277, QT_TRANSLATE_NOOP("txjournal", "Orvella Desktop Manager Faxlog - User: ")},
    {61351, QT_TRANSLATE_NOOP("txjournal", "%ld pgs")},
    {61352, QT_TRANSLATE_NOOP("txjournal", "%6.0f KB")},
    {61353, QT_TRANSLATE_NOOP("txjournal", "Type")},
    {61354, QT_TRANSLATE_NOOP("txjournal", "Status")},
    {61355, QT_TRANSLATE_NOOP("txjournal", "Connection Tel")},
    {61356, QT_TRANSLATE_NOOP("txjournal", "Connection ID")},
    {61357, QT_TRANSLATE_NOOP("txjournal", "Doc. Name")},
    {61358, QT_TRANSLATE_NOOP("txjournal", "Pgs")},
    {61359, QT_TRANSLATE_NOOP("txjournal", "Size")},
    {61360, QT_TRANSLATE_NOOP("txjournal", "Date")},
    {61361, QT_TRANSLATE_NOOP("txjournal", "Origin")},
    {61362, QT_TRANSLATE_NOOP("txjournal", "(Untitled)")},
};
} // namespace

QString TjString(int id) {
    // A linear search in which the first match wins, so ids must stay unique. Translating on each
    // call means that a translator installed later still takes effect.
    for (const Entry& e : kStrings)
        if (e.id == id)
            return QCoreApplication::translate("txjournal", e.text);
    return {};
}

std::string TjStdString(int id) {
    // Gives UTF-8, which FaxLogModel::data() turns back with fromStdString(), so translated cell
    // texts survive the round trip through std::string.
    return TjString(id).toStdString();
}

} // namespace orvl::txjournal
