// The message the desktop programs show for a client API result: its number
// in their string tables (10100-10111), which hold the texts.
#pragma once

namespace orvl::dsalogin {

// The message number of client API result `code`; 10107 ("Unknown error")
// for a code without a message of its own.
int ClientErrorString(unsigned code);

} // namespace orvl::dsalogin
