// The scan file writers on rows made here: BMP layout and stride, bands,
// the band bitmap, row joining, temporary names and every failure status.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "judge.h"
#include "scanfiles/scanfiles.h"
#include "testsupport.h"

namespace sf = orvl::scanfiles;
using scanfiles_test::Judge;
using scanfiles_test::ReadBytes;

namespace {

// Reads four bytes, lowest first: 36 00 00 00 in hexadecimal is 54. Each byte is widened before
// its shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int. The caller
// makes sure that at + 3 is inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// A test picture: every byte a function of its row and column.
std::vector<uint8_t> Rows(uint32_t count, uint32_t bytes_per_row, uint32_t seed = 0) {
    std::vector<uint8_t> rows(size_t(count) * bytes_per_row);
    // Values wrap at 256. Row 2, column 3 with seed 0 gives 62 + 21 = 83. Neighbouring rows and
    // columns differ, so a swapped row or a shifted column shows up in a comparison.
    for (uint32_t y = 0; y < count; ++y)
        for (uint32_t x = 0; x < bytes_per_row; ++x)
            rows[size_t(y) * bytes_per_row + x] = uint8_t(y * 31 + x * 7 + seed);
    return rows;
}

// Hands the picture to the writer in bands of at most `band` rows and returns the first status
// that isn't 0. Height 5 with band 2 gives bands of 2, 2 and 1 rows. The band must not be 0, or
// the loop would not advance.
int32_t WriteBmp(const std::string& path, uint32_t width, uint32_t height, uint32_t bits,
                 const std::vector<uint8_t>& rows, uint32_t bpr, uint32_t band,
                 uint32_t dpi = 300) {
    sf::BmpFileWriter w;
    if (int32_t rc = w.Open(path, sf::kFormatBmp, 0, width, height, bits, dpi, dpi))
        return rc;
    for (uint32_t y = 0; y < height; y += band) {
        const uint32_t n = std::min(band, height - y);
        if (int32_t rc =
                w.WriteLines(y, n, std::span(rows).subspan(size_t(y) * bpr, size_t(n) * bpr), bpr))
            return rc;
    }
    return w.Close();
}

TEST(BmpFileWriter, HeaderFieldsAndPalettes) {
    orvltest::TempDir dir;
    struct Case {
        uint32_t bits, palette, stride;
    };
    // Width 17 needs 3, 17 and 51 bytes a row at these depths, which the file pads to a multiple
    // of four: 4, 20 and 52. The rows handed over are unpadded, so the writer has to add the
    // padding in all three cases.
    for (const Case c : {Case{1, 2, 4}, Case{8, 256, 20}, Case{24, 0, 52}}) {
        SCOPED_TRACE(c.bits);
        const uint32_t width = 17, height = 5, bpr = (width * c.bits + 7) / 8;
        const std::string path = dir.file("h" + std::to_string(c.bits) + ".bmp");
        ASSERT_EQ(WriteBmp(path, width, height, c.bits, Rows(height, bpr), bpr, 2), 0);
        const std::vector<uint8_t> f = ReadBytes(path);
        // The file header takes 14 bytes and the info header 40, followed by four bytes for each
        // palette entry. The pixels therefore start at 62, 1078 and 54.
        const uint32_t offset = 54 + 4 * c.palette;
        ASSERT_EQ(f.size(), offset + c.stride * height);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(Le32(f, 2), f.size());
        EXPECT_EQ(Le32(f, 6), 0u);
        EXPECT_EQ(Le32(f, 10), offset);
        EXPECT_EQ(Le32(f, 14), 40u);
        EXPECT_EQ(Le32(f, 18), width);
        // A positive height in a BMP header means that the rows are stored bottom up.
        EXPECT_EQ(Le32(f, 22), height);
        EXPECT_EQ(f[26] | f[27] << 8, 1);
        EXPECT_EQ(f[28] | f[29] << 8, int(c.bits));
        EXPECT_EQ(Le32(f, 30), 0u);
        EXPECT_EQ(Le32(f, 34), 0u);
        // BMP stores pixels per metre: 300 / 0.0254 is 11811.02, kept as 11811.
        EXPECT_EQ(Le32(f, 38), 11811u); // 300 dpi
        EXPECT_EQ(Le32(f, 42), 11811u);
        EXPECT_EQ(Le32(f, 46), 0u);
        EXPECT_EQ(Le32(f, 50), 0u);
        for (uint32_t i = 0; i < c.palette; ++i) {
            // One bit gives black and white, 8 bits a grey ramp in which entry i has the value i.
            // The 24-bit case has no entries, so the loop doesn't run.
            const uint8_t v = c.bits == 1 ? uint8_t(i * 255) : uint8_t(i);
            ASSERT_EQ(std::vector<uint8_t>(f.begin() + 54 + 4 * i, f.begin() + 58 + 4 * i),
                      (std::vector<uint8_t>{v, v, v, 0}))
                << i;
        }
        // PIL's reading is a check that doesn't depend on the offsets worked out above.
        const scanfiles_test::Judged j = Judge(path);
        ASSERT_TRUE(j.ok) << j.error;
        EXPECT_EQ(j.width, width);
        EXPECT_EQ(j.height, height);
        EXPECT_EQ(j.x_dpi, 300u);
    }
}

// The rows PIL reads are the rows handed over, whatever the transfer's
// bytes per row against the file's stride, and whatever the band sizes.
TEST(BmpFileWriter, RowsKeepTheirPixelsAcrossStridesAndBands) {
    orvltest::TempDir dir;
    struct Case {
        uint32_t bits, width, bpr;
    };
    // 24 bits, width 5: file stride 16; transfers of 15 (exact), 20 (longer
    // than the stride). 8 bits, width 6: stride 8; 6 and 13. 1 bit, width
    // 12: stride 4; 2 and 9.
    for (const Case c : {Case{24, 5, 15}, Case{24, 5, 20}, Case{8, 6, 6}, Case{8, 6, 13},
                         Case{1, 12, 2}, Case{1, 12, 9}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.bpr) + " bytes");
        const uint32_t height = 9;
        // The test pattern also fills the bytes past the last pixel. For 1 bit at 9 bytes a row,
        // only the first 2 bytes hold pixels; a writer that took the other 7 for picture, or
        // stepped by its own stride, would fail the comparison below.
        const std::vector<uint8_t> rows = Rows(height, c.bpr);
        const std::string one = dir.file("one.bmp"), many = dir.file("many.bmp");
        ASSERT_EQ(WriteBmp(one, c.width, height, c.bits, rows, c.bpr, height), 0);
        // Bands of 2 over 9 rows leave a last band of a single row. The file must match the one
        // written in a single call, byte for byte.
        ASSERT_EQ(WriteBmp(many, c.width, height, c.bits, rows, c.bpr, 2), 0);
        EXPECT_EQ(ReadBytes(one), ReadBytes(many));
        const scanfiles_test::Judged j = Judge(one);
        ASSERT_TRUE(j.ok) << j.error;
        ASSERT_EQ(j.width, c.width);
        ASSERT_EQ(j.height, height);
        // PIL's pixels come as one byte each for the 1-bit and 8-bit files, and as three for the
        // 24-bit ones.
        const uint32_t per_pixel = c.bits == 24 ? 3 : 1;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < c.width; ++x)
                for (uint32_t k = 0; k < per_pixel; ++k) {
                    const uint8_t* row = rows.data() + size_t(y) * c.bpr;
                    // The leftmost pixel is the highest bit of its byte: x = 9 is bit 6 of byte 1.
                    // A set bit reads as 255 because palette entry 1 is white.
                    const uint8_t want = c.bits == 1 ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0)
                                                     : row[x * per_pixel + k];
                    ASSERT_EQ(j.pixels[(size_t(y) * c.width + x) * per_pixel + k], want)
                        << "x " << x << " y " << y;
                }
    }
}

TEST(BmpFileWriter, RefusesWhatItCanNotWrite) {
    orvltest::TempDir dir;
    sf::BmpFileWriter w;
    EXPECT_EQ(w.Open("", 1, 0, 10, 10, 8, 100, 100), sf::kStatusNoArgument);
    EXPECT_EQ(w.Open(dir.file("a.bmp"), 1, 0, 10, 10, 4, 100, 100), sf::kStatusBadDepth);
    EXPECT_EQ(w.Open(dir.file("a.bmp"), 1, 0, 10, 10, 16, 100, 100), sf::kStatusBadDepth);
    // The same writer object opens normally after three refused calls, so a failed Open must leave
    // it usable.
    ASSERT_EQ(w.Open(dir.file("a.bmp"), 1, 0, 10, 4, 8, 100, 100), 0);
    const std::vector<uint8_t> rows = Rows(4, 10);
    // A band of no rows is an error, not a call without effect.
    EXPECT_EQ(w.WriteLines(0, 0, rows, 10), sf::kStatusWriteFailed);
    EXPECT_EQ(w.WriteLines(3, 2, rows, 10), sf::kStatusWriteFailed); // past the last row
    // Four rows of 10 bytes need 40, and this span is one byte short. The full write below still
    // succeeds, so the refused calls must not spoil the open file.
    EXPECT_EQ(w.WriteLines(0, 4, std::span(rows).first(39), 10), sf::kStatusWriteFailed);
    EXPECT_EQ(w.WriteLines(0, 4, rows, 10), 0);
    EXPECT_EQ(w.Close(), 0);
    EXPECT_EQ(w.WriteLines(0, 1, rows, 10), sf::kStatusWriteFailed); // closed
}

TEST(KitFileWriter, TakesItsRowsInOrderOnly) {
    orvltest::TempDir dir;
    sf::KitFileWriter w;
    EXPECT_EQ(w.Open("", sf::kFormatTiff, 0, 8, 4, 8, 100, 100), sf::kStatusNoArgument);
    // The kit writer doesn't take the BMP format, and it reports that with the same status as a
    // bad depth.
    EXPECT_EQ(w.Open(dir.file("a.tif"), sf::kFormatBmp, 0, 8, 4, 8, 100, 100), sf::kStatusBadDepth);
    EXPECT_EQ(w.Open(dir.file("a.tif"), sf::kFormatTiff, 0, 8, 4, 4, 100, 100),
              sf::kStatusBadDepth);
    const std::vector<uint8_t> rows = Rows(4, 8);
    EXPECT_EQ(w.WriteLines(0, 1, rows, 8), sf::kStatusWriteFailed); // not open
    ASSERT_EQ(w.Open(dir.file("a.tif"), sf::kFormatTiff, 0, 8, 4, 8, 100, 100), 0);
    // Starts at row 2 while row 0 is still due. The refusal must leave the expected row where it
    // was, because the two calls after it deliver the page in order.
    EXPECT_EQ(w.WriteLines(2, 2, std::span(rows).subspan(16), 8), sf::kStatusWriteFailed);
    EXPECT_EQ(w.WriteLines(0, 2, rows, 8), 0);
    EXPECT_EQ(w.WriteLines(2, 2, std::span(rows).subspan(16), 8), 0);
    EXPECT_EQ(w.Close(), 0);
    const scanfiles_test::Judged j = Judge(dir.file("a.tif"));
    ASSERT_TRUE(j.ok) << j.error;
    // A width of 8 at 8 bits fills the 8-byte row exactly, so the pixels can be compared with the
    // input without removing padding.
    EXPECT_EQ(j.pixels, rows);
}

TEST(FileTypes, ExtensionsFormatsAndWriters) {
    const char* ext[] = {".BMP", ".FPX", ".JPG", ".PCX", ".TIF"};
    for (uint32_t t = 0; t < 5; ++t) {
        EXPECT_STREQ(sf::FileTypeExtension(t), ext[t]);
        // A format number is the file type plus one, which leaves 0 free to mean an unknown type,
        // as checked for type 5 below.
        EXPECT_EQ(sf::FileTypeFormat(t), t + 1);
        EXPECT_NE(sf::MakeImageFileWriter(t), nullptr);
    }
    EXPECT_EQ(sf::FileTypeExtension(5), nullptr);
    EXPECT_EQ(sf::FileTypeFormat(5), 0u);
    EXPECT_EQ(sf::MakeImageFileWriter(5), nullptr);
    // The temporary unique_ptr lives until the end of the full expression, so the pointer is still
    // valid when it is compared.
    EXPECT_NE(dynamic_cast<sf::BmpFileWriter*>(sf::MakeImageFileWriter(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<sf::FpxFileWriter*>(sf::MakeImageFileWriter(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<sf::KitFileWriter*>(sf::MakeImageFileWriter(4).get()), nullptr);
}

TEST(MakeTempImageName, PrivateExclusiveNamesOfTheExtension) {
    orvltest::TempDir dir;
    std::set<std::string> names;
    const std::regex pattern("OVT[0-9A-F]{4}\\.JPG");
    // Each call begins its search at a start of its own and steps past names that exist. The files
    // of earlier rounds stay in the folder, so a repeated start has to end at another name.
    for (int i = 0; i < 40; ++i) {
        std::string path;
        ASSERT_EQ(sf::MakeTempImageName(dir.path(), ".JPG", &path), 0);
        const std::filesystem::path p(path);
        EXPECT_EQ(p.parent_path(), std::filesystem::path(dir.path()));
        EXPECT_TRUE(std::regex_match(p.filename().string(), pattern)) << path;
        // lstat doesn't follow links, so a symbolic link in place of the file would fail the
        // regular-file check.
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 40u); // each name taken once: the files stay until used
}

TEST(MakeTempImageName, FolderFailures) {
    orvltest::TempDir dir;
    std::string path;
    EXPECT_EQ(sf::MakeTempImageName(dir.file("missing"), ".BMP", &path), sf::kStatusNoFolder);
    orvltest::write_file(dir.file("plain"), "x");
    // Here the path exists, so stat succeeds and it is the directory test that refuses it. The
    // missing folder above fails in stat already.
    EXPECT_EQ(sf::MakeTempImageName(dir.file("plain"), ".BMP", &path), sf::kStatusNoFolder);
    EXPECT_EQ(sf::MakeTempImageName(dir.path(), ".BMP", nullptr), sf::kStatusNoArgument);
    // None of the failed calls may touch the output string.
    EXPECT_EQ(path, "");
}

sf::ImageGeometry Geometry(uint32_t w, uint32_t h, uint32_t bits) {
    return {w, h, bits, 200, 200};
}

TEST(ImageFileSet, CompletedFilesStayCancelledOnesGo) {
    orvltest::TempDir dir;
    sf::ImageFileSet set;
    const std::vector<uint8_t> rows = Rows(3, 4);
    // One image of each file type goes through the same set, so every open after the first also
    // replaces the writer kept from the image before.
    for (uint32_t type = 0; type < 5; ++type) {
        SCOPED_TRACE(type);
        ASSERT_EQ(sf::OpenImageFile(set, dir.path(), type, Geometry(4, 3, 8)), 0);
        ASSERT_EQ(set.files.size(), type + 1);
        ASSERT_EQ(set.writer->WriteLines(0, 3, rows, 4), 0);
        EXPECT_EQ(sf::CloseImageFile(set, false), 0);
        EXPECT_NE(set.writer, nullptr); // kept until the next image
        const scanfiles_test::Judged j = Judge(set.files.back());
        ASSERT_TRUE(j.ok) << j.error;
        EXPECT_EQ(j.width, 4u);
    }
    // A cancelled page: its file is removed from the disk and the list.
    ASSERT_EQ(sf::OpenImageFile(set, dir.path(), 0, Geometry(4, 3, 8)), 0);
    const std::string cancelled = set.files.back();
    // Only one of the three rows is written, so the cancelled file is incomplete when it is
    // dropped. Cancelling is still a success and returns 0.
    ASSERT_EQ(set.writer->WriteLines(0, 1, rows, 4), 0);
    EXPECT_EQ(sf::CloseImageFile(set, true), 0);
    // Unlike a completed image, a cancelled one leaves no writer behind, which is what makes the
    // second close below a call without effect.
    EXPECT_EQ(set.writer, nullptr);
    EXPECT_EQ(set.files.size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    for (const std::string& f : set.files)
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(sf::CloseImageFile(set, false), 0); // no writer: nothing happens
    EXPECT_EQ(set.files.size(), 5u);
}

TEST(ImageFileSet, FailedOpenLeavesNoFile) {
    orvltest::TempDir dir;
    sf::ImageFileSet set;
    EXPECT_EQ(sf::OpenImageFile(set, dir.path(), 0, Geometry(4, 3, 4)), sf::kStatusBadDepth);
    EXPECT_EQ(sf::OpenImageFile(set, dir.path(), 2, Geometry(4, 3, 16)), sf::kStatusBadDepth);
    // An unknown file type gives the same status as a depth that can't be written.
    EXPECT_EQ(sf::OpenImageFile(set, dir.path(), 7, Geometry(4, 3, 8)), sf::kStatusBadDepth);
    EXPECT_EQ(sf::OpenImageFile(set, dir.file("gone"), 0, Geometry(4, 3, 8)), sf::kStatusNoFolder);
    EXPECT_EQ(set.writer, nullptr);
    EXPECT_TRUE(set.files.empty());
    // Taking a temporary name creates an empty file, so an open that fails after that point has to
    // delete it again to pass this check.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Runs `body` with the file size limited to `bytes` (SIGXFSZ ignored, so a
// write past it fails with EFBIG), then lifts the limit again.
template <typename F> void WithFileSizeLimit(rlim_t bytes, F body) {
    // The limit holds for the whole process, including a log the test output may go to, so the
    // bodies passed in store their results and the checks follow once it is lifted. A body must
    // not throw, or the limit and the ignored signal would stay.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process, so the signal has to be ignored before the
    // limit is lowered.
    struct sigaction ign {
    }, prev{};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &prev);
    rlimit lim = old;
    // Only the soft limit is lowered. A process without privileges can raise it again up to the
    // hard limit, but could not restore a lowered hard limit.
    lim.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    body();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &prev, nullptr);
}

TEST(ImageFileSet, FullDiskIsStatus8003) {
    orvltest::TempDir dir;
    sf::ImageFileSet set;
    const std::vector<uint8_t> rows = Rows(100, 100);
    int32_t open_rc = -1, write_rc = 0;
    // The complete file would take 54 + 1024 + 10000 = 11078 bytes. The 1078 bytes before the
    // pixels fit into 4096, so the open can succeed, but the rows can't all be written.
    WithFileSizeLimit(4096, [&] {
        open_rc = sf::OpenImageFile(set, dir.path(), 0, Geometry(100, 100, 8));
        // Stops at the first failed band, so write_rc keeps that status. The test of set.writer
        // covers an open that failed.
        for (uint32_t y = 0; y < 100 && write_rc == 0 && set.writer; y += 10)
            write_rc = set.writer->WriteLines(y, 10, std::span(rows).subspan(y * 100, 1000), 100);
    });
    ASSERT_EQ(open_rc, 0);
    EXPECT_EQ(write_rc, sf::kStatusDiskFull);
    // Copied now, because cancelling removes the entry from the list while the check for the
    // deleted file still needs the path.
    const std::string path = set.files.back();
    // The page is cut short: closing it is a failure too, so a caller that
    // missed the write's status still drops the file.
    EXPECT_EQ(set.writer->Close(), sf::kStatusCloseFailed);
    // Cancelling answers 0 although the writer's own Close has just failed: the file was to be
    // thrown away in any case.
    EXPECT_EQ(sf::CloseImageFile(set, true), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(set.files.empty());
}

// A JPEG whose bytes only reach the disk at close: the close fails, that is
// the status, and the file is gone from the disk and from the list.
TEST(ImageFileSet, FailedCloseIsStatus8012AndRemovesTheFile) {
    orvltest::TempDir dir;
    sf::ImageFileSet set;
    const std::vector<uint8_t> rows = Rows(16, 16);
    int32_t open_rc = -1, write_rc = -1, close_rc = -1;
    std::string path;
    // No JPEG of this page fits into 64 bytes, as its quantisation table alone takes more. The
    // rows are still accepted, so the error can only come out at the close.
    WithFileSizeLimit(64, [&] {
        open_rc = sf::OpenImageFile(set, dir.path(), 2, Geometry(16, 16, 8));
        if (open_rc == 0) {
            // Taken inside the body, since the failed close removes the entry from the list.
            path = set.files.back();
            write_rc = set.writer->WriteLines(0, 16, rows, 16);
            close_rc = sf::CloseImageFile(set, false);
        }
    });
    ASSERT_EQ(open_rc, 0);
    ASSERT_EQ(write_rc, 0);
    EXPECT_EQ(close_rc, sf::kStatusCloseFailed);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(set.files.empty());
    EXPECT_EQ(set.writer, nullptr);
}

// Creating in a read-only place is 8100, for the temporary name and for
// the BMP writer. As root a read-only file system is mounted in a private
// mount namespace of a child process; otherwise the folder loses its write
// permission.
TEST(ImageFileSet, ReadOnlyFolderIsStatus8100) {
    orvltest::TempDir dir;
    const std::string ro = dir.file("ro");
    ASSERT_EQ(::mkdir(ro.c_str(), 0700), 0);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // The child does the mounting, so the parent's view of the file system doesn't change. It
    // sends its two statuses through the pipe and leaves with _exit, which runs no destructors;
    // otherwise the child would also remove the temporary folder that the parent still uses.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipefd[0]);
        int32_t result[2] = {-1, -1};
        bool ready = false;
        // Permission bits don't stop root from creating files, so root needs a file system that is
        // itself read-only.
        if (::geteuid() == 0) {
            // The order matters: first a mount namespace of its own, then all mounts made private,
            // and only then the tmpfs. Without the private step the new mount could spread to the
            // namespace the child came from.
            ready = ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
        } else {
            ready = ::chmod(ro.c_str(), 0500) == 0;
        }
        if (ready) {
            sf::ImageFileSet set;
            result[0] = sf::OpenImageFile(set, ro, 0, Geometry(4, 4, 8));
            sf::BmpFileWriter w;
            // Opens a path directly, so the status comes from the writer and not from the making
            // of a temporary name.
            result[1] = w.Open(ro + "/page.bmp", 1, 0, 4, 4, 8, 100, 100);
        }
        (void)!::write(pipefd[1], result, sizeof result);
        ::_exit(ready ? 0 : 3);
    }
    ::close(pipefd[1]);
    int32_t result[2] = {0, 0};
    // The parent has closed its own writing end, so if the child dies early this read returns 0
    // instead of blocking. The length check below then fails.
    const ssize_t n = ::read(pipefd[0], result, sizeof result);
    ::close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(ro.c_str(), 0700);
    // A child ended by a signal fails the test here; only exit code 3, which means that the folder
    // could not be made read-only, leads to a skip.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no read-only folder can be made here";
    ASSERT_EQ(n, ssize_t(sizeof result));
    EXPECT_EQ(result[0], sf::kStatusReadOnly);
    EXPECT_EQ(result[1], sf::kStatusReadOnly);
}

TEST(BmpFileWriter, MissingFolderIsStatus8101) {
    orvltest::TempDir dir;
    sf::BmpFileWriter w;
    // The writer is given the path directly, so the missing folder is noticed when the file is
    // created, not by a check of the folder beforehand.
    EXPECT_EQ(w.Open(dir.file("gone/page.bmp"), 1, 0, 4, 4, 8, 100, 100), sf::kStatusNoFolder);
}

TEST(BandBitmap, PackedBottomUpWithinItsRows) {
    // 1 bit, width 20: stride 4, transfer rows of 3 bytes in a block of
    // exactly their size (a read past them shows under the sanitizer).
    const std::vector<uint8_t> rows = Rows(3, 3, 5);
    const std::vector<uint8_t> b = sf::MakeBandBitmap(rows, 3, 3, 20, 1);
    // Info header, two palette entries and three rows of 4 bytes: 40 + 8 + 12 = 60.
    ASSERT_EQ(b.size(), 40u + 8 + 4 * 3);
    EXPECT_EQ(Le32(b, 0), 40u);
    EXPECT_EQ(Le32(b, 4), 20u);
    EXPECT_EQ(Le32(b, 8), 3u);
    // There is no 14-byte file header here, so each field lies 14 bytes earlier than in a BMP
    // file: the bit count is at 14 and not at 28.
    EXPECT_EQ(b[14], 1);
    // The image size is filled in as 4 * 3, while the file writer leaves this field at 0.
    EXPECT_EQ(Le32(b, 20), 12u);
    EXPECT_EQ(sf::BandBitmapPixelOffset(1), 48u);
    EXPECT_EQ(sf::BandBitmapStride(20, 1), 4u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 40, b.begin() + 48),
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    for (uint32_t i = 0; i < 3; ++i) {
        // Row 0 is found at 48 + 8 = 56, and row 2 directly after the palette at 48.
        const uint8_t* stored = b.data() + 48 + 4 * (2 - i); // last row first
        const uint8_t* given = rows.data() + 3 * i;
        EXPECT_EQ(stored[0], given[0]);
        EXPECT_EQ(stored[1], given[1]);
        // Twenty pixels fill two bytes and the upper four bits of the third.
        EXPECT_EQ(stored[2], given[2] & 0xF0); // bits past the width are clear
        EXPECT_EQ(stored[3], 0);
    }

    // 24 bits: B, G, R; judged by PIL with a file header in front.
    const std::vector<uint8_t> colour = Rows(2, 6, 1);
    std::vector<uint8_t> c = sf::MakeBandBitmap(colour, 6, 2, 2, 24);
    // Two pixels take 6 bytes, padded to 8, and there is no palette at 24 bits.
    ASSERT_EQ(c.size(), 40u + 8 * 2);
    std::vector<uint8_t> file = {'B', 'M'};
    const uint32_t size = uint32_t(c.size() + 14), offset = 54;
    // Completes the 14-byte file header after "BM": file size, a reserved zero and the pixel
    // offset, each with its lowest byte first. The offset is 14 + 40 = 54.
    for (uint32_t v : {size, 0u, offset})
        for (int k = 0; k < 4; ++k)
            file.push_back(uint8_t(v >> (8 * k)));
    file.insert(file.end(), c.begin(), c.end());
    orvltest::TempDir dir;
    orvltest::write_file(dir.file("band.bmp"), std::string(file.begin(), file.end()));
    const scanfiles_test::Judged j = Judge(dir.file("band.bmp"));
    ASSERT_TRUE(j.ok) << j.error;
    EXPECT_EQ(j.mode, "RGB");
    // PIL gives R, G, B from the top row down, so equality shows that the bytes of each pixel were
    // swapped and the rows turned over exactly once.
    EXPECT_EQ(j.pixels, colour);

    EXPECT_TRUE(sf::MakeBandBitmap(rows, 3, 4, 20, 1).empty()); // more rows than given
    // Bad input is answered with an empty vector: here a depth of 4, and below a row length of 0.
    EXPECT_TRUE(sf::MakeBandBitmap(rows, 3, 3, 20, 4).empty());
    EXPECT_TRUE(sf::MakeBandBitmap(rows, 0, 3, 20, 1).empty());
}

struct Band {
    uint32_t first, count;
    std::vector<uint8_t> rows;
};

// Feeds the data to a joiner in pieces of `chunk` bytes and records each band the sink receives.
// The chunk must not be 0, or the loop would not end. A max_rows of 0 sets no limit.
std::vector<Band> Join(const std::vector<uint8_t>& data, uint32_t bpr, size_t chunk,
                       uint32_t max_rows = 0) {
    sf::RowJoiner joiner(bpr, max_rows);
    std::vector<Band> bands;
    const auto sink = [&](uint32_t first, uint32_t count, std::span<const uint8_t> rows,
                          uint32_t b) -> int32_t {
        EXPECT_EQ(b, bpr);
        EXPECT_EQ(rows.size(), size_t(count) * bpr);
        // The bytes are copied, so a recorded band doesn't depend on memory that the joiner may
        // use again.
        bands.push_back({first, count, std::vector<uint8_t>(rows.begin(), rows.end())});
        return 0;
    };
    // The last piece is shortened to what remains: 143 bytes in pieces of 40 give 40, 40, 40 and
    // 23.
    for (size_t at = 0; at < data.size(); at += chunk)
        EXPECT_EQ(joiner.Add(std::span(data).subspan(at, std::min(chunk, data.size() - at)), sink),
                  0);
    return bands;
}

TEST(RowJoiner, ReadsOfAnyLengthGiveTheSameRowsInOrder) {
    const uint32_t bpr = 13, rows = 11;
    const std::vector<uint8_t> data = Rows(rows, bpr);
    // Around the 13-byte row these are reads well below it, one short, exact, one over, of several
    // rows with a part row left, and of everything at once.
    for (size_t chunk :
         {size_t(1), size_t(7), size_t(12), size_t(13), size_t(14), size_t(40), data.size()}) {
        SCOPED_TRACE(chunk);
        const std::vector<Band> bands = Join(data, bpr, chunk);
        std::vector<uint8_t> joined;
        uint32_t next = 0;
        for (const Band& b : bands) {
            // Each band has to start where the last one ended, so a gap, a repeat or a change of
            // order is caught here.
            EXPECT_EQ(b.first, next);
            next += b.count;
            joined.insert(joined.end(), b.rows.begin(), b.rows.end());
        }
        EXPECT_EQ(next, rows);
        EXPECT_EQ(joined, data);
    }
    // A read of whole rows is one band.
    EXPECT_EQ(Join(data, bpr, data.size()).size(), 1u);
}

TEST(RowJoiner, KeepsAPartRowAndDropsRowsPastTheLimit) {
    const std::vector<uint8_t> data = Rows(5, 4);
    sf::RowJoiner joiner(4, 3);
    uint32_t got = 0;
    const auto sink = [&](uint32_t first, uint32_t count, std::span<const uint8_t>,
                          uint32_t) -> int32_t {
        EXPECT_EQ(first, got);
        got += count;
        return 0;
    };
    // Six bytes are one row of 4, which goes to the sink at once, and 2 bytes kept for the next
    // read.
    EXPECT_EQ(joiner.Add(std::span(data).first(6), sink), 0);
    EXPECT_EQ(joiner.pending_bytes(), 2u);
    EXPECT_EQ(joiner.rows_done(), 1u);
    // The other 14 bytes complete row 1 and hold rows 2, 3 and 4. The limit of 3 lets rows 1 and 2
    // through; the last two are dropped, and the answer is still 0.
    EXPECT_EQ(joiner.Add(std::span(data).subspan(6), sink), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(joiner.rows_done(), 3u);

    // The sink's failure stops the joining and is the answer.
    sf::RowJoiner stopping(4);
    int calls = 0;
    const auto failing = [&](uint32_t, uint32_t, std::span<const uint8_t>, uint32_t) -> int32_t {
        ++calls;
        return sf::kStatusDiskFull;
    };
    // Five bytes hold one complete row, so the sink is called once, and its status comes back from
    // Add unchanged.
    EXPECT_EQ(stopping.Add(std::span(data).first(5), failing), sf::kStatusDiskFull);
    EXPECT_EQ(calls, 1);
}

} // namespace
