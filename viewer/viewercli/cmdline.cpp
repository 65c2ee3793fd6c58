// The command line: -s, -u, -i, -r and -f with their values.
#include "viewercli.h"

#include <cerrno>
#include <cstdlib>

namespace orvl::viewercli {

const char* const kUsage =
    "Input Error. flags:\n<-s Cvp/Hyl(CHAR)> <-u MergeAnnot/Display(CHAR)> <-i Doc id(ULONG)>\n"
    "If -s C: <-r Res_Path(STRING)> <-f Fill_Path(STRING)>\n";

namespace {

// A value given in double quotes loses them.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.substr(1, v.size() - 2);
    if (!v.empty() && v.front() == '"')
        return v.substr(1);
    return v;
}

} // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Options& out) {
    out = Options{};
    bool have_fill = false, have_result = false;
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
    if (out.cover && !have_fill)
        return false;
    if (out.merge && !have_result)
        return false;
    return true;
}

} // namespace orvl::viewercli
