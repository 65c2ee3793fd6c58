// ImgConvert: turns a stream of coded data of one bilevel encoding into
// another without a file (for example device raster data, 260, into
// uncompressed rows, 265).
#pragma once

#include "pagecodec/imgtypes.h"

#include <cstdint>
#include <memory>

// Usage: Initialize; then RunEngine, giving input with ProvideInput when it
// reports 1 (length 0 marks the end of the input) and taking output with
// GetOutput when it reports 2, until it reports 3 (page complete) or 4
// (data error); Terminate.
class ImgConvert {
public:
    ImgConvert();
    // Releases the holding block, and with it anything still held.
    ~ImgConvert();
    ImgConvert(const ImgConvert&) = delete;
    ImgConvert& operator=(const ImgConvert&) = delete;

    // Builds the line, the decoder and the encoder. 0 with 10 for an encoding
    // without a line coder or a width of 0, 1 out of memory.
    int Initialize(IMG_ENCODING inputEncoding, uint32_t width, IMG_BIT_ORDER inputBitOrder,
                   IMG_ENCODING outputEncoding, IMG_BIT_ORDER outputBitOrder,
                   uint32_t outputThreshold, int& error);
    // Queues input for the decoder; length 0 marks the end. 0 when memory
    // runs out or nothing is initialised.
    int ProvideInput(const void* data, uint32_t length);
    // Runs until status 1 (more input needed), 2 (output waiting), 3 (page
    // complete) or 4 (data error). 0 when nothing is initialised.
    int RunEngine(IMG_PROCESS_STS& status);
    // Takes output as ImgEncode::GetEncodedData does.
    int GetOutput(void* buffer, uint32_t max, uint32_t& got);
    // Ends the decoder's page and releases line, decoder and encoder.
    int Terminate(int& error);

private:
    struct Block;
    std::unique_ptr<Block> b_;
};
