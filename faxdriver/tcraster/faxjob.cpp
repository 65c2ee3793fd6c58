// Writing and reading the records of the fax job stream.
#include "tcraster/faxjob.h"

#include "corekit/byteorder.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace orvl::tcraster {

bool FaxJobWriter::begin() {
    // A failure sticks: once ok_ is false, the later writes are skipped and report false too.
    ok_ = ok_ && std::fwrite(kFaxJobMagic, 1, sizeof kFaxJobMagic, out_) == sizeof kFaxJobMagic;
    return ok_;
}

bool FaxJobWriter::record(uint32_t kind, std::span<const uint8_t> payload) {
    uint8_t head[8];
    corekit::store_le32(head, 0, kind);
    corekit::store_le32(head, 4, static_cast<uint32_t>(payload.size()));
    ok_ =
        ok_ && std::fwrite(head, 1, 8, out_) == 8 &&
        (payload.empty() || std::fwrite(payload.data(), 1, payload.size(), out_) == payload.size());
    // Flushing at the end brings out errors of buffered writes while the caller can still see them
    // in the result.
    if (kind == kRecEndDoc)
        ok_ = ok_ && std::fflush(out_) == 0;
    return ok_;
}

bool FaxJobReader::read_all(uint8_t* p, size_t n) {
    // A read may return fewer bytes than asked, so the loop goes on until n are there. An end of
    // stream before that counts as failure.
    while (n > 0) {
        const ssize_t got = ::read(fd_, p, n);
        if (got < 0 && errno == EINTR && !(stop_ && *stop_))
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool FaxJobReader::begin() {
    uint8_t magic[8];
    // This consumes the eight magic bytes, so it must run once before next().
    return read_all(magic, 8) && std::memcmp(magic, kFaxJobMagic, 8) == 0;
}

ReadResult FaxJobReader::next(uint32_t* kind, std::vector<uint8_t>* payload) {
    uint8_t head[8];
    if (!read_all(head, 8))
        return ReadResult::Broken;
    *kind = corekit::load_le32(head, 0);
    const uint32_t length = corekit::load_le32(head, 4);
    // The head is checked before the payload is resized, and only write records may carry a
    // payload.
    if (*kind < kRecStartPage || *kind > kRecEndDoc || length > kMaxRecord ||
        (*kind != kRecWrite && length != 0))
        return ReadResult::Broken;
    payload->resize(length);
    if (length && !read_all(payload->data(), length))
        return ReadResult::Broken;
    return *kind == kRecEndDoc ? ReadResult::End : ReadResult::Record;
}

} // namespace orvl::tcraster
