// Test doubles and judges of the local save and compound-document tests.
#include "qcd_doubles.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "osglue/textfield.h"
#include "pagecodec/imgfileraw.h"
#include "pagecodec/imgxfile.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace qcdtest {

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string, the same answer as an empty file; use exists() where the difference matters.
std::string read_all(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The error_code overload makes a path that cannot be examined answer false instead of throwing
// into the test.
bool exists(const std::string& file) {
    std::error_code ec;
    return fs::exists(file, ec);
}

// Sets access and modification time alike, in whole seconds since the epoch.
void touch_time(const std::string& file, int64_t seconds) {
    struct utimbuf t;
    t.actime = static_cast<time_t>(seconds);
    t.modtime = static_cast<time_t>(seconds);
    ::utime(file.c_str(), &t);
}

// ---- FileDocHandle -------------------------------------------------------

FileDocHandle::FileDocHandle(std::vector<PageFile> pages, IsrDocDefs::DATA_TRANSFARE_MODE mode,
                             std::string outDir)
    : pages_(std::move(pages)), mode_(mode), outDir_(std::move(outDir)) {}

// The copy constructor carries over the pages, the mode and the failure settings. The caller owns
// the new object.
IsrHostDocHandle* FileDocHandle::Duplicate() {
    return new FileDocHandle(*this);
}

IsrDefs::ISTAT FileDocHandle::GetDocCreator(char* buffer, int32_t size) {
    orvl::osglue::copy_text_field(buffer, size, "tester");
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FileDocHandle::GetDocOwner(char*, int32_t) {
    return IsrDefs::INFO_NOT_AVAILABLE;
}

IsrDefs::ISTAT FileDocHandle::GetDocTitle(char* buffer, int32_t size) {
    if (!buffer || size <= 0)
        return IsrDefs::PARAMETER_ERROR;
    orvl::osglue::copy_text_field(buffer, size, title);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FileDocHandle::GetDocType(IsrDocDefs::DOCTYPE& type) {
    type = IsrDocDefs::DOC_OTHER;
    return IsrDefs::OK_STATUS;
}

// A test sets pagesStatus to make the handle fail here; the count is then 0, so the caller's
// variable is written either way.
IsrDefs::ISTAT FileDocHandle::GetNumofPages(int32_t& pages) {
    pages = pagesStatus == IsrDefs::OK_STATUS ? static_cast<int32_t>(pages_.size()) : 0;
    return pagesStatus;
}

IsrDefs::ISTAT FileDocHandle::GetDocCreateTime(int32_t& time) {
    time = 1700000000;
    return IsrDefs::OK_STATUS;
}

// Answers the path a receiver is to read. With TRANSFER_FILE_OWNED that is a fresh copy, which the
// receiver may move or delete without touching the page's own file; in the other modes it is the
// page's own path.
IsrDefs::ISTAT FileDocHandle::Give(const std::string& file, char* path, int32_t size) {
    std::string out = file;
    if (mode_ == IsrDocDefs::TRANSFER_FILE_OWNED) {
        // The counter goes up before use and serves data and annotations alike, so names do not
        // collide: p0.tif handed out first becomes given1.tif, and p1.art handed out third becomes
        // given3.art.
        out = outDir_ + "/given" + std::to_string(++copies_) + fs::path(file).extension().string();
        std::error_code ec;
        fs::copy_file(file, out, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return IsrDefs::DATA_WRITE_ERROR;
        // Kept so that a test can check afterwards that the receiver moved or removed each copy.
        handedOut.push_back(out);
    }
    // The terminator needs a byte too: with size 10 a path of 9 characters fits and one of 10 is
    // refused.
    if (static_cast<int32_t>(out.size()) >= size)
        return IsrDefs::PARAMETER_ERROR;
    std::memcpy(path, out.c_str(), out.size() + 1);
    return IsrDefs::OK_STATUS;
}

// The path form: its output pointers other than path may be null, and those given are filled
// before the file is handed out. The path is emptied first, so a failing page leaves an empty
// string rather than an old name.
IsrDefs::ISTAT FileDocHandle::GetDocPageData(int32_t page, char* path, int32_t size,
                                             IMAGE_TYPE* type, int32_t* width, int32_t* height,
                                             int32_t* xResolution, int32_t* yResolution) {
    if (!path || page < 0 || page >= static_cast<int32_t>(pages_.size()))
        return IsrDefs::PARAMETER_ERROR;
    path[0] = '\0';
    // Checked before Give, so the failing page makes no copy and adds nothing to handedOut.
    if (page == failPage)
        return failWith;
    const PageFile& p = pages_[page];
    if (type)
        *type = p.type;
    if (width)
        *width = p.width;
    if (height)
        *height = p.height;
    if (xResolution)
        *xResolution = p.xRes;
    if (yResolution)
        *yResolution = p.yRes;
    return Give(p.data, path, size);
}

// A page without an annotation answers INFO_NOT_AVAILABLE, which a receiver can tell from a bad
// page number. failPage plays no part here; it fails page data only.
IsrDefs::ISTAT FileDocHandle::GetDocPageAnnotation(int32_t page, char* path, int32_t size) {
    if (!path || page < 0 || page >= static_cast<int32_t>(pages_.size()))
        return IsrDefs::PARAMETER_ERROR;
    path[0] = '\0';
    if (pages_[page].annotation.empty())
        return IsrDefs::INFO_NOT_AVAILABLE;
    return Give(pages_[page].annotation, path, size);
}

IsrDefs::ISTAT FileDocHandle::GetInfoTransfareTotalSize(IsrDocDefs::PAGE_DATA_TYPE kind,
                                                        int32_t page, int32_t* size) {
    if (!size || page < 0 || page >= static_cast<int32_t>(pages_.size()))
        return IsrDefs::PARAMETER_ERROR;
    *size = 0;
    // Anything but PAGE_DATA is taken as a request for the annotation.
    const std::string& file =
        kind == IsrDocDefs::PAGE_DATA ? pages_[page].data : pages_[page].annotation;
    if (file.empty())
        return IsrDefs::INFO_NOT_AVAILABLE;
    *size = static_cast<int32_t>(read_all(file).size());
    return IsrDefs::OK_STATUS;
}

namespace {
// Copies a whole file into the storage or nothing at all: the room is checked before the first
// byte is written, and a file that fits exactly is accepted.
IsrDefs::ISTAT fill(IsrDataStorage* storage, const std::string& file) {
    if (!storage || !storage->GetWriteView())
        return IsrDefs::PARAMETER_ERROR;
    const std::string bytes = read_all(file);
    if (static_cast<int32_t>(bytes.size()) > storage->GetRemainingRoom())
        return IsrDefs::PARAMETER_ERROR;
    std::memcpy(storage->GetWriteView(), bytes.data(), bytes.size());
    // The bytes went straight into the write view, so the storage has to be told how many arrived.
    storage->Consume(static_cast<int32_t>(bytes.size()));
    return IsrDefs::OK_STATUS;
}
} // namespace

// The storage form: unlike the path form, it writes type, sizes and resolutions unconditionally,
// so the caller must pass all five pointers.
IsrDefs::ISTAT FileDocHandle::GetDocPageData(int32_t page, IsrDataStorage* storage,
                                             IMAGE_TYPE* type, int32_t* width, int32_t* height,
                                             int32_t* xResolution, int32_t* yResolution) {
    if (page < 0 || page >= static_cast<int32_t>(pages_.size()))
        return IsrDefs::PARAMETER_ERROR;
    if (page == failPage)
        return failWith;
    const PageFile& p = pages_[page];
    *type = p.type;
    *width = p.width;
    *height = p.height;
    *xResolution = p.xRes;
    *yResolution = p.yRes;
    return fill(storage, p.data);
}

IsrDefs::ISTAT FileDocHandle::GetDocPageAnnotation(int32_t page, IsrDataStorage* storage) {
    if (page < 0 || page >= static_cast<int32_t>(pages_.size()))
        return IsrDefs::PARAMETER_ERROR;
    if (pages_[page].annotation.empty())
        return IsrDefs::INFO_NOT_AVAILABLE;
    return fill(storage, pages_[page].annotation);
}

// ---- RecordingModify -----------------------------------------------------

namespace {
// Builds one record; what an operation does not supply keeps its default. Page -1 marks a call
// without a page, and the two starts put their page count in the same field.
Call call(const char* op, int32_t page = -1, std::string bytes = {}, uint32_t type = 0,
          int32_t width = 0, int32_t height = 0, int32_t xRes = 0, int32_t yRes = 0) {
    Call c;
    c.op = op;
    c.page = page;
    c.bytes = std::move(bytes);
    c.type = static_cast<int32_t>(type);
    c.width = width;
    c.height = height;
    c.xRes = xRes;
    c.yRes = yRes;
    return c;
}
} // namespace

// Allows every request and records nothing, so permission checks do not show up in Trace().
IsrDefs::ISTAT RecordingModify::CanModifyDoc(int, int* allowed) {
    *allowed = 1;
    return IsrDefs::OK_STATUS;
}

// Recorded before startStatus is answered, so a start that a test makes fail still appears in the
// calls.
IsrDefs::ISTAT RecordingModify::StartDocUpdate(int32_t pages) {
    calls.push_back(call("start", pages));
    return startStatus;
}

IsrDefs::ISTAT RecordingModify::StartNewDocSave(int32_t pages) {
    calls.push_back(call("startnew", pages));
    return startStatus;
}

IsrDefs::ISTAT RecordingModify::EndDocUpdate() {
    calls.push_back(call("end"));
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT RecordingModify::EraseDocPageAnnotation(int32_t page) {
    calls.push_back(call("erase", page));
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT RecordingModify::SetDocPageDataInfo(int32_t page, IMAGE_TYPE type, int32_t width,
                                                   int32_t height, int32_t xResolution,
                                                   int32_t yResolution) {
    calls.push_back(call("info", page, "", type, width, height, xResolution, yResolution));
    return IsrDefs::OK_STATUS;
}

// Both forms of this method record the same "data" entry with the bytes themselves, so a test can
// compare contents whichever way they were transferred. Null storage is recorded as empty bytes.
IsrDefs::ISTAT RecordingModify::SetDocPageData(int32_t page, IsrDataStorage* storage,
                                               IMAGE_TYPE type, int32_t width, int32_t height,
                                               int32_t xResolution, int32_t yResolution) {
    std::string bytes;
    if (storage && storage->GetReadView())
        bytes.assign(static_cast<const char*>(storage->GetReadView()), storage->GetSize());
    calls.push_back(call("data", page, bytes, type, width, height, xResolution, yResolution));
    // The failing page has already been recorded, so the trace shows the attempt as well as what
    // followed it.
    return page == failDataPage ? failWith : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT RecordingModify::SetDocPageData(int32_t page, const char* path, IMAGE_TYPE type,
                                               int32_t width, int32_t height, int32_t xResolution,
                                               int32_t yResolution) {
    // The file is read now, because its owner may move or delete it once this call returns.
    calls.push_back(
        call("data", page, read_all(path), type, width, height, xResolution, yResolution));
    return page == failDataPage ? failWith : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT RecordingModify::SetDocPageAnnotation(int32_t page, IsrDataStorage* storage) {
    std::string bytes;
    if (storage && storage->GetReadView())
        bytes.assign(static_cast<const char*>(storage->GetReadView()), storage->GetSize());
    calls.push_back(call("annot", page, bytes));
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT RecordingModify::SetDocPageAnnotation(int32_t page, const char* path) {
    calls.push_back(call("annot", page, read_all(path)));
    return IsrDefs::OK_STATUS;
}

// Joins the calls in order, for example "start 2,data 0,data 1,end". Only operation and number
// appear; bytes and sizes have to be checked in calls itself.
std::string RecordingModify::Trace() const {
    std::string out;
    for (const Call& c : calls) {
        if (!out.empty())
            out += ",";
        out += c.op;
        if (c.op != "end")
            out += " " + std::to_string(c.page);
    }
    return out;
}

// ---- Pages ---------------------------------------------------------------

std::string make_fax_page(const std::string& path, uint32_t w, uint32_t h, int seed) {
    ImgXFile file;
    int err = 0;
    if (!file.Open(path.c_str(), IMG_OPEN_READWRITE | IMG_OPEN_CREATE, err))
        return {};
    // Packed rows, 1 = black: diagonal bands whose slope depends on seed.
    const uint32_t rowBytes = (w + 7) / 8;
    // Rows are padded to whole bytes: a width of 100 takes 13 bytes, so 40 rows take 520. The zero
    // fill matters, since the loop only sets black bits and leaves white ones alone.
    std::vector<uint8_t> rows(size_t(rowBytes) * h, 0);
    // With seed 0, row 0 is black at x 0 to 6, white at 7 to 20 and black again from 21; each
    // further row shifts the bands left by seed + 1. The leftmost pixel is the highest bit, so x =
    // 10 sets 0x20 in byte 1.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (((x + y * uint32_t(seed + 1)) / 7) % 3 == 0)
                rows[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    bool ok = file.InitializePageWrite(1, IMG_ENC_BILEVEL, IMG_ENC_MMR, w, h, 200, 200,
                                       IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST, err) &&
              file.WritePageData(rows.data(), uint32_t(rows.size()), err) && file.EndPage(err);
    // Close stands first so that it runs even after a failed write; with the operands swapped, &&
    // would skip it. Its own failure also makes the result an empty string.
    ok = file.Close(1, err) && ok;
    return ok ? path : std::string();
}

namespace {
std::string make_byte_page(const std::string& path, uint32_t w, uint32_t h, int seed,
                           uint32_t bytesPerPixel) {
    ImgXFile file;
    int err = 0;
    if (!file.Open(path.c_str(), IMG_OPEN_READWRITE | IMG_OPEN_CREATE, err))
        return {};
    // Only 3 selects colour; other values count as grey, so callers pass 1 or 3.
    const IMG_ENCODING encoding = bytesPerPixel == 3 ? IMG_ENC_RGB24 : IMG_ENC_GRAY8;
    std::vector<uint8_t> rows(size_t(w) * h * bytesPerPixel);
    // Each byte depends on its position, its row and the seed, so shifted rows or swapped pages
    // show up. For a grey page 10 wide with seed 0, byte 100 lies in row 10: 300 + 20 = 320, kept
    // as 64.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t((i * 3 + (i / (w * bytesPerPixel)) * uint32_t(seed + 2)) & 0xFF);
    bool ok = file.InitializePageWrite(1, encoding, encoding, w, h, 150, 150, IMG_BO_MSB_FIRST,
                                       IMG_BO_MSB_FIRST, err) &&
              file.WritePageData(rows.data(), uint32_t(rows.size()), err) && file.EndPage(err);
    ok = file.Close(1, err) && ok;
    return ok ? path : std::string();
}
} // namespace

std::string make_grey_page(const std::string& path, uint32_t w, uint32_t h, int seed) {
    return make_byte_page(path, w, h, seed, 1);
}

std::string make_rgb_page(const std::string& path, uint32_t w, uint32_t h, int seed) {
    return make_byte_page(path, w, h, seed, 3);
}

// ---- Judges --------------------------------------------------------------

std::string tiffinfo(const std::string& file) {
    // A file the tool rejects gives an empty string, so a search for an expected tag fails.
    const auto r = orvltest::run({"tiffinfo", file});
    return r.exit_code == 0 ? r.out : std::string();
}

// Runs the judge script on one frame. A failed run answers "error: " and the script's error
// output, so a failed comparison shows the reason.
std::string pil_pixels(const std::string& file, int frame) {
    const std::string script = QCD_JUDGE;
    const auto r =
        orvltest::run({orvltest::kPython, script, "pixels", file, std::to_string(frame)});
    return r.exit_code == 0 ? r.out : "error: " + r.err;
}

// The text is meant to be searched line by line for links, sizes and states; a failed run again
// answers its error output, which tests print along with the failure.
std::string ole_dump(const std::string& file) {
    const std::string script = QCD_JUDGE;
    const auto r = orvltest::run({orvltest::kPython, script, "dump", file});
    return r.exit_code == 0 ? r.out : "error: " + r.err;
}

} // namespace qcdtest
