// Attribute lists with indexes for the multi-attribute requests, raw
// structure writes, the document handle checks, resolution codes, temporary
// files and the exchange folder of direct file access.
#include "dsa/doc_internal.h"
#include "dsa/testhooks.h"
#include "instance/instance.h"

#include "osglue/ovfile.h"
#include "osglue/profile.h"
#include "pagecodec/imgxfile.h"
#include "pagecodec/rescodes.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace orvl::dsa {
namespace {

// Gives the document code its helpers for server requests, resolutions, files and handles. Lists
// of indexed attributes are encoded into one request, or read by one and decoded into the caller's
// memory. Page files are made in the exchange folder when direct writing is on and that folder
// works, otherwise in the instance's temporary folder; a local file outside the exchange folder is
// copied in to get a name there. The document checks look handles up and hand back the block
// behind them or an error.
uint8_t wire_type(FieldKind k) {
    return field_wire_type(k);
}
uint16_t wire_size(const IField& f) {
    return field_wire_size(f.kind, f.size);
}
std::vector<uint8_t> encode(const IField& f) {
    return field_encode(f.kind, f.ptr, f.size);
}
void decode(const IField& f, const uint8_t* b, uint16_t len) {
    field_decode(f.kind, f.ptr, f.size, b, len);
}

} // namespace

uint16_t write_ifields(uint16_t mode, uint32_t object, uint8_t access, uint8_t deny,
                       const std::vector<IField>& fields, ObjectHandle* handle) {
    return object_step([&] {
        std::vector<std::vector<uint8_t>> values;
        // The items point into the encoded values, so `values` must live until the request has
        // returned.
        std::vector<OVObjWriteItem> items;
        values.reserve(fields.size());
        for (const IField& f : fields) {
            values.push_back(encode(f));
            items.push_back(OVObjWriteItem{OBJ_ATTR_WRITE, wire_type(f.kind),
                                           uint16_t(values.back().size()), f.attribute, f.index,
                                           values.back().data()});
        }
        // The empty item ends the list; no count is passed to the request.
        items.push_back(OVObjWriteItem{});
        ObjectHandle h = 0;
        uint16_t rc =
            ck(NW_OVObjWriteMultAttr(conn(), mode, object, access, deny, &h, items.data()));
        // The caller's handle is set only on success, so after a failure it keeps its old value.
        if (handle && rc == OBJ_OK)
            *handle = h;
        return rc;
    });
}

uint16_t read_ifields(uint16_t mode, uint32_t object, uint8_t access, uint8_t deny,
                      const std::vector<IField>& fields, ObjectHandle* handle) {
    return object_step([&] {
        std::vector<std::vector<uint8_t>> buffers;
        // Sized in full before the loop because the items hold addresses of single elements;
        // growing these vectors later would leave those addresses dangling.
        std::vector<uint8_t> status(fields.size());
        std::vector<uint16_t> length(fields.size());
        std::vector<OVObjReadItem> items;
        buffers.reserve(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            const IField& f = fields[i];
            buffers.emplace_back(wire_size(f));
            items.push_back(OVObjReadItem{f.attribute, f.index, wire_type(f.kind), 0, wire_size(f),
                                          &status[i], &length[i], buffers.back().data()});
        }
        items.push_back(OVObjReadItem{});
        ObjectHandle h = 0;
        uint16_t rc =
            ck(NW_OVObjReadMultAttr(conn(), mode, object, access, deny, &h, items.data()));
        if (rc != OBJ_OK)
            return rc;
        // A field the server marks as having no value is not decoded, so the caller's memory keeps
        // what it held. Defaults can therefore be set before the call.
        for (size_t i = 0; i < fields.size(); ++i)
            if (status[i] & OBJ_ITEM_HAS_VALUE)
                decode(fields[i], buffers[i].data(), length[i]);
        if (handle)
            *handle = h;
        return uint16_t(OBJ_OK);
    });
}

// The bytes go out as they stand, so the caller must already have laid the structure out in the
// order the server expects.
DsaResult write_struct(ObjectHandle h, uint32_t attribute, uint32_t index, uint16_t length,
                       const void* value) {
    if (ck(NW_OVObjWriteAttribute(conn(), h, OBJ_ATTR_WRITE, OV_TYPE_STRUCT, attribute, index,
                                  length, value)) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    return 0;
}

namespace {

// value within ±5 percent of target (bounds in integers).
bool near(uint32_t value, uint32_t target) {
    // The division rounds down and both bounds are included: for 8000 the margin is 400, giving
    // 7600 to 8400; for 3850 it is 192, giving 3658 to 4042.
    uint32_t d = target * 5 / 100;
    return value >= target - d && value <= target + d;
}

} // namespace

// Inch values come in thousandths of a dot per inch. One near a table entry takes that entry's
// code; otherwise the whole dots per inch are joined with the other-resolution mark, the fraction
// being cut off.
uint32_t resolution_code(bool metric, uint32_t value, bool is_y) {
    if (!metric) {
        // The first entry within range wins, so the order of the table matters wherever two ranges
        // overlap.
        for (int i = 0; i < pagecodec::kInchCodes; ++i)
            if (near(value, pagecodec::kResolutionCodes[i].millidpi))
                return pagecodec::kResolutionCodes[i].code;
        return pagecodec::kOtherResolution | (value / 1000);
    }
    // The two axes have separate metric steps: 8000 is matched only for x, while 7700 is matched
    // only for y.
    if (!is_y) {
        if (near(value, 8000))
            return 128;
        if (near(value, 16000))
            return 256;
    } else {
        if (near(value, 3850))
            return 512;
        if (near(value, 7700))
            return 1024;
        if (near(value, 15400))
            return 2048;
    }
    // Other metric values are thousandths of dots per millimetre: the
    // other-resolution form carries them as dots per inch, rounded.
    uint64_t dpi = (uint64_t(value) * 254 + 5000) / 10000;
    // For example 11811 gives (11811 * 254 + 5000) / 10000 = 300. The product is taken in 64 bits
    // because it passes 32 bits once the value exceeds 16909320. The mask keeps the number out of
    // the top bit.
    return pagecodec::kOtherResolution | uint32_t(dpi & 0x7FFFFFFF);
}

uint32_t code_to_millidpi(uint32_t code) {
    return pagecodec::resolution_code_millidpi(code);
}

// Matches single format values, not sets of bits: 2 and 4 are accepted, but 6 is not.
bool is_image_format(uint32_t format) {
    switch (format) {
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 1024:
    case 2048:
    case 0x4000:
        return true;
    default:
        return false;
    }
}

void remove_file(const std::string& path) {
    if (!path.empty())
        unlink(path.c_str());
}

// Tells only that a folder is configured. It may still fail to resolve, in which case
// exchange_base returns an empty string.
bool exchange_available() {
    char folder[PATH_MAX] = {};
    ReadProfileStr("Storage Manager", "Direct File Folder", folder, sizeof folder, "");
    return folder[0] != 0;
}

namespace {

std::atomic<uint32_t> g_exchange_copies{0};

// The exchange folder resolved, ending in "/"; empty when none is set.
std::string exchange_base() {
    char folder[PATH_MAX] = {};
    ReadProfileStr("Storage Manager", "Direct File Folder", folder, sizeof folder, "");
    char root[PATH_MAX];
    // realpath removes links and relative parts, so that exchange_path can compare this folder
    // with a resolved file name by prefix.
    if (!folder[0] || !realpath(folder, root))
        return {};
    std::string base = root;
    // The closing slash keeps a sibling from matching: "/a/bc/x" does not start with "/a/b/". A
    // root of "/" already has it.
    if (base.back() != '/')
        base += '/';
    return base;
}

// A new empty private file "<prefix>XXXXXX" in the folder `base` (ending in
// "/"); "" when none could be made. Running out of memory throws.
std::string make_file_in(const std::string& base, const char* prefix = "dsa") {
    // The name is made in place: nothing is allocated once the file exists.
    std::string name = base + prefix + "XXXXXX";
    // mkostemp writes the chosen letters over the X characters in `name` and creates the file in
    // the same step, so no other process can take the name in between.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    close(fd);
    return name;
}

} // namespace

// The private temporary file of CreateTmpFnm, made here so that running out
// of memory is told apart from a file that could not be made.
std::string temp_name() {
    const std::string dir = orvl::instance::path(orvl::instance::Folder::Tmp);
    // sizeof counts the closing zero, so the whole path with its terminator must fit: 11 bytes on
    // top of the folder name.
    if (dir.empty() || dir.size() + sizeof "/tmpXXXXXX" > size_t(MaxFnmLen()))
        return {};
    return make_file_in(dir + "/", "tmp");
}

std::string page_temp_name() {
    // Trouble with the exchange folder is not an error here; the page file is then made in the
    // normal temporary folder.
    if (state().direct_write) {
        const std::string base = exchange_base();
        if (!base.empty()) {
            std::string made = make_file_in(base);
            if (!made.empty())
                return made;
        }
    }
    return temp_name();
}

namespace testhooks {
uint32_t exchange_copies() {
    return g_exchange_copies.load();
}
} // namespace testhooks

// On success `named` is a path inside the exchange folder. `copy` is empty if the file was there
// already, otherwise it names the copy made here, which the caller has to remove. remove_file
// accepts the empty string, so it can be used in both cases.
bool exchange_path(const std::string& local, std::string* named, std::string* copy) {
    copy->clear();
    const std::string base = exchange_base();
    if (base.empty())
        return false;
    char real[PATH_MAX];
    if (realpath(local.c_str(), real) && std::strncmp(real, base.c_str(), base.size()) == 0) {
        *named = real;
        return true;
    }
    // A private copy inside the exchange folder.
    std::string made = make_file_in(base);
    if (made.empty())
        return false;
    // Counted before the copying, so the number seen through testhooks includes attempts that fail
    // afterwards.
    ++g_exchange_copies;
    if (OvCopyFile(local.c_str(), made.c_str(), 0) != 0) {
        unlink(made.c_str());
        return false;
    }
    *copy = made;
    *named = made;
    return true;
}

// Closes a writer that is still attached when the block goes away. A destructor cannot return the
// error, so it is dropped.
DocBlock::~DocBlock() {
    if (writer) {
        int err = 0;
        writer->Close(0, err);
    }
}

DocBlock* valid_doc(DsaDocHandle* handle) {
    return find_handle<DocBlock>(handle, DSA_SIG_DOCUMENT);
}

// `*d` is set as soon as the handle is valid, even when the flag is absent. The caller chooses
// through `missing` which error an absent flag gives.
DsaResult doc_with_flag(DsaDocHandle* handle, uint16_t flag, DsaResult missing, DocBlock** d) {
    if (DsaResult rc = check_connection())
        return rc;
    *d = valid_doc(handle);
    if (!*d)
        return DSAERR_INVALID_PARAMETER;
    return ((*d)->pub.flags & flag) ? 0 : missing;
}

// Pages count from 1, so page 0 is refused along with a null path or an unknown handle.
DsaResult page_file_doc(DsaDocHandle* handle, const char* path, uint32_t page, DocBlock** d) {
    if (DsaResult rc = check_connection())
        return rc;
    *d = valid_doc(handle);
    return *d && path && page != 0 ? 0 : DSAERR_INVALID_PARAMETER;
}

// Finds the open document that holds a lock, or null when the lock is not valid or no document has
// it. The result is borrowed from the handle table, and the mutex guards only the search.
DocBlock* doc_of_lock(DsaLock* lock) {
    DsaLock* l = valid_lock(lock, 0);
    if (!l)
        return nullptr;
    std::lock_guard<std::mutex> guard(state().handles_mutex);
    for (auto& [key, block] : state().handles) {
        // The table holds blocks of several kinds; the cast gives null for those that are not
        // documents, and they are passed over.
        auto* d = dynamic_cast<DocBlock*>(block.get());
        if (d && d->pub.signature == DSA_SIG_DOCUMENT && d->pub.lock == l)
            return d;
    }
    return nullptr;
}

} // namespace orvl::dsa
