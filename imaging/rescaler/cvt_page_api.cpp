// CVT_Page_API: the exported face of the page converter.
#include <memory>

#include "boundary/boundary.h"
#include "rescaler/page_converter.h"
#include "rescaler/rescaler.h"

namespace {
// Answer of every call when no converter was built (input type not 0 or 1).
constexpr int kNoConverter = 3;
} // namespace

// Builds the converter that the other calls forward to, copying the arguments into one parameter
// block. An input type other than grey or bilevel returns early with conv_ empty, and a failed
// construction also leaves it empty but sets no_memory_. Each later call tests conv_ first and
// uses that flag to choose its answer.
CVT_Page_API::CVT_Page_API(CVT_DEFS::CVT_INPUT_TYPE input_type, std::uint32_t input_height,
                           std::uint32_t input_width, CVT_DEFS::CVT_RES_UNITS unit,
                           std::uint32_t input_xres, std::uint32_t input_yres,
                           std::uint32_t output_xres, std::uint32_t output_yres,
                           std::uint32_t output_width, std::uint32_t output_height,
                           std::int32_t bin_mode, std::int32_t curve_mode, std::int32_t level) {
    if (input_type != CVT_DEFS::CVT_INPUT_GREY && input_type != CVT_DEFS::CVT_INPUT_BILEVEL)
        return;
    orvl::rescaler::ConverterParams p;
    p.input_type = input_type;
    p.in_height = input_height;
    p.in_width = input_width;
    p.unit = unit;
    p.in_xres = input_xres;
    p.in_yres = input_yres;
    p.out_xres = output_xres;
    p.out_yres = output_yres;
    p.out_width = output_width;
    p.out_height = output_height;
    p.bin_mode = bin_mode;
    p.curve_mode = curve_mode;
    p.level = level;
    // A constructor cannot answer: without memory for the converter every
    // call answers as in state 5.
    conv_ =
        orvl::boundary::guarded([&] { return std::make_unique<orvl::rescaler::PageConverter>(p); },
                              [] { return std::unique_ptr<orvl::rescaler::PageConverter>(); });
    no_memory_ = !conv_;
}

CVT_Page_API::~CVT_Page_API() = default;

int CVT_Page_API::EnterInputLine(const void* data, std::uint32_t length) {
    if (!conv_)
        return no_memory_ ? CVT_DEFS::CVT_NOT_NOW : kNoConverter;
    return conv_->enter_line(data, length);
}

int CVT_Page_API::GetNextOutputLine(void* buffer, std::uint32_t size, std::uint32_t* length) {
    if (!conv_) {
        // The caller's length is cleared here so that it never reads a stale count; a null length
        // is allowed.
        if (length)
            *length = 0;
        return no_memory_ ? CVT_DEFS::CVT_NOT_NOW : kNoConverter;
    }
    return conv_->next_output(buffer, size, length);
}

// The converter is not told about the page end; the answer depends only on whether one was built
// or memory ran out.
int CVT_Page_API::EndPage() {
    return conv_ || no_memory_ ? CVT_DEFS::CVT_DONE : kNoConverter;
}

int CVT_Page_API::GetOutputPageDefenition(std::uint32_t* height, std::uint32_t* width,
                                          std::uint32_t* xres, std::uint32_t* yres,
                                          CVT_DEFS::CVT_RES_UNITS* unit) {
    if (!conv_)
        return no_memory_ ? CVT_DEFS::CVT_REFUSED : kNoConverter;
    std::uint32_t u = 0;
    int rc = conv_->output_definition(height, width, xres, yres, &u);
    // The unit passes through a plain integer and reaches the caller only on success, so after a
    // failure *unit keeps its old value.
    if (rc == 0 && unit)
        *unit = static_cast<CVT_DEFS::CVT_RES_UNITS>(u);
    return rc;
}

int CVT_Page_API::GetState() {
    if (!conv_)
        return no_memory_ ? CVT_DEFS::CVT_NO_MEMORY : kNoConverter;
    return conv_->state();
}

// Asks the converter directly instead of going through GetState, whose kNoConverter answer of 3
// would pass the test below as good; without a converter the result is 0.
int CVT_Page_API::StatusOk() {
    return conv_ ? StatusOk(conv_->state()) : 0;
}

int CVT_Page_API::StatusOk(int state) {
    // States up to 3 count as good, so 3 gives 1 and 4 gives 0.
    return state < 4 ? 1 : 0;
}
