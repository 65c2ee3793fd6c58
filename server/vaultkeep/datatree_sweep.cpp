// Files a killed server leaves in the data tree: working files of data
// contexts (a document's name, "~", a unique part, an extension),
// temporaries of compound commits (".<document>.qcd.<unique part>") and the
// compound documents of objects the database never came to hold. At start
// all of them go; a document's working files also go when it is next given
// a data context and no other handle has it open.
#include "compound/file_io.h"
#include "links_workers.h"
#include "vaultkeep/store_internal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <unordered_set>

namespace orvl::vaultkeep {

namespace {

bool is_hex6(const char* p) {
    for (int i = 0; i < 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(p[i])) || std::isupper(p[i]))
            return false;
    return true;
}

// "_j" or "_d" and six hexadecimal digits: the class and id it names.
bool document_stem(const char* name, ObjectId* id) {
    if (name[0] != '_' || (name[1] != 'j' && name[1] != 'd') || std::strlen(name) < 8 ||
        !is_hex6(name + 2))
        return false;
    const uint32_t cls = name[1] == 'j' ? OBJ_CLASS_DOCUMENT : 7;
    *id = (cls << 24) | uint32_t(std::strtoul(std::string(name + 2, 6).c_str(), nullptr, 16));
    return true;
}

// True only when the database answers that the object has no value at all
// (a failing search keeps the file).
bool surely_absent(ObjectId id) {
    return OdbHasValues(g_store->db, id) == ODB_NO_MORE;
}

struct SweepCount {
    unsigned working = 0, orphans = 0;
};

void sweep_dir(const std::string& dir, int depth, SweepCount* n) {
    if (depth > kMaxLevels + 2)
        return;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> subdirs, working, qcds;
    std::vector<std::string> temps;
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(path);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        ObjectId id = 0;
        if (document_stem(name, &id)) {
            if (name[8] == '~')
                working.push_back(path);
            else if (std::strcmp(name + 8, ".qcd") == 0)
                qcds.push_back(name);
        } else if (name[0] == '.') {
            // ".<document>.qcd.<unique part>": the commit's temporary.
            const char* qcd = std::strstr(name, ".qcd.");
            if (qcd && document_stem(name + 1, &id) &&
                orvl::compound::io::is_temp_name_of(
                    name, std::string(name + 1, size_t(qcd - name - 1) + 4)))
                temps.push_back(path);
        }
    }
    closedir(d);
    for (const std::string& w : working)
        if (unlink(w.c_str()) == 0)
            ++n->working;
    // Only temporaries that no writer holds go (none at start).
    for (const std::string& t : temps)
        orvl::compound::io::remove_stale_temp(t);
    for (const std::string& q : qcds) {
        ObjectId id = 0;
        document_stem(q.c_str(), &id);
        if (!surely_absent(id))
            continue;
        delete_compound(dir + "/" + q);
        unlink((dir + "/" + q).c_str());
        ++n->orphans;
    }
    for (const std::string& s : subdirs)
        sweep_dir(s, depth + 1, n);
}

// Documents whose working files were looked at in this run.
std::unordered_set<ObjectId>& looked_at() {
    static std::unordered_set<ObjectId> ids;
    return ids;
}

} // namespace

void sweep_data_tree() {
    looked_at().clear();
    forget_working_file_folders();
    orvl::compound::io::forget_read_folders();
    SweepCount n;
    sweep_dir(g_store->root + "Root", 0, &n);
    if (n.working || n.orphans)
        LogPrintf(g_store->log,
                  "Removed %u working files and %u documents unknown to the database left by an "
                  "earlier run\n",
                  n.working, n.orphans);
}

void remove_stale_working_files(StoreObject* obj, const std::string& qcd) {
    StoreLock lock;
    if (!lock.ok())
        return;
    // Only while no other handle has the document open: then no working
    // file of it is in use, and none is made before the store is unlocked
    // (opens take the store lock).
    // An object this run made can have none: the start swept those of
    // earlier runs, and its own contexts remove theirs.
    if (obj->created) {
        looked_at().insert(obj->id);
        return;
    }
    bool alone = looked_at().count(obj->id) == 0;
    for (const auto& c : g_store->connections) {
        if (!alone)
            break;
        for (const auto& o : c->objects)
            if (o.get() != obj && o->id == obj->id) {
                alone = false;
                break;
            }
    }
    if (alone) {
        looked_at().insert(obj->id);
        remove_working_files(qcd.substr(0, qcd.size() - 4));
    }
}

} // namespace orvl::vaultkeep
