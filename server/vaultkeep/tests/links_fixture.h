// A started store with helpers for trees of folders and documents whose
// compound documents hold real TIFF pages, and a listing of the data tree
// by the `find` program.
#pragma once

#include "store_fixture.h"

#include "vaultkeep/vaultkeep.h"

#include <sys/resource.h>

#include <string>
#include <vector>

namespace vktest {

// While it lives, the process can write no byte to any file (its file size
// limit is 0, the signal of a write beyond it ignored): the database's
// commit fails as on a full disk, while renames and removals still work.
class FileWritesRefused {
public:
    FileWritesRefused();
    ~FileWritesRefused();
    FileWritesRefused(const FileWritesRefused&) = delete;
    FileWritesRefused& operator=(const FileWritesRefused&) = delete;

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

class TreeTest : public StoreTest {
public:
    // Page count of a document's compound document (-1 when none).
    static long pages_of(ObjectId id);

protected:
    void SetUp() override;

    // A folder named `name` under `parent` (a user or a folder).
    ObjectId folder(const std::string& name, ObjectId parent, uint32_t type = 0);
    // A document named `name` in `parent` with `pages` TIFF pages.
    ObjectId document(const std::string& name, ObjectId parent, int pages = 0);
    // The object's name (1014), "" when absent.
    std::string name_of(ObjectId id);
    // Files below the database root's "Root" as `find` lists them, relative
    // and sorted.
    std::vector<std::string> files();
    // The compound document of a document, relative to "Root".
    std::string qcd_of(ObjectId id);
    // Children of a class by enumeration.
    std::vector<ObjectId> children(ObjectId parent, uint8_t cls);

    std::string root_dir() const { return server_dir() + "/Root"; }
    std::string page_tiff_; // a bilevel TIFF page made by PIL
};

} // namespace vktest
