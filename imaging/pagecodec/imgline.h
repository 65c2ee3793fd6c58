// One bilevel line held as an ascending list of colour-change positions,
// together with the previous (reference) line.
#pragma once

#include "pagecodec/imgtypes.h"

#include <cstdint>
#include <vector>

// A line starts white at position 0; entry 0 is where the first black run
// starts, entry 1 where it ends, and so on. A completed line ends with an
// entry equal to the width, followed by further copies of the width that the
// two-dimensional coders use as sentinels. Even entries are white-to-black
// changes, odd entries black-to-white changes.
class ImgLine {
public:
    ImgLine() = default;
    ~ImgLine();
    ImgLine(const ImgLine&) = delete;
    ImgLine& operator=(const ImgLine&) = delete;

    // Allocates both arrays for lines of the given width; 0 when memory runs
    // out or the width is 0 or too large.
    int InitializeClass(uint32_t width);
    void TerminateClass();

    // Makes the reference line all white.
    void InitializeReferenceLine();
    // The current line becomes the reference line (the arrays swap).
    void UpdateReferenceLine();

    // Starts an empty current line at position 0 and rewinds the reference
    // cursors.
    void InitializeLine();
    // Appends a change at the position reached plus n.
    void AddRun(uint32_t n);
    // Appends a change at absolute position p.
    void AddEdge(uint32_t p);
    // Moves the position to p without appending a change.
    void ExtendRun(uint32_t p);

    // Builds the current line from a row of packed pixels, most significant
    // bit first; changes beyond the width are clamped to the width.
    void LoadFromRaster(IMG_PHMI phmi, const uint8_t* row);

    // Rewinds the read cursor of the current line and the reference cursors.
    void PrepareReadLine();
    // The next entry of the current line (the width once the line is read).
    uint32_t GetNextEdge();

    // Moves the reference cursor of the colour (0 even entries, 1 odd
    // entries) forward while its entry is not greater than a0 and gives that
    // entry as b1 and the one after it as b2.
    void FindReference(uint32_t colour, int32_t a0, uint32_t& b1, uint32_t& b2);
    uint32_t FindLimit(uint32_t colour, int32_t a0);

    uint32_t Width() const { return width_; }
    // Entries written to the current line (not counting the closing copies).
    uint32_t ChangeCount() const { return count_; }
    // The position reached by the last addition.
    uint32_t Position() const { return position_; }
    // True when the line was built by LoadFromRaster or a decoder: its
    // entries rise strictly and the last one is the width.
    bool IsComplete() const { return complete_; }
    const uint32_t* Changes() const { return cur_; }
    const uint32_t* Reference() const { return ref_; }

    // Swaps black and white of the completed current line, or of the
    // reference line: a change at 0 comes or goes.
    void InvertCurrentLine();
    void InvertReferenceLine();

private:
    friend class ImgDecode;

    // Entries per array: width + 1 changes, closing copies, and from index
    // width + 12 eight sentinels above every position that are never
    // written (the decoder reads up to five entries past a cursor).
    static uint32_t Capacity(uint32_t width) { return width + 20; }
    static uint32_t SentinelIndex(uint32_t width) { return width + 12; }
    void Append(uint32_t p);

    uint32_t width_ = 0;
    std::vector<uint32_t> block_;
    uint32_t* cur_ = nullptr;
    uint32_t* ref_ = nullptr;
    uint32_t count_ = 0; // next entry to write
    uint32_t read_ = 0;  // next entry to read
    uint32_t refCursor_[2] = {0, 1};
    uint32_t position_ = 0;
    bool complete_ = false;
};
