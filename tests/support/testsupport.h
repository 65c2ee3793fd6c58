// Helpers shared by the test programs: private temporary folders, running
// outside tools with an argument vector, and the paths of the build.
#pragma once

#include <string>
#include <vector>

namespace orvltest {

// Debian's interpreter, which has PIL and olefile.
inline constexpr const char* kPython = "/usr/bin/python3";

// A fresh private folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// An instance folder for the process: sets ORVL_HOME to a fresh TempDir for
// the lifetime of the object and restores the old value afterwards.
class ScopedInstance {
public:
    ScopedInstance();
    ~ScopedInstance();
    const std::string& home() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string old_;
    bool had_old_ = false;
};

struct RunResult {
    int exit_code = -1;   // exit status, or 128 + signal
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs argv[0] (searched on PATH) with the arguments, no shell involved,
// feeding `input` to its standard input.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {});

// True when the program can be found on PATH or as an absolute path.
bool have_program(const std::string& name);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// Paths fixed at build time.
std::string source_dir();
std::string binary_dir();

} // namespace orvltest
