// Writing a page into a stored document and deleting a document, in a data
// folder of 10 files and in one of 13,691: the anchor is the same work in
// the small folder. Leftovers are looked for by name, so the big folder
// must cost no more. Printed: big / small per operation (growth; target
// within 1.10).
#include "signalhub/signalhub.h"
#include "vaultkeep/vaultkeep.h"

#include "../common/bench_main.h"
#include "../common/ratio_reporter.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRepetitions = 7;
// The count includes the one real document, so 10 means that document and nine placeholders. The
// same values are the Arg values of the benchmarks and the keys of the maps below.
const int kSizes[] = {10, 13691};
// Paired with kSizes by index: the first folder is the small one.
const ObjectId kFolderOf[] = {OBJID_IN_BOX, OBJID_SENT_FAX};
constexpr uint32_t kWidth = 1728, kHeight = 200;
std::string g_home;
std::map<int, ObjectId> g_parent, g_doc;
std::vector<uint8_t> g_page;

// Stores six 32-bit values low byte first, whatever the byte order of the host. The width 1728 is
// 0x6C0 and becomes C0 06 00 00 at offset 8.
void put_record(StoreHandle h) {
    uint32_t f[6] = {2, 2, kWidth, kHeight, 1, 1};
    uint8_t b[24];
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 4; ++k)
            b[4 * i + k] = uint8_t(f[i] >> (8 * k));
    SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRUCT, OVAID_PAGE_RESOLUTION, 1,
                           sizeof b, b);
}

// Sends g_page in pieces of at most 4096 bytes, which keeps each count within 16 bits. The 43200
// bytes of the page go out as ten full pieces and one of 2240.
bool write_page(StoreHandle h, uint32_t mode) {
    if (SM_OVObjSetDataContext(nullptr, h, 64, 1, mode) != SM_OK)
        return false;
    bool ok = true;
    for (size_t at = 0; at < g_page.size() && ok; at += 4096) {
        size_t n = std::min<size_t>(4096, g_page.size() - at);
        ok = SM_OVObjWriteData(nullptr, h, uint16_t(n), g_page.data() + at) == SM_OK;
    }
    // The call stands left of the &&, so the context is ended even after a failed write, and
    // either failure makes the result false.
    return SM_OVObjEndDataContext(nullptr, h) == SM_OK && ok;
}

// A document of one page in the folder.
ObjectId new_document(ObjectId parent) {
    StoreHandle h = nullptr;
    if (SM_OVObjOpenObject(nullptr, &h, SM_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0) != SM_OK)
        return 0;
    ObjectId id = 0;
    SM_OVObjGetId(nullptr, h, &id);
    put_record(h);
    // The page is written only once the parent is set. A failure in either still reaches the close
    // below, and the caller gets 0 instead of an id.
    bool ok = SM_OVObjSetParent(nullptr, h, parent) == SM_OK && write_page(h, 3);
    SM_OVObjCloseObject(nullptr, h);
    return ok ? id : 0;
}

// Finds the directory by searching the whole home for the document's file, whose name is the
// serial in at least six hex digits: serial 0x1A gives _j00001a.qcd. An empty string means no such
// file.
std::string folder_of(ObjectId doc) {
    char name[32];
    std::snprintf(name, sizeof name, "_j%6.6x.qcd", ObjIdSerial(doc));
    for (auto& e : std::filesystem::recursive_directory_iterator(g_home))
        if (e.path().filename() == name)
            return e.path().parent_path().string();
    return std::string();
}

bool set_up() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orvl-datatree-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    g_home = tmpl;
    // Set before the two initialisers run; folder_of later expects the store's files below this
    // directory.
    setenv("ORVL_HOME", g_home.c_str(), 1);
    if (EMInitialize() != EM_OK || SM_OVObjInitialize(2) != SM_OK)
        return false;
    g_page.assign(size_t(kWidth / 8) * kHeight, 0);
    // A row is 1728 / 8 = 216 bytes, so i / 216 is the row number and rows 0, 7, 14 and so on are
    // filled with 0xF0.
    for (size_t i = 0; i < g_page.size(); ++i)
        g_page[i] = (i / 216) % 7 == 0 ? uint8_t(0xF0) : 0;
    for (int k = 0; k < 2; ++k) {
        const int size = kSizes[k];
        g_parent[size] = kFolderOf[k];
        // The real document comes first because its file shows which directory the placeholders
        // have to go into.
        ObjectId doc = new_document(kFolderOf[k]);
        if (!doc)
            return false;
        g_doc[size] = doc;
        const std::string dir = folder_of(doc);
        if (dir.empty())
            return false;
        // The other files of a full folder: documents' files by name only.
        for (int i = 0; i < size - 1; ++i) {
            // The leading slash joins the name to dir. The serials run from 0xE00000 to 0xE03579
            // for the big folder, so each name keeps six digits and none repeats within a folder.
            char name[32];
            std::snprintf(name, sizeof name, "/_j%6.6x.qcd", 0xE00000 + i);
            FILE* f = std::fopen((dir + name).c_str(), "w");
            if (!f)
                return false;
            std::fclose(f);
        }
    }
    return true;
}

void tear_down() {
    SM_OVObjShutdown();
    EMShutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

// Rewrites the page of the one document made in set_up, so the number of documents stays the same
// over the iterations. Opening and closing are part of the time.
void BM_WritePage(benchmark::State& state) {
    const ObjectId doc = g_doc[int(state.range(0))];
    for (auto _ : state) {
        StoreHandle h = nullptr;
        if (SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, doc, 0, 3, 0) != SM_OK ||
            !write_page(h, 2)) {
            state.SkipWithError("writing the page failed");
            break;
        }
        SM_OVObjCloseObject(nullptr, h);
    }
}

// Each iteration makes its own document and opens it with the timer paused, then deletes it, so
// the folder is back at its size for the next one. The close after the delete is timed as well.
void BM_Delete(benchmark::State& state) {
    const ObjectId parent = g_parent[int(state.range(0))];
    for (auto _ : state) {
        state.PauseTiming();
        ObjectId doc = new_document(parent);
        StoreHandle h = nullptr;
        // An id of 0 skips the open, and the failure is then reported after the timer is running
        // again.
        bool opened = doc && SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, doc, 0,
                                                SM_RIGHT_DELETE, 0) == SM_OK;
        state.ResumeTiming();
        if (!opened || SM_OVObjDeleteObject(nullptr, h) != SM_OK) {
            state.SkipWithError("deleting failed");
            break;
        }
        SM_OVObjCloseObject(nullptr, h);
    }
}

BENCHMARK(BM_WritePage)->Arg(10)->Arg(13691)->Repetitions(kRepetitions);
BENCHMARK(BM_Delete)->Arg(10)->Arg(13691)->Repetitions(kRepetitions);

} // namespace

// The shared runner is handed the set-up, the tear-down and a closure that prints the results.
int main(int argc, char** argv) {
    return benchsupport::main_with_report(
        argc, argv, set_up, tear_down, "setting up the folders failed",
        [](RatioReporter& reporter) {
            // The names must match the registered ones exactly, such as BM_Delete/13691/repeats:7,
            // so the repetition count is taken from the same constant.
            const std::string rep = "/repeats:" + std::to_string(kRepetitions);
            for (const char* op : {"BM_WritePage", "BM_Delete"}) {
                const std::string big = std::string(op) + "/13691" + rep,
                                  small = std::string(op) + "/10" + rep;
                reporter.print_ratio(big, small);
                const double s = reporter.median_time(small), b = reporter.median_time(big);
                // A median that is not positive is passed over, which also keeps the division
                // below from dividing by zero. Medians of 2.0 and 2.1 give 1.05, which is met.
                if (s > 0 && b > 0)
                    std::printf("growth %s 13,691 / 10 files = %.2f; target 1.10: %s\n", op, b / s,
                                b / s <= 1.10 ? "met" : "MISSED");
            }
        });
}
