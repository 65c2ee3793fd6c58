// Fuzz target of the compound file reader: the input is opened as a file and
// every storage and stream reachable in it is enumerated and read; one
// stream is then changed so that the whole content is loaded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compound/compound.h"

namespace cf = orvl::compound;

namespace {

void walk(cf::Storage& st, int depth) {
    std::vector<cf::ElementInfo> list;
    if (st.enumerate(&list) != cf::Status::Ok)
        return;
    std::vector<uint8_t> buf(4096);
    for (const auto& e : list) {
        if (e.type == cf::ElementType::Stream) {
            std::unique_ptr<cf::Stream> s;
            if (st.open_stream(e.name, cf::mode::Read | cf::mode::ShareExclusive, &s) !=
                cf::Status::Ok)
                continue;
            size_t done = 0;
            while (s->read(buf.data(), buf.size(), &done) == cf::Status::Ok && done > 0) {
            }
        } else if (depth < 64) {
            std::unique_ptr<cf::Storage> sub;
            if (st.open_storage(e.name, cf::mode::Read | cf::mode::ShareExclusive, &sub) ==
                cf::Status::Ok)
                walk(*sub, depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = ::memfd_create("compound_fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t off = 0;
    while (off < size) {
        ssize_t w = ::write(fd, data + off, size - off);
        if (w <= 0)
            break;
        off += size_t(w);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::unique_ptr<cf::Storage> root;
    if (cf::open_file(path, cf::mode::ReadWrite | cf::mode::ShareDenyNone | cf::mode::Transacted,
                      &root) == cf::Status::Ok) {
        walk(*root, 0);
        std::vector<cf::ElementInfo> list;
        if (root->enumerate(&list) == cf::Status::Ok && !list.empty() &&
            list[0].type == cf::ElementType::Stream) {
            std::unique_ptr<cf::Stream> s;
            if (root->open_stream(list[0].name, cf::mode::ReadWrite | cf::mode::ShareExclusive,
                                  &s) == cf::Status::Ok) {
                size_t done = 0;
                s->write("x", 1, &done);
            }
        }
        // The root is released without a commit: nothing is written.
    }
    root.reset();
    ::close(fd);
    return 0;
}
