// Helpers of the word-list tests: the independent reader of the file.
#pragma once

#include <string>

#include "testsupport.h"

namespace wltest {

// The lines that tests/read_list.py prints for the file.
inline std::string dump(const std::string& path) {
    const auto r = orvltest::run(
        {orvltest::kPython, std::string(ORVL_TEST_DIR) + "/tests/read_list.py", path});
    return r.exit_code == 0 ? r.out : "<reader failed: " + r.err + ">";
}

} // namespace wltest
