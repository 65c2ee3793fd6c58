// Address book files: delimited lines (comma or tab, a field map per file)
// and vCards, read and written without the user interface, so the readers
// can be fed anything.
#pragma once

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace orvl::rolodeck {

// Field codes of a map: 1 first name, 2 last name, 3 phone, 4 fax, 5 title,
// 6 company, 7 address, 8 comment, 9 e-mail.
inline constexpr int kFieldCodes = 9;
// String number of a code's name.
int FieldNameString(int code);

enum class FileKind { Comma, Tab, VCard };

// The text of one line of a file: UTF-8 when it is valid UTF-8, else read as
// Windows-1252.
QString DecodeLine(std::string_view bytes);

// One exported line (CR LF included): the mapped fields with `sep` between
// them, line breaks as VT, separators inside a field as spaces.
std::string ExportLine(const DsaContactRecord& r, const std::vector<int>& map, char sep);
// One imported line (without its line end) into a zero-filled record: the
// n-th column to the n-th code, VT back to CR LF, each field cut to its
// limit; delivery preference and the dialling prefix flag as a new entry
// from a file has them.
void ImportLine(std::string_view line, const std::vector<int>& map, char sep,
                DsaContactRecord* out);

// The lines of a file's bytes: split at LF, a CR before it dropped; an empty
// piece after the final line end is no line.
std::vector<std::string_view> SplitLines(std::string_view bytes);

// One vCard 3.0 (CR LF lines, folded at 75 bytes).
std::string ExportVCard(const DsaContactRecord& r);
// The cards of a vCard file (3.0 or 4.0): N, FN, TEL, EMAIL, ORG, TITLE, ADR
// and NOTE. `refused` counts cards that carry no name at all or are cut off.
std::vector<DsaContactRecord> ImportVCards(std::string_view bytes, int* refused);

} // namespace orvl::rolodeck
