// pageops: document primitives over dsa addressed by document ids and small
// folder selectors, the fax cover-page list kept in the profile store, and
// the image-file page sink through which a scanner writes a new document.
//
// Every function returns a DocXResult: 0 success, 11 failure, 12 bad
// argument, 18 no memory; a few pass a DsaResult through as noted.
#pragma once

#include "dsa/dsa.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t DocXResult;
enum : uint16_t {
    DOCX_OK = 0,
    DOCX_FAILED = 11,
    DOCX_BAD_ARGUMENT = 12,
    DOCX_NO_MEMORY = 18,
};

// Small folder selectors; any other value is a folder id.
typedef uint32_t DocXFolderSelector;
enum : uint32_t {
    DOCX_IN_BOX = 1,
    DOCX_OUT_BOX = 2,
    DOCX_SCAN = 3,
    DOCX_SENT_FAX = 4,
    DOCX_TRASH = 5,
    DOCX_PUBLIC = 6,
};

#pragma pack(push, 1)
// Document information (packed).
typedef struct DocXDocumentInfo {
    char name[80];
    uint8_t kind; // 2 print, 1 fax, 4 fax 2, 5 scan, 8 other
    uint8_t reserved1[4];
    char comment[80];
    char title[256];
    uint16_t page_count;
    float size_kb;
    uint8_t reserved2[4];
    uint32_t user_flags;
    uint32_t created;  // CUTime
    uint32_t modified; // CUTime
} DocXDocumentInfo;

// Folder information (packed).
typedef struct DocXFolderInfo {
    char name[40];
    uint8_t folder_type;
    uint32_t document_count;
    uint32_t subfolder_count;
    uint8_t reserved[12];
    uint16_t new_documents;
} DocXFolderInfo;

// Cover page record.
typedef struct DocCvPageInfo {
    uint16_t id;
    char name[40];
    char image_path[256];
    char field_path[256];
} DocCvPageInfo;
#pragma pack(pop)

// ---- Folders and selectors ------------------------------------------------
uint32_t NF_OurFolder(uint32_t selector);
uint32_t NF_GetOutboxId(void);
DocXResult DocXCreateFolder(const char* name, uint32_t* id);
DocXResult DocXDeleteFolder(uint32_t selector);
DocXResult DocXRenameFolder(uint32_t selector, const char* name);
DocXResult DocXDeleteAllInFolder(uint32_t selector);
DocXResult DocXCountFolder(uint16_t* count);
DocXResult DocXGetFolderID(uint16_t index, uint32_t* id);
DocXResult DocXGetFolderInfo(uint32_t selector, DocXFolderInfo* info);
DocXResult DocXSetFolderExamined(uint32_t folder_id, uint32_t examined);

// ---- Documents ----------------------------------------------------------------
DocXResult DocXImportDocument(const char* path, uint32_t selector, const char* comment,
                              const char* name, const char* title, uint32_t* id, uint32_t mode);
DocXResult DocXExportDocument(uint32_t id, const char* path);
DocXResult DocXExportTIFF(uint32_t id, const char* path);
DocXResult DocXExportAnnotation(uint32_t id, const char* path);
DocXResult DocXSaveAnnotation(uint32_t id, const char* path);
DocXResult DocXIsAnnoAvailable(uint32_t id, uint32_t* available);
DocXResult DocXGetDocIDList(uint32_t selector, uint32_t* ids, uint16_t* count);
DocXResult DocXGetDocumentID(uint32_t selector, uint16_t position, uint32_t* id);
DocXResult DocXGetDocumentInfo(uint32_t id, DocXDocumentInfo* info);
DocXResult DocXGetThumbAttrib(uint32_t id, uint16_t page, uint16_t attributes[4], uint32_t* size);
DocXResult DocXBuildThumbnail(uint32_t id, uint16_t page, uint16_t attributes[4], uint32_t* size);
DocXResult DocXGetThumbnail(uint32_t id, uint16_t page, void* buffer, uint32_t size);
DocXResult DocXMoveDocument(uint32_t id, uint32_t selector, uint32_t ignored);
DocXResult DocXRenameDocument(uint32_t id, const char* name);
DocXResult DocXCopyDocument(uint32_t id, uint32_t folder_id, uint32_t ignored, uint32_t* new_id);
DocXResult DocXDeleteDocument(uint32_t id);
DocXResult DocXSplitDocument(uint32_t id, uint16_t first_page, uint16_t count, const char* name,
                             const char* title, uint32_t* new_id);
DocXResult DocXInsertDocument(uint32_t source_id, uint32_t target_id, uint16_t position,
                              uint32_t delete_source);
DocXResult DocXAppendDocument(const uint32_t* ids, uint16_t count, uint32_t selector,
                              const char* name, const char* title, uint32_t* new_id);
DocXResult DocXCopyDocWithoutAno(uint32_t id, uint32_t folder_id, const char* name,
                                 const char* title, uint32_t* new_id);
// A copy whose pages carry the source's annotations burned in (the copy has
// no annotation data of its own). 1 without out id; the annotation check's
// DsaResult; 11 for any later failure, which leaves no new document.
DocXResult DocXCopyDocumentAnoMerged(uint32_t id, uint32_t folder_id, const char* name,
                                     const char* title, uint32_t* new_id);
DocXResult DocXExaminedDocument(uint32_t id, uint32_t value);
DocXResult DocXSetObjectLocation(uint32_t id, int32_t x, int32_t y);
DocXResult DocXGetObjectLocation(uint32_t id, int32_t* x, int32_t* y);
DocXResult DocXCountUnexaminedDoc(uint32_t selector, uint16_t* count);
DocXResult DocXClosestObject(uint32_t id, uint32_t ignored, uint32_t* out);

// ---- Fax resolution choice -------------------------------------------------
// Whole dots per inch of a FaxResolutionCode (0 when it names none).
uint32_t DocXResolutionDpi(uint32_t code);
DocXResult DocXConvertDocResToDevFaxRes(uint32_t x_dpi, uint32_t y_dpi,
                                        const DsaFaxResolution* list, uint16_t count, uint32_t fine,
                                        uint32_t* out_x, uint32_t* out_y, uint32_t* far_flag,
                                        uint16_t* index);
DocXResult DocXConvertDocRes(uint32_t x_dpi, uint32_t y_dpi, uint32_t* out_x, uint32_t* out_y,
                             uint32_t* line_width, uint32_t* far_flag);

// ---- Palette ------------------------------------------------------------------
// The page-image library's combination palette (the one palette that shows
// both kinds of low-resolution image), in a palette block the caller owns.
typedef struct DocXPaletteEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t flags;
} DocXPaletteEntry;
enum : uint16_t { DOCX_PALETTE_CAPACITY = 256 };
typedef struct DocXPalette {
    uint16_t version; // 0x300
    uint16_t count;
    DocXPaletteEntry entries[DOCX_PALETTE_CAPACITY];
} DocXPalette;
// Fills the caller's palette and its entry count; 12 when either is null.
DocXResult DocXGetPalette(DocXPalette* palette, uint32_t* count);

// ---- Placeholders the programs bind to ---------------------------------------
DocXResult DocXSortDocument(void);
DocXResult DocXSendDocument(void);
DocXResult DocXGetNextScanDocName(void);
DocXResult DocXRegisterNotify(void);
DocXResult DocXClearNotify(void);
DocXResult DocXSetFolderOpened(void);
DocXResult DocXGetFolderExamined(void);
DocXResult DocXGetFolderOpened(uint32_t* opened);
DocXResult DocXIsMailAvailable(void);
void DocXDeregister(void);

// ---- Cover page list ---------------------------------------------------------
DocXResult DocCvPageGetDefaultTif(char* out, uint16_t length);
DocXResult DocCvPageGetCount(uint16_t* count);
DocXResult DocCvPageGetID(uint16_t position, uint16_t* id);
DocXResult DocCvPageGetInfo(uint16_t id, DocCvPageInfo* info);
DocXResult DocCvPageGetInfoByName(const char* name, DocCvPageInfo* info);
DocXResult DocCvPageAdd(const char* image_file, const char* field_file, const char* name,
                        uint16_t* id);
DocXResult DocCvPageRename(uint16_t id, const char* name);
DocXResult DocCvPageUpdate(uint16_t id, const char* image_file, const char* field_file);
DocXResult DocCvPageDelete(uint16_t id);

// ---- Image-file page sink ------------------------------------------------------
enum : uint16_t {
    DOCX_IMF_SIGNATURE = 0x496D,
    DOCX_IMF_READ = 1,
    DOCX_IMF_WRITE = 2,
    DOCX_IMF_CREATED = 4,
};
typedef struct DocXIMF {
    uint16_t signature;
    uint32_t id;
    DsaDocHandle* document;
    DsaLock* lock;
    uint16_t flags;
    uint16_t pages_started;
} DocXIMF;

DocXResult DocXIMFCreate(DocXIMF** out);
DocXResult DocXIMFOpenWrite(uint32_t id, DocXIMF** out, uint16_t* pages);
DocXResult DocXIMFOpenRead(uint32_t id, DocXIMF** out, uint16_t* pages);
DocXResult DocXIMFClose(DocXIMF* handle, uint32_t delete_flag);
DocXResult DocXIMFInitPageWrite(DocXIMF* handle, uint32_t encoding, uint32_t bit_order,
                                uint32_t width, uint32_t x_dpi, uint32_t y_dpi, uint32_t height,
                                uint32_t ignored);
DocXResult DocXIMFInitPageWriteByUnit(DocXIMF* handle, uint32_t encoding, uint32_t bit_order,
                                      uint32_t width, uint32_t x_resolution, uint32_t y_resolution,
                                      uint32_t height, uint32_t unit, uint32_t ignored);
DocXResult DocXIMFWriteData(DocXIMF* handle, const void* data, uint32_t length);
DocXResult DocXIMFEndPageWrite(DocXIMF* handle);
DocXResult DocXAddDocument(DocXIMF* handle, uint32_t selector, uint32_t ignored,
                           const char* comment, const char* name, const char* title, uint32_t* id);
DocXResult DocXIMFAppend(DocXIMF* first, DocXIMF* second, DocXIMF** out);
DocXResult DocXIMFDuplicate(DocXIMF* handle, DocXIMF** out);
DocXResult DocXIMFDeleteLastPage(DocXIMF* handle);
DocXResult DocXIMFSelectPageRead(void);
DocXResult DocXIMFSelectPageReadByRes(void);
DocXResult DocXIMFEndPageRead(void);
DocXResult DocXIMFReadData(void);
DocXResult DocXIMFBuildLRI(void);

#ifdef __cplusplus
}
#endif
