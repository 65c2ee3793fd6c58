// dsa: documents, pages and page data, compound document export and
// conversion, address books and jobs. Included by dsa/dsa.h.
//
// Areas and their sources:
//   doc_*.cpp       document handles, the document record, move, copy,
//                   duplicate, rename, statistics and per-user values
//   page_*.cpp      page records and formats, page writes from lines or
//                   ready data, page file uploads and downloads,
//                   low-resolution images, server-side page copy and delete
//   export_*.cpp    compound documents: export, save, local conversions
//                   through jpegbridge (loaded by name from the lib folder)
//   abook_*.cpp     address books, groups and contacts
//   jobs_*.cpp      fax and print jobs, required actions, stream jobs
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Documents ----------------------------------------------------------

// State flags of a document handle.
enum : uint16_t {
    DSA_DOC_NEW = 0x0001,        // created here; deleted when the handle closes
    // The flags are separate bits that combine. An export read sets this bit together with
    // DSA_DOC_EXPORT, giving 0x0028, so a test of this bit alone is true during an export as well.
    // Code that must tell a page write from an export has to look at both bits.
    DSA_DOC_PAGE_WRITE = 0x0008, // a page transfer is in progress
    DSA_DOC_EXPORT = 0x0020,     // an export read is in progress (with 0x0008)
};

// Handle of a document opened or created through this API. Owned by the
// library; the caller holds it from creation until DsaClose or a successful
// DsaCatalogDocument.
typedef struct DsaDocHandle {
    // The handle blocks in dsa.h all begin with a 16-bit signature, so the word can be read before
    // the type of the block is known. A DsaLock passed by mistake shows 0x4C73 here where a
    // document shows 0x4473. Keep this member first.
    uint16_t signature; // DSA_SIG_DOCUMENT while valid
    uint16_t flags;     // DSA_DOC_*
    // Goes with the open object, while `id` below names the document itself. Both are plain 32-bit
    // numbers, so the compiler does not notice when one is passed for the other.
    uint32_t object;    // ObjectHandle of the open server object
    uint32_t id;        // ObjectId of the document
    DsaLock* lock;      // lock given to the caller of DsaOpenDocument, or null
    // Holds 16 bits, while the page write calls take a 32-bit page number, so 65535 is the highest
    // page it can represent. DsaGetLRIAttributes and DsaReadLRI have no page argument and depend
    // on the page held in the handle.
    uint16_t page;      // current page (DsaSelectPage, page writes)
    // Untyped so that users of this header need not know the writer's class. It has meaning only
    // between the start and the end of a line page.
    void* writer;       // page-image writer while a line page is written
    char temp_file[128];
} DsaDocHandle;

// The document's descriptive attributes (800 bytes, no gaps).
typedef struct DsaDocumentRecord {
    // The 800 bytes add up without padding because each member is a char array with a length
    // divisible by four, a 32-bit number or a 16-byte date. For example, `created` starts at 100,
    // `comment` at 132, `title` at 388, `job_type` at 644 and `shared_count` at 796. A new 16-bit
    // member or an odd text length would break this.
    char name[48];          // 1014
    char creator[48];       // 1015
    uint32_t creator_id;    // 1026
    OvDatetime created;     // 1008
    OvDatetime modified;    // 1016
    char comment[256];      // 1025 (read only)
    char title[256];        // 1043
    uint32_t job_type;      // 1000
    uint32_t page_count;    // 1017 (read only)
    uint32_t total_size;    // 1018 (read only)
    char sender_name[48];   // 1310
    char fax_number[32];    // 1300
    char connection_id[48]; // 1301
    uint32_t routing_type;  // 1317
    uint32_t paper_size;    // 1011
    // Belongs to the pair of document and user, not to the document alone, so two users who read
    // the same document can see different values. It is the slot that DsaSetDocUserData and
    // DsaGetDocUserData reach with slot 1 and the id of the logged-in user.
    uint32_t user_flags;    // per-user slot 1 of the logged-in user
    uint32_t shared_count;  // 6508
} DsaDocumentRecord;

// The new document lasts only as long as its handle unless it is catalogued. The usual order is to
// create it, write its pages, then call DsaCatalogDocument; closing it before that deletes it.
DsaResult DsaCreateDocument(DsaDocHandle** handle);
DsaResult DsaOpenDocument(uint32_t id, DsaDocHandle** handle, DsaLock** lock);
DsaResult DsaClose(DsaDocHandle* handle);
// Success ends the caller's hold on the handle, which must not be used or closed afterwards. After
// a failure the caller still holds it and has to call DsaClose. The record is not const, so do not
// count on it being unchanged after the call.
DsaResult DsaCatalogDocument(DsaDocHandle* handle, uint32_t folder_id, DsaDocumentRecord* record,
                             uint32_t* id);
DsaResult DsaMarkDocumentAsTemp(DsaDocHandle* handle);
DsaResult DsaMoveDocument(uint32_t id, uint32_t folder_id);
// The lock handed out here is what DsaWriteDocumentAttributes takes in place of a document id, so
// a change starts with a read that asks for the lock. DsaReleaseLock is the call that gives a lock
// back.
DsaResult DsaReadDocumentAttributes(uint32_t id, DsaDocumentRecord* record, DsaLock** lock);
DsaResult DsaWriteDocumentAttributes(DsaLock* lock, DsaDocumentRecord* record);
DsaResult DsaGetOpenDocStats(DsaDocHandle* handle, uint16_t* pages, uint32_t* size);
DsaResult DsaGetOpenDocStatsEx(DsaDocHandle* handle, uint16_t* pages, uint32_t* size,
                               uint16_t* mix);
DsaResult DsaGetDocStats(uint32_t id, uint16_t* pages, uint32_t* size);
DsaResult DsaGetDocStatsEx(uint32_t id, uint16_t* pages, uint32_t* size, uint16_t* mix);
DsaResult DsaSetDocUserData(uint32_t id, uint32_t user_id, uint16_t slot, uint16_t length,
                            const void* data);
DsaResult DsaGetDocUserData(uint32_t id, uint32_t user_id, uint16_t slot, uint16_t length,
                            void* buffer);
DsaResult DsaDuplicateDocument(uint32_t id, uint32_t folder_id, const char* name, uint32_t replace,
                               uint32_t* new_id);
DsaResult DsaCopyDocument(uint32_t id, uint32_t user_id, uint32_t folder_id, uint32_t options,
                          uint32_t* new_id);
// The answer comes in `found`, apart from the result code, so look at it only after the call has
// returned 0.
DsaResult DsaCheckDocNameExistance(uint32_t folder_id, const char* name, uint32_t* found);
DsaResult DsaWriteDocumentName(uint32_t id, const char* name);
DsaResult DsaGetDocIDFromHandle(DsaDocHandle* handle, uint32_t* id);

// ---- Pages ----------------------------------------------------------------

// Page record (attribute 1012 at the page's index).
typedef struct DsaPageRecord {
    uint32_t x_resolution; // FaxResolutionCode
    uint32_t y_resolution;
    uint32_t width;
    uint32_t height;
    uint32_t colour_kind; // 1 bilevel, 2 grey, 4 colour, 8 and 32 JPEG scans
    uint32_t bits_per_pixel;
} DsaPageRecord;

// Low-resolution image attributes (attribute 1024, 11 bytes on the wire).
typedef struct DsaLRIAttributes {
    // The 11 bytes on the wire are 2 + 2 + 2 + 1 + 4 with no gap, but the compiler aligns `size`
    // to four bytes. It sits at offset 7 on the wire and at offset 8 here, and the struct takes 12
    // bytes. Convert field by field; a plain copy of 11 bytes would misplace `size`.
    uint16_t width;
    uint16_t height;
    uint16_t word3;
    uint8_t bits_per_pixel;
    uint32_t size;
} DsaLRIAttributes;

// PageDataFormat values.
enum : uint32_t {
    // Every value is a single bit, so several formats fit in one 32-bit mask without overlapping.
    // A new value has to be an unused power of two.
    DSA_FMT_IMAGE_FILE = 1,
    DSA_FMT_MH = 2,
    DSA_FMT_MR = 4,
    DSA_FMT_MMR = 8,
    DSA_FMT_RASTER = 16,
    DSA_FMT_RASTER_VRES = 32,
    DSA_FMT_BILEVEL = 64,
    DSA_FMT_LRI = 128,
    DSA_FMT_ANNOTATION = 256,
    DSA_FMT_GREY = 1024,
    DSA_FMT_OTHER_IMAGE = 2048,
    DSA_FMT_ALL_DATA = 4096,
    DSA_FMT_PAGE_DATA = 8192,
    DSA_FMT_RGB = 0x4000,
    // From here on the values no longer fit in 16 bits. A format kept in a uint16_t would turn
    // this one into 0, so carry formats as uint32_t.
    DSA_FMT_JPEG = 0x10000,
    DSA_FMT_BMP = 0x20000,
    DSA_FMT_FLASHPIX = 0x40000,
    DSA_FMT_PCX = 0x80000,
    DSA_FMT_CONVERT_TIFF = 0x100000,
    DSA_FMT_CONVERT_IMAGE = 0x800000,
};

DsaResult DsaGetPageInfo(DsaDocHandle* handle, uint32_t page, DsaPageRecord* record,
                         uint32_t* format);
DsaResult DsaSelectPage(DsaDocHandle* handle, uint16_t page);
DsaResult DsaGetLRIAttributes(DsaDocHandle* handle, DsaLRIAttributes* attributes);
DsaResult DsaReadLRI(DsaDocHandle* handle, void* buffer, uint32_t size);
// Starts a page that is then fed through DsaWritePageData and finished with DsaEndPage. The
// document handle carries the state between these calls, so they must all get the same handle.
DsaResult DsaInitializeWriteRaster(DsaDocHandle* handle, uint32_t page, uint32_t width,
                                   uint32_t height, uint32_t metric, uint32_t x_resolution,
                                   uint32_t y_resolution);
// Takes the arguments of DsaInitializeWriteRaster in the same order and adds the encoding and bit
// order of the incoming data. The data and end calls are the same for both.
DsaResult DsaInitializeWriteGeneral(DsaDocHandle* handle, uint32_t page, uint32_t width,
                                    uint32_t height, uint32_t metric, uint32_t x_resolution,
                                    uint32_t y_resolution, uint32_t encoding, uint32_t bit_order);
DsaResult DsaWritePageData(DsaDocHandle* handle, const void* data, uint32_t length);
DsaResult DsaEndPage(DsaDocHandle* handle);
DsaResult DsaInitializeWriteImage(DsaDocHandle* handle, uint32_t page, uint32_t width,
                                  uint32_t height, uint32_t metric, uint32_t x_resolution,
                                  uint32_t y_resolution, uint32_t kind);
// The length is 16 bits here, unlike the 32 bits of DsaWritePageData, so larger data has to be
// passed in pieces. For example, 100000 bytes can go as 65535 and then 34465.
DsaResult DsaWriteImageData(DsaDocHandle* handle, const void* data, uint16_t length);
DsaResult DsaEndImage(DsaDocHandle* handle);
DsaResult DsaWriteImgPageByHandle(DsaDocHandle* handle, uint32_t first_page, const char* path,
                                  uint32_t format);
DsaResult DsaWriteRawPageByHandle(DsaDocHandle* handle, uint32_t page, const char* path,
                                  uint32_t format);
DsaResult DsaImportFileToDoc(uint32_t id, const char* path, uint32_t format);
DsaResult DsaUpdatePage(uint32_t id, uint32_t page, const char* path, uint32_t format);
DsaResult DsaSaveRawFile(uint32_t id, const char* path, uint32_t format);
// Opens an export read on the handle; DsaReadExportData then fetches the data piece by piece and
// DsaEndExport closes the read. A single piece is at most 65535 bytes because its size is 16 bits,
// and `got` tells how much of the buffer was filled.
DsaResult DsaConvertForExport(DsaDocHandle* handle, uint32_t format, uint32_t page);
DsaResult DsaReadExportData(DsaDocHandle* handle, void* buffer, uint16_t size, uint16_t* got);
DsaResult DsaEndExport(DsaDocHandle* handle);
DsaResult DsaExportRawPageByHandle(DsaDocHandle* handle, uint32_t page, const char* path,
                                   uint32_t format);
DsaResult DsaExportRawPage(uint32_t id, uint32_t page, const char* path, uint32_t format);
DsaResult DsaExportRawFile(uint32_t id, const char* path, uint32_t format);
DsaResult DsaIsRawAvailableByHandle(DsaDocHandle* handle, uint32_t page, uint32_t format,
                                    uint32_t* available);
DsaResult DsaIsRawAvailable(uint32_t id, uint32_t format, uint32_t* available);
DsaResult DsaExportImgPageByHandle(DsaDocHandle* handle, uint32_t page, const char* path,
                                   uint32_t* width, uint32_t* height, uint32_t* x_resolution,
                                   uint32_t* y_resolution, uint32_t append);
DsaResult DsaExportImgPage(uint32_t id, uint32_t page, const char* path, uint32_t* width,
                           uint32_t* height, uint32_t* x_resolution, uint32_t* y_resolution);
// The count comes before the first page here, while DsaDeleteData takes the first page before the
// count. All of them are uint32_t, so swapped arguments compile without a warning.
DsaResult DsaCopyPages(DsaDocHandle* source, uint32_t count, uint32_t first_page,
                       DsaDocHandle* target, uint32_t target_page, uint32_t images_only);
DsaResult DsaDeleteData(uint32_t id, uint32_t kind, uint32_t first_page, uint32_t count);

// ---- Compound documents ---------------------------------------------------

DsaResult DsaExportQCDByHandle(DsaDocHandle* handle, const char* path);
DsaResult DsaExportQCD(uint32_t id, const char* path);
DsaResult DsaSaveQCDByHandle(DsaDocHandle* handle, const char* path);
DsaResult DsaSaveQCD(uint32_t id, const char* path);
DsaResult DsaLocalFileConvertFormat(const char* path, const char* target, uint32_t source_format,
                                    uint32_t target_format);
// Here `target` is a format number, while in DsaLocalFileConvertFormat it is a path. There is no
// argument for a separate output path.
DsaResult DsaLocalQCDConvertFormat(const char* path, uint32_t target);
DsaResult DsaLocalQCDConvertPage(const char* source, const char* target, uint32_t page,
                                 uint32_t x_resolution, uint32_t y_resolution, uint32_t selector,
                                 uint32_t third);
DsaResult DsaLocalQCDCopyPage(const char* source, const char* target, uint32_t page);
DsaResult DsaLocalQCDCopyToFiles(const char* path, const char* base);
DsaResult DsaLocalQCDDelete(const char* path);

// ---- Address books ----------------------------------------------------------

typedef struct DsaNameRecord {
    // Address books and groups share this 304-byte record. A member added for one of them also
    // appears in the create, read and write calls of the other.
    char name[48];     // 1014
    char comment[256]; // 1025
} DsaNameRecord;

typedef struct DsaContactRecord {
    char last_name[48];    // 3000
    char first_name[48];   // 3001
    char title[48];        // 3002
    char company[48];      // 3003
    char address[256];     // 3004
    char phone_prefix[32]; // 3005
    char phone_number[32]; // 3006
    char fax_prefix[32];   // 3007
    char fax_number[32];   // 3008
    char comment[256];     // 1025
    char sub_address[32];  // 1315
    uint32_t contact_type; // 3009
    uint32_t user_id;      // 3010
    char email[48];        // 3011
    uint32_t delivery;     // 3012
    uint16_t use_prefix;   // 3013
    uint16_t colour;       // 3014
    // The two 21-byte texts take offsets 928 to 969, which leaves the struct two bytes short of a
    // multiple of four. It is padded to 972 bytes, so its size is not the sum of its members.
    char text3015[21];     // 3015
    char text3016[21];     // 3016
} DsaContactRecord;

DsaResult DsaCreateAdrsBook(const DsaNameRecord* record, uint32_t parent_id, uint32_t* id);
DsaResult DsaCreateGroup(const DsaNameRecord* record, uint32_t book_id, uint32_t* id);
DsaResult DsaCreateContact(const DsaContactRecord* record, uint32_t book_id, uint32_t* id);
DsaResult DsaReadAdrsBook(uint32_t id, DsaNameRecord* record, DsaLock** lock);
// `max_members` is the room in `members`, counted in ids and not in bytes. DsaGetGroupMemberCount
// can size the array, but the library's mutex is released between the two calls, so the group may
// have changed by then. Pass the real capacity, not the expected count.
DsaResult DsaReadGroup(uint32_t id, DsaNameRecord* record, DsaLock** lock, uint32_t max_members,
                       uint32_t* members, uint32_t* count);
DsaResult DsaGetGroupMemberCount(uint32_t id, uint32_t* count);
DsaResult DsaReadContact(uint32_t id, DsaContactRecord* record, DsaLock** lock);
DsaResult DsaWriteAdrsBook(DsaLock* lock, const DsaNameRecord* record);
DsaResult DsaWriteGroup(DsaLock* lock, const DsaNameRecord* record, uint32_t count,
                        const uint32_t* members);
DsaResult DsaWriteContact(DsaLock* lock, const DsaContactRecord* record);
DsaResult DsaDeleteAdrsBook(uint32_t id);
DsaResult DsaDeleteGroup(uint32_t id);
DsaResult DsaDeleteContact(uint32_t id);

// ---- Jobs ---------------------------------------------------------------------

enum : uint32_t {
    // Job types are single bits, and printing and faxing have two values each. A test for either
    // fax type needs the mask 4 | 8 = 12; comparing with DSA_JOB_FAX alone misses the second.
    DSA_JOB_PRINT = 1,
    DSA_JOB_PRINT_2 = 2,
    DSA_JOB_FAX = 4,
    DSA_JOB_FAX_2 = 8,
    DSA_JOB_SCAN = 16,
    DSA_JOB_PHONE = 64,
    DSA_JOB_DW_PRINT = 512,
};

// JobRequiredAction (attribute 1023).
enum : uint32_t {
    // Unlike the job types, these are consecutive numbers and not bits. DSA_ACTION_RESTART is 3,
    // which equals RUN | HOLD, and DSA_ACTION_STOP is 5, which equals RUN | SCHEDULED, so compare
    // them with == and never with a mask.
    DSA_ACTION_RUN = 1,
    DSA_ACTION_HOLD = 2,
    DSA_ACTION_RESTART = 3,
    DSA_ACTION_SCHEDULED = 4,
    DSA_ACTION_STOP = 5,
};

typedef struct DsaFaxJobRecord {
    char creator[48];             // 1015
    uint32_t creator_id;          // 1026
    OvDatetime created;           // 1008
    char creator_id_text[256];    // 1027
    uint32_t sch_job_state;       // 200
    uint32_t job_flags;           // 1020
    uint32_t job_abortion;        // 1028
    uint32_t last_error;          // 1002
    uint32_t starting_page;       // 1003
    uint32_t ending_page;         // 1004
    uint32_t total_size;          // 1018
    char recip_name[48];          // 1304
    char recip_company[48];       // 1305
    char recip_fax_no[32];        // 1300
    char recip_phone_no[32];      // 1306
    char sender_name[48];         // 1310
    char sender_company[48];      // 1311
    char sender_phone_no[32];     // 1312
    char connection_id[48];       // 1301
    char fax_memo[256];           // 1313
    char comments[256];           // 1025
    char sub_address[32];         // 1315
    OvDatetime scheduled;         // 202
    // This 16-bit member sits at offset 1248 and the next one needs four-byte alignment, so two
    // bytes of padding follow it. Clear the whole record before filling it if its bytes are to be
    // compared or copied as a block.
    uint16_t value1319;           // 1319
    uint32_t value1320;           // 1320
    uint32_t value1321;           // 1321
    char text1322[21];            // 1322
    char text1323[21];            // 1323
    uint16_t value1324;           // 1324
    // The array index is the instance number of the attribute, so a job record can name two
    // documents at most.
    uint32_t source_documents[2]; // 6507 instances 0 and 1
} DsaFaxJobRecord;

typedef struct DsaPrintJobRecord {
    char creator[48];          // 1015
    uint32_t creator_id;       // 1026
    char creator_id_text[256]; // 1027
    uint32_t sch_job_state;    // 200
    uint32_t job_flags;        // 1020
    uint32_t job_abortion;     // 1028
    uint32_t last_error;       // 1002
    uint32_t starting_page;    // 1003
    uint32_t ending_page;      // 1004
    uint32_t total_size;       // 1018
    uint32_t copies;           // 1100
    uint32_t cassette;         // 1009
    uint32_t job_flags2;       // 1021
    uint32_t paper_size;       // 1011
    uint32_t cartridge;        // 1022
    uint32_t job_offset;       // 1032
} DsaPrintJobRecord;

typedef struct DsaScanJobRequest {
    uint32_t x_resolution;
    uint32_t y_resolution;
    uint32_t width;
    uint32_t height;
    uint32_t origin_x;
    uint32_t origin_y;
    uint32_t scan_mode; // 1, 2, 4, 8, 32
    uint32_t auto_adjust;
    uint32_t brightness;
    uint32_t brightness_levels;
    uint32_t contrast;
    uint32_t brightness_levels2;
    uint32_t unused;
    uint32_t raw_delivery;
} DsaScanJobRequest;

typedef struct DsaScanJobStatus {
    uint32_t feeder_status; // device 6503
    uint32_t job_status;    // 1001
    uint32_t last_error;    // 1002
    uint32_t data_state;    // from 1600
} DsaScanJobStatus;

typedef struct DsaPhoneJobRequest {
    char name[48];
    char prefix[32];
    char number[32];
} DsaPhoneJobRequest;

typedef struct DsaDwPrintJobRequest {
    char name[48];
    uint32_t cartridge;
} DsaDwPrintJobRequest;

typedef struct DsaDevicePrintStatus {
    uint32_t ink_cartridge;   // device 1500
    uint8_t block1503[32];    // device 1503
    uint32_t device_services; // device 1502
} DsaDevicePrintStatus;

DsaResult DsaCreateFaxJob(DsaDocHandle* handle, const DsaFaxJobRecord* record, uint32_t* id,
                          uint32_t action);
// Has no document handle, so `source_documents` in the record is the only place among its
// arguments to name the documents to send.
DsaResult DsaCreateFaxJobEx(const DsaFaxJobRecord* record, uint32_t* id, uint32_t action);
// The record is not const, unlike that of DsaCreateFaxJob, so a caller that reuses one record for
// several jobs should not assume that it comes back unchanged.
DsaResult DsaCreatePrintJob(DsaDocHandle* handle, DsaPrintJobRecord* record, uint32_t* id,
                            uint32_t action);
DsaResult DsaDeleteJob(uint32_t id);
// The record is untyped, so the compiler cannot check that it suits the job. A DsaFaxJobRecord
// takes 1312 bytes and a DsaPrintJobRecord 360; a caller that does not know the kind of job
// beforehand needs room for the larger one.
DsaResult DsaGetJobInfo(uint32_t id, uint32_t* type, void* record);
DsaResult DsaPutJobOnHold(uint32_t id);
DsaResult DsaJobRestart(uint32_t id);
DsaResult DsaJobStop(uint32_t id);
DsaResult DsaJobScheduleAt(uint32_t id, const OvDatetime* when);
DsaResult DsaChangeJobState(uint32_t id, uint32_t state);
DsaResult DsaGetJobId(DsaDocHandle* handle, uint32_t* id);
// No item count is passed, so the end of the list has to be recognisable from the items
// themselves.
uint16_t DsaOpenJobAndRead(uint32_t id, const OVObjReadItem* items);
DsaResult DsaCountUnexaminedFailedJobs(uint32_t folder_id, uint16_t* count);
// Gives back an ObjectHandle and not a job id. The status, stream, abort and delete calls for such
// jobs take this handle, whereas DsaDeleteJob, DsaJobStop and their neighbours take an id.
uint16_t DsaCreateHostInitScanJob(ObjectHandle* out, const DsaScanJobRequest* request);
DsaResult DsaGetHostInitScanStatus(ObjectHandle job, DsaScanJobStatus* status);
// The [2] in the parameter is only a note to the reader, since the language passes a plain
// pointer. The caller must supply room for two values.
DsaResult DsaReadHostInitAttributes(uint32_t values[2]);
uint16_t DsaCreateDwPrintJob(ObjectHandle* out, const DsaDwPrintJobRequest* request);
uint16_t DsaUpdateDwPrintJobAttributes(ObjectHandle job, uint32_t cartridge);
uint16_t DsaReadPrintAttributes(ObjectHandle job, DsaDevicePrintStatus* status, uint32_t values[2]);
uint16_t DsaCreatePhoneJob(ObjectHandle* out, const DsaPhoneJobRequest* request);
uint16_t DsaReadPhoneJobAttributes(ObjectHandle job, uint32_t values[2]);
// `written` is reported apart from the result, so advance through the data by that amount and not
// by `length`. The end mark is a 32-bit value here but a pointer to 16 bits in DsaReadStreamData,
// so one variable cannot serve both calls.
DsaResult DsaWriteStreamData(ObjectHandle job, const void* data, uint32_t length, uint32_t end,
                             uint32_t* written);
DsaResult DsaReadStreamData(ObjectHandle job, void* buffer, uint32_t capacity, uint32_t* count,
                            uint16_t* end);
uint16_t DsaAbortStreamJob(ObjectHandle job);
uint16_t DsaDeleteStreamJob(ObjectHandle job);

#ifdef __cplusplus
}
#endif
