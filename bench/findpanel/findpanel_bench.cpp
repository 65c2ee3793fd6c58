// The indexing UI's lists against SQLite: a keyword table of N names loaded
// into the multiple-selection dialog, and N hits loaded into the results
// dialog (titles and folder names), next to SQLite reading the same names
// from the index database and the same titles and folder names from the
// server's attribute database, in the same run on the same files. The lists
// are compared; the ratio of the medians and the indexing requests per item
// are printed.
#include "../common/bench_instance.h"
#include "../common/document_server.h"
#include "findpanel/dialogs.h"
#include "findpanel/edmssender.h"
#include "findpanel/prompts.h"

#include "childproc.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "indexstore/indexstore.h"
#include "indexwire/indexwire.h"
#include "osglue/profile.h"
#include "ratio_reporter.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTreeWidget>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fp = orvl::findpanel;

namespace {

// Stores the same N items in the index database and on the document server, then times two dialogs
// filling their lists against direct SQLite reads of the same data. prepare creates the keywords,
// documents and hits through the client calls and notes the expected texts in g_names and
// g_titles. While the benchmarks run, keep_rows is the dialog hook: it copies a dialog's rows into
// g_seen and closes it, and the benchmark compares them with the expected texts. The globals are
// filled in main's order, so the databases, the sorted names and the hook must be in place before
// the benchmarks start.
int g_items = 1000;
std::vector<std::string> g_names;  // the keyword table in name order
std::vector<std::string> g_titles; // the hits' titles in hit order
std::string g_folder_name;
std::vector<uint32_t> g_docs;
uint32_t g_folder = 0;
std::string g_index_db, g_attr_db;
fp::EdmsSender* g_sender = nullptr;
IsrClientApi* g_api = nullptr;
IsrDocRankedDomain g_hits;

using benchsupport::host_name;

// Creates and registers the index database in the instance's database folder. The path stays in
// g_index_db, from which BM_SqliteNames later opens the same file directly.
bool make_index_db() {
    orvl::indexstore::reset_cached_values();
    const std::string dir = IsrDbDefs::GetDbsDirPath();
    std::filesystem::create_directories(dir);
    g_index_db = dir + "/index.db";
    return IsrCreateDbs(g_index_db.c_str()) == 0 && IsrRegisterDbs(g_index_db.c_str()) == 0;
}

// Logs in with an empty name to create the user, then logs in again as that user, whose id comes
// back through the parameter and becomes the parent of the folder. The first call that fails ends
// the preparation with false.
bool prepare(uint32_t* user) {
    if (DsaInitialize() != 0)
        return false;
    uint32_t id = 7;
    if (DsaLoginHYL(host_name().c_str(), "", &id, 0, 0) != 0)
        return false;
    DsaUserRecord sys{};
    std::strcpy(sys.nos_name, "Orvella");
    std::strcpy(sys.user_name, "Orvella");
    sys.user_type = 1;
    sys.attributes = 3;
    if (DsaCreateUser(&sys, &id) != 0 || DsaLogoutHYL(0) != 0 ||
        DsaLoginHYL(host_name().c_str(), "Orvella", user, 0, 0) != 0)
        return false;
    DsaFolderRecord r{};
    std::strcpy(r.name, "In Box");
    r.folder_type = DSA_FOLDER_IN_BOX;
    if (DsaCreateFolder(&r, *user, &g_folder) != 0)
        return false;
    g_folder_name = r.name;
    // One blank page of 16 rows at 1728 / 8 = 216 bytes each, 3456 bytes in all, shared by all the
    // documents.
    std::vector<char> white(1728 / 8 * 16, 0);
    for (int i = 0; i < g_items; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Kw%04d", i);
        int32_t kid = 0;
        if (g_api->AddDBTableName(IsrDefs::TABLE_KEYWORDS, name, &kid, -1) != 0)
            return false;
        g_names.push_back(name);
        DsaDocHandle* h = nullptr;
        DsaDocumentRecord rec{};
        std::snprintf(rec.name, sizeof rec.name, "Doc %04d", i);
        std::snprintf(rec.title, sizeof rec.title, "Title %04d", i);
        uint32_t doc = 0;
        // The order matters: the raster must be set up before its data is written, and the page
        // ended before the document is catalogued. Cataloguing gives the id that the hit list
        // needs.
        if (DsaCreateDocument(&h) != 0 ||
            DsaInitializeWriteRaster(h, 1, 1728, 16, 0, 204000, 196000) != 0 ||
            DsaWritePageData(h, white.data(), uint32_t(white.size())) != 0 || DsaEndPage(h) != 0 ||
            DsaCatalogDocument(h, g_folder, &rec, &doc) != 0)
            return false;
        g_docs.push_back(doc);
        g_titles.push_back(rec.name); // the title as the document handle gives it
        // The second value falls from 100 and stays at 1 or above. With 1000 items the first ten
        // hits get 100, the next ten 99 and the last ten 1, so the hits are added in descending
        // order of it.
        g_hits.Add(HitInfo{int32_t(doc), 100 - i * 100 / g_items});
    }
    return true;
}

// Ends each dialog as soon as it is shown, keeping what its lists hold.
std::vector<std::string> g_seen;
// The object names tell which list is present: "available" gives one name per row, while "list"
// gives its first two columns joined by a bar, the form that expected_hit_rows builds. Rejecting
// the dialog lets the call that opened it return to the benchmark loop.
void keep_rows(QDialog* d) {
    g_seen.clear();
    if (auto* l = d->findChild<QListWidget*>("available"))
        for (int i = 0; i < l->count(); ++i)
            g_seen.push_back(l->item(i)->text().toStdString());
    if (auto* t = d->findChild<QTreeWidget*>("list"))
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            g_seen.push_back(t->topLevelItem(i)->text(0).toStdString() + "|" +
                             t->topLevelItem(i)->text(1).toStdString());
    d->reject();
}

// A row pairs the document name with the folder name, such as "Doc 0007|In Box", in the order in
// which the hits were added.
std::vector<std::string> expected_hit_rows() {
    std::vector<std::string> out;
    for (const std::string& t : g_titles)
        out.push_back(t + "|" + g_folder_name);
    return out;
}

void BM_MultiSelectFill(benchmark::State& state) {
    int64_t requests = 0;
    for (auto _ : state) {
        // The transmission counter runs on through the whole process, so only the difference
        // around the dialog call is added.
        const int before = fp::testhooks::transmissions();
        fp::NameList chosen;
        fp::RunMultiSelectDialog(nullptr, g_api, IsrDefs::TABLE_KEYWORDS, chosen);
        requests += fp::testhooks::transmissions() - before;
        if (g_seen != g_names)
            state.SkipWithError("the dialog's names differ from SQLite's");
    }
    // An average per name: 50 requests over 10 iterations with 1000 names would give 0.005. A
    // value near 1 would mean that names are fetched one at a time.
    state.counters["requests_per_name"] =
        double(requests) / double(state.iterations()) / double(g_items);
}

void BM_ResultsFill(benchmark::State& state) {
    int64_t requests = 0;
    const std::vector<std::string> expected = expected_hit_rows();
    for (auto _ : state) {
        const int before = fp::testhooks::transmissions();
        IsrQueryData q;
        // The dialog is handed the prepared hit list. The time covers filling the rows, copying
        // them in keep_rows and closing the dialog.
        fp::ShowSearchResults(g_api, &q, &g_hits, nullptr, nullptr);
        requests += fp::testhooks::transmissions() - before;
        // The order counts as well as the content. The error text quotes the first row seen, or
        // "none" when the list was empty.
        if (g_seen != expected)
            state.SkipWithError(("the dialog's rows differ from SQLite's: " +
                                 (g_seen.empty() ? std::string("none") : g_seen[0]))
                                    .c_str());
    }
    state.counters["requests_per_hit"] =
        double(requests) / double(state.iterations()) / double(g_items);
}

// Copies a column out of the current row, since SQLite's pointer is valid only until the statement
// is stepped or reset. A null value gives an empty string, and the text ends at the first zero
// byte, so padding after a stored name does not upset the comparison.
std::string text_of(sqlite3_stmt* s, int col) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
    const int n = sqlite3_column_bytes(s, col);
    std::string v(p ? p : "", p ? size_t(n) : 0);
    v.erase(std::find(v.begin(), v.end(), '\0'), v.end());
    return v;
}

// The anchor: the keyword names from the index database.
void BM_SqliteNames(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(g_index_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("the index database could not be opened");
        return;
    }
    // Waits up to 60 seconds for a lock held by another connection to the file instead of failing
    // at once.
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* s = nullptr;
    // Prepared once outside the timed loop, so the figures cover reading and not compiling the
    // query. Its order must agree with the CompareNames order of g_names, or the comparison below
    // fails.
    sqlite3_prepare_v2(db, "SELECT Name FROM KEYWORD ORDER BY Name COLLATE NOCASE", -1, &s,
                       nullptr);
    for (auto _ : state) {
        std::vector<std::string> names;
        while (sqlite3_step(s) == SQLITE_ROW)
            names.push_back(text_of(s, 0));
        // Rewinds the statement so that the next iteration starts again at the first row.
        sqlite3_reset(s);
        if (names != g_names)
            state.SkipWithError("SQLite's names differ");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The anchor: each hit's title (its name attribute, as the document handle
// reads it) and its folder's name from the attribute database.
void BM_SqliteTitles(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(g_attr_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("the attribute database could not be opened");
        return;
    }
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM attr WHERE obj=?1 AND attr=?2 AND idx=0", -1, &s,
                       nullptr);
    const std::vector<std::string> expected = expected_hit_rows();
    // Looks up one attribute of one object. The text is copied before the reset, and the reset is
    // needed because SQLite refuses new bindings on a statement that is still being stepped. An
    // absent row gives an empty string, which shows up as a difference in the rows.
    auto read = [&](uint32_t obj, int attr) {
        sqlite3_bind_int64(s, 1, obj);
        sqlite3_bind_int(s, 2, attr);
        std::string v;
        if (sqlite3_step(s) == SQLITE_ROW)
            v = text_of(s, 0);
        sqlite3_reset(s);
        return v;
    };
    for (auto _ : state) {
        std::vector<std::string> rows;
        // Two lookups are made per hit: the folder name is read anew each time although it is the
        // same for all of them.
        for (const HitInfo& h : g_hits.Hits())
            rows.push_back(read(uint32_t(h.docId), 1014) + "|" + read(g_folder, 1014));
        if (rows != expected)
            state.SkipWithError("SQLite's rows differ");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // The option is kept out of the list passed to the benchmark library. Text that is not a
        // number, zero and negative values all become 1, so the divisions by g_items stay valid.
        if (std::strncmp(argv[i], "--items=", 8) == 0)
            g_items = std::max(1, std::atoi(argv[i] + 8));
        else
            rest.push_back(argv[i]);
    }
    // Must be set before the QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchsupport::Instance instance("findpanel-bench");
    if (instance.path.empty() || !make_index_db())
        return 1;
    // Qt is shown the program name alone. It keeps a reference to this count, so the variable has
    // to live as long as the application object.
    int qargc = 1;
    QApplication qapp(qargc, argv);
    std::unique_ptr<orvltest::Child> server;
    if (benchsupport::start_document_server(server, ORVL_SERVER_HOST) == 0)
        return 1;
    // Declared before the client that holds a pointer to it, and so destroyed after it.
    fp::EdmsSender sender;
    g_sender = &sender;
    IsrClientApi api(&sender);
    g_api = &api;
    uint32_t user = 0;
    if (!prepare(&user)) {
        std::fprintf(stderr, "the databases could not be prepared\n");
        return 1;
    }
    // The names were made in number order, which stops being name order past four digits: as text,
    // "Kw10000" comes before "Kw1001". The dialog and the query are both checked against this
    // sorted list.
    std::sort(g_names.begin(), g_names.end(), [](const std::string& a, const std::string& b) {
        return fp::CompareNames(a, b) < 0;
    });
    // The search comes after prepare, when the server has already stored the documents. It covers
    // the whole instance folder and takes the path from the file name alone.
    for (const auto& e : std::filesystem::recursive_directory_iterator(instance.path))
        if (e.path().filename() == "attributes.db")
            g_attr_db = e.path().string();
    if (g_attr_db.empty()) {
        std::fprintf(stderr, "the attribute database was not found\n");
        return 1;
    }
    fp::testhooks::on_dialog(keep_rows);

    // Real time is used because the server works in another process, whose processor time would
    // not be counted here. It also adds the "/real_time" ending that the print_ratio calls use to
    // find the results.
    for (auto* b : {benchmark::RegisterBenchmark("BM_SqliteNames", BM_SqliteNames),
                    benchmark::RegisterBenchmark("BM_MultiSelectFill", BM_MultiSelectFill),
                    benchmark::RegisterBenchmark("BM_SqliteTitles", BM_SqliteTitles),
                    benchmark::RegisterBenchmark("BM_ResultsFill", BM_ResultsFill)})
        b->UseRealTime()->Unit(benchmark::kMillisecond);
    std::vector<char*> args = with_interleaving(int(rest.size()), rest.data());
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%d keywords, %d hits\n", g_items, g_items);
    reporter.print_ratio("BM_MultiSelectFill/real_time", "BM_SqliteNames/real_time");
    reporter.print_ratio("BM_ResultsFill/real_time", "BM_SqliteTitles/real_time");
    // The hook is removed and the session logged out before the library is shut down, while the
    // server object still exists.
    fp::testhooks::on_dialog({});
    g_api = nullptr;
    DsaLogoutHYL(0);
    DsaShutdown();
    return 0;
}
