// The profile store: section table, both stores, integers, local ini file.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "instance/instance.h"
#include "keystore/keystore.h"
#include "osglue/keymap.h"
#include "osglue/profile.h"
#include "testsupport.h"

namespace ks = orvl::keystore;
using orvl::instance::Folder;

namespace {

const std::string kBase = "Software\\Vantor Information Systems\\Orvella Desktop Manager";

// 600 bytes are more than either store returns on a read, so this buffer does not cut values
// itself. Every use also checks that the returned length matches the text, defaults included.
std::string read_str(const char* section, const char* key, const char* def = "<default>") {
    char buf[600];
    uint16_t n = ReadProfileStr(section, key, buf, sizeof buf, def);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

// The string stored in the key store at key (its default value), or "<none>".
std::string stored(ks::Part part, const std::string& key) {
    ks::Value v;
    if (ks::get_value(part, key, "", &v) != ks::Status::Ok)
        return "<none>";
    return v.data;
}

std::string ini_text() {
    return orvltest::read_file(orvl::osglue::product_ini_path());
}

mode_t file_mode(const std::string& path) {
    struct stat st;
    // A file that cannot be examined gives 0, which none of the expected modes equals.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class Profile : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test body starts with its own
    // instance object.
    orvltest::ScopedInstance inst;
};

} // namespace

// Each section name is also written as its value, so a value that lands under another section's
// key is noticed. Sections are listed in odd spellings to show that the table ignores case, and
// with a "/" part to show that one entry covers a whole family.
TEST_F(Profile, TheTableDecidesWhereASectionLives) {
    struct Case {
        const char* section;
        ks::Part part;
        const char* branch;
    } cases[] = {
        {"Common", ks::Part::Machine, "Shared"},
        {"setup", ks::Part::Machine, "Server"},
        {"SERVER-SERVICE", ks::Part::Machine, "Server"},
        {"Object API", ks::Part::Machine, "Server"},
        {"Debug Log", ks::Part::Machine, "Shared"},
        {"Debug Log/sockline", ks::Part::Machine, "Shared"},
        {"dEBUG lOG/Sock/Line", ks::Part::Machine, "Shared"},
        {"window placement/Main", ks::Part::User, "Client"},
        {"Window Placement", ks::Part::User, "Client"},
        {"Fonts", ks::Part::User, "Client"},
        {"Launcher", ks::Part::User, "Client"},
        {"InstallReg", ks::Part::Machine, "Shared"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(WrtProfileString(c.section, "Key", c.section), SYS_OK) << c.section;
        // The section key is spelled exactly as the caller wrote it.
        const std::string parent = kBase + "\\" + c.branch;
        std::vector<std::string> subkeys;
        ASSERT_EQ(ks::list_subkeys(c.part, parent, &subkeys), ks::Status::Ok) << c.section;
        // std::find compares exactly, unlike the store's own lookup, so this proves that the
        // caller's spelling was kept.
        EXPECT_NE(std::find(subkeys.begin(), subkeys.end(), c.section), subkeys.end()) << c.section;
        EXPECT_EQ(stored(c.part, parent + "\\" + c.section + "\\Key"), c.section);
        // Written as "Key" and read as "key": reading ignores case as well.
        EXPECT_EQ(read_str(c.section, "key"), c.section);
    }
    EXPECT_EQ(ProfileKeyExist("Missing Section", nullptr), 0) << "every section above is listed";
    // access answers -1 as long as the file does not exist, so none of these writes may even
    // create it.
    EXPECT_EQ(access(orvl::osglue::product_ini_path().c_str(), F_OK), -1)
        << "no ini section written";
}

TEST_F(Profile, IniSectionsAreOrdinaryLinesOfOrvlIni) {
    ASSERT_EQ(WrtProfileString("PN Cover Pages", "Count", "2"), SYS_OK);
    ASSERT_EQ(WrtProfileString("public", "Owner", "Ann"), SYS_OK);
    // A section added at the end is set off from the one before by an empty line. That line stays
    // when the second section is deleted below.
    EXPECT_EQ(ini_text(), "[PN Cover Pages]\nCount=2\n\n[public]\nOwner=Ann\n");
    EXPECT_EQ(orvl::osglue::product_ini_path(),
              orvl::instance::path(Folder::Windows) + "/orvl.ini");
    EXPECT_EQ(read_str("pn cover pages", "COUNT"), "2");
    EXPECT_EQ(ReadProfileInt("PN Cover Pages", "Count", 0), 2);
    EXPECT_EQ(file_mode(orvl::osglue::product_ini_path()), 0644u);
    // A null key deletes an ini section.
    ASSERT_EQ(WrtProfileString("Public", nullptr, nullptr), SYS_OK);
    EXPECT_EQ(ini_text(), "[PN Cover Pages]\nCount=2\n\n");
    // Only ini sections can be deleted through a null key; for a key-store section the same call
    // fails.
    EXPECT_EQ(WrtProfileString("Common", nullptr, "x"), SYSERR_FAILED);
}

TEST_F(Profile, OneWindowPlacementKeyWhateverTheCase) {
    ASSERT_EQ(WrtProfileInt("Window Placement/Main", "Left", 10), SYS_OK);
    ASSERT_EQ(WrtProfileInt("window placement/main", "LEFT", 20), SYS_OK);
    // The second write finds the first key in spite of the different spelling and replaces its
    // value.
    EXPECT_EQ(ReadProfileInt("WINDOW PLACEMENT/MAIN", "left", 0), 20);
    std::vector<std::string> subkeys;
    ASSERT_EQ(ks::list_subkeys(ks::Part::User, kBase + "\\Client", &subkeys), ks::Status::Ok);
    // One subkey is left, and it carries the spelling of the write that created it.
    EXPECT_EQ(subkeys, std::vector<std::string>{"Window Placement/Main"});
}

TEST_F(Profile, AnUnlistedSectionIsRecordedAndStoredInTheMachinePart) {
    EXPECT_EQ(read_str("Foo", "Bar", "dflt"), "dflt");
    // The read above was enough to leave this marker, although it found nothing and returned the
    // default.
    EXPECT_EQ(stored(ks::Part::Machine, kBase + "\\Shared\\Missing Section\\Foo"), "1");
    ASSERT_EQ(WrtProfileString("Foo", "Bar", "value"), SYS_OK);
    EXPECT_EQ(stored(ks::Part::Machine, kBase + "\\Shared\\Foo\\Bar"), "value");
    EXPECT_EQ(read_str("foo", "bar"), "value");
    // The marker is written again on every access (here after being removed).
    ASSERT_EQ(ks::delete_key(ks::Part::Machine, kBase + "\\Shared\\Missing Section"),
              ks::Status::Ok);
    // Asking whether a key exists counts as an access too: the answer is 0, yet the section is
    // recorded.
    EXPECT_EQ(ProfileKeyExist("Foo/Sub", "Bar"), 0);
    EXPECT_EQ(stored(ks::Part::Machine, kBase + "\\Shared\\Missing Section\\Foo/Sub"), "1");
    EXPECT_EQ(ProfileKeyExist("Missing Section", "Foo/Sub"), 1);
}

TEST_F(Profile, ReadsCutToTheCallersBuffer) {
    const char* twenty = "abcdefghijklmnopqrst";
    ASSERT_EQ(WrtProfileString("Common", "Twenty", twenty), SYS_OK);
    ASSERT_EQ(WrtProfileString("Public", "Twenty", twenty), SYS_OK);
    // Common lives in the key store and Public in the ini file, and both must cut alike. A size of
    // 8 leaves 7 characters and the terminator; the default is cut by the same rule, so a size of
    // 4 gives "def".
    for (const char* section : {"Common", "Public"}) {
        char buf[8];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(ReadProfileStr(section, "Twenty", buf, 8, ""), 7);
        EXPECT_STREQ(buf, "abcdefg");
        EXPECT_EQ(ReadProfileStr(section, "Missing", buf, 4, "defaultlong"), 3);
        EXPECT_STREQ(buf, "def");
    }
    char one[1] = {'x'};
    // With a single byte there is room for the terminator only, so the length is 0 but the byte
    // must still be written.
    EXPECT_EQ(ReadProfileStr("Common", "Twenty", one, 1, ""), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(ReadProfileStr("Common", "Twenty", nullptr, 10, ""), 0);
    // A null default reads as an empty string.
    EXPECT_EQ(read_str("Common", "Missing", nullptr), "");
}

TEST_F(Profile, LongValuesFollowEachStoresReadBuffer) {
    // The two stores treat long values differently. The key store returns 511 characters whole but
    // answers 600 with the default, while the ini file returns the first 255. Neither write fails,
    // so a caller learns of the limit only on reading.
    const std::string v511(511, 'r'), v600(600, 'q');
    ASSERT_EQ(WrtProfileString("Common", "V511", v511.c_str()), SYS_OK);
    ASSERT_EQ(WrtProfileString("Common", "V600", v600.c_str()), SYS_OK);
    ASSERT_EQ(WrtProfileString("Public", "V600", v600.c_str()), SYS_OK);
    EXPECT_EQ(read_str("Common", "V511"), v511);
    EXPECT_EQ(read_str("Common", "V600"), "<default>") << "too long for the key-store read";
    EXPECT_EQ(stored(ks::Part::Machine, kBase + "\\Shared\\Common\\V600"), v600) << "kept whole";
    EXPECT_EQ(read_str("Public", "V600"), v600.substr(0, 255)) << "ini reads stop at 255";
}

TEST_F(Profile, IntegersAreSixteenBitOnTheWayIn) {
    // 70000 - 65536 = 4464, and -1 becomes 65535, so a negative number cannot be stored through
    // this call. The default handed to ReadProfileInt is narrowed in the same way.
    ASSERT_EQ(WrtProfileInt("Common", "Big", static_cast<uint16_t>(70000)), SYS_OK);
    EXPECT_EQ(stored(ks::Part::Machine, kBase + "\\Shared\\Common\\Big"), "4464");
    ASSERT_EQ(WrtProfileInt("Common", "MinusOne", static_cast<uint16_t>(-1)), SYS_OK);
    EXPECT_EQ(read_str("Common", "MinusOne"), "65535");
    EXPECT_EQ(ReadProfileInt("Common", "Missing", 65535), 65535);
    EXPECT_EQ(ReadProfileInt("Common", "Missing", static_cast<uint16_t>(70000)), 4464);
    // Numbers stored as text are not held to 16 bits. Leading blanks and a sign are accepted,
    // reading stops at the first other character, so "0x10" gives 0, and values out of range stop
    // at INT_MAX or INT_MIN. An empty text gives 0 and not the default 3, because the key exists.
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"-5", -5},
        {"abc", 0},
        {"  42xyz", 42},
        {"+7", 7},
        {"70000", 70000},
        {"", 0},
        {"99999999999", INT_MAX},
        {"0x10", 0},
        {"-99999999999", INT_MIN},
    };
    // Each text is read back through two sections so that both ways of storing it are held to the
    // same conversion.
    for (const auto& c : cases) {
        ASSERT_EQ(WrtProfileString("Timeouts", "T", c.text), SYS_OK);
        EXPECT_EQ(ReadProfileInt("Timeouts", "T", 3), c.want) << c.text;
        ASSERT_EQ(WrtProfileString("Public", "T", c.text), SYS_OK);
        EXPECT_EQ(ReadProfileInt("Public", "T", 3), c.want) << c.text;
    }
}

TEST_F(Profile, KeyExistenceAndDeletion) {
    ASSERT_EQ(WrtProfileString("Public", "Minus", "-1"), SYS_OK);
    ASSERT_EQ(WrtProfileString("Public", "Plain", "1"), SYS_OK);
    EXPECT_EQ(ProfileKeyExist("Public", "Minus"), 0) << "an ini value -1 counts as missing";
    EXPECT_EQ(ProfileKeyExist("Public", "Plain"), 1);
    // A null key asks about the section itself.
    EXPECT_EQ(ProfileKeyExist("Public", nullptr), 1);
    EXPECT_EQ(ProfileKeyExist("PN Cover Pages", nullptr), 0);
    EXPECT_EQ(DeleteProfileKey("Public", "Plain"), SYS_OK);
    EXPECT_EQ(ProfileKeyExist("Public", "Plain"), 0);
    // Deleting a key that is not there succeeds in the ini file; the key store answers the same
    // request with a failure, as the Session lines below show.
    EXPECT_EQ(DeleteProfileKey("Public", "Never"), SYS_OK);

    EXPECT_EQ(ProfileKeyExist("Session", nullptr), 0);
    ASSERT_EQ(WrtProfileString("Session", "Minus", "-1"), SYS_OK);
    // Unlike in the ini file, a stored -1 counts as present here.
    EXPECT_EQ(ProfileKeyExist("Session", "Minus"), 1);
    EXPECT_EQ(ProfileKeyExist("session", nullptr), 1);
    EXPECT_EQ(DeleteProfileKey("Session", "Missing"), SYSERR_FAILED);
    EXPECT_EQ(DeleteProfileKey("Session", "MINUS"), SYS_OK);
    EXPECT_EQ(ProfileKeyExist("Session", "Minus"), 0);
    EXPECT_EQ(ProfileKeyExist(nullptr, nullptr), 0);
}

TEST_F(Profile, TheBasePathComesFromOrvlIni) {
    char base[256];
    // The path comes without the "Software\" that the store puts in front: 26 characters, a
    // backslash and 23 more make 50.
    EXPECT_EQ(GetRegBasePath(base), 50);
    EXPECT_STREQ(base, "Vantor Information Systems\\Orvella Desktop Manager");
    ASSERT_EQ(orvl::inifile::write(orvl::osglue::product_ini_path(), "Registry", "Base_Path",
                                   "Test\\Base"),
              orvl::inifile::Status::Ok);
    EXPECT_EQ(GetRegBasePath(base), 9);
    ASSERT_EQ(WrtProfileString("Device", "Model", "M1"), SYS_OK);
    // The new base path takes effect at the next call, so later writes go to another branch
    // without a restart.
    EXPECT_EQ(stored(ks::Part::Machine, "Software\\Test\\Base\\Shared\\Device\\Model"), "M1");
    const std::string long_base(300, 'b');
    ASSERT_EQ(
        orvl::inifile::write(orvl::osglue::product_ini_path(), "Registry", "Base_Path", long_base),
        orvl::inifile::Status::Ok);
    // The call takes no size, so callers have to bring 256 bytes; 300 characters are cut to 255
    // and the terminator.
    EXPECT_EQ(GetRegBasePath(base), 255);
    EXPECT_EQ(IsNT(), 1);
}

TEST_F(Profile, LocalValuesComeFromOvlocalIniInTheRootDirectory) {
    const std::string local = orvl::instance::path(Folder::Root) + "/ovlocal.ini";
    EXPECT_EQ(orvl::osglue::local_ini_path(), local);
    ASSERT_EQ(orvl::inifile::write(local, "KEL Local String", "ListVw Font", "Sans"),
              orvl::inifile::Status::Ok);
    ASSERT_EQ(orvl::inifile::write(local, "KEL Local String", "ListVw Font Height", "-12"),
              orvl::inifile::Status::Ok);
    ASSERT_EQ(orvl::inifile::write(local, "KEL Local String", "Long", std::string(300, 'L')),
              orvl::inifile::Status::Ok);
    // GetKelLocalString takes no size either. It fills at most 128 bytes, so the value of 300
    // characters comes back as 127.
    char out[128];
    EXPECT_EQ(GetKelLocalString("listvw font", out, "x"), 4);
    EXPECT_STREQ(out, "Sans");
    EXPECT_EQ(GetKelLocalString("Long", out, "x"), 127);
    EXPECT_EQ(GetKelLocalString("SplashScrn Font", out, "Default Font"), 12);
    EXPECT_STREQ(out, "Default Font");
    // The value is read as a signed number, so a negative font height survives.
    EXPECT_EQ(GetKelLocalInt("ListVw Font Height", 9), -12);
    EXPECT_EQ(GetKelLocalInt("Missing", 9), 9);
    EXPECT_EQ(ReadLocalProfileInt("Other", "Missing", 5), 5);

    // A configured root directory moves the file; "\" reads as "/".
    orvltest::TempDir other;
    // The drive letter and the closing backslash both have to go, so that "C:" + path + "\" leads
    // to the plain path.
    const std::string windows_style = "C:" + other.path() + "\\";
    ASSERT_EQ(WrtProfileString("Common", "Root Directory", windows_style.c_str()), SYS_OK);
    EXPECT_EQ(orvl::osglue::root_directory(), other.path());
    // Written by hand with carriage returns, blanks around "=" and quotes. All of these must be
    // stripped to leave the 10 characters of /data/scan.
    orvltest::write_file(other.file("ovlocal.ini"), "[Paths]\r\nScan = \"/data/scan\"\r\n");
    EXPECT_EQ(ReadLocalProfileString("paths", "SCAN", out, sizeof out, ""), 10);
    EXPECT_STREQ(out, "/data/scan");
    ASSERT_EQ(WrtProfileString("Common", "Root Directory", "\\ORVL"), SYS_OK);
    // "\ORVL" is not taken as a folder at the top of the disk: it leads back to the instance's own
    // root folder.
    EXPECT_EQ(orvl::osglue::local_ini_path(), local);
    ASSERT_EQ(WrtProfileString("Common", "Root Directory", "site/root"), SYS_OK);
    // A path without a leading slash is placed below the instance's home folder.
    EXPECT_EQ(orvl::osglue::root_directory(), inst.home() + "/site/root");
}

TEST_F(Profile, AnotherProcessSeesWritesAtOnce) {
    ASSERT_EQ(WrtProfileString("Common", "Who", "parent"), SYS_OK);
    ASSERT_EQ(WrtProfileString("Public", "Who", "parent"), SYS_OK);
    // One pipe for each direction. The child reports on `up` after its writes, and the parent
    // answers on `down` after its own, so neither process reads before the other has written.
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char buf[32];
        // The values were written before the fork; the child must find them in both stores under
        // another spelling and then overwrite them.
        bool ok = ReadProfileStr("common", "who", buf, sizeof buf, "") == 6 &&
                  std::strcmp(buf, "parent") == 0 &&
                  ReadProfileStr("public", "who", buf, sizeof buf, "") == 6 &&
                  WrtProfileString("Common", "Who", "child") == 0 &&
                  WrtProfileString("Public", "Who", "child") == 0;
        char c = ok ? '1' : '0';
        (void)!write(up[1], &c, 1);
        (void)!read(down[0], &c, 1); // the parent has read; now check its write
        ok = ReadProfileStr("Window Placement/Main", "Left", buf, sizeof buf, "") == 2 &&
             std::strcmp(buf, "77") == 0;
        // _exit leaves out the destructors and the GoogleTest reporting that the child inherited
        // from the parent; the exit code carries the second check.
        _exit(ok ? 0 : 1);
    }
    char c = 0;
    // Blocks until the child has finished its writes, so the reads below cannot run too early.
    ASSERT_EQ(read(up[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_EQ(read_str("Common", "Who"), "child");
    EXPECT_EQ(read_str("Public", "Who"), "child");
    // Has to come before the byte on `down`, since the child reads this value as soon as that byte
    // arrives.
    ASSERT_EQ(WrtProfileInt("Window Placement/Main", "Left", 77), SYS_OK);
    ASSERT_EQ(write(down[1], "g", 1), 1);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    for (int fd : {up[0], up[1], down[0], down[1]})
        close(fd);
}

TEST_F(Profile, OutsideToolsReadWhatWeWrote) {
    ASSERT_EQ(WrtProfileString("Debug Log/sockline", "Log File", "sock.log"), SYS_OK);
    ASSERT_EQ(WrtProfileString("PN Cover Pages", "Name1", "Standard; 100%"), SYS_OK);
    ASSERT_EQ(WrtProfileString("Public", "Path", "C:\\orvl\\pub"), SYS_OK);
    // A missing tool fails the test instead of skipping it.
    ASSERT_TRUE(orvltest::have_program("sqlite3"))
        << "scripts/deps.sh installs it: sqlite3 not installed";
    {
        const std::string db = ks::file_path(ks::Part::Machine);
        auto r = orvltest::run({"sqlite3", db, "PRAGMA integrity_check;"});
        EXPECT_EQ(r.out, "ok\n") << r.err;
        r = orvltest::run({"sqlite3", db,
                           "SELECT p.name || '|' || k.name || '|' || v.data FROM keys k "
                           "JOIN keys p ON p.id = k.parent JOIN key_values v ON v.key = k.id;"});
        // One row is expected: only the Debug Log write went to the machine part, the other two
        // are lines of the ini file.
        EXPECT_EQ(r.out, "Debug Log/sockline|Log File|sock.log\n") << r.err;
    }
    // Interpolation is turned off because configparser would reject the bare "%" in the cover page
    // name. The parser ignores the case of option names, which is why name1 and PATH are found;
    // section names have to match exactly.
    const char* script = "import configparser, sys\n"
                         "c = configparser.ConfigParser(strict=False, interpolation=None)\n"
                         "c.read(sys.argv[1])\n"
                         "print(c['PN Cover Pages']['name1'])\n"
                         "print(c['Public']['PATH'])\n";
    auto r = orvltest::run({orvltest::kPython, "-c", script, orvl::osglue::product_ini_path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Standard; 100%\nC:\\orvl\\pub\n");
}

TEST_F(Profile, ABrokenKeyStoreFileFailsCleanlyAndLosesNothingElse) {
    // One value goes into each of the three files, so that the checks below can tell what a broken
    // machine part takes down with it.
    ASSERT_EQ(WrtProfileString("Fonts", "Face", "Serif"), SYS_OK); // user part
    ASSERT_EQ(WrtProfileString("Public", "Keep", "yes"), SYS_OK);  // ini file
    ASSERT_EQ(WrtProfileString("Common", "Before", "1"), SYS_OK);  // machine part
    const std::string db = ks::file_path(ks::Part::Machine);
    // 8192 bytes of one repeated letter do not start with an SQLite header, so the file cannot be
    // opened as a database.
    std::string garbage(8192, '\x5a');
    // Replace the file (new inode) as a broken copy or a disk fault would.
    orvltest::write_file(db + ".bad", garbage);
    ASSERT_EQ(rename((db + ".bad").c_str(), db.c_str()), 0);
    // These companion files belong to the old database. Left in place, SQLite could take their
    // pages for part of the new file, and the test would no longer be about a broken file alone.
    unlink((db + "-wal").c_str());
    unlink((db + "-shm").c_str());
    // Reads fall back to the caller's default, so they do not show that the store is broken;
    // writes and OvFixAllRegKeys do report it.
    EXPECT_EQ(read_str("Common", "Before", "dflt"), "dflt");
    EXPECT_EQ(ReadProfileInt("Common", "Before", 9), 9);
    EXPECT_EQ(WrtProfileString("Common", "After", "2"), SYSERR_FAILED);
    EXPECT_EQ(ProfileKeyExist("Common", nullptr), 0);
    EXPECT_EQ(OvFixAllRegKeys(), 0xFFFF);
    EXPECT_EQ(orvltest::read_file(db), garbage) << "the broken file is left for repair";
    EXPECT_EQ(read_str("Fonts", "Face"), "Serif");
    EXPECT_EQ(read_str("Public", "Keep"), "yes");
    // The user part is a file of its own, so it takes writes as well as reads while the machine
    // part is unusable.
    EXPECT_EQ(WrtProfileString("Fonts", "Face", "Mono"), SYS_OK);
}

TEST_F(Profile, ALockedKeyStoreFileFailsTheWriteOnly) {
    if (!orvltest::have_program("sqlite3"))
        GTEST_FAIL() << "scripts/deps.sh installs it: sqlite3 not installed";
    ASSERT_EQ(WrtProfileString("Common", "Held", "old"), SYS_OK);
    // A short wait lets the blocked write fail after about a tenth of a second. The setting
    // outlives this test's fixture, so it is put back at the end.
    ks::set_busy_timeout_ms(100);
    // Another process (the sqlite3 shell) holds a write transaction open.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string db = ks::file_path(ks::Part::Machine);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // After dup2 the child needs none of the four descriptors. If it kept in[1], it would hold
        // its own input open and never see the end when the parent closes it.
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        execlp("sqlite3", "sqlite3", db.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails.
        _exit(127);
    }
    // The parent drops the child's ends, so that its read on out[0] ends instead of hanging if the
    // shell dies early.
    close(in[0]);
    close(out[1]);
    // BEGIN IMMEDIATE takes the write lock at once and not at the first change. The SELECT after
    // it makes the shell print something once the lock is held.
    const std::string cmd = "BEGIN IMMEDIATE;\nSELECT 'holding';\n";
    ASSERT_EQ(write(in[1], cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
    char buf[16] = {};
    // Waiting for these 8 bytes guarantees that the lock is in place before the write below. The
    // buffer starts as zeros, so the text is terminated.
    ASSERT_EQ(read(out[0], buf, 8), 8);
    EXPECT_STREQ(buf, "holding\n");

    EXPECT_EQ(WrtProfileString("Common", "Held", "new"), SYSERR_FAILED);
    // The open write transaction must not block readers, who still get the last committed value.
    EXPECT_EQ(read_str("Common", "Held"), "old");

    close(in[1]); // the shell ends and its transaction is rolled back
    // Waiting for the shell to end makes sure the lock is gone before the write is tried again.
    waitpid(pid, nullptr, 0);
    close(out[0]);
    EXPECT_EQ(WrtProfileString("Common", "Held", "new"), SYS_OK);
    EXPECT_EQ(read_str("Common", "Held"), "new");
    ks::set_busy_timeout_ms(5000);
}

TEST_F(Profile, FixAllRegKeysRestoresOwnerOnlyWrite) {
    // Before anything is written there is no base key, and the call reports this with 0xFFFF.
    EXPECT_EQ(OvFixAllRegKeys(), 0xFFFF) << "no base key yet";
    ASSERT_EQ(WrtProfileString("Common", "K", "v"), SYS_OK);
    ASSERT_EQ(WrtProfileString("Fonts", "K", "v"), SYS_OK);
    ASSERT_EQ(WrtProfileString("Public", "K", "v"), SYS_OK);
    const std::string machine = ks::file_path(ks::Part::Machine);
    const std::string user = ks::file_path(ks::Part::User);
    const std::string ini = orvl::osglue::product_ini_path();
    // All three files are opened up to everyone first, so the modes found below can only come from
    // the call.
    for (const auto& p : {machine, user, ini})
        ASSERT_EQ(chmod(p.c_str(), 0666), 0) << p;
    EXPECT_EQ(OvFixAllRegKeys(), 0);
    // The machine part and the ini file stay readable for all users, the user part only for its
    // owner.
    EXPECT_EQ(file_mode(machine), 0644u);
    EXPECT_EQ(file_mode(user), 0600u);
    EXPECT_EQ(file_mode(ini), 0644u);
}

TEST(ProfileTable, HasThirtyOneEntriesAndFirstMatchWins) {
    int n = 0;
    const ProfileSection* t = orvl::osglue::keymap::sections(&n);
    ASSERT_EQ(n, 31);
    EXPECT_STREQ(t[0].name, "Common");
    EXPECT_STREQ(t[30].name, "Missing Section");
    uint32_t flags = 0;
    EXPECT_TRUE(orvl::osglue::keymap::lookup("installreg", &flags));
    EXPECT_EQ(flags, 0x240u);
    EXPECT_TRUE(orvl::osglue::keymap::lookup("Window Placement/%s", &flags));
    EXPECT_EQ(flags, 0x110u);
    // "Window" is only the beginning of a listed name, which is no match. The flags are still set,
    // to 0x240, the same as for installreg, which agrees with unlisted sections being stored under
    // Shared in the machine part.
    EXPECT_FALSE(orvl::osglue::keymap::lookup("Window", &flags));
    EXPECT_EQ(flags, 0x240u);
    EXPECT_FALSE(orvl::osglue::keymap::lookup("", &flags));
    // The slash in a section name is kept as it is and does not start a further key level.
    EXPECT_EQ(orvl::osglue::keymap::section_key("B", 0x220, "x/y"), "Software\\B\\Server\\x/y");
}

namespace {

// Opens of files in `dir` seen by inotify since the watch was added.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& dir) {
        // Non-blocking mode is what lets take() end once the queue is empty; otherwise its last
        // read would wait for another event.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Opens of `name` since the last call.
    int take(const std::string& name) {
        int n = 0;
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ssize_t got = read(fd_, buf, sizeof buf);
            // With the queue empty, read answers -1, and the count so far is returned. What has
            // been read is gone, so the next call starts again from 0.
            if (got <= 0)
                return n;
            for (ssize_t at = 0; at < got;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                // len is 0 when an event concerns the watched folder itself and carries no name,
                // so it is tested before name is used.
                if (e->len && name == e->name && (e->mask & IN_OPEN))
                    ++n;
                // Records vary in length: the fixed part is followed by len bytes of name with its
                // padding.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_ = -1;
};

// Another process rewrites orvl.ini as a writer does (new file, renamed
// over), or in place keeping the size.
void other_process_sets(const std::string& path, const std::string& text, bool in_place) {
    // Opening with 'r+b' keeps the inode and does not cut the file, so an in-place text must be as
    // long as the old one.
    const char* script = in_place ? "import sys\n"
                                    "f = open(sys.argv[1], 'r+b'); f.write(sys.argv[2].encode())\n"
                                  : "import os, sys\n"
                                    "open(sys.argv[1] + '.new', 'wb').write(sys.argv[2].encode())\n"
                                    "os.rename(sys.argv[1] + '.new', sys.argv[1])\n";
    auto r = orvltest::run({orvltest::kPython, "-c", script, path, text});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

} // namespace

// Reads of orvl.ini come from a parsed copy while the file is unchanged; a
// change by another process is seen at the next read.
TEST_F(Profile, IniReadsAreCachedUntilTheFileChanges) {
    ASSERT_EQ(WrtProfileString("Public", "Path", "one"), SYS_OK);
    // This read loads the file before the counter exists, so that first open is not counted below.
    EXPECT_EQ(read_str("Public", "Path"), "one");
    const std::string ini = orvl::osglue::product_ini_path();
    OpenCounter opens(orvl::instance::path(Folder::Windows));
    ASSERT_TRUE(opens.ok());
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(read_str("Public", "Path"), "one");
    // A missing key and a question about the section are answered from the parsed copy too,
    // without opening the file.
    EXPECT_EQ(read_str("Public", "Missing"), "<default>");
    EXPECT_EQ(ProfileKeyExist("Public", nullptr), 1);
    EXPECT_EQ(opens.take("orvl.ini"), 0) << "unchanged file read again";

    // (inotify folds repeated events that are not read in between.)
    other_process_sets(ini, "[Public]\nPath=two\n", false);
    // Throws away the opens caused by the other process, so that the count after the next read
    // holds only our own.
    opens.take("orvl.ini");
    EXPECT_EQ(read_str("Public", "Path"), "two");
    // Exactly one open: the change was noticed, and the file was parsed once for it.
    EXPECT_EQ(opens.take("orvl.ini"), 1);
    // "six" is as long as "two", so neither the size nor the inode gives this change away; a cache
    // that compares only those two would go on answering "two".
    other_process_sets(ini, "[Public]\nPath=six\n", true); // same size, same inode
    opens.take("orvl.ini");
    EXPECT_EQ(read_str("Public", "Path"), "six");
    EXPECT_EQ(opens.take("orvl.ini"), 1);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(read_str("Public", "Path"), "six");
    EXPECT_EQ(opens.take("orvl.ini"), 0);

    // Our own write, and the file gone.
    ASSERT_EQ(WrtProfileString("Public", "Path", "three"), SYS_OK);
    // A write of our own must not leave the old parsed copy in use.
    EXPECT_EQ(read_str("Public", "Path"), "three");
    ASSERT_EQ(unlink(ini.c_str()), 0);
    // Once the file is deleted the copy in memory no longer counts, and the read gives the
    // default.
    EXPECT_EQ(read_str("Public", "Path"), "<default>");
}
