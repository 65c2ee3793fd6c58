// Data contexts: the per-handle state of a page, thumbnail or annotation
// being read or written, the type table, resolution codes, the page records
// kept as attributes, the thumbnail and the page-attribute refresh.
#pragma once

#include "folio/folio.h"
#include "pagecodec/imgxfile.h"
#include "vaultkeep/store_internal.h"
#include "vaultkeep/thumbnail_ahead.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace orvl::vaultkeep {

constexpr uint16_t kMaxDataLen = 4096;

// Modes of a data context.
enum : uint32_t { DC_READ = 1, DC_APPEND = 2, DC_WRITE = 3, DC_WRITE_TOO = 4 };

// What a data-context type is.
enum class DataKind { Invalid, Plain, PageImage, Raw };

struct TypeInfo {
    DataKind kind = DataKind::Invalid;
    uint32_t encoding = 0;  // page images: requested encoding
    uint32_t bit_order = 0; // page images: requested bit order
    uint32_t stored = 0;    // page images: stored encoding
    uint32_t item = 0;      // item of the page (0 data, 1 annotation, 2 thumbnail)
};
TypeInfo type_info(uint32_t type);

// The page converter's (format id, option) of a type.
void converter_args(uint32_t type, uint32_t* format, uint32_t* option);
// Image kind (IsrDefs::IMAGE_TYPE) of a raw type written, and back.
uint32_t kind_of_raw_type(uint32_t type);
uint32_t type_of_kind(uint32_t kind);
// Imaging bridge format id of an image kind.
uint32_t bridge_format_of_kind(uint32_t kind);

// FaxResolutionCode to thousandths of dots per inch (0 for an unknown code),
// and dots per inch (in thousandths per inch or per centimetre) to a code.
uint32_t res_code_to_milli(uint32_t code);
uint32_t res_to_code(uint32_t milli, bool metric);

// The 24-byte page record of attribute 1012.
struct PageRecord {
    uint32_t x_code = 0, y_code = 0, width = 0, height = 0, colour = 0, bits = 0;
};
bool read_page_record(ObjectId id, uint32_t page, PageRecord* out);
// The record at `page` or at the nearest lower index that has one.
bool find_page_record(ObjectId id, uint32_t page, PageRecord* out);
bool write_page_record(ObjectId id, uint32_t page, const PageRecord& rec);

// The session an open handle serves, as the caller tells the store.
enum : uint8_t { SESSION_REMOTE = 0, SESSION_LOOPBACK = 1 };

} // namespace orvl::vaultkeep

namespace orvl::vaultkeep {

// The compound document as the store edits it. A page's data and thumbnail
// are replaced by linking new files under fresh names; the files they
// replace are deleted only once the document has been committed, so a
// failed or interrupted commit leaves the previous document whole.
class StoreFolio : public FolioEdit {
public:
    // Replaces page `page` (0-based): data file and, when given, thumbnail,
    // both moved in. The replaced files are added to `stale`, the files
    // now linked to `fresh`.
    IsrDefs::ISTAT ReplacePage(long page, const FolioPageInfo& info, const std::string& data,
                               const std::string& thumbnail, std::vector<std::string>* stale,
                               std::vector<std::string>* fresh);
    // Appends a page with its thumbnail (may be empty); linked files go to
    // `fresh`.
    IsrDefs::ISTAT AppendPage(const FolioPageInfo& info, const std::string& data,
                              const std::string& thumbnail, std::vector<std::string>* fresh);
    // Links an annotation file as item 1 of the page (moved in).
    IsrDefs::ISTAT ReplaceAnnotation(long page, const std::string& file,
                                     std::vector<std::string>* stale,
                                     std::vector<std::string>* fresh);
    // Path a stored item link leads to, "" when absent.
    std::string ItemPath(long page, FolioDefs::ITEM_TYPE item);
    // Lets the open document go without committing what changed.
    void Abandon() { DropRoot(); }

private:
    IsrDefs::ISTAT Relink(long page, FolioDefs::ITEM_TYPE item, const std::string& file,
                          std::vector<std::string>* stale, std::vector<std::string>* fresh);
};

} // namespace orvl::vaultkeep

// Per-handle data-context state; lives from the handle's first data call to
// its close.
struct DataCtx {
    bool active = false;
    bool reading = false;
    bool writing = false;
    uint32_t type = 0;
    uint32_t page = 0;
    std::string work; // working file, one per handle
    std::string qcd;  // compound document
    std::unique_ptr<orvl::vaultkeep::StoreFolio> doc;
    std::FILE* plain = nullptr;
    std::unique_ptr<ImgXFile> img;
    bool img_read_started = false;
    bool img_write_started = false;
    FolioPageInfo info; // page description being written
    std::FILE* trace = nullptr;
    bool thumb_skipped = false;
    uint8_t session = orvl::vaultkeep::SESSION_REMOTE;
    ObjectId owner = 0; // the handle's object, for the commit
    // The thumbnail made while a page's coded data is written.
    std::unique_ptr<orvl::vaultkeep::ThumbAhead> ahead;
};

namespace orvl::vaultkeep {

// The handle's context record, made on first use (throws std::bad_alloc
// without memory; the exported call's boundary answers it).
DataCtx* ctx_of(StoreObject* obj);

// Ends an active context as SM_OVObjEndDataContext does (committing a write).
uint16_t end_context(StoreObject* obj);
// Frees every resource of a context without committing: closes the files
// and the compound document and deletes the working file.
void drop_context(DataCtx* c);

// A new unique file beside `like`: its name, "~", `tag`, the first free
// numbered place and the extension of `like` (a random part in place of
// the number once all places are taken), created empty with mode 0600.
// "" on failure.
std::string unique_beside(const std::string& like, const char* tag);

// Page count of an open compound document (0 for a new one).
bool page_count(FolioAccess* doc, long* count);

// Access and sharing mode of the compound document for a handle's rights.
FolioDefs::ACCESS_MODE folio_access(uint8_t access);
FolioDefs::SHARING_MODE folio_sharing(uint8_t deny);

// Builds the thumbnail BMP of a page file at `out`: raw image types loaded
// by their bridge format id, page images from page 1 of the container.
// Bilevel TIFF pages are scaled from their packed lines unless `packed` is
// false (the general path, for tests that compare the two). Lines and
// scaling made ahead (`ahead`, may be null) are used where they are those
// of the page file's page.
uint16_t build_thumbnail(const std::string& page_file, uint32_t type, const std::string& out,
                         bool packed = true, PreparedPage* ahead = nullptr);

// Page 1 of a page-image file decoded by the page codec into packed lines
// as the kit's TIFF reader gives them (most significant bit first,
// 1 = white), `stride` bytes a line. False when the file is not a bilevel
// page of this size in a coding the codec reads, does not decode whole, or
// its width is not a multiple of 8.
bool codec_packed_lines(const std::string& page_file, uint32_t width, uint32_t height,
                        uint32_t stride, uint8_t* lines);

// Refreshes the page attributes of `id` from page `first` (1-based) to the
// last, reading the open compound document; 0 or 19.
uint16_t refresh_page_attributes(ObjectId id, FolioAccess* doc, uint32_t first);

// Writes attribute 6506: the named file replaces the working file.
uint16_t replace_working_file(StoreObject* obj, uint8_t type, uint16_t length, const void* value);

// Empties the holding user at start, keeping well-known objects.
uint16_t purge_holding_user();

} // namespace orvl::vaultkeep
