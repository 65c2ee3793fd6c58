// Reading and writing device data items and server resources, and the
// account of one write-back: whether anything was written and what failed.
#pragma once

#include "linkprefs/ids.h"

#include <cstdint>
#include <map>
#include <string>

namespace orvl::linkprefs {

// A value as the pages hold it: a number or a text.
struct Value {
    std::uint32_t n = 0;
    std::string text;
};
using Values = std::map<std::uint32_t, Value>;

// Reads one item into `v`; false (v unchanged) when the read fails. A text as
// long as its field is read with a byte to spare.
bool read_item(std::uint32_t device, const Item& item, Value& v);

// One write-back: every write is counted, the first page that failed noted.
class Writer {
public:
    explicit Writer(std::uint32_t device) : device_(device) {}
    std::uint32_t device() const { return device_; }
    // The item from `v`: numbers in their width, texts zero-padded to the
    // field's length.
    void item(const Item& item, const Value& v, std::uint32_t index = 0);
    void raw(std::uint32_t id, std::uint32_t index, const void* data, std::uint16_t length);
    void rsc_string(std::uint32_t resource, const std::string& text);
    void rsc_dword(std::uint32_t resource, std::uint32_t value);
    // The page the following writes belong to (for the message on failure).
    void page(const char* name) { page_ = name; }
    bool any_written() const { return written_ > 0; }
    bool failed() const { return !failed_page_.empty(); }
    const std::string& failed_page() const { return failed_page_; }
    int written() const { return written_; }

private:
    void note(int rc);
    std::uint32_t device_;
    std::string page_;
    std::string failed_page_;
    int written_ = 0;
};

} // namespace orvl::linkprefs
