// strace runs and call counts of traces for tests.
#include "stracecount.h"

#include "testsupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace orvltest {

namespace {

// True when the trace line is a call (or the start of one) named `call`:
// "pid name(" or "name(" after strace's own prefix.
bool is_call(const std::string& line, const std::string& call) {
    // The parenthesis keeps "open" from matching "openat(", and the test of the character before
    // it rejects "pread(" when "read" is wanted. The search goes on after a rejected match because
    // the real call may stand later in the line. A line that strace prints for a resumed call has
    // no "read(", so a split call counts once.
    const std::string open = call + "(";
    for (size_t at = line.find(open); at != std::string::npos; at = line.find(open, at + 1)) {
        if (at == 0 || line[at - 1] == ' ')
            return true;
    }
    return false;
}

// Sets a variable for the lifetime of the object, then restores it.
class EnvFor {
public:
    // Only the pointer to the name is kept, so the name must outlive the object. The old value is
    // copied before setenv, which may invalidate what getenv returned.
    EnvFor(const char* name, const std::string& value) : name_(name) {
        const char* was = std::getenv(name);
        had_ = was != nullptr;
        if (was)
            was_ = was;
        ::setenv(name, value.c_str(), 1);
    }
    // An unset variable is removed again instead of being left as an empty string.
    ~EnvFor() {
        if (had_)
            ::setenv(name_, was_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvFor(const EnvFor&) = delete;
    EnvFor& operator=(const EnvFor&) = delete;
    const std::string& was() const { return was_; }

private:
    const char* name_;
    std::string was_;
    bool had_ = false;
};

} // namespace

std::string strace_path() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace"}) {
        struct stat st;
        if (::stat(p, &st) == 0)
            return p;
    }
    return {};
}

std::vector<std::string> strace_command(const std::string& log, const std::string& calls,
                                        const std::vector<std::string>& argv) {
    std::vector<std::string> cmd = {strace_path(), "-f", "-y", "-qq",
                                    "-o",          log,  "-e", "trace=" + calls};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return cmd;
}

TraceRun run_traced(const std::vector<std::string>& argv, const std::string& calls) {
    TraceRun out;
    TempDir dir;
    const std::string log = dir.file("trace.txt");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_was = asan ? asan : "";
    // Appends to the caller's options: "a=1" becomes "a=1:detect_leaks=0", and an unset or empty
    // value becomes just "detect_leaks=0". The child inherits this from the environment, which is
    // restored on return.
    EnvFor no_leaks("ASAN_OPTIONS", asan_was + (asan_was.empty() ? "" : ":") + "detect_leaks=0");
    RunResult r = run(strace_command(log, calls, argv));
    out.exit_code = r.exit_code;
    out.out = std::move(r.out);
    out.err = std::move(r.err);
    // The log must be read here, before the temporary folder goes away with this scope.
    out.trace = read_file(log);
    return out;
}

TraceRun run_self_traced(const std::string& gtest_filter, const std::string& calls,
                         const std::string& env, const std::string& value) {
    EnvFor helper(env.c_str(), value);
    // The link is resolved in this process, since under strace "/proc/self/exe" would name strace
    // itself.
    return run_traced({std::filesystem::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=" + gtest_filter},
                      calls);
}

void trace_mark(const std::string& marker) {
    ::access(marker.c_str(), F_OK);
}

int count_calls(const std::string& trace, const std::string& call, const std::string& path_part) {
    std::istringstream lines(trace);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        if (is_call(line, call) && (path_part.empty() || line.find(path_part) != std::string::npos))
            ++n;
    return n;
}

std::vector<int> count_between_marks(const std::string& trace, const std::string& call,
                                     const std::vector<std::string>& marks) {
    std::vector<int> counts(marks.size() + 1, -1);
    counts[0] = 0;
    size_t section = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // Only the next expected mark is looked for, so a later mark that turns up early is
        // treated as an ordinary line. The mark's own line is not counted, even when `call` is
        // access. With marks a and b, a trace of call, a, call, call gives {1, 2, -1}.
        if (section < marks.size() && line.find(marks[section]) != std::string::npos) {
            counts[++section] = 0;
            continue;
        }
        if (is_call(line, call))
            ++counts[section];
    }
    return counts;
}

} // namespace orvltest
