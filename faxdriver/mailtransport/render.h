// Rendering files to fax page images through the fax redirector.
#pragma once

#include <string>

namespace orvl::mailtransport {

class FaxXPLogon;

// Asks the redirector to render source; true with the page-image file's
// path in *image. Yields to the spooler of logon (may be null) while it
// waits, at most the channel's time-out; fails at once without a
// redirector, and when the redirector ends while it waits. On failure
// *refused (when given) tells whether the redirector answered that it
// would not render the file, rather than not answering at all.
bool RenderThroughRelay(FaxXPLogon* logon, const std::string& source, std::string* image,
                        bool* refused = nullptr);

} // namespace orvl::mailtransport
