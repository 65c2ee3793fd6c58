// The command line and the fill file of viewercli, and its usage text and
// exit status as a program.
#include "../viewercli.h"

#include "testsupport.h"

#include <gtest/gtest.h>

namespace vc = orvl::viewercli;

namespace {

// Each row is parsed into a fresh Options, so a row that omits -s or -u also checks the defaults:
// "-i 9" alone must give cover false and merge false. Rows that fail list only their arguments and
// the false flag.
TEST(ViewerCommandLine, OptionsTable) {
    // One character over the limit: kMaxPath is 199, so this value has 200 and must be refused
    // even though the rest of its row is valid.
    const std::string long_path(vc::kMaxPath + 1, 'p');
    const struct {
        std::vector<std::string> args;
        bool ok;
        bool cover, merge;
        long id;
        const char* result;
        const char* fill;
    } cases[] = {
        {{"-s", "d", "-u", "m", "-i", "42", "-r", "/tmp/out.qcd"},
         true,
         false,
         true,
         42,
         "/tmp/out.qcd",
         ""},
        {{"-s", "c", "-u", "m", "-i", "4464", "-r", "\"/a b/r\"", "-f", "\"/a b/f.fil\""},
         true,
         true,
         true,
         4464,
         "/a b/r",
         "/a b/f.fil"},
        {{"-s", "C", "-u", "D", "-i", "7", "-f", "f"}, true, true, false, 7, "", "f"},
        {{"-i", "9"}, true, false, false, 9, "", ""}, // defaults: document, display
        {{"-x", "ignored", "-i", "3"}, true, false, false, 3, "", ""}, // another letter is skipped
        {{"-u", "m", "-i", "1"}, false},                               // merge without -r
        {{"-s", "c", "-u", "m", "-i", "1", "-r", "r"}, false},         // cover without -f
        {{"-sd", "-i", "1"}, false},                                   // no blank after the letter
        {{"-s", "x", "-i", "1"}, false},
        {{"-u", "q", "-i", "1"}, false},
        {{"-i", "abc"}, false},
        {{"-i"}, false},
        {{"-r", "\"\"", "-i", "1"}, false}, // empty value
        {{"-s", "d", "-u", "m", "-i", "1", "-r", long_path}, false},
    };
    for (const auto& c : cases) {
        vc::Options o;
        // The arguments joined by blanks serve only to name the row in a failure message; the
        // parser gets the vector.
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        ASSERT_EQ(vc::ParseCommandLine(c.args, o), c.ok) << line;
        // A failing row leaves result and fill as null pointers, and comparing a std::string with
        // a null const char* is undefined, so the field checks must be skipped.
        if (!c.ok)
            continue;
        EXPECT_EQ(o.cover, c.cover) << line;
        EXPECT_EQ(o.merge, c.merge) << line;
        EXPECT_EQ(o.id, c.id) << line;
        EXPECT_EQ(o.result, c.result) << line;
        EXPECT_EQ(o.fill, c.fill) << line;
    }
}

// Splitting checks syntax alone and does not judge values. Exactly one blank must follow the
// letter, but further blanks and tabs before the value are skipped, so "-s", a blank, a tab, a
// blank and "d" still yield "-s" and "d".
TEST(ViewerCommandLine, OneTextSplitsIntoOptionsAndWholeValues) {
    const struct {
        const char* line;
        bool ok;
        std::vector<std::string> args;
    } cases[] = {
        {"-s c -u m -i 4464 -r \"/a b/r.tif\" -f \"/a b/r.fil\"",
         true,
         {"-s", "c", "-u", "m", "-i", "4464", "-r", "/a b/r.tif", "-f", "/a b/r.fil"}},
        {"  -s \t d\t-i 7 -r /x", true, {"-s", "d", "-i", "7", "-r", "/x"}},
        {"-f \"/open quote to the end", true, {"-f", "/open quote to the end"}},
        {"-sc -i 1", false, {}},     // the value glued to its letter
        {"-s\tc -i 1", false, {}},   // a tab where the one blank belongs
        {"-r \"\" -i 1", false, {}}, // an empty value
        {"-i ", false, {}},
        {"s c", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        ASSERT_EQ(vc::SplitCommandLine(c.line, args), c.ok) << c.line;
        // The list is compared only after a success, so what a failed split leaves in args is not
        // fixed by this test.
        if (c.ok)
            EXPECT_EQ(args, c.args) << c.line;
    }
}

// The byte strings carry explicit lengths because they contain NULs, which would otherwise cut
// them short. In the first row 02 00 is the count, 04 00 the length of "Ann" with its NUL, and 01
// 00 the length of a text that is only a NUL: 2 + 2 + 4 + 2 + 1 = 11 bytes.
TEST(ViewerCommandLine, FillFiles) {
    orvltest::TempDir dir;
    const struct {
        std::string bytes;
        bool ok;
        std::vector<std::string> texts;
    } cases[] = {
        {std::string("\x02\x00\x04\x00"
                     "Ann\0"
                     "\x01\x00\0",
                     11),
         true,
         {"Ann", ""}},
        // Ends exactly at a length field: the rest are empty.
        {std::string("\x03\x00\x02\x00"
                     "A\0",
                     6),
         true,
         {"A", "", ""}},
        // A text is taken up to its first NUL.
        {std::string("\x01\x00\x05\x00"
                     "ab\0cd",
                     9),
         true,
         {"ab"}},
        {std::string("\x02\x00\x05\x00"
                     "ab",
                     6),
         false,
         {}}, // short text
        {std::string("\x02\x00\x02\x00"
                     "a\0"
                     "\x01",
                     7),
         false,
         {}}, // half a length
        {std::string("\x01", 1), false, {}},
        {std::string("\x01\x00\x00\x00", 4), false, {}}, // a length of 0
        {std::string("\x01\x00\x02\x00"
                     "ab",
                     6),
         false,
         {}}, // a text without its NUL
        // A count of 65535 with one text: the list ends at the file's end.
        {std::string("\xFF\xFF\x02\x00"
                     "A\0",
                     6),
         true, std::vector<std::string>(65535)},
        {std::string(), false, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter moves on here, so the first row is file f0 but is reported as 1 in the
        // messages below.
        const std::string path = dir.file("f" + std::to_string(n++));
        orvltest::write_file(path, c.bytes);
        std::vector<std::string> texts;
        ASSERT_EQ(vc::ReadFillFile(path, texts), c.ok) << n;
        // The size of 65535 marks the row with the oversized count. Its expected list holds only
        // empty strings while the first text read is "A", so the row is checked by size and by its
        // two ends instead of as a whole.
        if (c.ok && c.texts.size() == 65535) {
            // This has to stop the test on a wrong size, since the next lines index up to element
            // 65534.
            ASSERT_EQ(texts.size(), 65535u);
            EXPECT_EQ(texts[0], "A");
            EXPECT_EQ(texts[65534], "");
        } else if (c.ok) {
            EXPECT_EQ(texts, c.texts) << n;
        }
    }
    std::vector<std::string> texts;
    // A file that cannot be opened is a failure, not an empty list.
    EXPECT_FALSE(vc::ReadFillFile(dir.file("missing"), texts));
}

// Runs the real program with a merge that lacks -r, a value glued to its letter, a 200-character
// path, an id that is no number, and a cover without -f. Two rows pass the whole command line as a
// single argument, so the splitting path is covered too.
TEST(ViewerProgram, AnInputErrorPrintsTheUsageAndWritesNothing) {
    orvltest::TempDir dir;
    const std::string program = std::string(ORVL_BINARY_DIR) + "/bin/viewercli";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{program, "-u", "m", "-i", "1"},
          std::vector<std::string>{program, "-sd", "-i", "1", "-r", dir.file("r")},
          std::vector<std::string>{program, "-s d -u m -i 1 -r " + std::string(200, 'r')},
          std::vector<std::string>{program, "-s", "d", "-u", "m", "-i", "x", "-r", dir.file("r")},
          std::vector<std::string>{program, "-s c -u m -i 3 -r \"" + dir.file("r") + "\""}}) {
        const auto r = orvltest::run(args);
        EXPECT_EQ(r.exit_code, 1);
        // The usage text is what identifies an input error here, because completed jobs also exit
        // with 1.
        EXPECT_EQ(r.out, vc::kUsage);
    }
    // The -A switch lists dot files as well, so empty output shows that no result or leftover of
    // any name was put in the folder.
    EXPECT_EQ(orvltest::run({"ls", "-A", dir.path()}).out, "");
}

} // namespace
