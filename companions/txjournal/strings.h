// The string table of the fax log.
#pragma once

#include <QString>

#include <string>

namespace orvl::txjournal {

// The text of string `id` (translated); "" for an unknown id.
QString TjString(int id);
std::string TjStdString(int id);

} // namespace orvl::txjournal
