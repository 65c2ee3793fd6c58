// scripts/start.sh on a new instance: the server it starts makes and
// registers the instance's index database; two documents with pages of
// known words filed through the client API are indexed by the indexing
// monitor, and a search over the object protocol ranks them and marks the
// words where PIL drew them; the sqlite3 tool reads the database.
#include "childproc.h"
#include "daemon_fixture.h"
#include "filed_page.h"
#include "indexwatch/indexwatch.h"
#include "osglue/profile.h"
#include "serverhost.h"
#include "testsupport.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using filedpage::wait_for;

std::string sql(const std::string& file, const std::string& query) {
    const auto r = orvltest::run({"sqlite3", file, query});
    EXPECT_EQ(0, r.exit_code) << r.err;
    return r.out;
}

class StartScriptIndexing : public hosttest::DaemonTest {};

TEST_F(StartScriptIndexing, AFiledPageIsIndexedRankedAndMarked) {
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    // The build folder stands in for the optimised one: this build's
    // programs, and a `cmake` that finds nothing to do.
    orvltest::TempDir tools;
    const std::string path_bin = tools.file("path"), build = tools.file("build");
    ASSERT_EQ(0, mkdir(path_bin.c_str(), 0700));
    ASSERT_EQ(0, mkdir(build.c_str(), 0700));
    ASSERT_EQ(0, mkdir((build + "/bin").c_str(), 0700));
    orvltest::write_file(path_bin + "/cmake", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, chmod((path_bin + "/cmake").c_str(), 0755));
    orvltest::write_file(build + "/CMakeCache.txt", "");
    for (const char* p : {"hostservice", "orvl-emulator", "orvl-keystore"})
        ASSERT_EQ(0, symlink(orvltest::bin_path(p).c_str(), (build + "/bin/" + p).c_str())) << p;
    const std::string home = instance.home() + "/new";
    setenv("ORVL_HOME", home.c_str(), 1);

    // No display: the server and the emulator only. The server's clock runs
    // ten times faster, so the monitor's polls come quickly.
    orvltest::Child script(
        {"/usr/bin/env", "-u", "NOTIFY_SOCKET", "PATH=" + path_bin + ":" + std::getenv("PATH"),
         "ORVL_BUILD_DIR=" + build, "DISPLAY=", "WAYLAND_DISPLAY=", "ORVL_TIME_SCALE=10",
         "/bin/bash", orvltest::source_dir() + "/scripts/start.sh", "--port",
         std::to_string(port)});
    EXPECT_EQ("start.sh: making the instance " + home,
              script.line_starting("start.sh: making the instance"));
    const std::string stop_line = script.line_starting("  stop:");
    const size_t at = stop_line.rfind("kill ");
    ASSERT_NE(std::string::npos, at) << stop_line;
    const pid_t script_pid = pid_t(std::stol(stop_line.substr(at + 5)));
    ASSERT_GT(script_pid, 0);
    struct StopOnExit {
        pid_t pid;
        ~StopOnExit() {
            if (pid > 0)
                kill(pid, SIGTERM);
        }
    } stop_on_exit{script_pid};

    // A client of the instance: it finds the server on the port start.sh
    // wrote to the settings, once the server answers and lets it log in.
    WrtProfileInt("Object API", "Timeout", 60);
    ASSERT_TRUE(
        wait_for([&] { return !hosttest::probe(port, std::string("KVLNsrv\0", 8)).empty(); }, 240));
    ASSERT_EQ(0, DsaInitialize());
    uint32_t user = 0;
    ASSERT_TRUE(wait_for(
        [&] { return DsaLoginHYL(filedpage::host_name().c_str(), "Orvella", &user, 0, 0) == 0; },
        240));
    filedpage::DsaSender sender;
    auto api = std::make_unique<IsrClientApi>(&sender);

    // "warehouse" is in two words of the first page and one of the second;
    // the third page has no such word.
    filedpage::Boxes boxes;
    const uint32_t a =
        filedpage::file_page(user, home + "/a.raw", "Stock letter",
                             {"Granite Warehouse Warehouses", "Delivery Schedule"}, &boxes);
    const uint32_t b =
        filedpage::file_page(user, home + "/b.raw", "Order", {"Warehouse Invoice", "Total"});
    const uint32_t c =
        filedpage::file_page(user, home + "/c.raw", "Note", {"Meadow Orchard", "Greeting"});
    ASSERT_TRUE(a && b && c);
    // Indexed by the monitor: attributes, then the text of the page (OCR).
    for (uint32_t id : {a, b, c})
        ASSERT_TRUE(wait_for([&] { return (filedpage::status_mask(*api, id) & 3) == 3; }, 300))
            << id;

    // Ranked by the number of list words that contain the search word: 2
    // and 1 give 100 and 50.
    const auto hits = filedpage::search(*api, "warehouse");
    ASSERT_EQ(2u, hits.size());
    EXPECT_EQ(std::make_pair(int32_t(a), 100), hits[0]);
    EXPECT_EQ(std::make_pair(int32_t(b), 50), hits[1]);
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{int32_t(c), 100}}),
              filedpage::search(*api, "orchard"));
    EXPECT_TRUE(filedpage::search(*api, "copper").empty());

    // The marks of the first page, on page 0 where PIL drew the words: an
    // exact search word marks "Warehouse", one matched at the beginning of
    // words both "Warehouse" and "Warehouses".
    const auto marked = [&](IsrDefs::WORD_MATCH_MODE mode) {
        IsrQueryData q = filedpage::page_text_query("warehouse");
        q.matchMode = mode;
        const IsrViewMarking* marks = nullptr;
        std::vector<filedpage::Box> got;
        EXPECT_EQ(0, api->GetMarkingData(int32_t(a), &q, &marks));
        EXPECT_NE(nullptr, marks);
        for (int i = 0; marks && i < marks->Size(); ++i) {
            const IsrViewMarker* m = marks->Get(i);
            EXPECT_EQ(0, m->page) << i;
            got.push_back({m->left, m->top, m->right, m->bottom});
        }
        IsrClientApi::Release(&marks);
        std::sort(got.begin(), got.end(), [](auto& x, auto& y) { return x.left < y.left; });
        return got;
    };
    const auto near = [](const filedpage::Box& want, const filedpage::Box& got) {
        EXPECT_NEAR(want.left, got.left, 8);
        EXPECT_NEAR(want.top, got.top, 8);
        EXPECT_NEAR(want.right, got.right, 8);
        EXPECT_NEAR(want.bottom, got.bottom, 8);
    };
    const filedpage::Box word = boxes.find("Warehouse")->second;
    const filedpage::Box plural = boxes.find("Warehouses")->second;
    const auto exact = marked(IsrDefs::MATCH_EXACT);
    ASSERT_EQ(1u, exact.size());
    near(word, exact[0]);
    const auto beginning = marked(IsrDefs::MATCH_BEGINNING);
    ASSERT_EQ(2u, beginning.size());
    near(word, beginning[0]);
    near(plural, beginning[1]);
    api.reset();
    EXPECT_EQ(0, DsaLogoutHYL(0));
    EXPECT_EQ(0, DsaShutdown());

    // The database in the instance, as the sqlite3 tool reads it, and no
    // report of a missing one.
    const std::string db = home + "/root/database/index.db";
    const std::string tables = sql(db, ".tables");
    for (const char* t : {"CREATOR", "DOCRECS", "KDLINK", "KEYWORD", "OWNER", "IXWORD", "IXGRAM",
                          "IXPOST", "IXFILE"})
        EXPECT_NE(std::string::npos, tables.find(t)) << tables;
    const auto ids = [](std::vector<uint32_t> v) {
        std::sort(v.begin(), v.end());
        std::string s;
        for (uint32_t id : v)
            s += std::to_string(int32_t(id)) + "\n";
        return s;
    };
    EXPECT_EQ(ids({a, b, c}), sql(db, "SELECT DCId FROM DOCRECS ORDER BY DCId"));
    EXPECT_FALSE(hosttest::has_event(hosttest::events(sink()), EV_EDMS_NO_INDEX_DATABASE));

    ASSERT_EQ(0, kill(script_pid, SIGTERM));
    EXPECT_EQ(0, script.stop(120000));
    stop_on_exit.pid = -1;
}

} // namespace
