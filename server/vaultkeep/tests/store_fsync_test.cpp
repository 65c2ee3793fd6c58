// One page stored through the real server under strace: the document's
// compound file (or a temporary of it) is synced at most twice for the whole
// store, cataloguing included; every file the stored document links and the
// document itself are on the disk before the document's name appears in its
// folder, and that folder is synced after; olefile and PIL read the stored
// page back pixel for pixel.
#include "serverfixture.h"
#include "stracecount.h"

#include "dsa/dsadocs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

namespace {

constexpr uint32_t kWidth = 1728, kHeight = 2200, kStride = kWidth / 8;

// A fine A4 page of bars and dots.
std::vector<uint8_t> make_page() {
    std::vector<uint8_t> px(size_t(kStride) * kHeight, 0);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            if ((y % 40 < 12 && (x / 9 + y / 7) % 4 == 0) || y % 300 < 2 ||
                (x * 7 + y * 3) % 997 == 0)
                px[size_t(y) * kStride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return px;
}

class StoreFsync : public orvltest::ServerTest {
protected:
    // Starts the server under strace, stores `page` as a new document in a
    // new folder and gives the trace of the store alone.
    void store_traced(const std::vector<uint8_t>& page, std::string* trace) {
        if (orvltest::strace_path().empty())
            GTEST_SKIP() << "strace is not installed (scripts/deps.sh lists it); the syncs "
                            "of a page store cannot be taken";
        const std::string log = instance.home() + "/strace.log";
        ASSERT_NO_FATAL_FAILURE(start_server(orvltest::strace_command(
            log, "fsync,fdatasync,sync_file_range,rename,renameat,renameat2,unlink",
            {orvltest::bin_path("dsa_server_host")})));
        ASSERT_EQ(DsaInitialize(), 0);
        started = true;
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
        DsaFolderRecord f{};
        std::strcpy(f.name, "Pages");
        uint32_t folder = 0;
        ASSERT_EQ(0, DsaCreateFolder(&f, OBJID_USER_MAIN, &folder));

        // Everything before the store is left out.
        std::streamoff before = 0;
        {
            std::ifstream in(log, std::ios::ate);
            before = in ? std::streamoff(in.tellg()) : 0;
        }
        DsaDocHandle* h = nullptr;
        ASSERT_EQ(0, DsaCreateDocument(&h));
        ASSERT_EQ(0, DsaInitializeWriteRaster(h, 1, kWidth, kHeight, 0, 204000, 196000));
        ASSERT_EQ(0, DsaWritePageData(h, page.data(), uint32_t(page.size())));
        ASSERT_EQ(0, DsaEndPage(h));
        DsaDocumentRecord rec{};
        std::strcpy(rec.name, "Synced once");
        uint32_t id = 0;
        ASSERT_EQ(0, DsaCatalogDocument(h, folder, &rec, &id));
        ASSERT_NE(0u, id);
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        *trace = ss.str().substr(size_t(before));
    }
};

TEST_F(StoreFsync, OnePageStoreSyncsItsDocumentAtMostTwice) {
    const std::vector<uint8_t> page = make_page();
    std::string trace;
    ASSERT_NO_FATAL_FAILURE(store_traced(page, &trace));
    if (IsSkipped())
        return;
    // Syncs of the compound file (by its name or a temporary of it) and of
    // folders; where the document ends up.
    const std::regex sync_line(R"re((fsync|fdatasync|sync_file_range)\(\d+<([^>]*)>)re");
    const std::regex moved_to(R"re(rename\w*\(.*"([^"]*\.qcd)"(, RENAME_\w+)?\) = 0)re");
    int compound_syncs = 0;
    std::string qcd;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, sync_line) && m[2].str().find(".qcd") != std::string::npos)
            ++compound_syncs;
        if (std::regex_search(line, m, moved_to))
            qcd = m[1];
    }
    EXPECT_GE(compound_syncs, 1) << "the store never synced its document:\n" << trace;
    EXPECT_LE(compound_syncs, 2) << trace;
    // The whole store waits for the disk at most four times: the page file,
    // the thumbnail, the document and the folder it is catalogued into.
    const int waits =
        orvltest::count_calls(trace, "fsync") + orvltest::count_calls(trace, "fdatasync");
    EXPECT_LE(waits, 4) << trace;
    // A document made in this run has no working files of an earlier run
    // to look for: the store removes only what it made itself.
    EXPECT_LE(orvltest::count_calls(trace, "unlink", "~"), 4) << trace;
    ASSERT_FALSE(qcd.empty()) << trace;

    // olefile reads the document; PIL reads its page, pixel for pixel.
    const std::string raw = instance.home() + "/page.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
    }
    const auto r = orvltest::run({orvltest::kPython, "-c", R"py(
import sys, olefile
from PIL import Image, ImageChops
ole = olefile.OleFileIO(sys.argv[1])
link = ole.openstream('Page0/PageData').read().split(b'\0')[0].decode()
img = Image.open(link)
assert img.size == (1728, 2200), img.size
want = Image.frombytes('1', (1728, 2200), open(sys.argv[2], 'rb').read())
want = ImageChops.invert(want.convert('L')).convert('1')
got = img.convert('1')
assert ImageChops.difference(got.convert('L'), want.convert('L')).getbbox() is None, 'pixels differ'
print('ok', img.info.get('compression'))
)py",
                                  qcd, raw});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("ok")) << r.out;
}

} // namespace

namespace {

// The stored document becomes durable in its folder: where the trace
// renames the document into place for the last time, every file in that
// folder linked as a page file or thumbnail, and the document, have been
// synced (under their present names or under names they were renamed
// from), and the folder is synced after that rename.
TEST_F(StoreFsync, PublishedDocumentAndItsFilesAreSyncedFirst) {
    std::string trace;
    ASSERT_NO_FATAL_FAILURE(store_traced(make_page(), &trace));
    if (IsSkipped())
        return;
    // A call's start is enough: a thread issues the next call only after
    // this one returned, and a line cut short by another thread's call
    // keeps its start.
    const std::regex sync_line(R"re((fsync|fdatasync)\(\d+<([^>]*)>)re");
    // A rename counts once it returned 0; one cut short by another thread's
    // call is completed by its "resumed" line of the same thread.
    const std::regex rename_line(R"re(^(?:(\d+)\s+)?rename\w*\((AT_FDCWD<[^>]*>, )?"([^"]*)", )re"
                                 R"re((AT_FDCWD<[^>]*>, )?"([^"]*)"(.*)$)re");
    const std::regex resumed_line(R"re(^(?:(\d+)\s+)?<\.\.\. rename\w* resumed>.*\) += 0)re");
    std::map<std::string, std::pair<std::string, std::string>> cut_short; // by thread
    std::map<std::string, bool> synced;                                   // by present name
    struct Publication {
        std::string document, folder;
        std::map<std::string, bool> files; // linked files of the folder, synced or not
        bool document_synced = false;
        bool folder_synced = false;
    };
    std::vector<Publication> publications;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, sync_line)) {
            synced[m[2]] = true;
            for (Publication& p : publications)
                if (m[2] == p.folder)
                    p.folder_synced = true;
        } else {
            std::string from, to;
            if (std::regex_search(line, m, rename_line)) {
                const std::string rest = m[6];
                if (rest.find("<unfinished ...>") != std::string::npos) {
                    cut_short[m[1]] = {m[3], m[5]};
                    continue;
                }
                if (!std::regex_search(rest, std::regex(R"re(\) += 0)re")))
                    continue;
                from = m[3];
                to = m[5];
            } else if (std::regex_search(line, m, resumed_line) && cut_short.count(m[1])) {
                std::tie(from, to) = cut_short[m[1]];
                cut_short.erase(m[1]);
            } else {
                continue;
            }
            synced[to] = synced[from];
            synced.erase(from);
            if (to.size() > 4 && to.compare(to.size() - 4, 4, ".qcd") == 0) {
                Publication p;
                p.document = to;
                p.folder = to.substr(0, to.rfind('/'));
                p.document_synced = synced[to];
                for (const auto& [name, done] : synced)
                    if (name.rfind(p.folder + "/", 0) == 0 &&
                        name.find('/', p.folder.size() + 1) == std::string::npos &&
                        (name.find(".dpg") != std::string::npos ||
                         name.find(".tmb") != std::string::npos))
                        p.files[name] = done;
                publications.push_back(p);
            }
        }
    }
    ASSERT_FALSE(publications.empty()) << "the document was never renamed into place:\n" << trace;
    const Publication& last = publications.back();
    EXPECT_TRUE(last.document_synced)
        << last.document << " was renamed into place before it was synced:\n"
        << trace;
    bool page = false, thumbnail = false;
    for (const auto& [name, done] : last.files) {
        page = page || name.find(".dpg") != std::string::npos;
        thumbnail = thumbnail || name.find(".tmb") != std::string::npos;
        EXPECT_TRUE(done) << name << " was not synced before " << last.document << " appeared:\n"
                          << trace;
    }
    EXPECT_TRUE(page && thumbnail) << "no page file or thumbnail beside " << last.document << ":\n"
                                   << trace;
    EXPECT_TRUE(last.folder_synced) << "the folder " << last.folder << " was not synced after "
                                    << last.document << " appeared:\n"
                                    << trace;
}

} // namespace
