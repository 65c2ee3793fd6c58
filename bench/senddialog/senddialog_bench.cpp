// The Send Fax dialog started until its address list holds the personal
// book's contacts (offscreen), next to the anchor: SQLite reading the same
// contacts' first and last names straight from the server's attribute
// database. Both give the sorted display names; they are compared.
#include "../common/desk_book.h"
#include "../common/gui_bench.h"
#include "dispatchfax/dispatchfax.h"

#include "childproc.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "osglue/profile.h"
#include "ratio_reporter.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fills a personal book with generated contacts and times two ways to their sorted names, by SQL
// and through the dialog's list. The steps pass their results on in globals: prepare leaves the
// range of object ids, find_database the file to open, and the first SQL pass the names in
// g_expected. Later SQL passes and the dialog's list are checked against those names, so the SQL
// benchmark has to come first.
int g_contacts = 5000;
std::vector<std::string> g_expected;    // sorted display names
std::string g_database;                 // the server's attribute database file
// Both ends are inclusive in the query, so an object with both names and an id between them would
// be counted too.
uint32_t g_first_id = 0, g_last_id = 0; // the contacts' object ids, made in a row

// The user "Orvella" with the contacts in its personal book.
bool prepare() {
    uint32_t user = 0, book = 0;
    if (!benchsupport::login_desk_user_book(&user, &book))
        return false;
    for (int i = 0; i < g_contacts; ++i) {
        // Cleared for every contact, so fields not set below are zero.
        DsaContactRecord c{};
        std::snprintf(c.first_name, sizeof c.first_name, "First%05d", i);
        // Scatters the last names so that they do not follow the order of creation. With 5000
        // contacts, contact 1 gets Last02919 and contact 2 gets Last00838.
        std::snprintf(c.last_name, sizeof c.last_name, "Last%05d", (i * 7919) % g_contacts);
        std::snprintf(c.fax_number, sizeof c.fax_number, "555%05d", i);
        c.delivery = 1;
        uint32_t cid = 0;
        if (DsaCreateContact(&c, book, &cid) != 0)
            return false;
        // The first id starts the minimum; the initial 0 would otherwise win every comparison.
        g_first_id = i == 0 ? cid : std::min(g_first_id, cid);
        g_last_id = std::max(g_last_id, cid);
    }
    return true;
}

// The SQLite file of the instance that is an attribute database.
std::string find_database(const std::string& home) {
    // With the error code, a folder that can not be opened gives an empty walk and so an empty
    // result, not an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home, ec)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream f(e.path(), std::ios::binary);
        // 72 bytes reach just past the four-byte id at offset 68. The gcount test below drops
        // shorter files.
        char head[72] = {};
        f.read(head, sizeof head);
        // "SQLite format 3", and the application id "ORVA" at offset 68.
        if (f.gcount() == 72 && std::memcmp(head, "SQLite format 3", 15) == 0 &&
            std::memcmp(head + 68, "ORVA", 4) == 0)
            return e.path().string();
    }
    return "";
}

// Cuts a stored value at its first zero byte, so one kept with its terminator compares equal to
// plain text. A negative length counts as empty.
std::string text_of(const void* p, int n) {
    std::string s(static_cast<const char*>(p), std::size_t(std::max(n, 0)));
    const std::size_t z = s.find('\0');
    return z == std::string::npos ? s : s.substr(0, z);
}

// The anchor: the contacts' names (attributes 3001 and 3000) by SQL.
void BM_SqliteNames(benchmark::State& state) {
    sqlite3* db = nullptr;
    // Opened read-only because the file belongs to the running server. A failed open can still
    // leave a handle, which is why that path closes it too.
    if (sqlite3_open_v2(g_database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("the attribute database could not be opened");
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* st = nullptr;
    // Joins the attribute table with itself to put both names of an object in one row; an object
    // lacking either gives no row. Prepared outside the loop, so compiling the SQL is not timed.
    sqlite3_prepare_v2(db,
                       "SELECT f.value, l.value FROM attr f JOIN attr l ON l.obj = f.obj "
                       "AND l.attr = 3000 AND l.idx = 0 WHERE f.attr = 3001 AND f.idx = 0 "
                       "AND f.obj BETWEEN ?1 AND ?2",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, g_first_id);
    sqlite3_bind_int64(st, 2, g_last_id);
    for (auto _ : state) {
        std::vector<std::string> names;
        // Rewinds the statement but keeps its bound values, so the id range is bound only once.
        sqlite3_reset(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string first = text_of(sqlite3_column_blob(st, 0), sqlite3_column_bytes(st, 0));
            const std::string last =
                text_of(sqlite3_column_blob(st, 1), sqlite3_column_bytes(st, 1));
            // Gives "First00001 Last02919"; the space is left out when there is no first name.
            if (!last.empty())
                first += (first.empty() ? "" : " ") + last;
            if (!first.empty())
                names.push_back(first);
        }
        // Sorting is part of the timed work, as the query asks for no order.
        std::sort(names.begin(), names.end());
        // The checks below are not timed.
        state.PauseTiming();
        if (names.size() != std::size_t(g_contacts)) {
            std::fprintf(stderr, "%zu names in the database\n", names.size());
            state.SkipWithError("the database holds another number of contacts");
            break;
        }
        // Only the first complete pass sets the reference; later passes are compared with it.
        if (g_expected.empty())
            g_expected = names;
        if (names != g_expected) {
            state.SkipWithError("the names differ between runs");
            break;
        }
        state.ResumeTiming();
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// The dialog started until its address list is filled, then cancelled.
void BM_DialogAddressList(benchmark::State& state) {
    std::vector<std::string> names;
    // The hook copies the texts out while the dialog exists, and the loop compares them after the
    // call. Clearing first means that a missing list gives no names instead of those of the pass
    // before.
    orvl::dispatchfax::testhooks::on_dialog([&names](QDialog* d) {
        names.clear();
        if (auto* list = d->findChild<QListWidget*>("1041"))
            for (int i = 0; i < list->count(); ++i)
                names.push_back(list->item(i)->text().toStdString());
        // Ends the dialog as cancelled, since nobody is there to close it offscreen.
        d->reject();
    });
    for (auto _ : state) {
        SendInfo* info = nullptr;
        std::uint32_t colour = 0;
        YSGetSendInfo(&info, 0, YS_NO_DOCUMENT, nullptr, &colour);
        if (!benchsupport::listed_names_match(state, names, g_expected, "list",
                                              "the address list differs from the database's names"))
            break;
    }
    // The hook holds a reference to names, so it has to be removed before names goes out of scope.
    orvl::dispatchfax::testhooks::on_dialog({});
}

} // namespace

int main(int argc, char** argv) {
    benchsupport::GuiBench bench(argc, argv, "--contacts=", g_contacts, "senddialog-bench",
                                 ORVL_SERVER_HOST);
    if (!bench.ok())
        return 1;
    // The count may have been changed by --contacts=, so it is read back before prepare uses it.
    g_contacts = bench.count;
    // Sends message texts to stderr, where an offscreen run can show them.
    orvl::dispatchfax::testhooks::on_message([](int id, const std::string& text) {
        std::fprintf(stderr, "message %d %s\n", id, text.c_str());
    });
    if (!prepare()) {
        std::fprintf(stderr, "the contacts could not be made\n");
        return 1;
    }
    // Searched after prepare, when the server has already stored the contacts.
    g_database = find_database(bench.instance.path);
    if (g_database.empty()) {
        std::fprintf(stderr, "no attribute database in %s\n", bench.instance.path.c_str());
        return 1;
    }
    bench.run("BM_SqliteNames", BM_SqliteNames, "BM_DialogAddressList", BM_DialogAddressList,
              std::to_string(g_contacts) + " contacts in the personal book");
    // Logs out and shuts down while bench, which holds the instance, still exists; it is destroyed
    // only on return.
    DsaLogoutHYL(0);
    DsaShutdown();
    return 0;
}
