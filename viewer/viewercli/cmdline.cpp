// The command line: -s, -u, -i, -r and -f with their values.
#include "viewercli.h"

#include <cerrno>
#include <cstdlib>

namespace orvl::viewercli {

// Turns the program's arguments into Options. SplitCommandLine cuts a command line given as one
// string into alternating option and value entries, the layout that ParseCommandLine then walks in
// pairs; arguments that arrive already separated go straight to ParseCommandLine. Both clear their
// output first and return false on bad input, possibly with the output partly filled, so a caller
// must use it only after true.
const char* const kUsage =
    "Input Error. flags:\n<-s Cvp/Hyl(CHAR)> <-u MergeAnnot/Display(CHAR)> <-i Doc id(ULONG)>\n"
    "If -s C: <-r Res_Path(STRING)> <-f Fill_Path(STRING)>\n";

namespace {

// A value given in double quotes loses them.
std::string unquote(const std::string& v) {
    // The size test keeps a lone quote out of this branch; it falls to the next one and becomes
    // empty, which ParseCommandLine rejects.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.substr(1, v.size() - 2);
    if (!v.empty() && v.front() == '"')
        return v.substr(1);
    return v;
}

} // namespace

// The line -s C -i 12 gives the four entries -s, C, -i and 12. A blank line returns true with no
// entries, while an option without a value fails.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& args) {
    args.clear();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size())
            return true;
        // A dash, the letter, one blank; further blanks may follow.
        if (line[i] != '-' || i + 2 >= line.size() || line[i + 2] != ' ')
            return false;
        args.push_back(line.substr(i, 2));
        i += 3;
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size())
            return false;
        std::string value;
        // Quotes let a value hold blanks. Without a closing quote the value runs to the end of the
        // line.
        if (line[i] == '"') {
            const std::size_t end = line.find('"', i + 1);
            value = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            const std::size_t start = i;
            while (i < line.size() && !blank(line[i]))
                ++i;
            value = line.substr(start, i - start);
        }
        if (value.empty())
            return false;
        args.push_back(value);
    }
}

bool ParseCommandLine(const std::vector<std::string>& args, Options& out) {
    out = Options{};
    bool have_fill = false, have_result = false;
    // Steps by two, so entries at even positions must be options. A repeated option overwrites the
    // earlier value.
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& opt = args[i];
        // An option is exactly a dash and a letter; its value follows.
        if (opt.size() != 2 || opt[0] != '-' || i + 1 >= args.size())
            return false;
        const std::string value = unquote(args[i + 1]);
        if (value.empty())
            return false;
        switch (opt[1]) {
        case 's':
            if (value[0] == 'C' || value[0] == 'c')
                out.cover = true;
            else if (value[0] == 'D' || value[0] == 'd')
                out.cover = false;
            else
                return false;
            break;
        case 'u':
            if (value[0] == 'M' || value[0] == 'm')
                out.merge = true;
            else if (value[0] == 'D' || value[0] == 'd')
                out.merge = false;
            else
                return false;
            break;
        case 'i': {
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(value.c_str(), &end, 10);
            // Rejects a value with no leading number, one that overflows long, and a negative one.
            if (end == value.c_str() || errno != 0 || v < 0)
                return false;
            out.id = v;
            break;
        }
        case 'r':
            if (value.size() > kMaxPath)
                return false;
            out.result = value;
            have_result = true;
            break;
        case 'f':
            if (value.size() > kMaxPath)
                return false;
            out.fill = value;
            have_fill = true;
            break;
        default:
            break; // another letter: its value is skipped
        }
    }
    // Checked after the loop because the options may come in any order.
    if (out.cover && !have_fill)
        return false;
    if (out.merge && !have_result)
        return false;
    return true;
}

} // namespace orvl::viewercli
