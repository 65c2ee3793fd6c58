// Raw form data: the label texts of a form template or the fill texts of a
// form fill packed as u32 total size (including the 8-byte head), u32 count
// and the texts, each with its zero.
#pragma once

class FormDataConvert {
public:
    // Packs count texts into a new block (freed with ReleaseRawData); 1, or 0
    // when memory runs out.
    static int FillTextToRawData(const char* const* texts, long count, void** raw, long* size);
    static int LabelsToRawData(const char* const* texts, long count, void** raw, long* size);
    // Unpacks a block: *texts receives an array of count pointers into the
    // block (the caller frees the array with free()). 0, with no array and
    // count 0, when the block is not complete.
    static int RawDataToFillText(const void* raw, char*** texts, long* count);
    static void ReleaseRawData(void** raw);
};
