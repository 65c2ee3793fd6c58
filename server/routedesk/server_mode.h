// Whether the server runs stand-alone: attribute 6011 (u16 server mode) of
// the attribute-store object "Server" reads 0 or 1, or does not read.
#pragma once

namespace orvl::routedesk {

bool ServerIsStandalone();

} // namespace orvl::routedesk
