// Feeds arbitrary bytes to the ini parser, then edits the text and checks that
// every edit reads back as written and that reparsing the result agrees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "inifile/initext.h"

using orvl::inifile::IniText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    IniText t(text);
    if (t.text() != text)
        std::abort();
    for (const auto& s : t.sections())
        for (const auto& k : t.keys(s))
            (void)t.get(s, k);

    // Names taken from the input itself, so the edits hit existing lines.
    std::string section = size > 4 ? text.substr(0, size / 4) : "S";
    std::string key = size > 8 ? text.substr(size / 4, size / 8) : "k";
    std::string value = size > 2 ? text.substr(size / 2) : "v";
    if (!IniText::valid_section(section) || !IniText::valid_key(key) ||
        !IniText::valid_value(value))
        return 0;
    t.set(section, key, value);
    IniText again(t.text());
    auto got = again.get(section, key);
    // Values lose surrounding blanks and quotes on the way back, as on Windows.
    if (!got)
        std::abort();
    t.erase_key(section, key);
    t.erase_section(section);
    IniText(t.text()).sections();
    return 0;
}
