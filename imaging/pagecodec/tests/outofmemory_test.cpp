// Every C++ allocation of a facade call failing in turn: the call answers 0
// with IMG_ERR_MEMORY and throws nothing, and the same object afterwards does
// the whole work as a run without failures does.
#include "facadetest.h"
#include "failalloc.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace orvl::pagecodec::codectest;
using namespace orvl::pagecodec::facadetest;

namespace {

// Output gathered into room reserved beforehand, so that the test's own
// bookkeeping allocates nothing while allocations fail.
struct Sink {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> block = std::vector<uint8_t>(1000);
    void reset() {
        bytes.clear();
        bytes.reserve(1 << 20);
    }
    void take(uint32_t got) { bytes.insert(bytes.end(), block.begin(), block.begin() + got); }
};

// A stored 200 dpi page read at 100 dpi as MH: the converter between the
// page's decoder and the requested coder. Gives the failing code, 0 when
// the whole page was read.
int ConvertedRead(ImgXFile& f, Sink& out) {
    out.reset();
    int error = 0;
    if (!f.SelectPage(1, error) || !f.InitializePageRead(IMG_ENC_MH, IMG_BO_MSB_FIRST, 0, 0,
                                                         IMG_RES_INCH, 100000, 100000, error))
        return error;
    for (;;) {
        uint32_t got = 0;
        if (!f.ReadPageData(out.block.data(), uint32_t(out.block.size()), got, error)) {
            int ignored = 0;
            f.EndPageRead(ignored);
            return error;
        }
        if (got == 0)
            break;
        out.take(got);
    }
    f.EndPageRead(error);
    return f.GetCompletionSts() == 1 ? 0 : IMG_ERR_STATE;
}

// Descriptors open in this process.
size_t OpenFiles() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// A coded page converted from MH to MMR by ImgConvert.
int Convert(ImgConvert& c, const std::vector<uint8_t>& mh, uint32_t width, Sink& out) {
    out.reset();
    int error = 0;
    if (!c.Initialize(IMG_ENC_MH, width, IMG_BO_MSB_FIRST, IMG_ENC_MMR, IMG_BO_MSB_FIRST, 512,
                      error))
        return error;
    size_t fed = 0;
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!c.RunEngine(st))
            return IMG_ERR_STATE;
        if (st == IMG_STS_OUTPUT_WAITING || st == IMG_STS_PAGE_DONE) {
            uint32_t got = 0;
            c.GetOutput(out.block.data(), uint32_t(out.block.size()), got);
            out.take(got);
            if (st == IMG_STS_PAGE_DONE)
                break;
        } else if (st == IMG_STS_NEED_INPUT) {
            const uint32_t n = uint32_t(std::min<size_t>(700, mh.size() - fed));
            if (!c.ProvideInput(n ? mh.data() + fed : nullptr, n))
                return IMG_ERR_MEMORY;
            fed += n;
        } else {
            return IMG_ERR_STATE;
        }
    }
    c.Terminate(error);
    return error;
}

TEST(PageCodecOutOfMemory, FacadeCallsAnswerMemoryAndWorkAfterwards) {
    orvltest::TempDir dir;
    const Raster page = MixedPage(1728, 120, 51);
    const std::string path = dir.file("page.tif");
    {
        ImgXFile w;
        int error = 0;
        ASSERT_TRUE(w.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
        ASSERT_EQ(WritePage(w, 1,
                            {IMG_ENC_BILEVEL, IMG_ENC_MMR, page.width, page.height, IMG_RES_INCH,
                             200000, 200000, IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST},
                            Packed(page)),
                  0);
        ASSERT_TRUE(w.Close(1, error));
    }
    const std::vector<uint8_t> mh = Encode(page, IMG_ENC_MH, IMG_BO_MSB_FIRST);

    Sink sink;
    std::unique_ptr<ImgXFile> file;
    // The container opened unless it is, then the converted read.
    const auto openAndRead = [&] {
        int error = 0;
        if (!file->IsOpen() && !file->Open(path.c_str(), IMG_OPEN_READ, error))
            return error;
        return ConvertedRead(*file, sink);
    };
    const size_t filesBefore = OpenFiles();
    file = std::make_unique<ImgXFile>();
    ASSERT_EQ(0, openAndRead());
    const std::vector<uint8_t> cleanRead = sink.bytes;
    ASSERT_FALSE(cleanRead.empty());
    std::unique_ptr<ImgConvert> convert = std::make_unique<ImgConvert>();
    ASSERT_EQ(0, Convert(*convert, mh, page.width, sink));
    const std::vector<uint8_t> cleanConvert = sink.bytes;
    ASSERT_FALSE(cleanConvert.empty());

    // What a run left is right: its output when it went through, and the
    // same object's whole output once memory is back when it did not.
    orvltest::run_fail_cases<int>(
        {
            {"open and converted read",
             [&] { file = std::make_unique<ImgXFile>(); },
             openAndRead,
             {IMG_ERR_MEMORY},
             [&](int r) {
                 const bool read = r == 0 || openAndRead() == 0;
                 const bool same = read && sink.bytes == cleanRead;
                 file.reset();
                 return same && OpenFiles() == filesBefore;
             }},
            {"convert",
             [&] { convert = std::make_unique<ImgConvert>(); },
             [&] { return Convert(*convert, mh, page.width, sink); },
             {IMG_ERR_MEMORY},
             [&](int r) {
                 if (r == 0)
                     return sink.bytes == cleanConvert;
                 return Convert(*convert, mh, page.width, sink) == 0 && sink.bytes == cleanConvert;
             }},
        },
        0, [&](const char*) {});
}

} // namespace
