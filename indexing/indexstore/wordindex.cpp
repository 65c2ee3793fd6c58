// The derived word index: vocabulary, trigrams, per-list words and the
// indexed files' identities, kept beside the word-list files.
#include "indexstore/wordindex.h"

#include "osglue/boundary.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "indexfaults/isrerr.h"
#include "indexstore/dbconnection.h"
#include "indexstore/linkfold.h"
#include "wordlists/dctdbslist.h"

namespace orvl::indexstore {

namespace {

constexpr const char* kModule = "wordindex.cpp";

const char* kTables[] = {
    "CREATE TABLE IF NOT EXISTS IXWORD (WId INTEGER PRIMARY KEY, Word TEXT NOT NULL UNIQUE)",
    "CREATE TABLE IF NOT EXISTS IXGRAM (Gram INTEGER NOT NULL, WId INTEGER NOT NULL, "
    "PRIMARY KEY (Gram, WId)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS IXPOST (WId INTEGER NOT NULL, DCId INTEGER NOT NULL, Kind "
    "INTEGER NOT NULL, PRIMARY KEY (WId, DCId, Kind)) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS IXPOST_Doc ON IXPOST (DCId, Kind)",
    "CREATE TABLE IF NOT EXISTS IXFILE (DCId INTEGER NOT NULL, Kind INTEGER NOT NULL, Path TEXT "
    "NOT NULL, Size INTEGER NOT NULL, MTime INTEGER NOT NULL, Ino INTEGER NOT NULL, "
    "PRIMARY KEY (DCId, Kind)) WITHOUT ROWID",
};

// Three bytes of a word as one number.
int64_t gram_at(std::string_view w, size_t i) {
    return (int64_t(uint8_t(w[i])) << 16) | (int64_t(uint8_t(w[i + 1])) << 8) | uint8_t(w[i + 2]);
}

std::vector<int64_t> grams_of(std::string_view w) {
    std::vector<int64_t> g;
    for (size_t i = 0; i + 3 <= w.size(); ++i)
        g.push_back(gram_at(w, i));
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    return g;
}

// The vocabulary id of a word, added with its trigrams when new; -1 on
// failure.
int64_t word_id(CDatabase* db, const std::string& w) {
    {
        Statement s(db, "SELECT WId FROM IXWORD WHERE Word = ?");
        s.bind(1, w);
        const int rc = s.step();
        if (rc == 1)
            return s.column_int(0);
        if (rc != 0)
            return -1;
    }
    Statement add(db, "INSERT INTO IXWORD (Word) VALUES (?)");
    add.bind(1, w);
    if (!add.run())
        return -1;
    const int64_t id = sqlite3_last_insert_rowid(db->db());
    for (int64_t g : grams_of(w)) {
        Statement s(db, "INSERT OR IGNORE INTO IXGRAM (Gram, WId) VALUES (?, ?)");
        s.bind(1, g).bind(2, id);
        if (!s.run())
            return -1;
    }
    return id;
}

bool has_row(CDatabase* db, const char* sql, int64_t a) {
    Statement s(db, sql);
    s.bind(1, a);
    return s.step() == 1;
}

} // namespace

bool ensure_word_index(sqlite3* db, bool* created) {
    if (created)
        *created = false;
    auto present = [db] {
        Statement check(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('IXWORD', 'IXGRAM', 'IXPOST', 'IXFILE')");
        return check.ok() && check.step() == 1 ? int(check.column_int(0)) : -1;
    };
    const int have = present();
    if (have == 4)
        return true;
    if (have < 0)
        return false;
    // Checked again and made under the write lock, so that two connections
    // opening an older database at once do not undo each other's tables.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    bool ok = true, made = false;
    if (present() != 4) {
        // A part of the tables is as good as none: their rows are rebuilt.
        const char* drop[] = {"DROP TABLE IF EXISTS IXWORD", "DROP TABLE IF EXISTS IXGRAM",
                              "DROP TABLE IF EXISTS IXPOST", "DROP TABLE IF EXISTS IXFILE"};
        for (const char* sql : drop)
            ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        for (const char* sql : kTables)
            ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        made = true;
    }
    if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        if (created)
            *created = made;
        return true;
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool read_list_words(const std::string& path, std::vector<std::string>* words) {
    words->clear();
    DctDbsList list(path.c_str(), 0);
    // A list that did not fit in memory is not an unreadable file: indexing
    // it as empty would record the file as done.
    if (list.GetStatus() == IsrDefs::MEMORY_ALLOCATION_PROBLEM)
        throw std::bad_alloc();
    if (list.GetStatus() != IsrDefs::OK_STATUS)
        return false;
    words->reserve(list.NumOfWords());
    for (uint32_t i = 0; i < list.NumOfWords(); ++i)
        words->emplace_back(list.word(i));
    return true;
}

bool index_list(CDatabase* db, int32_t doc, int kind, const std::string& link) {
    {
        Statement s(db, "DELETE FROM IXPOST WHERE DCId = ? AND Kind = ?");
        s.bind(1, doc).bind(2, kind);
        if (!s.run())
            return false;
    }
    const std::string path = unfold_link(link);
    // The identity is taken before the words: a change after it shows
    // as a different identity later.
    const FileIdentity id = file_identity(path);
    std::vector<std::string> words;
    if (!path.empty() && !read_list_words(path, &words)) {
        char line[600];
        std::snprintf(line, sizeof line, "Word index: list %s of document %d not readable",
                      path.c_str(), int(doc));
        IsrErr::LogErr(IsrDefs::DATA_READ_ERROR, line, kModule);
    }
    for (const std::string& w : words) {
        // A known word takes one statement; the list's words are
        // distinct, so no row of them is there after the delete above.
        {
            Statement s(db, "INSERT OR IGNORE INTO IXPOST (WId, DCId, Kind) SELECT WId, ?, ? "
                            "FROM IXWORD WHERE Word = ?");
            s.bind(1, doc).bind(2, kind).bind(3, w);
            if (!s.run())
                return false;
            if (sqlite3_changes(db->db()) > 0)
                continue;
        }
        const int64_t wid = word_id(db, w);
        if (wid < 0)
            return false;
        Statement s(db, "INSERT OR IGNORE INTO IXPOST (WId, DCId, Kind) VALUES (?, ?, ?)");
        s.bind(1, wid).bind(2, doc).bind(3, kind);
        if (!s.run())
            return false;
    }
    Statement f(db, "INSERT OR REPLACE INTO IXFILE (DCId, Kind, Path, Size, MTime, Ino) "
                    "VALUES (?, ?, ?, ?, ?, ?)");
    f.bind(1, doc).bind(2, kind).bind(3, path.empty() ? std::string() : fold_link(path));
    f.bind(4, id.size).bind(5, id.mtime_ns).bind(6, id.inode);
    return f.run();
}

bool refresh_list(CDatabase* db, int32_t doc, int kind, const std::string& link) {
    const std::string path = unfold_link(link);
    Statement s(db, "SELECT Path, Size, MTime, Ino FROM IXFILE WHERE DCId = ? AND Kind = ?");
    s.bind(1, doc).bind(2, kind);
    if (s.step() == 1) {
        FileIdentity stored;
        stored.size = s.column_int(1);
        stored.mtime_ns = s.column_int(2);
        stored.inode = s.column_int(3);
        if (unfold_link(s.column_text(0)) == path && stored == file_identity(path))
            return true;
    }
    return index_list(db, doc, kind, link);
}

bool forget_document(CDatabase* db, int32_t doc) {
    Statement p(db, "DELETE FROM IXPOST WHERE DCId = ?");
    p.bind(1, doc);
    if (!p.run())
        return false;
    Statement f(db, "DELETE FROM IXFILE WHERE DCId = ?");
    f.bind(1, doc);
    return f.run();
}

int64_t index_missing_documents(CDatabase* db) {
    struct Missing {
        int32_t doc;
        std::string ocr, ant;
    };
    std::vector<Missing> missing;
    Statement s(db, "SELECT DCId, DCOcrLnk, DCAnotLnk FROM DOCRECS WHERE DCId NOT IN "
                    "(SELECT DCId FROM IXFILE)");
    int rc;
    while ((rc = s.step()) == 1)
        missing.push_back({int32_t(s.column_int(0)), s.column_text(1), s.column_text(2)});
    if (rc != 0)
        return -1;
    int64_t done = 0;
    for (const Missing& m : missing) {
        const bool ok = in_savepoint(db, "ixmissing", [&] {
            // Another connection may have indexed it meanwhile.
            if (has_row(db, "SELECT 1 FROM IXFILE WHERE DCId = ?", m.doc))
                return true;
            return index_list(db, m.doc, kOcrList, m.ocr) &&
                   index_list(db, m.doc, kAnnotationList, m.ant);
        });
        if (!ok)
            return -1;
        ++done;
    }
    if (done > 0) {
        char line[128];
        std::snprintf(line, sizeof line, "Word index: %lld documents indexed from their files",
                      static_cast<long long>(done));
        IsrErr::LogErr(IsrDefs::OK_STATUS, line, kModule);
    }
    return done;
}

bool in_savepoint(CDatabase* db, const char* name, bool (*fn)(void*), void* arg) {
    if (!db || !db->db())
        return false;
    WriteScope scope(db->db(), name);
    return run_in_scope(scope, [&] { return fn(arg); });
}

bool words_containing(CDatabase* db, std::string_view w, std::vector<int64_t>* ids) {
    ids->clear();
    if (w.empty())
        return true;
    return orvl::osglue::guarded(
        [&]() -> bool {
            auto check = [&](Statement& s) {
                int rc;
                while ((rc = s.step()) == 1) {
                    const std::string word = s.column_text(1);
                    if (word.size() >= w.size() &&
                        std::string_view(word).find(w) != std::string::npos)
                        ids->push_back(s.column_int(0));
                }
                return rc == 0;
            };
            if (w.size() < 3) {
                // One or two bytes: no trigram; the vocabulary is scanned.
                Statement s(db, "SELECT WId, Word FROM IXWORD");
                return check(s);
            }
            // The rarest trigram of the word gives the candidates, checked whole.
            // Counts stop at a small bound first, so that a trigram common to
            // most words costs no more than a rare one.
            int64_t best = -1, best_count = INT64_MAX;
            const std::vector<int64_t> grams = grams_of(w);
            for (int64_t bound : {int64_t(64), int64_t(-1)}) {
                for (int64_t g : grams) {
                    Statement c(
                        db, "SELECT count(*) FROM (SELECT 1 FROM IXGRAM WHERE Gram = ? LIMIT ?)");
                    const int64_t limit = best_count == INT64_MAX ? bound : best_count;
                    c.bind(1, g).bind(2, limit);
                    if (c.step() != 1)
                        return false;
                    const int64_t n = c.column_int(0);
                    if (n == 0)
                        return true;
                    if (n < best_count && (limit < 0 || n < limit)) {
                        best_count = n;
                        best = g;
                    }
                }
                if (best >= 0)
                    break;
            }
            Statement s(db,
                        "SELECT g.WId, w.Word FROM IXGRAM g CROSS JOIN IXWORD w ON w.WId = g.WId "
                        "WHERE g.Gram = ?");
            s.bind(1, best);
            return check(s);
        },
        [] { return false; });
}

namespace {

// A list as one number in the order of the tables' keys (document id
// signed, then kind).
int64_t list_key(int64_t doc, int64_t kind) {
    return doc * 256 + (kind & 0xFF);
}

// The matched lists' keys, each once with its number of rows.
bool matched_keys(CDatabase* db, const std::vector<int64_t>& ids,
                  std::vector<std::pair<int64_t, int64_t>>* counted) {
    std::string array = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            array += ',';
        array += std::to_string(ids[i]);
    }
    array += ']';
    // The postings alone: one row per matched word and list, each word's in
    // the order of its lists.
    Statement s(db, "SELECT p.DCId, p.Kind FROM json_each(?) j JOIN IXPOST p ON p.WId = j.value");
    s.bind(1, array);
    bool ordered = true;
    int rc;
    while ((rc = s.step()) == 1) {
        const int64_t k = list_key(s.column_int(0), s.column_int(1));
        if (!counted->empty() && counted->back().first >= k) {
            if (counted->back().first == k) {
                ++counted->back().second;
                continue;
            }
            ordered = false;
        }
        counted->emplace_back(k, 1);
    }
    if (rc != 0)
        return false;
    if (!ordered) {
        // More than one word: their lists merged.
        std::sort(counted->begin(), counted->end());
        size_t kept = 0;
        for (size_t i = 0; i < counted->size(); ++i) {
            if (kept > 0 && (*counted)[kept - 1].first == (*counted)[i].first)
                (*counted)[kept - 1].second += (*counted)[i].second;
            else
                (*counted)[kept++] = (*counted)[i];
        }
        counted->resize(kept);
    }
    return true;
}

} // namespace

bool list_matches(CDatabase* db, const std::vector<int64_t>& ids, ListMatches* out,
                  size_t few_lists) {
    out->lists.clear();
    out->links.clear();
    if (ids.empty())
        return true;
    return orvl::osglue::guarded(
        [&]() -> bool {
            std::vector<std::pair<int64_t, int64_t>> counted;
            if (!matched_keys(db, ids, &counted))
                return false;
            if (counted.empty())
                return true;
            std::vector<ListMatch>& lists = out->lists;
            lists.reserve(counted.size());
            auto take = [&](Statement& f, int64_t count) {
                ListMatch m;
                m.doc = int32_t(f.column_int(0));
                m.kind = int(f.column_int(1));
                m.count = count;
                const std::string_view link = f.column_view(2);
                m.link_at = uint32_t(out->links.size());
                m.link_size = uint32_t(link.size());
                m.indexed.size = f.column_int(3);
                m.indexed.mtime_ns = f.column_int(4);
                m.indexed.inode = f.column_int(5);
                out->links.append(link);
                lists.push_back(m);
            };
            // Ascending ids as unsigned: the negative ones go last.
            auto unsigned_order = [&] {
                const auto first_positive = std::find_if(
                    lists.begin(), lists.end(), [](const ListMatch& m) { return m.doc >= 0; });
                std::rotate(lists.begin(), first_positive, lists.end());
            };
            if (counted.size() < few_lists) {
                // Few lists: their file rows in one statement, one seek each,
                // in the order of the keys given.
                std::string keys = "[";
                for (size_t i = 0; i < counted.size(); ++i) {
                    if (i)
                        keys += ',';
                    keys += std::to_string(counted[i].first);
                }
                keys += ']';
                Statement f(db, "SELECT f.DCId, f.Kind, f.Path, f.Size, f.MTime, f.Ino FROM "
                                "json_each(?) j CROSS JOIN IXFILE f ON f.DCId = (j.value >> 8) "
                                "AND f.Kind = (j.value & 255)");
                f.bind(1, keys);
                size_t next = 0;
                int rc;
                while ((rc = f.step()) == 1) {
                    const int64_t key = list_key(f.column_int(0), f.column_int(1));
                    while (next < counted.size() && counted[next].first < key)
                        ++next; // a list without a file row is left out
                    if (next == counted.size() || counted[next].first != key)
                        return false; // not a key that was asked for
                    take(f, counted[next++].second);
                }
                if (rc != 0)
                    return false;
                unsigned_order();
                return true;
            }
            // Many lists: the file table walked in key order, a near row
            // reached by stepping and a far one by a new seek, so the cost
            // follows the matches and not the table.
            constexpr int kStepsBeforeSeek = 8;
            Statement f(db, "SELECT DCId, Kind, Path, Size, MTime, Ino FROM IXFILE WHERE (DCId, "
                            "Kind) >= (?, ?) ORDER BY DCId, Kind");
            int64_t at = 0; // the key of the row f is on
            bool row = false;
            auto read = [&](int rc) {
                row = rc == 1;
                if (row)
                    at = list_key(f.column_int(0), f.column_int(1));
                return rc >= 0;
            };
            auto seek = [&](int64_t key) {
                f.reset();
                // Keys are made from 32-bit ids, so floor division recovers them.
                const int64_t doc = key >= 0 ? key / 256 : -((-key + 255) / 256);
                f.bind(1, doc).bind(2, key - doc * 256);
                return read(f.step());
            };
            bool started = false;
            for (const auto& [key, count] : counted) {
                if (!started) {
                    started = true;
                    if (!seek(key))
                        return false;
                } else if (row && at < key) {
                    for (int n = 0; row && at < key && n < kStepsBeforeSeek; ++n)
                        if (!read(f.step()))
                            return false;
                    if (row && at < key && !seek(key))
                        return false;
                }
                if (!row)
                    break; // no file row from here on: such lists are left out
                if (at == key)
                    take(f, count);
            }
            unsigned_order();
            return true;
        },
        [] { return false; });
}

} // namespace orvl::indexstore
