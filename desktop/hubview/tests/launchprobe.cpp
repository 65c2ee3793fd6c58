// A program the launcher tests start: writes its arguments, one a line, to
// the file named by ORVL_LAUNCH_PROBE (written to a temporary name first,
// then renamed, so that a reader sees all or nothing).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("ORVL_LAUNCH_PROBE");
    if (!out)
        return 1;
    const std::string tmp = std::string(out) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return std::rename(tmp.c_str(), out) == 0 ? 0 : 1;
}
