// The word index derived from the word-list files: per document and list
// kind the distinct stored words, a vocabulary with a trigram lookup for
// words that contain a search word, and the identity (size, time, inode) of
// each file as it was indexed. The files stay the stored format; these rows
// let a search rank without opening them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
class CDatabase;

namespace orvl::indexstore {

// List kinds, as the bits of a query's text scope.
constexpr int kOcrList = 1;
constexpr int kAnnotationList = 2;

// What one stat of a word-list file tells; size -1 when it is missing.
struct FileIdentity {
    int64_t size = -1;
    int64_t mtime_ns = 0;
    int64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity file_identity(const std::string& path);

// Identities of word-list files, kept across the searches of one open.
// Each folder is watched (inotify) for changes of its entries, so that a
// file is looked at again only once an event names it; one stat of the
// folder per search tells that its path still leads to the watched folder.
// Where no watch can be set, every lookup is one stat, relative to the
// folder opened once. Used by one thread at a time.
class FileIdentities {
public:
    FileIdentities();
    FileIdentities(const FileIdentities&) = delete;
    FileIdentities& operator=(const FileIdentities&) = delete;
    ~FileIdentities();
    // Takes in the changes reported since the last call; once per search,
    // before its lookups.
    void refresh();
    FileIdentity of(std::string_view path);
    // The same for a link as the index stores it (folded or not).
    FileIdentity of_link(std::string_view stored);

private:
    struct Folder;
    Folder* folder_of(std::string_view path);
    FileIdentity in_folder(Folder* f, std::string_view name);
    void drop(Folder& f);
    int notify_ = -1;
    bool notify_tried_ = false;
    std::vector<std::unique_ptr<Folder>> folders_;
    // The folder of the last stored link's folder part, until a refresh.
    std::string last_prefix_;
    Folder* last_folder_ = nullptr;
};

// Creates the derived tables where missing; *created tells whether they
// were missing (an older database), so that its documents must be indexed.
bool ensure_word_index(sqlite3* db, bool* created);

// The helpers below pass running out of memory on (std::bad_alloc) to the
// exported call that runs them, which answers it and rolls back.

// The distinct words of a word-list file as it holds them; false when the
// file can not be read (missing, damaged).
bool read_list_words(const std::string& path, std::vector<std::string>* words);

// Replaces the rows of one list of a document by the words of its file
// (stored link, folded or not; empty: no list). Runs inside the caller's
// transaction. A file that can not be read leaves no words, and is logged.
bool index_list(CDatabase* db, int32_t doc, int kind, const std::string& link);
// Re-indexes a list only when its link or file identity changed.
bool refresh_list(CDatabase* db, int32_t doc, int kind, const std::string& link);
// Drops the rows of a document.
bool forget_document(CDatabase* db, int32_t doc);
// Indexes every document record that has no derived rows yet (a database
// from before the index, or with its derived tables dropped), in one
// transaction per document; the number indexed, or -1 on failure.
int64_t index_missing_documents(CDatabase* db);

// Runs fn inside a savepoint: a transaction of its own, or nested in the
// caller's. Rolled back when fn answers false, and when memory runs out
// (std::bad_alloc is passed on to the caller's boundary).
bool in_savepoint(CDatabase* db, const char* name, bool (*fn)(void*), void* arg);
template <typename Fn> bool in_savepoint(CDatabase* db, const char* name, Fn&& fn) {
    return in_savepoint(
        db, name, [](void* a) { return (*static_cast<Fn*>(a))(); }, static_cast<void*>(&fn));
}

// Vocabulary ids of the words that contain w (bytes compared as stored).
bool words_containing(CDatabase* db, std::string_view w, std::vector<int64_t>* ids);

// One list of a document with words among the given vocabulary ids.
struct ListMatch {
    int32_t doc = 0;
    int kind = 0;
    int64_t count = 0;    // matched words, a word counted once per id given
    uint32_t link_at = 0; // its stored link (folded or not) in ListMatches::links
    uint32_t link_size = 0;
    FileIdentity indexed; // the file when its rows were written
};
struct ListMatches {
    // In ascending order of document id (as unsigned), then list kind.
    std::vector<ListMatch> lists;
    std::string links;
    std::string_view link(const ListMatch& m) const {
        return {links.data() + m.link_at, m.link_size};
    }
};
// All lists with matches, in one query over the given ids (repeat an id to
// count it more than once). Below few_lists matched lists their file rows
// are sought one by one, from it on the file table is walked.
constexpr size_t kFewLists = 4096;
bool list_matches(CDatabase* db, const std::vector<int64_t>& ids, ListMatches* out,
                  size_t few_lists = kFewLists);

} // namespace orvl::indexstore
