// The fax job stream between the CUPS filter and the backend
// (application/vnd.orvella-faxjob): what the graphics driver wrote into the
// print job and where the pages began and ended, as records.
//
//   "ORVLFAXJ" (8 bytes), then records of u32 kind, u32 length, payload
//   (little-endian). Kinds: 1 page start, 2 a printer write (the payload is
//   the driver's bytes), 3 page end, 4 end of the document (always last).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace orvl::tcraster {

inline constexpr char kFaxJobMagic[8] = {'O', 'R', 'V', 'L', 'F', 'A', 'X', 'J'};
inline constexpr uint32_t kRecStartPage = 1, kRecWrite = 2, kRecEndPage = 3, kRecEndDoc = 4;
// No write of the driver is longer than a portrait Legal page at 400 lines
// per inch; a record claiming more is refused before anything is allocated.
inline constexpr uint32_t kMaxRecord = 16u << 20;

class FaxJobWriter {
public:
    explicit FaxJobWriter(std::FILE* out) : out_(out) {}
    bool begin();
    bool record(uint32_t kind, std::span<const uint8_t> payload = {});
    bool ok() const { return ok_; }

private:
    std::FILE* out_;
    bool ok_ = true;
};

enum class ReadResult { Record, End, Broken };

class FaxJobReader {
public:
    // `stop`, when given, ends a read interrupted by a signal once it is set.
    explicit FaxJobReader(int fd, const volatile int* stop = nullptr) : fd_(fd), stop_(stop) {}
    // Checks the magic; false when the stream is not a fax job.
    bool begin();
    // The next record into kind and payload; End at the end-of-document
    // record, Broken for a stream cut short, an unknown kind or a record
    // too long.
    ReadResult next(uint32_t* kind, std::vector<uint8_t>* payload);

private:
    bool read_all(uint8_t* p, size_t n);
    int fd_;
    const volatile int* stop_;
};

} // namespace orvl::tcraster
