// viewercli: one viewer job per run, chosen by the command line: a server
// document burnt into a compound document file (its annotations merged), a
// cover page filled with the texts of a fill file and written as a page
// image, or a preview of either in the desktop's image viewer.
//
// Sources:
//   cmdline.cpp    the options (-s, -u, -i, -r, -f)
//   fillfile.cpp   the cover-page fill file
//   coverburn.cpp  the filled cover page
//   jobs.cpp       login, the three jobs, results that appear complete
//   main.cpp       the program
#pragma once

#include <cstdint>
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

// The labels of the eleven cover-page fields.
const std::vector<std::string>& FieldLabels();

// The cover page `image` (a TIFF file) with one "label: text" line per
// field drawn by the annotation engine, written as a bilevel G4 TIFF page at
// `output`. False on failure.
bool BurnCoverPage(const std::string& image, const std::vector<std::string>& texts,
                   const std::string& output);

// The jobs; false on failure (no result file is left).
bool RunDocumentBurn(long id, const std::string& result);
bool RunCoverBurn(long id, const std::string& fill, const std::string& result);
bool RunPreview(const Options& options);

} // namespace orvl::viewercli
