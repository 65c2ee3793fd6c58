// The fax manager's string table.
#pragma once

#include <QString>

#include <string>

namespace orvl::outqueue {

// The text of string `id` (translated); "" for an unknown id.
QString OqString(int id);
std::string OqStdString(int id);
// The error message string of a client-API code.
int ErrorStringOf(int code);

} // namespace orvl::outqueue
