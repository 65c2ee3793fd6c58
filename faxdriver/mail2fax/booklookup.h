// Names of the pipe's recipients resolved through the fax address book
// provider: a contact (kind 6) or a group (kind 8), with the fax
// properties its PrepareRecips gives.
#pragma once

#include "mail2fax/spooler.h"

#include <string>

namespace orvl::mail2fax {

class BookLookup {
public:
    BookLookup() = default;
    BookLookup(const BookLookup&) = delete;
    BookLookup& operator=(const BookLookup&) = delete;
    ~BookLookup();

    // Initialises the provider and logs on (no dialog); its error otherwise.
    SCODE open();
    // The recipient row of a name: S_OK, MAPI_E_NOT_FOUND (no such name, or
    // not a contact or group), MAPI_E_AMBIGUOUS_RECIP, or another failure.
    SCODE resolve(const std::string& name, Row* row);

private:
    Ref<ABProvider> provider_;
    Ref<SpoolerSupport> support_;
    Ref<ABLogon> logon_;
    std::vector<std::string> containers_; // entry ids, private book first
};

} // namespace orvl::mail2fax
