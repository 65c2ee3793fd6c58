// The message texts of direct printing, by resource string id.
#pragma once

namespace orvl::directprint {

// The text of string `id`; "" for an id the table does not hold.
const char* DpString(int id);

} // namespace orvl::directprint
