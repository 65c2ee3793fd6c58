// The backend as CUPS runs it: a fax job stream made by the real filter
// chain, the redirector's slot owned by the independent relay peer.
#include "faxfixture.h"

#include "childproc.h"
#include "relaychannel/relaychannel.h"
#include "relaypeer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace orvltest;
using namespace orvltest::fax;

namespace {

// Runs the built backend as a separate process and judges it by exit code, error output, what the
// relay peer receives and which page-image files remain. Job makes a fax stream with cupsfilter
// and passes it as a file argument, while Backend feeds a pipe so that a test can stop in the
// middle of the data. The instance comes before the peer's slot in each test that uses both, since
// the slot is opened on the instance's folder. Peer output is read in order: a RECV line, then a
// line of fields.
std::string backend() {
    return std::string(ORVL_BINARY_DIR) + "/bin/orvlfax";
}

// The name of the effective user. The backend, when it isn't run as root, accepts only the user it
// already runs as, so the jobs here must carry this name.
std::string me() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

// The backend with its standard input on a pipe and its errors in a file.
class Backend {
public:
    // Both pipe ends are close-on-exec, and the dup2 onto descriptor 0 gives the child a copy
    // without that flag. The child thus never holds the write end, which would keep its own input
    // from ending.
    Backend(const std::vector<std::string>& args, const std::string& err_file) {
        int in[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // posix_spawn wants writable char pointers, so the strings are copied, and the copy has to
        // live until the call returns.
        std::vector<std::string> a = args;
        std::vector<char*> argv;
        for (auto& s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        to_ = in[1];
    }
    // Closing the pipe before waiting matters: a backend still reading then sees the end of its
    // input and can finish, where the wait could otherwise block. This also covers a test that
    // leaves early through a failed ASSERT.
    ~Backend() {
        if (to_ >= 0)
            close(to_);
        if (pid_ > 0)
            wait();
    }
    void write_bytes(const std::string& b) {
        EXPECT_EQ(write(to_, b.data(), b.size()), ssize_t(b.size()));
    }
    void close_input() {
        close(to_);
        to_ = -1;
    }
    void terminate() { kill(pid_, SIGTERM); }
    // Gives the exit code, or 128 plus the signal number. A backend killed by SIGTERM (15) would
    // give 143, which keeps it apart from one that caught the signal and ended with 0. Clearing
    // pid_ stops the destructor from waiting a second time.
    int wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
};

struct Job {
    TempDir dir;
    std::string conf = offline_conf(dir);
    // The fax job stream of `pages` pages (the first with a square).
    std::string stream(int pages, const std::string& quality = "Resolution=200x200dpi") {
        // `pages` must be at least 1, because the first entry is filled in unconditionally; the
        // others stay blank pages.
        std::vector<std::string> contents(pages, "");
        contents[0] = "0 g 72 648 72 72 re f\n";
        write_file(dir.file("in.pdf"), make_pdf(contents));
        const RunResult r = cupsfilter(conf, dir.file("in.pdf"), {quality});
        EXPECT_EQ(r.exit_code, 0);
        return r.out;
    }
    RunResult run_backend(const std::string& bytes, const std::string& options,
                          const std::string& user = me()) {
        write_file(dir.file("job.fxj"), bytes);
        // The last argument makes the backend open the stream as a file instead of reading
        // standard input. The title given here is the name that the peer is expected to report.
        return run({backend(), "17", user, "Quarterly fax", "1", options, dir.file("job.fxj")});
    }
};

// A missing folder counts as an empty one, as a job can be refused before anything creates it.
std::vector<std::string> fax_folder(const std::string& home) {
    std::vector<std::string> files;
    const std::string dir = home + "/root/tmp/fax";
    if (std::filesystem::exists(dir))
        for (const auto& f : std::filesystem::directory_iterator(dir))
            files.push_back(f.path().string());
    return files;
}

std::string field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const auto at = json.find(key);
    if (at == std::string::npos)
        return "<none>";
    const auto from = at + key.size();
    if (json[from] == '"')
        return json.substr(from + 1, json.find('"', from + 1) - from - 1);
    return json.substr(from, json.find_first_of(",}", from) - from);
}

bool have_tools() {
    return have_program("/usr/sbin/cupsfilter") && have_program("tiffinfo");
}

} // namespace

// Called without arguments, the backend prints its device line and ends before it looks at a user
// or a job, so no instance is needed.
TEST(FaxBackend, DiscoveryLine) {
    const RunResult r = run({backend()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "direct orvlfax:/ \"Vantor Orvella Fax\" \"Orvella Fax\"\n");
}

TEST(FaxBackend, ThreePagesReachTheRedirector) {
    if (!have_tools())
        GTEST_SKIP() << "cupsfilter or tiffinfo missing";
    ScopedInstance instance;
    PeerSlot slot(instance.home());
    Job job;
    const RunResult r = job.run_backend(job.stream(3), "orvl-reply-tag=1A2B");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("PAGE: 3 1"), std::string::npos) << r.err;
    EXPECT_EQ(slot.peer->line().rfind("RECV 730 728 ", 0), 0u);
    const std::string fields = slot.peer->line();
    EXPECT_EQ(field(fields, "size"), "724") << fields;
    EXPECT_EQ(field(fields, "verb"), "1") << fields;
    // The backend parses the option as hexadecimal, so 1A2B arrives as 6699, and the field line
    // shows it in decimal.
    EXPECT_EQ(field(fields, "tag"), std::to_string(0x1A2B)) << fields;
    EXPECT_EQ(field(fields, "name"), "Quarterly fax") << fields;
    const std::string image = field(fields, "image");
    const auto files = fax_folder(instance.home());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], image);
    const RunResult info = run({"tiffinfo", image});
    ASSERT_EQ(info.exit_code, 0);
    size_t pages = 0, at = 0;
    // Each hit is one page. Moving `at` one character on keeps the next search from finding the
    // same hit again.
    while ((at = info.out.find("Image Width: 1728 Image Length: 2200", at)) != std::string::npos)
        ++pages, ++at;
    EXPECT_EQ(pages, 3u) << info.out;
}

TEST(FaxBackend, WithoutAnInstanceFolderTheRedirectorsNoteNamesIt) {
    // A scheduler that passes no ORVL_HOME: the note that the user's
    // redirector left in the user's runtime folder leads to its instance.
    if (!have_tools())
        GTEST_SKIP() << "cupsfilter or tiffinfo missing";
    ScopedInstance instance;
    PeerSlot slot(instance.home());
    Job job;
    // Made while ORVL_HOME is still set, so that only the backend runs without it.
    const std::string stream = job.stream(1);
    TempDir runtime;
    ASSERT_TRUE(orvl::relaychannel::publish_instance(runtime.path(), instance.home()));
    const char* before = getenv("XDG_RUNTIME_DIR");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    unsetenv("ORVL_HOME");
    const RunResult r = job.run_backend(stream, "");
    // The environment is put back before the first assertion, so a failure here can't leave later
    // tests with the wrong folders.
    setenv("ORVL_HOME", instance.home().c_str(), 1);
    if (saved.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(
        r.err.find("DEBUG: the instance folder of " + me() + "'s redirector: " + instance.home()),
        std::string::npos)
        << r.err;
    EXPECT_EQ(slot.peer->line().rfind("RECV 730 728 ", 0), 0u);
    const std::string fields = slot.peer->line();
    EXPECT_EQ(field(fields, "name"), "Quarterly fax") << fields;
    ASSERT_EQ(fax_folder(instance.home()).size(), 1u);
    EXPECT_EQ(fax_folder(instance.home())[0], field(fields, "image"));
}

TEST(FaxBackend, WithoutRedirectorTheJobIsHeldAndItsFileGoes) {
    if (!have_tools())
        GTEST_SKIP() << "cupsfilter missing";
    ScopedInstance instance;
    Job job;
    const RunResult r = job.run_backend(job.stream(1), "");
    EXPECT_EQ(r.exit_code, 3) << r.err; // CUPS_BACKEND_HOLD
    // The relay's own text has to show up, not the backend's fallback sentence for a refusal
    // without a message.
    EXPECT_NE(r.err.find("ERROR: The Orvella printer cannot process your document"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fax_folder(instance.home()).empty());
}

TEST(FaxBackend, BadJobsFailAndLeaveNoFile) {
    if (!have_tools())
        GTEST_SKIP() << "cupsfilter missing";
    ScopedInstance instance;
    PeerSlot slot(instance.home());
    Job job;
    const std::string good = job.stream(1);
    std::string bad_header = good;
    // yResolution 300 in the header: magic, page start, write record, offset 12.
    bad_header[8 + 8 + 8 + 12] = 0x2C;
    bad_header[8 + 8 + 8 + 13] = 0x01;
    // The cases fail at different depths: the unknown user before any job starts, the noise when
    // the stream is opened, the bad header when it is written, and the shortened streams while
    // records are read. Taking off only the last 8 bytes shows that complete pages without an end
    // record are refused as well.
    struct Case {
        const char* what;
        std::string bytes;
        std::string user;
        const char* error;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 1000), me(), "cut short"},
        {"no end record", good.substr(0, good.size() - 8), me(), "cut short"},
        {"noise", std::string(4000, '\x33'), me(), "no fax job"},
        {"header outside the fax", bad_header, me(), "can't be written"},
        {"user with no account", good, "no-such-user-orvl", "has no account"},
    };
    for (const Case& c : cases) {
        const RunResult r = job.run_backend(c.bytes, "", c.user);
        EXPECT_EQ(r.exit_code, 5) << c.what << ": " << r.err; // CUPS_BACKEND_CANCEL
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(fax_folder(instance.home()).empty()) << c.what;
    }
    // The page header's refusal is a warning line as well.
    const RunResult r = job.run_backend(bad_header, "");
    EXPECT_NE(r.err.find("WARNING: Drvx_WritePageHdr fails"), std::string::npos) << r.err;
    // None of them reached the redirector: the first request it sees is
    // the good job's.
    ASSERT_EQ(job.run_backend(good, "").exit_code, 0);
    EXPECT_EQ(slot.peer->line().rfind("RECV 730 728 ", 0), 0u);
    EXPECT_EQ(field(slot.peer->line(), "name"), "Quarterly fax");
}

// A job cancelled while its data comes in is not handed over.
TEST(FaxBackend, CancelledJobIsNotHandedOver) {
    if (!have_tools())
        GTEST_SKIP() << "cupsfilter missing";
    ScopedInstance instance;
    PeerSlot slot(instance.home());
    Job job;
    const std::string stream = job.stream(2);
    {
        // No file argument this time, so the backend reads the job from the pipe.
        Backend b({backend(), "18", me(), "Cancelled fax", "1", ""}, job.dir.file("err.txt"));
        // Only a third is sent and the pipe stays open, so the backend has to wait for more data
        // and can't finish by itself.
        b.write_bytes(stream.substr(0, stream.size() / 3));
        // The page-image file exists once the job has started.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fax_folder(instance.home()).empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(fax_folder(instance.home()).size(), 1u);
        b.terminate();
        // The signal handler puts /dev/null in place of the input, which ends the waiting read;
        // the backend then removes its file and reports 0, as a cancelled job is no failure.
        EXPECT_EQ(b.wait(), 0);
    }
    EXPECT_TRUE(fax_folder(instance.home()).empty());
    ASSERT_EQ(job.run_backend(stream, "").exit_code, 0);
    EXPECT_EQ(slot.peer->line().rfind("RECV 730 728 ", 0), 0u);
    // The peer's first request carries this title and not "Cancelled fax", which proves that the
    // cancelled job sent nothing.
    EXPECT_EQ(field(slot.peer->line(), "name"), "Quarterly fax");
}
