// Framing and fields of the messages to and from the SANE host process.
#include "tboxscan/sane_wire.h"

#include "corekit/byteorder.h"
#include "osglue/sysclock.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvl::tboxscan::wire {

namespace clk = osglue::clock;

// Grows the body by four bytes and stores the value there. Returning the writer lets a request be
// built in one expression.
Writer& Writer::u32(std::uint32_t v) {
    const std::size_t at = body_.size();
    body_.resize(at + 4);
    corekit::store_le32(body_, at, v);
    return *this;
}

// The bit pattern goes out as two words, low half first; Reader::f64 must take them in the same
// order.
Writer& Writer::f64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    u32(std::uint32_t(bits));
    return u32(std::uint32_t(bits >> 32));
}

// The length goes first, so no terminator is needed: "abc" takes 4 + 3 = 7 bytes.
Writer& Writer::str(const std::string& s) {
    u32(std::uint32_t(s.size()));
    return bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

Writer& Writer::bytes(const std::uint8_t* data, std::size_t size) {
    body_.insert(body_.end(), data, data + size);
    return *this;
}

std::uint32_t Reader::u32() {
    // A field that does not fit leaves the position where it is. ok_ is never set back, so one
    // check after the last field covers them all.
    if (at_ + 4 > body_.size()) {
        ok_ = false;
        return 0;
    }
    const std::uint32_t v = corekit::load_le32(body_, at_);
    at_ += 4;
    return v;
}

double Reader::f64() {
    // The halves are read in separate statements because the order of two calls within one
    // expression is not fixed.
    const std::uint64_t low = u32();
    const std::uint64_t bits = low | std::uint64_t(u32()) << 32;
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string Reader::str() {
    const std::uint32_t n = u32();
    // Comparing with what remains avoids adding n to the position; at_ never passes the size, so
    // the subtraction cannot wrap.
    if (!ok_ || n > body_.size() - at_) {
        ok_ = false;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(body_.data() + at_), n);
    at_ += n;
    return s;
}

std::size_t Reader::rest(std::uint8_t* out, std::size_t max) {
    const std::size_t n = std::min(max, body_.size() - at_);
    std::memcpy(out, body_.data() + at_, n);
    at_ += n;
    return n;
}

namespace {

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the program.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Reads exactly `size` bytes before the deadline.
Received recv_all(int fd, std::uint8_t* data, std::size_t size, bool limited,
                  clk::RealClock::time_point deadline) {
    while (size > 0) {
        int wait_ms = -1;
        if (limited) {
            const auto left = deadline - clk::RealClock::now();
            if (left <= clk::RealClock::duration::zero())
                return Received::kTimedOut;
            // Rounded up, so that 0.4 ms left waits 1 ms instead of polling with 0 in a busy loop.
            wait_ms = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return Received::kGone;
        if (r == 0)
            continue; // the deadline is looked at again above
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A recv of 0 means the peer closed its end, even in the middle of a message.
        if (n <= 0)
            return Received::kGone;
        data += n;
        size -= std::size_t(n);
    }
    return Received::kMessage;
}

} // namespace

bool Send(int fd, const std::vector<std::uint8_t>& body) {
    std::uint8_t head[4];
    corekit::store_le32(head, 0, std::uint32_t(body.size()));
    return send_all(fd, head, sizeof head) && send_all(fd, body.data(), body.size());
}

Received Receive(int fd, std::vector<std::uint8_t>* body, std::int64_t timeout_ms) {
    const bool limited = timeout_ms >= 0;
    // One deadline covers length and body, so a peer sending byte by byte cannot stretch it. After
    // a timeout part of a message may have been consumed, and the stream is out of step.
    const auto deadline = limited ? clk::deadline_after_ms(timeout_ms) : clk::RealClock::now();
    std::uint8_t head[4];
    Received r = recv_all(fd, head, sizeof head, limited, deadline);
    if (r != Received::kMessage)
        return r;
    const std::uint32_t size = corekit::load_le32(head, 0);
    // Checked before the resize, as the length field alone could ask for nearly 4 GiB.
    if (size > kMaxMessage)
        return Received::kGone;
    body->resize(size);
    return recv_all(fd, body->data(), size, limited, deadline);
}

} // namespace orvl::tboxscan::wire
