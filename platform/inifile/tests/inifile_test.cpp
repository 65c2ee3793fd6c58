/*
 * Checks the in-memory ini text and the file operations on top of the same format. The first tests
 * parse and edit strings through IniText alone; those with the fixture work on a real file in a
 * temporary folder. Three of them fork to try reads, writes and the lock between processes. A
 * child reports by its exit status or a pipe byte, since a failed expectation inside it would not
 * reach the parent's result. The last test has Python's configparser read what was written.
 */
#include "inifile/inifile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "inifile/initext.h"
#include "testsupport.h"

namespace ini = orvl::inifile;
using ini::IniText;
using ini::Status;

namespace {

// Gives 0 when stat fails, which matches none of the modes expected below, so a missing file fails
// the check.
mode_t file_mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Nearly every line stands for one parsing rule: a key before any section, blanks around "=",
// paired and unpaired quotes, a key without "=", and a key and a section repeated in other letter
// case.
const char* const kSample = "; leading comment\n"
                            "stray=before any section\n"
                            "[Common]\n"
                            "Root Directory = /srv/orvl \n"
                            "Quoted=\"  spaced  \"\n"
                            "Single='x'\n"
                            "Half=\"open\n"
                            "Inline=a ; not a comment\n"
                            "NoEquals\n"
                            "  ; indented comment\n"
                            "root directory=second\n"
                            "\n"
                            "[ Window Placement/Main ]\n"
                            "Left=10\n"
                            "[COMMON]\n"
                            "Other=from the second section\n";

} // namespace

TEST(IniText, ReadsLikeThePrivateProfileFunctions) {
    IniText t(kSample);
    // A missing key (std::nullopt) and a key with an empty value ("") are different results, and
    // the table holds both.
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> want;
    } cases[] = {
        {"Common", "Root Directory", "/srv/orvl"},
        {"common", "ROOT DIRECTORY", "/srv/orvl"}, // first match wins
        {"Common", "Quoted", "  spaced  "},
        {"Common", "Single", "x"},
        {"Common", "Half", "\"open"},
        {"Common", "Inline", "a ; not a comment"},
        {"Common", "NoEquals", ""},
        {"Common", "Other", std::nullopt}, // only the first [Common] counts
        {"Common", "stray", std::nullopt},
        {"window placement/main", "left", "10"},
        {"Missing", "Left", std::nullopt},
        {"Common", "; indented comment", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.get(c.section, c.key), c.want) << c.section << " / " << c.key;
    // The repeated key is listed in both spellings, while "Other" is absent because it belongs to
    // the second [COMMON].
    EXPECT_EQ(t.keys("COMMON"),
              (std::vector<std::string>{"Root Directory", "Quoted", "Single", "Half", "Inline",
                                        "NoEquals", "root directory"}));
    // Blanks inside the brackets are dropped, and a repeated section is listed again.
    EXPECT_EQ(t.sections(),
              (std::vector<std::string>{"Common", "Window Placement/Main", "COMMON"}));
    EXPECT_EQ(t.text(), kSample); // parsing alone changes nothing
}

TEST(IniText, EditsTouchOnlyTheirLines) {
    // The text uses "\r\n", has a comment and a blank line between the last key of A and [B], and
    // ends without a line end. The four edits below each depend on one of these details.
    IniText t("[A]\r\nx = 1\r\n; about B\r\n\r\n[B]\r\ny=2");
    // Matches "x" without regard to case and keeps the file's spelling.
    t.set("a", "X", "new");
    // The new key goes right after x, above the comment that introduces B.
    t.set("A", "z", "3");
    // "y=2" has no line end yet and must get one before "w=4" follows it.
    t.set("b", "w", "4");
    // A new section is set off from the text above it by a blank line.
    t.set("C/Sub", "k", "v");
    EXPECT_EQ(t.text(), "[A]\r\nx=new\r\nz=3\r\n; about B\r\n\r\n[B]\r\ny=2\r\nw=4\r\n\r\n"
                        "[C/Sub]\r\nk=v\r\n");
    EXPECT_TRUE(t.erase_key("B", "Y"));
    EXPECT_FALSE(t.erase_key("B", "Y"));
    // The comment and the blank line above [B] go as well, since they lie between the two headers.
    EXPECT_TRUE(t.erase_section("a"));
    EXPECT_FALSE(t.erase_section("a"));
    EXPECT_EQ(t.text(), "[B]\r\nw=4\r\n\r\n[C/Sub]\r\nk=v\r\n");

    // With no line to copy a line end from, "\n" is used, and no blank line precedes the first
    // header.
    IniText empty;
    empty.set("S", "k", "v");
    EXPECT_EQ(empty.text(), "[S]\nk=v\n");
}

TEST(IniText, RefusesWhatTheFormatCanNotHold) {
    EXPECT_FALSE(IniText::valid_value("a\nb"));
    EXPECT_FALSE(IniText::valid_value("a\rb"));
    EXPECT_FALSE(IniText::valid_key("a=b"));
    EXPECT_FALSE(IniText::valid_key(";k"));
    EXPECT_FALSE(IniText::valid_key("[k"));
    EXPECT_FALSE(IniText::valid_key(""));
    EXPECT_FALSE(IniText::valid_section("a]b"));
    EXPECT_FALSE(IniText::valid_section("a\nb"));
    EXPECT_TRUE(IniText::valid_section("Debug Log/Sock Line"));
    // Length alone is no reason to refuse a value.
    EXPECT_TRUE(IniText::valid_value(std::string(600, 'v')));
}

// GoogleTest builds a new fixture object for each test, so no test sees a file written by another.
class IniFile : public ::testing::Test {
protected:
    // Must stay above path: members are initialised in the order of declaration, and path calls
    // dir.file().
    orvltest::TempDir dir;
    std::string path = dir.file("orvl.ini");
};

TEST_F(IniFile, WritesReadsAndDeletes) {
    std::string v;
    // A file that does not exist yet reads as NotFound, not as an error.
    EXPECT_EQ(ini::read(path, "S", "k", &v), Status::NotFound);
    // A value of std::nullopt asks for deletion, and deleting what is not there counts as success.
    EXPECT_EQ(ini::write(path, "S", "k", std::nullopt), Status::Ok);
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "deleting must not create the file";
    ASSERT_EQ(ini::write(path, "PN Cover Pages", "Count", "3"), Status::Ok);
    ASSERT_EQ(ini::write(path, "Public", "Text", std::string(600, 'p')), Status::Ok);
    EXPECT_EQ(orvltest::read_file(path),
              "[PN Cover Pages]\nCount=3\n\n[Public]\nText=" + std::string(600, 'p') + "\n");
    EXPECT_EQ(ini::read(path, "pn cover pages", "COUNT", &v), Status::Ok);
    EXPECT_EQ(v, "3");
    // Deleting the last key leaves the header in place, so keys() below gives Ok with an empty
    // list instead of NotFound.
    EXPECT_EQ(ini::write(path, "PN Cover Pages", "Count", std::nullopt), Status::Ok);
    EXPECT_EQ(ini::read(path, "PN Cover Pages", "Count", &v), Status::NotFound);
    std::vector<std::string> names;
    EXPECT_EQ(ini::keys(path, "PN Cover Pages", &names), Status::Ok);
    EXPECT_TRUE(names.empty());
    // Leaving out the key as well deletes the whole section.
    EXPECT_EQ(ini::write(path, "public", std::nullopt, std::nullopt), Status::Ok);
    EXPECT_EQ(ini::keys(path, "Public", &names), Status::NotFound);
    // Written as it is, this value would read back as an extra [Registry] section; the list of
    // sections below shows that nothing of it reached the file.
    EXPECT_EQ(ini::write(path, "S", "k", "a\n[Registry]\nBase_Path=x"), Status::BadArgument);
    EXPECT_EQ(ini::sections(path, &names), Status::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"PN Cover Pages"});
}

TEST_F(IniFile, FilesAreWritableByTheOwnerOnly) {
    ASSERT_EQ(ini::write(path, "S", "k", "v"), Status::Ok);
    EXPECT_EQ(file_mode(path), 0644u);
    // Wider permissions set from outside must be gone after the next write.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(ini::write(path, "S", "k", "w"), Status::Ok);
    EXPECT_EQ(file_mode(path), 0644u);
    // 0622 without the write bits of group and others is 0600, so secure() must not add read bits
    // on the way.
    ASSERT_EQ(chmod(path.c_str(), 0622), 0);
    EXPECT_EQ(ini::secure(path), Status::Ok);
    EXPECT_EQ(file_mode(path), 0600u);
}

TEST_F(IniFile, AnotherProcessSeesAWriteAtOnce) {
    ASSERT_EQ(ini::write(path, "S", "k", "parent"), Status::Ok);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string v;
        // The names differ in case from those the parent wrote, so the lookup rules are checked
        // across processes too.
        bool ok = ini::read(path, "s", "K", &v) == Status::Ok && v == "parent" &&
                  ini::write(path, "S", "k", "child") == Status::Ok;
        char c = ok ? '1' : '0';
        (void)!::write(pipefd[1], &c, 1);
        // _exit skips the exit handlers and stdio buffers that the child copied from the parent.
        // The result went through the pipe, so the status is not used.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has sent its byte, which it does after its own write; the read below
    // therefore comes after the change.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    std::string v;
    EXPECT_EQ(ini::read(path, "S", "k", &v), Status::Ok);
    EXPECT_EQ(v, "child");
    waitpid(pid, nullptr, 0);
    close(pipefd[0]);
    close(pipefd[1]);
}

TEST_F(IniFile, ConcurrentWritersLoseNothing) {
    constexpr int kProcs = 4, kKeys = 40;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            // All processes write to the same three sections, S0 to S2, but the key names carry
            // the process number, such as "p2k7". No write replaces another, so 4 * 40 = 160 keys
            // must be there at the end, and a lost update shows as a missing one.
            for (int i = 0; i < kKeys; ++i)
                if (ini::write(path, "S" + std::to_string(i % 3),
                               "p" + std::to_string(p) + "k" + std::to_string(i),
                               std::to_string(i)) != Status::Ok)
                    ++bad;
            _exit(bad ? 1 : 0);
        }
        kids.push_back(pid);
    }
    // Every child must have ended before the keys are counted.
    for (pid_t pid : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    for (int p = 0; p < kProcs; ++p)
        for (int i = 0; i < kKeys; ++i) {
            std::string v;
            EXPECT_EQ(ini::read(path, "S" + std::to_string(i % 3),
                                "p" + std::to_string(p) + "k" + std::to_string(i), &v),
                      Status::Ok);
            EXPECT_EQ(v, std::to_string(i));
        }
}

TEST_F(IniFile, AHeldLockGivesBusyAndChangesNothing) {
    ASSERT_EQ(ini::write(path, "S", "k", "v"), Status::Ok);
    // Takes the lock by hand on the path with ".lock" added, so this name must match the one that
    // write() locks.
    int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    pid_t pid = fork(); // flock is per open file: a child shows the other process's view
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The parent's descriptor still refers to the same open file, so closing this copy does
        // not release the lock.
        close(fd);
        // Set after the fork, so the short wait applies to the child alone.
        ini::set_lock_timeout_ms(100);
        _exit(ini::write(path, "S", "k", "w") == Status::Busy ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The child has ended, so this closes the last descriptor and releases the lock.
    close(fd);
    std::string v;
    EXPECT_EQ(ini::read(path, "S", "k", &v), Status::Ok);
    EXPECT_EQ(v, "v");
}

TEST_F(IniFile, PythonConfigParserReadsOurFile) {
    ASSERT_EQ(ini::write(path, "PN Cover Pages", "Count", "2"), Status::Ok);
    // The ";" and "%" are there to show that neither is taken as a comment or an interpolation;
    // the script turns interpolation off for this.
    ASSERT_EQ(ini::write(path, "PN Cover Pages", "Name1", "Fax cover; 50% grey"), Status::Ok);
    ASSERT_EQ(ini::write(path, "Registry", "Base_Path", "Vantor\\Orvella"), Status::Ok);
    ASSERT_EQ(ini::write(path, "Public", "Empty", ""), Status::Ok);
    const char* script = "import configparser, sys\n"
                         "c = configparser.ConfigParser(strict=False, interpolation=None)\n"
                         "c.read(sys.argv[1])\n"
                         "for s in c.sections():\n"
                         "    for k, v in c.items(s):\n"
                         "        print(s + '|' + k + '|' + v)\n";
    auto r = orvltest::run({orvltest::kPython, "-c", script, path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // configparser turns key names into lower case but leaves section names as they are, hence
    // "count" for "Count".
    EXPECT_EQ(r.out, "PN Cover Pages|count|2\n"
                     "PN Cover Pages|name1|Fax cover; 50% grey\n"
                     "Registry|base_path|Vantor\\Orvella\n"
                     "Public|empty|\n");
}
