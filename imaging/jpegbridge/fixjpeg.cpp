// FixJpeg: the frame height of a device JPEG from its DNL marker, and a
// JFIF density.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jpegbridge/jpegbridge.h"

namespace {

using IStat = IsrDefs::ISTAT;

struct ScanResult {
    bool have_sof = false, have_dnl = false;
    long sof_height_at = -1; // file offset of the SOF0 frame height
    uint16_t sof_height = 0, dnl_lines = 0;
};

bool has_length(int m) {
    return (m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xDF) || (m >= 0xE0 && m <= 0xEF) ||
           m == 0xFE;
}

// Moves to the next marker: a 0xFF followed by a byte that is neither 0
// nor 0xFF. The marker code, or -1 at the end of the file.
int next_marker(std::FILE* f) {
    int c = std::fgetc(f);
    for (;;) {
        while (c != EOF && c != 0xFF)
            c = std::fgetc(f);
        if (c == EOF)
            return -1;
        c = std::fgetc(f);
        while (c == 0xFF)
            c = std::fgetc(f);
        if (c == EOF)
            return -1;
        if (c != 0)
            return c;
        c = std::fgetc(f);
    }
}

bool read16(std::FILE* f, uint16_t* v) {
    const int a = std::fgetc(f), b = std::fgetc(f);
    if (a == EOF || b == EOF)
        return false;
    *v = uint16_t((a << 8) | b);
    return true;
}

// Step 1: finds SOF0 and DNL. Segments with a length are skipped by it, so
// that bytes inside them (tables, embedded thumbnails) are never taken for
// markers; entropy-coded data is searched for the next marker.
IStat scan(std::FILE* f, ScanResult* r) {
    if (std::fgetc(f) != 0xFF)
        return IsrDefs::DATA_READ_ERROR;
    int m = std::fgetc(f);
    while (m == 0xFF)
        m = std::fgetc(f);
    if (m == EOF || m == 0)
        return IsrDefs::DATA_READ_ERROR;
    while (m >= 0 && !(r->have_sof && r->have_dnl)) {
        if (m >= 0xD0 && m <= 0xD9) {
            m = next_marker(f);
            continue;
        }
        if (!has_length(m))
            return IsrDefs::DATA_READ_ERROR;
        const long start = std::ftell(f);
        uint16_t length = 0;
        if (!read16(f, &length))
            break; // the file ends in the marker
        if (m == 0xC0) {
            const int precision = std::fgetc(f);
            const long at = std::ftell(f);
            if (precision == EOF || !read16(f, &r->sof_height))
                return IsrDefs::DATA_READ_ERROR;
            r->have_sof = true;
            r->sof_height_at = at;
        } else if (m == 0xDC) {
            if (!read16(f, &r->dnl_lines))
                return IsrDefs::DATA_READ_ERROR;
            r->have_dnl = true;
        }
        if (length >= 2 && std::fseek(f, start + length, SEEK_SET) != 0)
            break;
        m = next_marker(f);
    }
    return IsrDefs::OK_STATUS;
}

// Step 2: the DNL line count into the SOF0 frame height, in place.
IStat patch_height(const char* path, const ScanResult& r) {
    std::FILE* f = std::fopen(path, "r+be");
    if (!f)
        return IsrDefs::FILE_OPEN_ERROR;
    const uint8_t h[2] = {uint8_t(r.dnl_lines >> 8), uint8_t(r.dnl_lines)};
    bool ok = std::fseek(f, r.sof_height_at, SEEK_SET) == 0 && std::fwrite(h, 1, 2, f) == 2;
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok ? IsrDefs::OK_STATUS : IsrDefs::DATA_WRITE_ERROR;
}

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Step 3: a copy with the JFIF density right after SOI, written beside the
// file, synced and renamed over it. An APP0 JFIF segment that already
// follows SOI gets the density in place of a second segment.
IStat add_density(const char* path, uint16_t x_dpi, uint16_t y_dpi) {
    std::vector<uint8_t> data;
    {
        std::FILE* in = std::fopen(path, "rbe");
        if (!in)
            return IsrDefs::IO_ERROR;
        uint8_t block[2048];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in)) > 0)
            data.insert(data.end(), block, block + n);
        const bool failed = std::ferror(in);
        std::fclose(in);
        if (failed)
            return IsrDefs::DATA_READ_ERROR;
    }
    size_t soi = 0;
    while (soi + 1 < data.size() && !(data[soi] == 0xFF && data[soi + 1] == 0xD8))
        ++soi;
    if (soi + 1 >= data.size())
        return IsrDefs::DATA_READ_ERROR;
    const size_t after = soi + 2;

    static const uint8_t jfif[5] = {'J', 'F', 'I', 'F', 0};
    const bool have_jfif = data.size() >= after + 18 && data[after] == 0xFF &&
                           data[after + 1] == 0xE0 &&
                           ((data[after + 2] << 8) | data[after + 3]) >= 16 &&
                           std::memcmp(&data[after + 4], jfif, 5) == 0;
    std::vector<uint8_t> out(data.begin(), data.begin() + long(after));
    if (have_jfif) {
        out.insert(out.end(), data.begin() + long(after), data.end());
        out[after + 11] = 1; // dots per inch
        out[after + 12] = uint8_t(x_dpi >> 8);
        out[after + 13] = uint8_t(x_dpi);
        out[after + 14] = uint8_t(y_dpi >> 8);
        out[after + 15] = uint8_t(y_dpi);
    } else {
        const uint8_t app0[18] = {0xFF,
                                  0xE0,
                                  0x00,
                                  0x10,
                                  'J',
                                  'F',
                                  'I',
                                  'F',
                                  0,
                                  1,
                                  2,
                                  1,
                                  uint8_t(x_dpi >> 8),
                                  uint8_t(x_dpi),
                                  uint8_t(y_dpi >> 8),
                                  uint8_t(y_dpi),
                                  0,
                                  0};
        out.insert(out.end(), app0, app0 + 18);
        out.insert(out.end(), data.begin() + long(after), data.end());
    }

    struct stat st {};
    if (::stat(path, &st) != 0)
        return IsrDefs::IO_ERROR;
    std::string tmpl = std::string(path) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return IsrDefs::IO_ERROR;
    bool ok = write_all(fd, out.data(), out.size());
    ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.data());
        return IsrDefs::DATA_WRITE_ERROR;
    }
    if (::rename(name.data(), path) != 0) {
        ::unlink(name.data());
        return IsrDefs::IO_ERROR;
    }
    return IsrDefs::OK_STATUS;
}

} // namespace

extern "C" IsrDefs::ISTAT FixJpeg(const char* path, uint16_t x_dpi, uint16_t y_dpi) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    ScanResult r;
    {
        std::FILE* f = std::fopen(path, "rbe");
        if (!f)
            return IsrDefs::FILE_OPEN_ERROR;
        const IStat rc = scan(f, &r);
        std::fclose(f);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
    }
    if (r.have_sof && r.have_dnl && r.dnl_lines != r.sof_height) {
        const IStat rc = patch_height(path, r);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
    }
    if (x_dpi != 0 && y_dpi != 0)
        return add_density(path, x_dpi, y_dpi);
    return IsrDefs::OK_STATUS;
}
