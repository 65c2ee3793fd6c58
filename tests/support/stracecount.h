// Counting system calls under strace: a command (or this test program, for
// a callable) run under `strace -f -e trace=...`, marks that cut its trace
// into sections, and counts of calls by name and by the path they touch.
#pragma once

#include <string>
#include <vector>

namespace orvltest {

// strace's path, "" when it is not installed.
std::string strace_path();

// The command that runs argv under strace, writing the trace of the named
// calls (strace's -e trace= list) to `log`, with every descriptor shown
// with its path (-y) and following every thread and child (-f).
std::vector<std::string> strace_command(const std::string& log, const std::string& calls,
                                        const std::vector<std::string>& argv);

struct TraceRun {
    int exit_code = -1; // of the traced command
    std::string out, err;
    std::string trace;
};

// Runs argv under strace_command. LeakSanitizer cannot stop a traced
// process's threads, so the traced command runs without it.
TraceRun run_traced(const std::vector<std::string>& argv, const std::string& calls);

// Runs the tests of this program that `gtest_filter` names under strace,
// with the environment variable `env` set to `value` (so that a helper
// test that skips by default runs its callable).
TraceRun run_self_traced(const std::string& gtest_filter, const std::string& calls,
                         const std::string& env, const std::string& value = "1");

// Marks a place in a trace that includes access: an access() of `marker`.
void trace_mark(const std::string& marker);

// Calls in `trace` named `call` whose line names `path_part` (any when
// empty); a call cut by another thread's counts where it starts.
int count_calls(const std::string& trace, const std::string& call,
                const std::string& path_part = {});

// Calls named `call` per section of the trace: [0] before the first of
// `marks`, [i] after marks[i - 1] (and before the next). Marks are taken in
// order; a mark missing from the trace leaves its section and those after
// it at -1.
std::vector<int> count_between_marks(const std::string& trace, const std::string& call,
                                     const std::vector<std::string>& marks);

} // namespace orvltest
