// ImgConvert: coded streams turned into another coding without a file, fed
// and drained in blocks of any size.
#include "facadetest.h"

#include <gtest/gtest.h>

using namespace orvl::pagecodec::codectest;
using namespace orvl::pagecodec::facadetest;

namespace {

// Holds what one Convert run gave: the bytes collected and the status that ended the loop. The
// status stays 0 if RunEngine fails or the step limit runs out.
struct Output {
    std::vector<uint8_t> out;
    IMG_PROCESS_STS last = 0;
};

// Feeds `in` in blocks of `chunk` bytes and takes output in blocks of `take`.
Output Convert(ImgConvert& c, const std::vector<uint8_t>& in, size_t chunk, uint32_t take) {
    Output r;
    size_t at = 0;
    std::vector<uint8_t> block(take);
    // The limit ends a run that keeps asking for input or offering output without ever reaching a
    // final status.
    for (uint32_t guard = 0; guard < 10000000; ++guard) {
        IMG_PROCESS_STS st = 0;
        if (!c.RunEngine(st)) {
            ADD_FAILURE() << "RunEngine failed";
            break;
        }
        if (st == IMG_STS_NEED_INPUT) {
            // Once all input is handed over n is 0, and a further request gets a null pointer with
            // length 0, which is how the engine learns that the data has ended. With 250 bytes and
            // a chunk of 100 the calls carry 100, 100, 50 and then 0.
            const size_t n = std::min(chunk, in.size() - at);
            EXPECT_TRUE(c.ProvideInput(n ? in.data() + at : nullptr, static_cast<uint32_t>(n)));
            at += n;
        } else if (st == IMG_STS_OUTPUT_WAITING) {
            uint32_t got = 0;
            EXPECT_TRUE(c.GetOutput(block.data(), take, got));
            // Only the first `got` bytes belong to this call; the rest of the block may be left
            // over from an earlier one.
            r.out.insert(r.out.end(), block.begin(), block.begin() + got);
        } else {
            r.last = st;
            break;
        }
    }
    return r;
}

struct StreamCase {
    IMG_ENCODING in;
    IMG_BIT_ORDER inOrder;
    IMG_ENCODING out;
    IMG_BIT_ORDER outOrder;
};

} // namespace

// The server's stream jobs: device raster data (260) into uncompressed rows
// with 1 = white (265), and other pairs.
TEST(FacadeConvert, StreamsGiveTheSameLines) {
    const Raster page = MixedPage(2432, 70, 51);
    const StreamCase cases[] = {
        {IMG_ENC_RASTER, 1, IMG_ENC_BILEVEL_W1, 1},
        {IMG_ENC_RASTER_L4, 2, IMG_ENC_BILEVEL_W1, 1},
        {IMG_ENC_MH, 1, IMG_ENC_MMR, 2},
        {IMG_ENC_MMR, 2, IMG_ENC_RASTER_L1, 1},
        {IMG_ENC_BILEVEL, 1, IMG_ENC_MR, 1},
    };
    for (const StreamCase& k : cases) {
        const std::vector<uint8_t> input =
            k.in == IMG_ENC_BILEVEL ? Packed(page) : Encode(page, k.in, k.inOrder);
        // The pairs run from one byte at a time to the whole input at once: the packed page has
        // 304 * 70 = 21280 bytes, well below 1 << 20.
        for (const auto& [chunk, take] :
             {std::pair<size_t, uint32_t>{1, 2}, {500, 4096}, {1u << 20, 100}}) {
            ImgConvert c;
            int error = 0;
            ASSERT_TRUE(c.Initialize(k.in, 2432, k.inOrder, k.out, k.outOrder, 1024, error));
            const Output r = Convert(c, input, chunk, take);
            EXPECT_EQ(r.last, IMG_STS_PAGE_DONE) << k.in << "->" << k.out;
            EXPECT_EQ(r.out, Encode(page, k.out, k.outOrder)) << k.in << "->" << k.out;
            if (k.out == IMG_ENC_BILEVEL_W1 && k.outOrder == 1) {
                EXPECT_EQ(r.out, PackedWhiteIsOne(page));
            }
            EXPECT_EQ(c.Terminate(error), 1);
        }
    }
}

TEST(FacadeConvert, DataErrorAndRefusals) {
    const Raster page = MixedPage(1728, 30, 52);
    std::vector<uint8_t> mmr = Encode(page, IMG_ENC_MMR, IMG_BO_MSB_FIRST);
    // The damage sits in the middle, so the engine starts on good data and has to notice the error
    // on the way.
    for (size_t i = mmr.size() / 2; i < mmr.size() / 2 + 8; ++i)
        mmr[i] = 0x40;
    ImgConvert c;
    int error = 0;
    IMG_PROCESS_STS st = 0;
    EXPECT_EQ(c.RunEngine(st), 0); // not initialised
    ASSERT_TRUE(c.Initialize(IMG_ENC_MMR, 1728, 1, IMG_ENC_MH, 1, 4096, error));
    EXPECT_EQ(Convert(c, mmr, 100, 4096).last, IMG_STS_DATA_ERROR);
    EXPECT_EQ(c.Terminate(error), 1);
    EXPECT_EQ(c.RunEngine(st), 0); // terminated
    EXPECT_EQ(c.ProvideInput("x", 1), 0);

    struct Refused {
        IMG_ENCODING in;
        uint32_t width;
        IMG_ENCODING out;
    };
    // A grey source, encoding 264, an opaque target and a zero width are refused one by one, and
    // RunEngine must still fail afterwards.
    for (const Refused& k :
         {Refused{IMG_ENC_GRAY8, 100, IMG_ENC_MH}, Refused{264, 100, IMG_ENC_MH},
          Refused{IMG_ENC_MH, 100, IMG_ENC_OPAQUE}, Refused{IMG_ENC_MH, 0, IMG_ENC_MMR}}) {
        EXPECT_EQ(c.Initialize(k.in, k.width, 1, k.out, 1, 4096, error), 0);
        EXPECT_EQ(error, IMG_ERR_RANGE);
        EXPECT_EQ(c.RunEngine(st), 0);
    }
}
