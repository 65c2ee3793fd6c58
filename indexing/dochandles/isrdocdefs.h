// Kinds of documents, transfer modes and page data kinds shared by the
// document handles and their users.
#pragma once

#include <cstdint>

class IsrDocDefs {
public:
    // Kind of document as the indexer records it (derived from a server
    // document's job type).
    enum DOCTYPE : uint32_t {
        DOC_OTHER = 0,
        DOC_TYPE_1 = 1,
        DOC_TYPE_2 = 2,
        DOC_TYPE_3 = 3,
    };
    // How a handle hands over page data and annotations.
    enum DATA_TRANSFARE_MODE : uint32_t {
        TRANSFER_STORAGE = 0,     // through IsrDataStorage objects
        TRANSFER_FILE_OWNED = 1,  // files that become the caller's
        TRANSFER_FILE_SHARED = 2, // files that stay the handle's
    };
    enum PAGE_DATA_TYPE : uint32_t {
        PAGE_DATA = 0,
        PAGE_ANNOTATION = 1,
    };
};
