// Cover pages: the recipient's fill texts, the fill file viewercli reads, and
// the cover document made from the filled page.
#include "internal.h"

#include "corekit/byteorder.h"
#include "osglue/ovfile.h"
#include "osglue/ovtime.h"
#include "osglue/systhread.h"
#include "pageops/pageops.h"
#include "widgetkit/widgetkit.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace orvl::dispatchfax {

namespace {

// Turns a request and one recipient into a list of fill texts, has the viewer interface burn them
// into the cover page, and imports the resulting file as a document. The texts are matched by
// position alone, both in the burn call and in the fill file, so their order is part of the
// format. MakeCoverDocument runs the whole path and owns the temporary file between burning and
// import; it hands back a document only when it has exactly one page.
std::string field(const char* p, std::size_t size) {
    return std::string(p, strnlen(p, size));
}

// How a burn result is imported: a compound file as such (mode 2), a
// page-image file as a page (mode 0); 0xFFFF for neither.
std::uint32_t import_mode(const std::string& path) {
    unsigned char head[8] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A file that can't be opened reads as 0 bytes and ends here too. From 4 to 7 bytes are enough
    // for the page-image test but not for the compound one.
    if (in.gcount() < 4)
        return 0xFFFF;
    static const unsigned char cfb[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (in.gcount() == 8 && std::memcmp(head, cfb, 8) == 0)
        return 2;
    // The two byte orders of a TIFF header: "II" stores 42 low byte first, "MM" high byte first.
    if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))
        return 0;
    return 0xFFFF;
}

} // namespace

// Gives eleven texts in a fixed order, and an empty field keeps its place as an empty text. The
// page number counts the cover too: a document of 3 pages gives "4".
std::vector<std::string> CoverFillTexts(const SendInfo& info, const SendRecipient& recipient,
                                        std::uint32_t pages) {
    const DsaContactRecord& c = recipient.record;
    char when[UI_FORMAT_TIME_SIZE] = {};
    UIFormatTime(when, GetCurrentCUTime());
    return {
        DisplayName(c),
        field(c.company, sizeof c.company),
        field(c.phone_number, sizeof c.phone_number),
        field(c.fax_number, sizeof c.fax_number),
        field(info.sender_name, sizeof info.sender_name),
        field(info.sender_company, sizeof info.sender_company),
        field(info.sender_phone, sizeof info.sender_phone),
        field(info.sender_fax, sizeof info.sender_fax),
        std::to_string(pages + 1),
        when,
        field(info.memo, sizeof info.memo),
    };
}

bool CreateFillFile(const std::string& path, const std::vector<std::string>& texts, long count) {
    // The count is stored in 16 bits, so larger values are refused before anything is written.
    if (count < 0 || count > 65535)
        return false;
    std::vector<std::uint8_t> b(2);
    corekit::store_le16(b, 0, std::uint16_t(count));
    for (long i = 0; i < count; ++i) {
        // A missing text is written as an empty one: length 1 and a NUL.
        const std::string t = std::size_t(i) < texts.size() ? texts[std::size_t(i)] : std::string();
        // The stored length includes the terminator, so 65534 bytes of text is the most that fits
        // 16 bits; longer texts are cut.
        const std::size_t n = std::min<std::size_t>(t.size(), 65534);
        const std::size_t at = b.size();
        // The new bytes are zero, which supplies the terminator. One text "AB" gives seven bytes
        // in all: 01 00, 03 00, 'A', 'B', 00.
        b.resize(at + 2 + n + 1);
        corekit::store_le16(b, at, std::uint16_t(n + 1));
        std::copy(t.begin(), t.begin() + std::ptrdiff_t(n), b.begin() + std::ptrdiff_t(at + 2));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    // Closed before the state is tested, so a write error that shows only when the buffer is
    // flushed also gives false.
    out.close();
    return bool(out);
}

std::uint16_t CreateCoverPageFile(const SendInfo* info, const SendRecipient* recipient,
                                  std::uint32_t pages, const char* output, PNSendApi& api) {
    if (!info || !recipient || !output || !*output)
        return YSERR_INVALID_PARAMETER;
    // Clears the path first, so a file found there afterwards can't be left from before this burn.
    std::remove(output);
    const std::vector<std::string> texts = CoverFillTexts(*info, *recipient, pages);
    const int r = api.CVPBurn(info->cover_page_id, &texts, long(texts.size()), output);
    if (r == ST_OK)
        return YSERR_OK;
    // Only lack of memory keeps its own code; every other burn failure is reported as a document
    // error.
    return r == ST_MEMORY ? YSERR_NO_MEMORY : YSERR_DOCUMENT;
}

std::uint16_t MakeCoverDocument(const SendInfo& info, const SendRecipient& recipient,
                                std::uint32_t pages, std::uint32_t* cover_id, PNSendApi& api) {
    *cover_id = 0;
    const std::string tmp = TempFile();
    if (tmp.empty())
        return YSERR_DOCUMENT;
    std::uint16_t r = CreateCoverPageFile(&info, &recipient, pages, tmp.c_str(), api);
    if (r != YSERR_OK) {
        std::remove(tmp.c_str());
        return r;
    }
    // The result's own signature says how to import it.
    const std::uint32_t mode = import_mode(tmp);
    std::uint32_t id = 0;
    if (mode == 0xFFFF ||
        DocXImportDocument(tmp.c_str(), DOCX_OUT_BOX, "", "", "", &id, mode) != DOCX_OK)
        r = YSERR_DOCUMENT;
    if (r == YSERR_OK) {
        // The scheduler takes one cover page: a longer result is refused.
        std::uint16_t n = 0;
        std::uint32_t size = 0;
        // The document is already stored at this point, so it has to be deleted again when its
        // page count can't be read or is not 1.
        if (DsaGetDocStats(id, &n, &size) != 0 || n != 1) {
            DsaDeleteDocument(id);
            id = 0;
            r = YSERR_COVER_PAGE;
        }
    }
    int tries = 0;
    // Either delete call is enough to end the loop. Each time both fail there is a pause, up to
    // five times; the sixth failure sets tries to 6 and leads to the message. The result code is
    // not changed by this.
    while (DsaLocalQCDDelete(tmp.c_str()) != 0 && std::remove(tmp.c_str()) != 0 && ++tries <= 5)
        ThreadRelinquish(1000);
    if (tries > 5)
        ShowMessage(40029, "Failed to delete some temporary files in Windows' TEMP directory. ");
    *cover_id = id;
    return r;
}

} // namespace orvl::dispatchfax
