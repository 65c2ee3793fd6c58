// Fixture of the server document handle tests: a private instance, the
// document server's request engine in a process of its own on a free port,
// a database with the workstation's user "Orvella", and documents made
// through the client API. The handles run as in the server's own process:
// without a display.
#pragma once

#include "dochandles/hylclientdoc.h"
#include "dochandles/isrhandlecommon.h"

#include "dsa/dsa.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "serverfixture.h"
#include "testsupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace dhtest {

using orvltest::host_name;

inline std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

class ServerDocTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(v);
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        NosRefreshServerList();
        if (create_user()) {
            ASSERT_NO_FATAL_FAILURE(add_system_user());
        }
        ASSERT_EQ(DsaLoginHYL(host_name().c_str(), create_user() ? "Orvella" : "", &user_id, 0, 0),
                  0);
        logged_in = true;
        DsaFolderRecord r{};
        std::strcpy(r.name, "Handles");
        r.folder_type = DSA_FOLDER_PLAIN;
        if (create_user()) {
            ASSERT_EQ(DsaCreateFolder(&r, user_id, &folder), 0);
        }
    }
    void TearDown() override {
        logout();
        server.reset();
    }

    // With false the fixture logs in without a user and makes no folder.
    virtual bool create_user() const { return true; }

    // Ends the fixture's own login, so that the handles' login is the
    // process's only one.
    void logout() {
        if (logged_in)
            while (DsaLogoutHYL(0) == 0) {
            }
        logged_in = false;
        if (started)
            DsaShutdown();
        started = false;
    }

    static bool process_logged_in() {
        char name[64] = {};
        uint32_t id = 0;
        return DsaGetCurrentUserInfo(name, &id) == 0;
    }

    std::string make_jpeg(const std::string& name, int w, int h, int r) {
        const std::string path = files.file(name);
        auto mk = orvltest::run({orvltest::kPython, "-c",
                                 "import sys\nfrom PIL import Image\n"
                                 "w, h, r = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
                                 "im = Image.new('RGB', (w, h), (r, 30, 40))\n"
                                 "im.paste((10, 200, 30), (0, 0, w // 2, h // 2))\n"
                                 "im.save(sys.argv[1], 'JPEG', dpi=(100, 100))\n",
                                 path, std::to_string(w), std::to_string(h), std::to_string(r)});
        EXPECT_EQ(mk.exit_code, 0) << mk.err;
        return path;
    }

    // Resolutions in thousandths of dots per inch, or with `metric` of dots
    // per millimetre.
    static void write_fax_page(DsaDocHandle* h, uint32_t page, uint32_t lines, uint32_t metric = 0,
                               uint32_t x = 200000, uint32_t y = 200000) {
        std::vector<uint8_t> px(1728 / 8 * lines, 0xFF);
        for (size_t i = 0; i < px.size(); i += 5)
            px[i] = 0x0F;
        ASSERT_EQ(DsaInitializeWriteRaster(h, page, 1728, lines, metric, x, y), 0);
        ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DsaEndPage(h), 0);
    }

    // A document with a JPEG page (64 x 48) and a fax page (1728 x 40 at 200
    // dpi), filed under `name`.
    uint32_t mixed_doc(const char* name, uint32_t job_type = 0) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        EXPECT_EQ(
            DsaWriteRawPageByHandle(h, 1, make_jpeg("p1.jpg", 64, 48, 200).c_str(), DSA_FMT_JPEG),
            0);
        write_fax_page(h, 2, 40);
        return file(h, name, job_type);
    }

    uint32_t empty_doc(const char* name) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        return file(h, name, 0);
    }

    uint32_t file(DsaDocHandle* h, const char* name, uint32_t job_type) {
        DsaDocumentRecord r{};
        std::strncpy(r.name, name, sizeof r.name - 1);
        r.job_type = job_type;
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }

    std::string tmp_folder() {
        char buf[512] = {};
        EXPECT_EQ(IsrHandleCommon::GetExistingTmpPath(buf, sizeof buf), IsrDefs::OK_STATUS);
        return buf;
    }

    orvltest::TempDir files;
    uint32_t folder = 0;
    bool logged_in = false;
};

} // namespace dhtest
