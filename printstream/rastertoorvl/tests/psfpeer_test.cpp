// Our emitter's and our filter's print streams read by the independent
// Python reader under tests/peers/psfpeer: packets, settings, page sizes and
// the checksums of the print data and of the decoded rows.
#include "spoolkit.h"

#include "streamwriter/streamwriter.h"
#include "testsupport.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

// The tests assert that this script exists, so a missing reader fails them instead of skipping the
// comparison.
std::string PeerPath() {
    return orvltest::source_dir() + "/tests/peers/psfpeer/psfpeer.py";
}

// Blank lines are dropped, so an index such as lines[0] refers to the first line with content.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The raw text of "key": value in a JSON line (number, string without its
// quotes, or true/false); empty when absent.
std::string Field(const std::string& line, const std::string& key) {
    // A plain text search, not a JSON parser: the quotes and colon in the tag keep "page" from
    // matching "pages", and the first match in the line wins.
    const std::string tag = "\"" + key + "\":";
    size_t at = line.find(tag);
    if (at == std::string::npos)
        return {};
    at += tag.size();
    while (at < line.size() && line[at] == ' ')
        ++at;
    if (at < line.size() && line[at] == '"') {
        // A string ends at the next quote; escaped quotes are not handled.
        const size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = at;
    // A number or a boolean runs up to the next comma or closing brace, so "height": 40} gives 40.
    while (end < line.size() && line[end] != ',' && line[end] != '}')
        ++end;
    return line.substr(at, end - at);
}

// Uses the sha256sum program, which prints 64 hex digits followed by the file name; only the
// digits are kept. Each call overwrites the same scratch file.
std::string Sha256(const std::vector<uint8_t>& bytes, const orvltest::TempDir& dir) {
    const std::string path = dir.file("sha.bin");
    orvltest::write_file(path, std::string(bytes.begin(), bytes.end()));
    const orvltest::RunResult r = orvltest::run({"sha256sum", path});
    return r.out.substr(0, 64);
}

// Runs the reader as a separate process and leaves the exit code for the caller to check.
orvltest::RunResult Dump(const std::vector<uint8_t>& stream, const orvltest::TempDir& dir) {
    const std::string path = dir.file("stream.psf");
    orvltest::write_file(path, std::string(stream.begin(), stream.end()));
    return orvltest::run({orvltest::kPython, PeerPath(), "dump", path});
}

void Put(std::vector<uint8_t>& s, const uint8_t* b, uint32_t n) {
    s.insert(s.end(), b, b + n);
}

} // namespace

// A stream built with the emitter: the 56-byte start job of mask 0x1FE, a
// start page, two print data packets, end page, end job.
TEST(PsfPeer, ReadsEmitterOutput) {
    ASSERT_TRUE(std::filesystem::exists(PeerPath())) << PeerPath();
    orvltest::TempDir dir;
    QRNSetting b{};
    b.version = 3;
    // The array index is the bit number in the mask. 0x1FE has bits 1 to 8 set, so the 14 at index
    // 0 is left out and eight settings are written.
    const uint32_t values[9] = {14, 0x0202, 600, 600, 5104, 40, 0x4104, 2, 1};
    std::copy(values, values + 9, b.value);
    std::vector<uint8_t> s;
    uint8_t buf[68];
    uint32_t len = 0, err = 0;
    ASSERT_TRUE(PSFEmitStartJob(&b, 0x1FE, buf, 68, &len, &err));
    // An 8-byte packet header plus eight settings of 6 bytes each: 8 + 48 = 56.
    ASSERT_EQ(len, 56u);
    Put(s, buf, len);
    QRNSetting page{};
    page.version = 3;
    page.value[5] = 40;
    // Mask 0x20 is bit 5 alone, so value[5], the page height, is the only setting. The packet
    // takes 8 + 6 = 14 bytes.
    ASSERT_TRUE(PSFEmitStartPage(&page, 0x20, buf, 68, &len, &err));
    Put(s, buf, len);
    // Coded data of a real page from the spooling interface's coder path is
    // not needed here: raw bytes are checked by their checksum.
    std::vector<uint8_t> data(3000);
    // The value changes from byte to byte, so a dropped or doubled byte shows up in the checksum.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + 5);
    std::vector<uint8_t> packet(data.size() + 8);
    // This call puts header and data into one buffer, hence the 8 spare bytes in packet; only the
    // 1008 bytes used are appended.
    ASSERT_TRUE(
        PSFEmitPrintData(data.data(), 1000, packet.data(), uint32_t(packet.size()), &len, &err));
    Put(s, packet.data(), len);
    // The second way to write print data: the header alone announces 2000 bytes, and the data must
    // follow it directly in the stream.
    ASSERT_TRUE(PSFEmitPrintDataHeader(2000, buf, 8, &len, &err));
    Put(s, buf, len);
    Put(s, data.data() + 1000, 2000);
    // With a null setting and an empty mask the packet is just its 8-byte header.
    ASSERT_TRUE(PSFEmitEndPage(nullptr, 0, buf, 68, &len, &err));
    Put(s, buf, len);
    ASSERT_TRUE(PSFEmitEndJob(nullptr, 0, buf, 68, &len, &err));
    Put(s, buf, len);

    const orvltest::RunResult r = Dump(s, dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // Six packets and one page summary.
    std::vector<std::string> types, offsets;
    std::string summary;
    for (const std::string& l : lines) {
        // The reader prints one line per packet and one per page. Which key is present tells them
        // apart.
        if (!Field(l, "packet").empty()) {
            types.push_back(Field(l, "type"));
            offsets.push_back(Field(l, "offset"));
        } else if (!Field(l, "page").empty()) {
            summary = l;
        }
    }
    // In stream order: start job, start page, two print data packets, end page, end job.
    EXPECT_EQ(types, (std::vector<std::string>{"2", "4", "1", "1", "5", "3"}));
    // Each offset is the sum of the packets before it: 56, then 56 + 14 = 70, 70 + 1008 = 1078,
    // 1078 + 2008 = 3086, and 3086 + 8 = 3094.
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "56", "70", "1078", "3086", "3094"}));
    EXPECT_EQ(Field(lines[0], "length"), "48");
    EXPECT_EQ(Field(lines[0], "model_flag"), "0"); // id 1 not in mask 0x1FE
    // The reader prints decimal: 0x0202 is 514, and the format 0x4104 below is 16644.
    EXPECT_EQ(Field(lines[0], "writer_version"), "514");
    EXPECT_EQ(Field(lines[0], "width"), "5104");
    EXPECT_EQ(Field(lines[0], "format"), "16644");
    EXPECT_EQ(Field(lines[0], "paper_source"), "2");
    EXPECT_EQ(Field(lines[0], "quality"), "1");
    ASSERT_FALSE(summary.empty()) << r.out;
    EXPECT_EQ(Field(summary, "height"), "40");
    EXPECT_EQ(Field(summary, "data_packets"), "2");
    EXPECT_EQ(Field(summary, "data_bytes"), "3000");
    // The checksum covers the data of both packets joined without their headers, so it equals that
    // of the original 3000 bytes.
    EXPECT_EQ(Field(summary, "data_sha256"), Sha256(data, dir));
}

// The filter's output for a Letter page at 600 dpi: the peer decodes the
// device raster coding itself and gets the page's rows.
TEST(PsfPeer, ReadsFilterOutput) {
    ASSERT_TRUE(std::filesystem::exists(PeerPath())) << PeerPath();
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const unsigned width = 5100, height = 1200;
    // 5100 pixels need 637.5 bytes, so a row takes 638 and its last four bits are padding.
    std::vector<uint8_t> rows = spooltest::Page(638, height, 21);
    for (unsigned y = 0; y < height; ++y)
        rows[size_t(y) * 638 + 637] &= 0xF0; // padding bits beyond 5100 stay white
    {
        const int fd = open(dir.file("page.ras").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        cups_page_header2_t h;
        // The zeroed imaging boxes matter: PlacePage then takes the paper from PageSize and starts
        // the raster at the top of the sheet.
        std::memset(&h, 0, sizeof h);
        h.HWResolution[0] = h.HWResolution[1] = 600;
        h.PageSize[0] = 612;
        h.PageSize[1] = 792;
        h.cupsWidth = width;
        h.cupsHeight = height;
        h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
        h.cupsBytesPerLine = 638;
        h.cupsColorSpace = CUPS_CSPACE_K;
        ASSERT_TRUE(cupsRasterWriteHeader2(ras, &h));
        ASSERT_EQ(cupsRasterWritePixels(ras, rows.data(), unsigned(rows.size())), rows.size());
        // The raster must be closed before the filter opens the file, which is why the writing
        // sits in its own block.
        cupsRasterClose(ras);
        close(fd);
    }
    const std::string env = "PPD=" + std::string(ORVL_PPD_DIR) + "/orvella-mono.ppd";
    const orvltest::RunResult f = orvltest::run(
        {"env", env, RASTERTOORVL_PATH, "3", "user", "title", "1", "", dir.file("page.ras")});
    ASSERT_EQ(f.exit_code, 0) << f.err;
    // The job is taken from standard output alone; the filter's PAGE and ERROR lines go to
    // standard error.
    const std::vector<uint8_t> stream(f.out.begin(), f.out.end());
    const spooltest::Parsed ours = spooltest::ParseStream(stream);
    ASSERT_TRUE(ours.ok);
    ASSERT_EQ(ours.pages.size(), 1u);

    const orvltest::RunResult r = Dump(stream, dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string summary, startJob;
    for (const std::string& l : Lines(r.out)) {
        if (!Field(l, "page").empty())
            summary = l;
        if (Field(l, "type") == "2" && startJob.empty())
            startJob = l;
    }
    ASSERT_FALSE(summary.empty()) << r.out;
    EXPECT_EQ(Field(startJob, "model_flag"), "14");
    // All nine settings are present this time, the model flag included: 9 * 6 = 54.
    EXPECT_EQ(Field(startJob, "length"), "54");
    // 638 bytes * 8 = 5104, the pixel width rounded up to whole bytes.
    EXPECT_EQ(Field(summary, "width"), "5104");
    // The device page is the whole Letter paper, white below the raster.
    EXPECT_EQ(Field(summary, "height"), "6600");
    EXPECT_EQ(Field(summary, "coding"), "16644");
    // Compares the coded bytes, before any decoding: both parsers must extract the same data from
    // the stream.
    EXPECT_EQ(Field(summary, "data_sha256"), Sha256(ours.pages[0], dir));
    EXPECT_EQ(Field(summary, "decoded"), "true");
    EXPECT_EQ(Field(summary, "rows"), "6600");
    EXPECT_EQ(Field(summary, "bad_lines"), "");
    // The bytes left of the imageable area are not printed.
    std::vector<uint8_t> printed = rows;
    // 15 bytes are 120 pixels, the left margin at 600 dpi. Zero is white here, as in the raster.
    for (unsigned y = 0; y < height; ++y)
        std::fill_n(printed.begin() + size_t(y) * 638, 15, 0);
    // Adds the white rows from 1200 down to the end of the sheet.
    printed.resize(size_t(638) * 6600, 0);
    EXPECT_EQ(Field(summary, "rows_sha256"), Sha256(printed, dir));
}

// Letter then Legal: two device pages of 6600 and 8400 rows, each with the
// height of its own raster header, read by the filter's own parser and by
// the independent reader.
TEST(PsfPeer, EachPageKeepsItsOwnHeight) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    // 792 and 1008 points at 600 dpi give 6600 and 8400 rows, so both rasters cover their whole
    // paper.
    const unsigned heights[2] = {6600, 8400};
    const double lengths[2] = {792, 1008};
    std::vector<uint8_t> rows[2];
    {
        const int fd = open(dir.file("two.ras").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        for (int i = 0; i < 2; ++i) {
            // A different seed per page makes the contents differ, so swapped pages would fail the
            // checksums.
            rows[i] = spooltest::Page(638, heights[i], 31 + i);
            for (unsigned y = 0; y < heights[i]; ++y)
                rows[i][size_t(y) * 638 + 637] &= 0xF0;
            cups_page_header2_t h;
            std::memset(&h, 0, sizeof h);
            h.HWResolution[0] = h.HWResolution[1] = 600;
            h.PageSize[0] = 612;
            // The filter takes the device page's length from here, so it has to agree with the
            // raster height.
            h.PageSize[1] = unsigned(lengths[i]);
            h.cupsWidth = 5100;
            h.cupsHeight = heights[i];
            h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
            h.cupsBytesPerLine = 638;
            h.cupsColorSpace = CUPS_CSPACE_K;
            ASSERT_TRUE(cupsRasterWriteHeader2(ras, &h));
            ASSERT_EQ(cupsRasterWritePixels(ras, rows[i].data(), unsigned(rows[i].size())),
                      rows[i].size());
        }
        cupsRasterClose(ras);
        close(fd);
    }
    const std::string env = "PPD=" + std::string(ORVL_PPD_DIR) + "/orvella-mono.ppd";
    const orvltest::RunResult f = orvltest::run(
        {"env", env, RASTERTOORVL_PATH, "4", "user", "title", "1", "", dir.file("two.ras")});
    ASSERT_EQ(f.exit_code, 0) << f.err;
    const std::vector<uint8_t> stream(f.out.begin(), f.out.end());
    const spooltest::Parsed ours = spooltest::ParseStream(stream);
    ASSERT_TRUE(ours.ok);
    ASSERT_EQ(ours.pages.size(), 2u);

    const orvltest::RunResult r = Dump(stream, dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Summaries are collected in output order, so index i belongs to raster page i.
    std::vector<std::string> summaries;
    for (const std::string& l : Lines(r.out))
        if (!Field(l, "page").empty())
            summaries.push_back(l);
    ASSERT_EQ(summaries.size(), 2u) << r.out;
    for (int i = 0; i < 2; ++i) {
        // The second page is the one that matters: the job header carries the 6600 of the first,
        // and 8400 can only come from the page's own setting.
        EXPECT_EQ(Field(summaries[i], "height"), std::to_string(heights[i])) << i;
        EXPECT_EQ(Field(summaries[i], "rows"), std::to_string(heights[i])) << i;
        EXPECT_EQ(Field(summaries[i], "bad_lines"), "") << i;
        // No rows are added below, unlike for a short raster; only the margin bytes differ from
        // what was written.
        std::vector<uint8_t> printed = rows[i];
        for (unsigned y = 0; y < heights[i]; ++y)
            std::fill_n(printed.begin() + size_t(y) * 638, 15, 0);
        EXPECT_EQ(Field(summaries[i], "rows_sha256"), Sha256(printed, dir)) << i;
    }
}
