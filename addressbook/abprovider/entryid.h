// The provider's 28-byte entry identifier: flags, provider UID, version 1,
// object kind and the server object id, little-endian.
#pragma once

#include "abprovider/abprovider.h"

#include <optional>
#include <string>

namespace orvl::abprovider {

inline constexpr size_t kEntryIdSize = 28;
inline constexpr size_t kLongIdSize = 70;

// Object kinds.
inline constexpr uint8_t KIND_CONTAINER = 4;
inline constexpr uint8_t KIND_MAILUSER = 6;
inline constexpr uint8_t KIND_DISTLIST = 8;

// Special object ids.
inline constexpr uint32_t ID_ROOT = 0xFFFFFFFE;
inline constexpr uint32_t ID_SHARED = 0xFFFFFFFD;
inline constexpr uint32_t ID_SEARCH = 0xFFFFFFFC;
inline constexpr uint32_t ID_ONEOFF = 0xFFFFFFFB;
inline constexpr uint32_t ID_TEMPLATE = 0xFFFFFFFF;
inline constexpr uint32_t ID_NEW = 0;

// Server object classes (top byte of an object id).
inline constexpr uint8_t CLASS_CONTACT = 0x08;
inline constexpr uint8_t CLASS_ADDRESS_BOOK = 0x0A;
inline constexpr uint8_t CLASS_GROUP = 0x0B;

struct FaxABEntryId {
    uint32_t flags = 0;
    uint8_t version = 1;
    uint8_t kind = 0;
    uint32_t object_id = 0;

    // The 28 bytes.
    std::string bytes() const;
    // The provider's own identifier (size 28, provider UID, version 1, kind
    // 3 to 8), else nothing.
    static std::optional<FaxABEntryId> parse(ULONG size, const BYTE* data);
    static std::optional<FaxABEntryId> parse(const std::string& b) {
        return parse(static_cast<ULONG>(b.size()), reinterpret_cast<const BYTE*>(b.data()));
    }
    // Equal in UID, version, kind and object id.
    bool same(const FaxABEntryId& o) const {
        return version == o.version && kind == o.kind && object_id == o.object_id;
    }
};

inline FaxABEntryId make_id(uint8_t kind, uint32_t object_id) {
    return FaxABEntryId{0, 1, kind, object_id};
}

// The key of the provider's notifications (kind 4, id 0xFFFFFFFF).
inline std::string notification_key() {
    return make_id(KIND_CONTAINER, ID_TEMPLATE).bytes();
}

std::string guid_bytes(const GUID& g);

} // namespace orvl::abprovider
