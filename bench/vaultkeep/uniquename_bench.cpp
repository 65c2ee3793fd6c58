// Choosing a unique child name in folders of 10, 1,000 and 10,000
// documents: the store's own choice next to reading every sibling's name,
// one read each, as the anchor. Both must give the same name before timing.
// Printed: ours / anchor per folder size, and ours in each folder against
// ours in the folder of 10 (growth; target within 1.10).
#include "signalhub/signalhub.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/uniquename_rules.h"
#include "vaultkeep/vaultkeep.h"

#include "../common/bench_main.h"
#include "../common/ratio_reporter.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

using namespace orvl::vaultkeep;

namespace {

constexpr int kRepetitions = 7;
const int kSizes[] = {10, 1000, 10000};
std::string g_home;
std::map<int, ObjectId> g_folders;
// Opened once in set_up and kept until tear_down, so BM_Ours does not time the opening of the
// folder.
std::map<int, StoreHandle> g_handles;

// The anchor: every sibling's name read and split.
std::string reading_every_sibling(ObjectId parent, const std::string& in) {
    // Splits the wanted name into base and number, collects the numbers of the siblings with the
    // same base, and lets choose_number decide from them. An empty result means that no name was
    // found.
    NameParts wanted = split_name(in, 1);
    std::vector<ObjectId> kids;
    children_of(parent, 0, &kids);
    std::set<uint32_t> taken;
    std::vector<std::string> names;
    bool has_base = false;
    for (ObjectId kid : kids) {
        char buf[SM_NAME_SIZE];
        uint8_t type = 0;
        uint16_t len = 0;
        // A sibling whose name cannot be read or is not a string is left out of both lists.
        if (OdbRead(g_store->db, kid, OVAID_GIVEN_NAME, 0, sizeof buf - 1, &type, &len, buf) !=
                ODB_OK ||
            type != OV_TYPE_STRING)
            continue;
        // The stored length counts the terminator, so Report is stored as 7 bytes and strnlen
        // brings it back to 6. The bound also stops at the buffer when no terminator was read.
        names.emplace_back(buf, strnlen(buf, std::min<size_t>(len, sizeof buf - 1)));
        NameParts sibling = split_name(names.back(), 1);
        if (same_base(sibling.base, wanted.base)) {
            has_base = true;
            taken.insert(sibling.number);
        }
    }
    uint32_t number = 0;
    // Keep returns the wanted name unchanged, Number and Bare compose a new one, and any other
    // choice gives up with an empty string.
    NameChoice c = choose_number(wanted, has_base, taken, true, true, &number);
    if (c == NameChoice::Keep)
        return in;
    if (c != NameChoice::Number && c != NameChoice::Bare)
        return std::string();
    // Bare is composed with 0 in place of a chosen number.
    std::string result =
        compose_name(wanted.base, c == NameChoice::Bare ? 0 : number, 1, SM_NAME_SIZE);
    // This compares the composed name with all the names read, including those with another base,
    // so a clash that the number set cannot show still counts.
    for (const std::string& s : names)
        if (same_base(s, result))
            return std::string(); // not met by the folders made here
    return result;
}

// The buffer goes in with the wanted name and comes back with the chosen one. It starts zeroed and
// strncpy leaves its last byte alone, so a name that is too long is cut but still terminated.
std::string ours(StoreHandle h, const char* wanted) {
    char name[SM_NAME_SIZE] = {};
    std::strncpy(name, wanted, sizeof name - 1);
    if (OVObjAcquireUniqueChildName(nullptr, h, name, 0, 1, 1, 1) != SM_OK)
        return std::string();
    return name;
}

bool set_up() {
    char tmpl[] = "/tmp/orvl-uniquename-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    g_home = tmpl;
    setenv("ORVL_HOME", g_home.c_str(), 1);
    if (EMInitialize() != EM_OK || SM_OVObjInitialize(2) != SM_OK)
        return false;
    // Runs on across the folders, so no two documents share an id: the folder of 1000 starts at
    // 0x03E0000A, after the ten of the first.
    uint32_t next = 0x03E00000;
    for (int size : kSizes) {
        // The remainders of 10, 1000 and 10000 are 10, 247 and 211, which give the serials 0x3A,
        // 0x127 and 0x103. A new size must not share a remainder with these, or two folders would
        // be one.
        ObjectId parent = ObjIdMake(OBJ_CLASS_FOLDER, 0x30 + uint32_t(size % 251));
        g_folders[size] = parent;
        // Documents listed straight in the database: only their names count.
        for (int i = 0; i < size; ++i) {
            // Each folder holds Report, Report (1) and Report (2), and the rest are Fax 3, Fax 4
            // and so on. The folders therefore differ only in the number of names that do not
            // compete with the wanted one.
            std::string name = i < 3 ? (i ? "Report (" + std::to_string(i) + ")" : "Report")
                                     : "Fax " + std::to_string(i);
            uint8_t none[4] = {};
            ObjectId id = next++;
            // A document needs two entries: one under the parent, indexed by the child's id, and
            // its name under its own id. The name is written with its terminator, hence the added
            // 1.
            if (OdbWrite(g_store->db, parent, OVAID_CHILDREN, id, 3, 4, none) != ODB_OK ||
                OdbWrite(g_store->db, id, OVAID_GIVEN_NAME, 0, OV_TYPE_STRING,
                         uint16_t(name.size() + 1), name.c_str()) != ODB_OK)
                return false;
        }
        StoreHandle h = nullptr;
        if (SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, parent, 0, 1, 0) != SM_OK)
            return false;
        g_handles[size] = h;
        std::string a = ours(h, "Report"), b = reading_every_sibling(parent, "Report");
        // The empty case is tested on its own, because two failures would otherwise compare as
        // equal.
        if (a.empty() || a != b) {
            std::fprintf(stderr, "folder of %d: '%s' against '%s'\n", size, a.c_str(), b.c_str());
            return false;
        }
    }
    return true;
}

// The handles are closed while the store is still running. The map holds just those that were
// opened, so this also suits a set-up that stopped halfway.
void tear_down() {
    for (auto& [size, h] : g_handles)
        SM_OVObjCloseObject(nullptr, h);
    SM_OVObjShutdown();
    EMShutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

// The handle is looked up before the loop, so the map access is not timed. DoNotOptimize keeps the
// compiler from dropping the unused result.
void BM_Ours(benchmark::State& state) {
    StoreHandle h = g_handles[int(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(ours(h, "Report"));
}

// Works from the parent's id and needs no open handle, since it reads the database directly.
void BM_EverySibling(benchmark::State& state) {
    ObjectId parent = g_folders[int(state.range(0))];
    for (auto _ : state)
        benchmark::DoNotOptimize(reading_every_sibling(parent, "Report"));
}

BENCHMARK(BM_Ours)->Arg(10)->Arg(1000)->Arg(10000)->Repetitions(kRepetitions);
BENCHMARK(BM_EverySibling)->Arg(10)->Arg(1000)->Arg(10000)->Repetitions(kRepetitions);

} // namespace

int main(int argc, char** argv) {
    return benchsupport::main_with_report(
        argc, argv, set_up, tear_down, "setting up the folders failed",
        [](RatioReporter& reporter) {
            // Part of each registered name, as in BM_Ours/1000/repeats:7; a mismatch would keep
            // the results from being found.
            const std::string rep = "/repeats:" + std::to_string(kRepetitions);
            for (int size : kSizes)
                reporter.print_ratio("BM_Ours/" + std::to_string(size) + rep,
                                     "BM_EverySibling/" + std::to_string(size) + rep);
            // The folder of 10 is the base for the two larger ones. Medians of 2.0 here and 2.4
            // for a larger folder give 1.20, which prints as MISSED.
            const double base = reporter.median_time("BM_Ours/10" + rep);
            for (int size : {1000, 10000}) {
                const double t = reporter.median_time("BM_Ours/" + std::to_string(size) + rep);
                if (base > 0 && t > 0)
                    std::printf("growth ours %d / 10 documents = %.2f; target 1.10: %s\n", size,
                                t / base, t / base <= 1.10 ? "met" : "MISSED");
            }
        });
}
