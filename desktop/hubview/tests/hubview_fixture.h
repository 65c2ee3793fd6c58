// Fixture of the desktop manager's tests against the real server: a private
// instance, the server's request engine in a process of its own on a free
// port, the workstation's user "Orvella" with chosen rights, the messages
// shown recorded, the application started on request, and the user's
// folders and documents as the independent Python client reads them back.
#pragma once

#include "hubview/docexport.h"
#include "hubview/hubview.h"

#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "guitest/guitest.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "peerdir/peerdir.h"
#include "serverfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hvtest {

using orvltest::bin_path;
using orvltest::Child;
using orvltest::host_name;
namespace hv = orvl::hubview;

// Visible message boxes with the given number as object name.
inline std::vector<QMessageBox*> boxes(int id) {
    std::vector<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w))
            if (b->isVisible() && b->objectName() == QString::number(id))
                out.push_back(b);
    return out;
}

// What the independent client (storeview.py) reads of a user's store.
struct StoreFolder {
    uint32_t id = 0, parent = 0;
    int depth = 0, type = -1;
    std::string name;
};
struct StoreDoc {
    uint32_t id = 0, folder = 0;
    int pages = -1;
    std::string name;
    std::map<uint32_t, std::pair<int, int>> positions; // by user; absent: none
};
struct StoreView {
    bool ok = false;
    std::string raw; // the script's output, for failure messages
    std::vector<StoreFolder> folders;
    std::vector<StoreDoc> docs;

    const StoreFolder* folder(uint32_t id) const {
        for (const auto& f : folders)
            if (f.id == id)
                return &f;
        return nullptr;
    }
    const StoreDoc* doc(uint32_t id) const {
        for (const auto& d : docs)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    std::vector<uint32_t> subfolders(uint32_t parent) const {
        std::vector<uint32_t> out;
        for (const auto& f : folders)
            if (f.parent == parent)
                out.push_back(f.id);
        return out;
    }
    std::vector<uint32_t> documents(uint32_t folder_id) const {
        std::vector<uint32_t> out;
        for (const auto& d : docs)
            if (d.folder == folder_id)
                out.push_back(d.id);
        return out;
    }
    // The ids of the folders below `id`, at any depth.
    std::vector<uint32_t> subtree(uint32_t id) const {
        std::vector<uint32_t> out;
        for (uint32_t c : subfolders(id)) {
            out.push_back(c);
            for (uint32_t d : subtree(c))
                out.push_back(d);
        }
        return out;
    }
};

// Parses storeview.py's lines ("FOLDER id parent depth type \"name\"",
// "DOC id folder pages \"name\" [POS user x y]...").
inline StoreView parse_store(const std::string& out) {
    StoreView v;
    v.raw = out;
    std::istringstream lines(out);
    std::string line;
    auto quoted = [](const std::string& l, size_t* end) {
        const size_t a = l.find('"'), b = l.find('"', a + 1);
        *end = b == std::string::npos ? l.size() : b + 1;
        return a == std::string::npos || b == std::string::npos ? std::string()
                                                                : l.substr(a + 1, b - a - 1);
    };
    while (std::getline(lines, line)) {
        size_t end = 0;
        if (line.rfind("FOLDER ", 0) == 0) {
            StoreFolder f;
            char type[16] = {};
            if (sscanf(line.c_str(), "FOLDER %x %x %d %15s", &f.id, &f.parent, &f.depth, type) != 4)
                continue;
            f.type = std::string(type) == "None" ? -1 : std::atoi(type);
            f.name = quoted(line, &end);
            v.folders.push_back(f);
        } else if (line.rfind("DOC ", 0) == 0) {
            StoreDoc d;
            char pages[16] = {};
            if (sscanf(line.c_str(), "DOC %x %x %15s", &d.id, &d.folder, pages) != 3)
                continue;
            d.pages = std::string(pages) == "None" ? -1 : std::atoi(pages);
            d.name = quoted(line, &end);
            std::istringstream rest(line.substr(end));
            std::string word;
            while (rest >> word) {
                if (word != "POS")
                    continue;
                std::string user, x, y;
                rest >> user >> x;
                if (x == "-")
                    continue;
                rest >> y;
                d.positions[uint32_t(std::stoul(user, nullptr, 16))] = {std::stoi(x), std::stoi(y)};
            }
            v.docs.push_back(d);
        } else if (line.rfind("ERR", 0) == 0) {
            return v;
        }
    }
    v.ok = true;
    return v;
}

class HubviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::guitest::app();
        orvl::dsalogin::testhooks::reset_caches();
        orvl::dsalogin::testhooks::on_message([this](int id) { login_messages.push_back(id); });
        hv::testhooks::on_message([this](int id) { messages.push_back(id); });
        start_server();
    }
    void TearDown() override {
        app.reset();
        hv::testhooks::on_message({});
        hv::testhooks::on_step({});
        orvl::dsalogin::testhooks::on_message({});
        server.reset();
    }

    void start_server() {
        // Indexing off unless a test switches it on (its own instance).
        if (!ProfileKeyExist("EDMS", "Edms Activation Flag"))
            WrtProfileInt("EDMS", "Edms Activation Flag", 0);
        port = orvltest::start_server_host(server);
        ASSERT_NE(port, 0u) << "the server did not start";
        WrtProfileInt("Object API", "Timeout", 60);
        NosRefreshServerList();
    }

    // Sets the database up and adds the workstation's user "Orvella" with
    // the given attributes word.
    void init_database(uint32_t attributes = 0) {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 7;
        ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        strcpy(r.nos_name, "Orvella");
        strcpy(r.user_name, "Orvella Desk");
        r.attributes = attributes;
        ASSERT_EQ(NuAddUser(&r, &user), 1u);
        // The set-up may have made the user already, with other rights.
        DsaLock* lock = nullptr;
        ASSERT_EQ(DsaReadUserAttributes(user, &r, &lock), 0);
        r.attributes = attributes;
        ASSERT_EQ(DsaWriteUserAttributes(lock, &r), 0);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
    }

    // Adds a user of the given network name (before the application
    // starts); its id.
    uint32_t add_user(const char* nos_name) {
        uint32_t made = 0;
        EXPECT_EQ(DsaInitialize(), 0);
        uint32_t id = 7;
        EXPECT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
        DsaUserRecord r{};
        strncpy(r.nos_name, nos_name, sizeof r.nos_name - 1);
        strncpy(r.user_name, nos_name, sizeof r.user_name - 1);
        EXPECT_EQ(NuAddUser(&r, &made), 1u);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
        return made;
    }

    // Another client process's change ("create", "rename", "delete",
    // "deldoc", "place"; see folderpeer.cpp); its result code.
    unsigned peer(const std::vector<std::string>& args, uint32_t* id = nullptr) {
        std::vector<std::string> argv = {bin_path("hubview_folderpeer"), host_name()};
        argv.insert(argv.end(), args.begin(), args.end());
        Child child(argv);
        const std::string line = child.line();
        unsigned rc = 0, made = 0;
        EXPECT_EQ(sscanf(line.c_str(), "RESULT %u %u", &rc, &made), 2) << line;
        if (id)
            *id = made;
        return rc;
    }

    // The heights of a document's pages as exported through the Export
    // command's path (one TIFF per page) and rewritten uncompressed by
    // tiffcp -c none; empty when the export or a page failed.
    std::vector<int> exported_heights(QWidget* owner, uint32_t doc, int pages) {
        orvltest::TempDir files;
        const std::string base = files.file("page.tif");
        hv::testhooks::on_export_dialog(
            [&] { return std::make_pair(QString::fromStdString(base), 5); });
        const bool ok = hv::ExportDocument(owner, doc);
        hv::testhooks::on_export_dialog({});
        std::vector<int> out;
        if (!ok)
            return out;
        for (int p = 1; p <= pages; ++p) {
            const std::string in =
                pages == 1 ? base : files.file("page_" + std::to_string(p) + ".tif");
            const std::string plain = files.file("plain.tif");
            if (orvltest::run({"tiffcp", "-c", "none", in, plain}).exit_code != 0)
                return {};
            const orvltest::RunResult info = orvltest::run({"tiffinfo", plain});
            const size_t at = info.out.find("Image Length: ");
            if (info.exit_code != 0 || at == std::string::npos ||
                info.out.find("Compression Scheme: None") == std::string::npos)
                return {};
            out.push_back(std::atoi(info.out.c_str() + at + 14));
        }
        // No page beyond the count.
        if (pages > 1 && std::ifstream(files.file("page_" + std::to_string(pages + 1) + ".tif")))
            return {};
        return out;
    }

    // Starts the application; its InitInstance answer.
    int start_app() {
        app = std::make_unique<hv::CManagerApp>();
        return app->InitInstance();
    }

    hv::CMainFrame* frame() const { return app ? app->mainFrame() : nullptr; }

    // The folders and documents of `owner` (the workstation's user by
    // default) read over the wire by the independent Python client, with
    // the icon positions of `position_users`.
    StoreView read_store(const std::vector<uint32_t>& position_users = {}, uint32_t owner = 0) {
        std::vector<std::string> argv = {
            orvltest::kPython, orvltest::source_dir() + "/desktop/hubview/tests/storeview.py",
            "--port",          std::to_string(port),
            "--user",          std::to_string(owner ? owner : user)};
        std::string list;
        for (uint32_t u : position_users)
            list += (list.empty() ? "" : ",") + std::to_string(u);
        if (!list.empty()) {
            argv.push_back("--positions");
            argv.push_back(list);
        }
        const orvltest::RunResult r = orvltest::run(argv);
        StoreView v = parse_store(r.out);
        v.ok = v.ok && r.exit_code == 0;
        if (!v.ok)
            v.raw += r.err;
        return v;
    }

    // A second process holding permission `kind` (from another workstation).
    std::unique_ptr<Child> holder(uint16_t kind) {
        return std::make_unique<Child>(std::vector<std::string>{
            bin_path("dsa_perm_holder"), host_name(), std::to_string(kind), "other"});
    }

    orvltest::ScopedInstance instance;
    std::unique_ptr<Child> server;
    std::unique_ptr<hv::CManagerApp> app;
    uint16_t port = 0;
    uint32_t user = 0;
    std::vector<int> messages;
    std::vector<int> login_messages;
};

} // namespace hvtest
