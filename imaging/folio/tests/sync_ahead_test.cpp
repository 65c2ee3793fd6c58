// Syncs started ahead: a file's sync is taken once, only while the file is
// as it was when handed over (renamed or not), never for a file not handed
// over, and only for the most recent files when many were never taken; a
// sync never taken lets its file go; a forked child never waits for its
// parent's syncer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "folio/file_helpers.h"
#include "folio/sync_ahead.h"
#include "testsupport.h"

namespace {

using orvl::folio::sync_data_ahead;
using orvl::folio::take_synced_ahead;

void write_file(const std::string& path, const std::string& text, bool append = false) {
    std::ofstream out(path, append ? std::ios::binary | std::ios::app : std::ios::binary);
    out << text;
}

// take_synced_ahead on the file at `path`.
bool take(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const bool synced = fd >= 0 && take_synced_ahead(fd);
    if (fd >= 0)
        ::close(fd);
    return synced;
}

struct Case {
    const char* what;
    bool hand_over;
    bool rename_after;
    bool append_after;
    bool taken;
};

TEST(SyncAheadTest, TakenOnlyForTheFileAsItWasHandedOver) {
    const Case cases[] = {
        {"handed over, unchanged", true, false, false, true},
        {"handed over, then renamed", true, true, false, true},
        {"handed over, then written to", true, false, true, false},
        {"never handed over", false, false, false, false},
    };
    orvltest::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("page" + std::to_string(n++) + ".tif");
        write_file(path, std::string(50000, 'p'));
        if (c.hand_over)
            sync_data_ahead(path);
        std::string now = path;
        if (c.rename_after) {
            now = path + ".moved";
            ASSERT_EQ(0, std::rename(path.c_str(), now.c_str()));
        }
        if (c.append_after)
            write_file(now, "more", true);
        EXPECT_EQ(c.taken, take(now)) << c.what;
        // Taken or not, the file is forgotten: a second look finds nothing.
        EXPECT_FALSE(take(now)) << c.what;
        // The ordinary sync still does its part for every file.
        EXPECT_TRUE(orvl::folio::sync_files_data({now})) << c.what;
    }
}

TEST(SyncAheadTest, FilesNeverTakenAreLetGoOldestFirst) {
    orvltest::TempDir dir;
    std::vector<std::string> files;
    const std::string marker = dir.file("marker.tif");
    write_file(marker, "m");
    for (int i = 0; i < 100; ++i) {
        files.push_back(dir.file("t" + std::to_string(i) + ".thm"));
        write_file(files.back(), "thumb " + std::to_string(i));
        sync_data_ahead(files.back());
        // Syncs run in order: once the marker's is taken, this file's is over.
        sync_data_ahead(marker);
        EXPECT_TRUE(take(marker)) << i;
    }
    // The newest is still there; the oldest went to keep few descriptors
    // open.
    EXPECT_TRUE(take(files.back()));
    EXPECT_FALSE(take(files.front()));
}

// Open descriptors of this process.
int open_descriptors() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(SyncAheadTest, ASyncNeverTakenLetsItsFileGoWithinSeconds) {
    orvltest::TempDir dir;
    const std::string path = dir.file("abandoned.tif");
    write_file(path, std::string(8192, 'a'));
    const int before = open_descriptors();
    sync_data_ahead(path);
    // Removed as a document that is never published is: its space must not
    // stay held by the syncer's descriptor.
    ASSERT_EQ(0, std::remove(path.c_str()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (open_descriptors() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(open_descriptors(), before);
}

TEST(SyncAheadTest, ForkedChildDoesNotWaitForItsParentsSyncer) {
    orvltest::TempDir dir;
    const std::string started = dir.file("started.tif");
    write_file(started, "x");
    sync_data_ahead(started); // the syncer runs in this process now
    const std::string path = dir.file("child.tif");
    write_file(path, std::string(4096, 'c'));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sync_data_ahead(path);
        const bool taken = take(path);
        ::_exit(!taken && orvl::folio::sync_files_data({path}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(take(started));
}

} // namespace
