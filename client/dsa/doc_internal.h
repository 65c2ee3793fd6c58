// Internal building blocks of the document, page, compound-document,
// address-book and job calls: the document handle block, attribute lists
// with indexes, the naming step, resolution codes, the exchange folder of
// direct file access and the conversion bridge.
#pragma once

#include "dsa/internal.h"

#include <memory>
#include <string>
#include <vector>

#include "pagecodec/imgxfile.h"

namespace orvl::dsa {

struct DocBlock : HandleBase {
    DsaDocHandle pub{};
    std::unique_ptr<ImgXFile> writer;
    std::string temp_path;   // the writer's temporary file, whatever its length
    bool close_sent = false; // a catalogue's close went out: the object handle may be gone
    void* public_part() override { return &pub; }
    ~DocBlock() override;
};

// The registered document handle, else null.
DocBlock* valid_doc(DsaDocHandle* handle);
// The document handle that owns a document lock, else null.
DocBlock* doc_of_lock(DsaLock* lock);

// The document of a call that needs `flag` set on its handle: the connection
// checked, the handle validated (1 when it is none), then `missing` when the
// flag is not set. *d is the block on success.
DsaResult doc_with_flag(DsaDocHandle* handle, uint16_t flag, DsaResult missing, DocBlock** d);
// The document of a by-handle page-file call: the connection checked, then
// the handle, the path and the page number (from 1) validated (1 when not).
DsaResult page_file_doc(DsaDocHandle* handle, const char* path, uint32_t page, DocBlock** d);

// A by-handle document call: its out-of-memory boundary, the connection
// checked and the handle validated (1 when it is none), then `body` on the
// document's block.
template <class Body> DsaResult doc_call(DsaDocHandle* handle, Body body) {
    return guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            DocBlock* d = valid_doc(handle);
            if (!d)
                return DSAERR_INVALID_PARAMETER;
            return body(d);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// A by-handle page-file call: its out-of-memory boundary, the document, path
// and page checked by page_file_doc, then `body` on the document.
template <class Body>
DsaResult page_file_call(DsaDocHandle* handle, const char* path, uint32_t page, Body body) {
    return guarded_call(
        [&]() -> DsaResult {
            DocBlock* d = nullptr;
            if (DsaResult rc = page_file_doc(handle, path, page, &d))
                return rc;
            return body(d);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
// Opens the document by id (for update when `update` is set), runs `body` on
// its handle and closes it; the body's failure comes before the close's.
template <class Body> DsaResult on_document(uint32_t id, bool update, Body body) {
    DsaDocHandle* doc = nullptr;
    DsaLock* lock = nullptr;
    if (DsaResult rc = DsaOpenDocument(id, &doc, update ? &lock : nullptr))
        return rc;
    DsaResult rc = body(doc);
    DsaResult c = DsaClose(doc);
    return rc ? rc : c;
}

// A step of the object layer made once more when it ran out of memory (an
// answer of its own or a throw), which it does before anything reaches the
// server: for a step that ends what a call began and may still need memory.
// The raw status (after the notice rule).
template <class Step> uint16_t once_more_on_no_memory(Step step) {
    uint16_t rc = ck(object_step(step));
    if (rc == OBJERR_NO_MEMORY)
        rc = ck(object_step(step));
    return rc;
}
// A close, and a wait for a server job: requests of a fixed size, which the
// object layer sends without memory of their own, so that the handle goes and
// the job is seen to its end also with memory short. The raw status (after
// the notice rule).
uint16_t close_object(ObjectHandle h);
uint16_t poll_job(uint16_t operation, uint32_t wait_ms, uint16_t* job_state, ObjectId* made);

// An attribute of a multi-attribute request with its index.
struct IField {
    uint32_t attribute;
    uint32_t index;
    FieldKind kind;
    void* ptr;
    uint16_t size; // buffer width of Text and Raw
};

// Raw statuses (after the error-notice rule), like write_fields/read_fields.
uint16_t write_ifields(uint16_t mode, uint32_t object, uint8_t access, uint8_t deny,
                       const std::vector<IField>& fields, ObjectHandle* handle);
uint16_t read_ifields(uint16_t mode, uint32_t object, uint8_t access, uint8_t deny,
                      const std::vector<IField>& fields, ObjectHandle* handle);

// Single attribute write of a raw structure (type 5): 0 or 18.
DsaResult write_struct(ObjectHandle h, uint32_t attribute, uint32_t index, uint16_t length,
                       const void* value);

// The naming step: the name (a 48-byte buffer, rewritten with the name
// written) made unique in the folder where the folder asks for it, then
// written as 1014 on the open document.
DsaResult naming_step(ObjectHandle document, ObjectId folder, char name[48], bool rename);

// Record write on an open document filed under `folder`.
DsaResult write_doc_record(ObjectHandle h, ObjectId folder, DsaDocumentRecord* r, bool fresh);

// FaxResolutionCode of a resolution in thousandths of dots per unit (inch,
// or per millimetre when metric).
uint32_t resolution_code(bool metric, uint32_t value, bool is_y);
// Thousandths of dots per inch of a code; 0 for an unknown code.
uint32_t code_to_millidpi(uint32_t code);

// Whether a page format is one of the page-image formats.
bool is_image_format(uint32_t format);

// Direct writes: the path to name to the server for `local`, inside the
// exchange folder ([Storage Manager] "Direct File Folder"). A file outside
// it is copied in first (*copy then names the copy, to be removed by the
// caller). False when no exchange folder is set or the copy failed: the
// data then goes through the object API.
bool exchange_path(const std::string& local, std::string* named, std::string* copy);
// Whether an exchange folder is set.
bool exchange_available();

// A new private temporary file name ("" on failure).
std::string temp_name();
// A temporary file for a page that may be handed to the server by name: made
// inside the exchange folder when direct writing is on and one is set (so it
// is named as it is, never copied there), else an ordinary temporary file.
std::string page_temp_name();
void remove_file(const std::string& path);

// The page-conversion bridge, loaded by name from the library's own folder.
// 0, 7 when the conversion ran out of memory, or 10 when the bridge or its
// entry is missing or the conversion failed.
DsaResult bridge_convert(const char* source, uint32_t source_kind, const char* target,
                         uint32_t target_kind);
DsaResult bridge_scale(const char* source, uint32_t source_kind, const char* target,
                       uint32_t target_kind, uint32_t x, uint32_t y, uint32_t third);
// Frees the bridge (at the last DsaShutdown; it is loaded again when next
// needed).
void release_bridge();
// DsaReleaseLock of a document lock: closes the document handle that owns
// it (DsaClose), which frees the lock. 1 when no handle owns the lock.
DsaResult close_document_lock(DsaLock* lock);
// A 24-bit copy of an uncompressed BMP of 1, 4 or 8 bits per pixel; false
// (nothing left behind) for any other picture.
bool widen_bmp(const std::string& source, const std::string& target);
// Bridge kind of a page format (table of the compound-document calls).
uint32_t bridge_kind_of_format(uint32_t format);

// The one way page data reaches the server. A direct write names a whole file
// as the current write context's data (name_to_server: false when direct
// writing is off, no exchange folder can hold the file or the server refuses
// the name); anything else goes as blocks of the connection's largest data
// length (write_blocks: 0, 7 or 16).
bool name_to_server(DocBlock* d, const std::string& file);
DsaResult write_blocks(DocBlock* d, const uint8_t* data, size_t length);
// A file's bytes as blocks: 0, 7, 10, 16 or 30.
DsaResult send_file_blocks(DocBlock* d, const char* path);

} // namespace orvl::dsa
