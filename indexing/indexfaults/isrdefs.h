// Definitions shared by the document, imaging, annotation, viewer and
// indexing classes: the status codes they return and the kinds of page data
// files.
#pragma once

#include <cstdint>

class IsrDefs {
public:
    // Status of an operation: 0 is success, every other value a failure.
    enum ISTAT : int32_t {
        OK_STATUS = 0,
        AT_EOF = 1,
        INFO_NOT_AVAILABLE = 2,
        ERROR_STATUS = 3,
        PARAMETER_ERROR = 4,
        CALL_ERROR = 5,
        INTERNAL_ERROR = 6,
        RUNTIME_ERROR = 7,
        PERMISSION_ERROR = 8,
        FILE_OPEN_ERROR = 9,
        FILE_CLOSE_ERROR = 10,
        MEMORY_ALLOCATION_ERROR = 11,
        IO_ERROR = 12,
        DATA_READ_ERROR = 13,
        DATA_WRITE_ERROR = 14,
        CORRUPTED_DOCUMENT_ERROR = 15,
        DATABASE_ACCESS_ERROR = 16,
        VIEWER_LAUNCH_ERROR = 17,
        IMAGE_DATA_ERROR = 18,
        MEMORY_ALLOCATION_PROBLEM = 19,
        CS_CORRUPTED_MESSAGE = 20,
        CS_CONNECTION_FAILURE = 21,
        EXTERNAL_ABORT = 22,
        FORMAT_NOT_SUPPORTED = 23,
    };
    static constexpr int32_t ISTAT_COUNT = 24;

    // Kind of a page's data file.
    enum IMAGE_TYPE : uint32_t {
        IMAGE_BMP = 1,
        IMAGE_JPEG = 3,
        IMAGE_PCX = 4,
        IMAGE_FAX = 5, // page of the page-image container; the default
        IMAGE_FLASHPIX = 6,
        IMAGE_UNKNOWN = 7,
    };
};
