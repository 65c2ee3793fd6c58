/*
 * Runs the key store's public calls against real SQLite files and checks both the answers and what
 * is left on disk. Each test gets a fresh fixture whose ScopedInstance is set up before the body
 * and torn down after it, and the tests rely on starting without the keys they look for. Most
 * write through one call and read back through another. Some bring in a second party: the
 * command-line tool, forked writers, the sqlite3 program or a raw SQLite connection. The failure
 * cases damage or lock one part's file, and some then check that another part still works.
 */
#include "keystore/keystore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport.h"

namespace ks = orvl::keystore;
using ks::Part;
using ks::Status;
using ks::Value;

namespace {

// Built from the build folder's macro, so the tool must already be built there before the tests
// that run it.
const std::string kTool = std::string(ORVL_BINARY_DIR) + "/bin/orvl-keystore";

// Turns a read into one comparable string. A failure comes back as the status text in angle
// brackets, so a mismatch prints the reason and cannot pass for an ordinary expected value. Only
// the data field is returned, so numeric values need get_value itself.
std::string get_string(Part p, const std::string& key, const std::string& name = "") {
    Value v;
    Status s = ks::get_value(p, key, name, &v);
    if (s != Status::Ok)
        return "<" + std::string(ks::status_text(s)) + ">";
    return v.data;
}

// Keeps just the nine permission bits. A file that cannot be examined gives 0, which fails an
// exact comparison with 0644 or 0600.
mode_t file_mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class KeyStore : public ::testing::Test {
protected:
    orvltest::ScopedInstance inst;
};

} // namespace

TEST_F(KeyStore, ValuesRoundTripWithTheirType) {
    const std::string long_text(600, 'x');
    // The explicit length keeps the leading zero byte, where a plain C string would end at once.
    // Nine bytes are written out and the tenth is the literal's own terminator, so the value both
    // starts and ends with zero.
    const std::string bytes("\x00\x01\xff\x7f zero", 10);
    // The cases sit at the edges: the unnamed default value, text of 600 characters, an empty
    // string that must still exist, a negative number, and 1099511627776 (2 to the 40th), which
    // does not fit in 32 bits.
    struct Case {
        const char* name;
        Value v;
    } cases[] = {
        {"", Value::string("default value")},  {"Text", Value::string(long_text)},
        {"Empty", Value::string("")},          {"Number", Value::num(-70000)},
        {"Big", Value::num(INT64_C(1) << 40)}, {"Blob", Value::binary(bytes)},
    };
    for (const auto& c : cases)
        ASSERT_EQ(ks::set_value(Part::Machine, "Software\\Test", c.name, c.v), Status::Ok);
    // Reading starts only after all the writes, so a value disturbed by a later write to the same
    // key would show here.
    for (const auto& c : cases) {
        Value got;
        ASSERT_EQ(ks::get_value(Part::Machine, "Software\\Test", c.name, &got), Status::Ok)
            << c.name;
        // All three fields are compared because an empty string and an empty binary value would
        // differ in type alone.
        EXPECT_EQ(got.type, c.v.type) << c.name;
        EXPECT_EQ(got.data, c.v.data) << c.name;
        EXPECT_EQ(got.number, c.v.number) << c.name;
    }
    // Overwriting changes the type too.
    ASSERT_EQ(ks::set_value(Part::Machine, "Software\\Test", "Number", Value::string("5")),
              Status::Ok);
    EXPECT_EQ(get_string(Part::Machine, "Software\\Test", "Number"), "5");
}

TEST_F(KeyStore, NamesIgnoreCaseAndKeepTheFirstSpelling) {
    ASSERT_EQ(ks::set_value(Part::User, "Software\\Base\\Client\\Window Placement/Main", "Left",
                            Value::string("10")),
              Status::Ok);
    // Same key and value name as above in other letter case, so this must overwrite rather than
    // add.
    ASSERT_EQ(ks::set_value(Part::User, "SOFTWARE\\base\\client\\window placement/main", "LEFT",
                            Value::string("20")),
              Status::Ok);
    EXPECT_EQ(get_string(Part::User, "software\\BASE\\Client\\WINDOW PLACEMENT/MAIN", "left"),
              "20");

    std::vector<std::string> subkeys;
    ASSERT_EQ(ks::list_subkeys(Part::User, "software\\base\\client", &subkeys), Status::Ok);
    EXPECT_EQ(subkeys, std::vector<std::string>{"Window Placement/Main"});
    std::vector<std::pair<std::string, Value>> values;
    ASSERT_EQ(ks::list_values(Part::User, "Software\\Base\\Client\\Window Placement/Main", &values),
              Status::Ok);
    // One entry shows that the second write replaced the first. The name keeps the spelling "Left"
    // while the data is the newer "20".
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, "Left");
    EXPECT_EQ(values[0].second.data, "20");
}

TEST_F(KeyStore, SlashIsAnOrdinaryCharacterInAKeyName) {
    ASSERT_EQ(ks::set_value(Part::Machine, "S\\Debug Log/sockline", "", Value::string("1")),
              Status::Ok);
    std::vector<std::string> subkeys;
    ASSERT_EQ(ks::list_subkeys(Part::Machine, "S", &subkeys), Status::Ok);
    EXPECT_EQ(subkeys, std::vector<std::string>{"Debug Log/sockline"});
    // Splitting at the slash would have created this key as a parent of "sockline".
    EXPECT_EQ(ks::key_exists(Part::Machine, "S\\Debug Log"), Status::NotFound);
    EXPECT_EQ(ks::key_exists(Part::Machine, "S\\debug log/SOCKLINE"), Status::Ok);
    // Empty components are ignored: a doubled or trailing "\" names the same key.
    EXPECT_EQ(get_string(Part::Machine, "\\S\\\\Debug Log/sockline\\"), "1");
}

TEST_F(KeyStore, DeletingAKeyTakesEverythingBelowIt) {
    ASSERT_EQ(ks::set_value(Part::Machine, "A\\B\\C", "v", Value::string("1")), Status::Ok);
    ASSERT_EQ(ks::set_value(Part::Machine, "A\\B", "w", Value::string("2")), Status::Ok);
    ASSERT_EQ(ks::set_value(Part::Machine, "A\\Other", "x", Value::string("3")), Status::Ok);
    // The lower-case path also shows that deletion finds keys without regard to case.
    EXPECT_EQ(ks::delete_key(Part::Machine, "a\\b"), Status::Ok);
    EXPECT_EQ(ks::key_exists(Part::Machine, "A\\B"), Status::NotFound);
    EXPECT_EQ(ks::key_exists(Part::Machine, "A\\B\\C"), Status::NotFound);
    EXPECT_EQ(get_string(Part::Machine, "A\\Other", "x"), "3");
    EXPECT_EQ(ks::delete_key(Part::Machine, "A\\B"), Status::NotFound);
    EXPECT_EQ(ks::delete_value(Part::Machine, "A\\Other", "missing"), Status::NotFound);
    EXPECT_EQ(ks::delete_value(Part::Machine, "A\\Other", "X"), Status::Ok);
    // No output is passed because only the status matters for a value that was just deleted.
    EXPECT_EQ(ks::get_value(Part::Machine, "A\\Other", "x", nullptr), Status::NotFound);
    // A key stays in place after its last value is deleted.
    EXPECT_EQ(ks::key_exists(Part::Machine, "A\\Other"), Status::Ok);
    // The empty path names no key, so it is refused instead of being taken as a request to empty
    // the whole part.
    EXPECT_EQ(ks::delete_key(Part::Machine, ""), Status::BadArgument);
}

TEST_F(KeyStore, OverlongOrBrokenNamesAreRefused) {
    const std::string ok(255, 'k'), too_long(256, 'k');
    // The limit is on each component, not on the path: this path has 257 characters and is
    // accepted because its longest component has 255.
    EXPECT_EQ(ks::create_key(Part::Machine, "A\\" + ok), Status::Ok);
    EXPECT_EQ(ks::create_key(Part::Machine, "A\\" + too_long), Status::BadArgument);
    // The length 5 carries the zero byte into the key path. Without it the string would stop at
    // "A\B" and be a valid name.
    EXPECT_EQ(ks::set_value(Part::Machine, std::string("A\\B\0C", 5), "", Value::string("x")),
              Status::BadArgument);
    EXPECT_EQ(ks::set_value(Part::Machine, "A", std::string(16384, 'n'), Value::string("x")),
              Status::BadArgument);
    // Quotes and SQL text are just characters.
    const std::string odd = "x'); DROP TABLE keys; --";
    // Used as key, value name and data at once, so text pasted unquoted into any of the statements
    // would break the write or the read back.
    ASSERT_EQ(ks::set_value(Part::Machine, odd, odd, Value::string(odd)), Status::Ok);
    EXPECT_EQ(get_string(Part::Machine, odd, odd), odd);
}

TEST_F(KeyStore, AnotherProcessSeesAWriteAtOnce) {
    // This process writes, the tool reads.
    ASSERT_EQ(ks::set_value(Part::Machine, "Shared\\Common", "Root Directory", Value::string("/r")),
              Status::Ok);
    auto r = orvltest::run({kTool, "get", "machine", "shared\\common", "root directory"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The newline is added by the tool and is not part of the stored value.
    EXPECT_EQ(r.out, "/r\n");
    // The tool writes, this process (with its connection already open) reads.
    r = orvltest::run({kTool, "set", "machine", "Shared\\Common", "Root Directory", "/other"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(get_string(Part::Machine, "Shared\\Common", "Root Directory"), "/other");
    // The --number switch decides the stored type; the check below reads it back as a Number and
    // not as the text "12".
    r = orvltest::run({kTool, "set", "user", "Client\\Fonts", "Size", "12", "--number"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Value v;
    ASSERT_EQ(ks::get_value(Part::User, "client\\fonts", "size", &v), Status::Ok);
    EXPECT_EQ(v.type, ks::Type::Number);
    EXPECT_EQ(v.number, 12);
}

TEST_F(KeyStore, ConcurrentWritersLoseNothing) {
    constexpr int kProcs = 4, kWrites = 60;
    // The parent uses the store before forking, so the children start with a copy of whatever
    // state that call left in the process.
    ASSERT_EQ(ks::create_key(Part::Machine, "C"), Status::Ok);
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            for (int i = 0; i < kWrites; ++i) {
                // The process number in the name keeps the writers from overwriting each other, so
                // every write should leave its own value.
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                // Remainder 3 spreads the writes over K0, K1 and K2, so the processes compete for
                // the same keys as well as the same file.
                if (ks::set_value(Part::Machine, "C\\K" + std::to_string(i % 3), name,
                                  Value::num(i)) != Status::Ok)
                    ++bad;
            }
            // Leaves without running the test framework's exit work or destroying the fixture
            // copied from the parent, which still needs its instance. Assertions in a child would
            // not reach the parent, so failures travel as the exit code.
            _exit(bad == 0 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        std::vector<std::pair<std::string, Value>> values;
        ASSERT_EQ(ks::list_values(Part::Machine, "C\\K" + std::to_string(k), &values), Status::Ok);
        total += values.size();
    }
    // 4 processes times 60 writes is 240 values, 80 under each of the three keys.
    EXPECT_EQ(total, static_cast<size_t>(kProcs * kWrites));
}

TEST_F(KeyStore, Sqlite3ReadsTheStoreFile) {
    if (!orvltest::have_program("sqlite3"))
        GTEST_FAIL() << "scripts/deps.sh installs it: sqlite3 not installed";
    ASSERT_EQ(ks::set_value(Part::Machine, "Software\\Shared\\Debug Log/sockline", "",
                            Value::string("1")),
              Status::Ok);
    const std::string db = ks::file_path(Part::Machine);
    auto r = orvltest::run({"sqlite3", db, "PRAGMA integrity_check;"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    // The join yields one line although the path has several keys, because only the last one holds
    // a value.
    r = orvltest::run(
        {"sqlite3", db, "SELECT k.name, v.data FROM keys k JOIN key_values v ON v.key = k.id;"});
    EXPECT_EQ(r.out, "Debug Log/sockline|1\n");
    // Write-ahead logging is recorded in the database file, so a separate program sees the mode
    // too.
    r = orvltest::run({"sqlite3", db, "PRAGMA journal_mode;"});
    EXPECT_EQ(r.out, "wal\n");
}

TEST_F(KeyStore, StoreFilesAreWritableByTheOwnerOnly) {
    ASSERT_EQ(ks::create_key(Part::Machine, "X"), Status::Ok);
    ASSERT_EQ(ks::create_key(Part::User, "X"), Status::Ok);
    const std::string machine = ks::file_path(Part::Machine), user = ks::file_path(Part::User);
    EXPECT_EQ(file_mode(machine), 0644u);
    EXPECT_EQ(file_mode(user), 0600u);
    // Mask 022 picks the write bits of group and others. The log carries store contents, so it
    // needs the same protection as the main file.
    EXPECT_EQ(file_mode(machine + "-wal") & 022, 0u);
    // Widens the mode on purpose, so that secure_files has something to put back.
    ASSERT_EQ(chmod(machine.c_str(), 0666), 0);
    EXPECT_EQ(ks::secure_files(Part::Machine), Status::Ok);
    EXPECT_EQ(file_mode(machine), 0644u);
}

TEST_F(KeyStore, VolatilePartLivesInTheRuntimeFolderApartFromTheOthers) {
    ASSERT_EQ(ks::set_value(Part::Volatile, "K", "v", Value::binary(std::string("\0\1", 2))),
              Status::Ok);
    const std::string path = ks::file_path(Part::Volatile);
    // Finding the text at position 0 is a prefix test; the rest of the file name is left open.
    EXPECT_EQ(path.rfind(inst.home() + "/run/volatile-", 0), 0u) << path;
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(get_string(Part::User, "K", "v"),
              "<" + std::string(ks::status_text(Status::NotFound)) + ">");
    EXPECT_EQ(get_string(Part::Volatile, "K", "v"), std::string("\0\1", 2));
    // A new session: the runtime folder's files are gone, and so is the key.
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
    // Unlinked files stay readable through descriptors still open on them, so this answer must
    // follow what is at the path now.
    EXPECT_EQ(ks::key_exists(Part::Volatile, "K"), Status::NotFound);
}

TEST_F(KeyStore, AGarbageFileIsReportedAndLeftAlone) {
    ASSERT_EQ(ks::set_value(Part::User, "U", "keep", Value::string("safe")), Status::Ok);
    const std::string db = ks::file_path(Part::Machine);
    std::string garbage;
    for (int i = 0; i < 300; ++i)
        garbage += "this is not a key store ";
    // Writes 300 times 24 characters, 7200 bytes, with no SQLite header at the start.
    orvltest::write_file(db, garbage);
    Value v;
    EXPECT_EQ(ks::get_value(Part::Machine, "A", "", &v), Status::Corrupt);
    EXPECT_EQ(ks::set_value(Part::Machine, "A", "", Value::string("x")), Status::Corrupt);
    EXPECT_EQ(ks::key_exists(Part::Machine, "A"), Status::Corrupt);
    // Byte-for-byte equality shows that the refused write did not replace or repair the file.
    EXPECT_EQ(orvltest::read_file(db), garbage);
    EXPECT_EQ(get_string(Part::User, "U", "keep"), "safe");
    auto r = orvltest::run({kTool, "get", "machine", "A"});
    // The tool gives corruption its own exit code, apart from 1 for a missing key and 2 for a bad
    // command.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("corrupt"), std::string::npos) << r.err;
}

TEST_F(KeyStore, ADamagedPageIsReportedWithoutACrash) {
    // The tool fills the store and, closing last, folds the log into the file.
    for (int i = 0; i < 50; ++i) {
        auto r = orvltest::run({kTool, "set", "machine", "K" + std::to_string(i), "v",
                                std::string(300, 'a' + i % 26)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const std::string db = ks::file_path(Part::Machine);
    std::string bytes = orvltest::read_file(db);
    ASSERT_GT(bytes.size(), 8192u);
    // The first 4096 bytes, SQLite's header among them, stay intact. The file therefore still
    // looks like a database and the damage is met only when later content is read. The size check
    // above makes sure that more than 4096 bytes get overwritten.
    std::fill(bytes.begin() + 4096, bytes.end(), '\xff');
    orvltest::write_file(db, bytes);
    Value v;
    Status s = ks::get_value(Part::Machine, "K7", "v", &v);
    EXPECT_EQ(s, Status::Corrupt);
    EXPECT_EQ(ks::set_value(Part::Machine, "K7", "v", Value::string("x")), Status::Corrupt);
    EXPECT_EQ(ks::set_value(Part::User, "K7", "v", Value::string("x")), Status::Ok);
}

TEST_F(KeyStore, ALockedFileGivesBusyAndKeepsItsValues) {
    ASSERT_EQ(ks::set_value(Part::Machine, "L", "v", Value::string("before")), Status::Ok);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(ks::file_path(Part::Machine).c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the next
    // set_value is certain to meet it.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Shortens the wait so that Busy comes back quickly. The setting takes no part or store, so
    // the last line sets a longer one again for tests that follow in this process.
    ks::set_busy_timeout_ms(100);
    EXPECT_EQ(ks::set_value(Part::Machine, "L", "v", Value::string("during")), Status::Busy);
    EXPECT_EQ(get_string(Part::Machine, "L", "v"), "before"); // readers go on
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(ks::set_value(Part::Machine, "L", "v", Value::string("after")), Status::Ok);
    EXPECT_EQ(get_string(Part::Machine, "L", "v"), "after");
    ks::set_busy_timeout_ms(5000);
}

TEST_F(KeyStore, ToolDumpsAndDeletes) {
    ASSERT_EQ(ks::set_value(Part::Machine, "Software\\Shared\\Common", "", Value::string("d\"q")),
              Status::Ok);
    ASSERT_EQ(ks::set_value(Part::Machine, "Software\\Shared\\Common", "N", Value::num(7)),
              Status::Ok);
    ASSERT_EQ(
        ks::set_value(Part::Machine, "Software\\Shared\\Common", "B", Value::binary("\x01\xab")),
        Status::Ok);
    auto r = orvltest::run({kTool, "dump", "machine"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The expected text fixes the dump format: the unnamed value shows as @, a quote is escaped,
    // and B comes before N although N was written first. It is searched for, so other keys may be
    // printed around it.
    EXPECT_NE(
        r.out.find("[Software\\Shared\\Common]\n@=\"d\\\"q\"\n\"B\"=hex:01ab\n\"N\"=number:7\n"),
        std::string::npos)
        << r.out;
    r = orvltest::run({kTool, "delete", "machine", "software\\shared"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ks::key_exists(Part::Machine, "Software\\Shared\\Common"), Status::NotFound);
    r = orvltest::run({kTool, "get", "machine", "Software\\Shared\\Common"});
    EXPECT_EQ(r.exit_code, 1);
    r = orvltest::run({kTool, "bogus"});
    EXPECT_EQ(r.exit_code, 2);
}
