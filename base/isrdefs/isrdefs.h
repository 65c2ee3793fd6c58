// Definitions shared by the document, imaging, annotation, viewer and
// indexing classes: the status codes they return, the kinds of page data
// files, annotation colours, the index's name tables, list orders and word
// match modes. Header-only; the status texts live in indexfaults (isrerr.h).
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

    // Annotation colour: full intensity on the named channels. Any other
    // value is drawn black.
    enum ANNOT_COLOR : int32_t {
        COLOR_RED = 1,     // 255, 0, 0
        COLOR_GREEN = 2,   // 0, 255, 0
        COLOR_BLUE = 3,    // 0, 0, 255
        COLOR_WHITE = 4,   // 255, 255, 255
        COLOR_BLACK = 5,   // 0, 0, 0
        COLOR_CYAN = 6,    // 0, 255, 255
        COLOR_MAGENTA = 7, // 255, 0, 255
        COLOR_YELLOW = 8,  // 255, 255, 0
    };

    // The index's name tables (database tables KEYWORD, CREATOR, OWNER).
    // Only the keyword table has links to documents.
    enum STRING_TABLE_TYPE : int32_t {
        TABLE_KEYWORDS = 0,
        TABLE_CREATORS = 1,
        TABLE_OWNERS = 2,
    };

    // Order in which a name table is listed: 0 by name, any other value by
    // the rows' display position.
    enum LIST_ORDER : int32_t {
        ORDER_BY_NAME = 0,
        ORDER_BY_LOCATION = 1,
    };

    // How search words are matched against the words of a word list.
    enum WORD_MATCH_MODE : int32_t {
        MATCH_EXACT = 0,     // the same word
        MATCH_BEGINNING = 1, // a word beginning with it
        MATCH_CONTAINED = 2, // a word containing it
    };

    // Red, green and blue of an annotation colour (black for unknown values).
    static constexpr void AnnotColorRgb(int32_t color, uint8_t* red, uint8_t* green,
                                        uint8_t* blue) {
        uint8_t r = 0, g = 0, b = 0;
        switch (color) {
        case COLOR_RED:
            r = 255;
            break;
        case COLOR_GREEN:
            g = 255;
            break;
        case COLOR_BLUE:
            b = 255;
            break;
        case COLOR_WHITE:
            r = g = b = 255;
            break;
        case COLOR_CYAN:
            g = b = 255;
            break;
        case COLOR_MAGENTA:
            r = b = 255;
            break;
        case COLOR_YELLOW:
            r = g = 255;
            break;
        default:
            break;
        }
        *red = r;
        *green = g;
        *blue = b;
    }
};
