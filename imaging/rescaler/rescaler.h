// Resolution and scale conversion of one page, line by line: 8-bit grey rows
// or bilevel change lists in, bilevel change lists of another resolution and
// size out. CVT_Page_API is the library's only entry point.
#pragma once

#include <cstdint>
#include <memory>

namespace CVT_DEFS {

// What EnterInputLine takes.
enum CVT_INPUT_TYPE : std::uint32_t {
    CVT_INPUT_GREY = 0,    // one byte per pixel, 0 black to 255 white
    CVT_INPUT_BILEVEL = 1, // u32 change positions, first black start, last = width
};

// Resolution units (the values of IMG_RES_UNITS); resolutions are given in
// thousandths of dots per unit. Any other value is accepted and counted as
// per centimetre.
enum CVT_RES_UNITS : std::uint32_t {
    CVT_RES_NONE = 1,
    CVT_RES_INCH = 2,
    CVT_RES_CENTIMETRE = 3,
};

// Converter states (CVT_Page_API::GetState).
enum CVT_STATE : int {
    CVT_LINE_READY = 0,    // an output line is ready
    CVT_INPUT_RESTART = 1, // input wanted, starting with the page's first line
    CVT_INPUT_WANTED = 2,  // more input wanted
    CVT_PAGE_DONE = 3,     // the output page is complete
    CVT_NO_MEMORY = 5,     // set-up failed for lack of memory
    CVT_BAD_PARAMS = 6,    // bad parameters
};

// Results of the calls.
enum CVT_RESULT : int {
    CVT_DONE = 0,
    CVT_REFUSED = 1,
    CVT_NOT_NOW = 2,
    CVT_NOT_READY = 3,
};

// Binarisation modes and the "use the defaults" value of the mode arguments.
inline constexpr std::int32_t CVT_DEFAULT = -1;
inline constexpr std::int32_t CVT_BIN_THRESHOLD = 0;
inline constexpr std::int32_t CVT_BIN_ERROR_DIFFUSION = 2;

} // namespace CVT_DEFS

namespace orvl::rescaler {
class PageConverter;
}

class CVT_Page_API {
public:
    // Builds the converter for one page. Output width or height 0 take the
    // computed values. bin_mode: 0 threshold, 2 error diffusion; curve_mode:
    // 0 or negative none, 1 linear, 2 quadratic, 3 widened quadratic, other
    // positive identity; level: 0 adaptive (two passes), 2 to 254 fixed.
    // bin_mode or curve_mode -1 selects the defaults of the input type.
    CVT_Page_API(CVT_DEFS::CVT_INPUT_TYPE input_type, std::uint32_t input_height,
                 std::uint32_t input_width, CVT_DEFS::CVT_RES_UNITS unit, std::uint32_t input_xres,
                 std::uint32_t input_yres, std::uint32_t output_xres, std::uint32_t output_yres,
                 std::uint32_t output_width, std::uint32_t output_height, std::int32_t bin_mode,
                 std::int32_t curve_mode, std::int32_t level);
    ~CVT_Page_API();
    CVT_Page_API(const CVT_Page_API&) = delete;
    CVT_Page_API& operator=(const CVT_Page_API&) = delete;

    // Grey: the row's bytes; bilevel: the change list (4 bytes per entry).
    // 0 taken, 1 refused (too long or empty), 2 no input wanted now,
    // 3 the previous line is not consumed yet.
    int EnterInputLine(const void* data, std::uint32_t length);

    // Copies the ready line as u32 change positions; *length gets its size
    // in bytes. 0 done, 1 buffer too small (*length 0, line kept), 2 state is
    // not 0, 3 no line pending.
    int GetNextOutputLine(void* buffer, std::uint32_t size, std::uint32_t* length);

    // Does nothing; the page ends when the output height is reached.
    int EndPage();

    // Output height and width (requested, else computed), the effective
    // output resolutions in the caller's unit, and that unit. 0, or 1 in
    // states 5 and 6. Null pointers are skipped.
    int GetOutputPageDefenition(std::uint32_t* height, std::uint32_t* width, std::uint32_t* xres,
                                std::uint32_t* yres, CVT_DEFS::CVT_RES_UNITS* unit = nullptr);

    int GetState();
    // 1 when the converter's state is below 4.
    int StatusOk();
    // 1 when the given state is below 4.
    static int StatusOk(int state);

private:
    std::unique_ptr<orvl::rescaler::PageConverter> conv_; // none for an unknown input type
    bool no_memory_ = false;                              // the converter itself could not be had
};
