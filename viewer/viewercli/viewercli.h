// viewercli: one viewer job per run, chosen by the command line: a server
// document or a filled cover page burnt by the editor into a compound
// document file (annotations merged), a filled cover page burnt without the
// editor into a page image, or a preview of either in the editor.
//
// Sources:
//   cmdline.cpp    the options (-s, -u, -i, -r, -f)
//   fillfile.cpp   the cover-page fill file
//   policies.cpp   the burn and display policies of the launcher
//   jobs.cpp       login, the jobs, results that appear complete
//   main.cpp       the program
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvl::viewercli {

struct Options {
    bool cover = false; // -s C: the id is a cover page; D: a server document
    bool merge = false; // -u M: burn into the result file; D: preview
    long id = 0;        // -i
    std::string result; // -r
    std::string fill;   // -f
};

// The text printed on an input error.
extern const char* const kUsage;

// Longest -r and -f value taken.
inline constexpr std::size_t kMaxPath = 199;

// Options from the arguments after the program name: each option a dash and
// its letter, then the value as the next argument; unknown letters are
// skipped with their value. False on an input error.
bool ParseCommandLine(const std::vector<std::string>& args, Options& out);
// The options and values of a command line given as one text: values
// optionally in double quotes (to the next quote or the end), else up to
// the next blank. False on a syntax error.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& args);

// Reads a fill file: u16 count, then per text u16 length and the bytes
// (taken up to the first NUL). An end exactly at a length field ends the
// list early; any other short read is a failure.
bool ReadFillFile(const std::string& path, std::vector<std::string>& texts);

// The program's run after its command line: its login, launcher and
// policies. A burn is over when its call returns; a display that started
// keeps the run until the preview or the editor closes, then 5 s more
// (process clock), after which the editor is ended and the event loop quits.
class Run {
public:
    Run();
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The job of the options; false on failure (no result file is left).
    // True for a display means the preview shows: serve the event loop.
    bool Start(const Options& options);

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace orvl::viewercli
