// Test helper: the document server's request engine and a server document
// handle in one process, as the indexing job threads use it. Sets up the
// database, files a one-page document, then makes a handle on a thread of
// its own with no display. Prints "INIT ok", "HANDLE exists pages title",
// "STATS logins logouts holders" and "STOPPED rc".
#include "dochandles/hylclientdoc.h"

#include "dsalogin/dsalogin.h"
#include "osglue/profile.h"
#include "reqengine/reqengine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A one-page document in the user's In Box, an ordinary folder: filing it
// asks the server for a unique name through the client call that shares its
// name with the store's own; 0 on failure.
uint32_t file_document(uint32_t user) {
    uint32_t folder = 0;
    if (NuGetUserFolderByType(user, DSA_FOLDER_IN_BOX, &folder) != 1)
        return 0;
    DsaDocHandle* h = nullptr;
    if (DsaCreateDocument(&h) != 0)
        return 0;
    std::vector<uint8_t> px(1728 / 8 * 20, 0xFF);
    if (DsaInitializeWriteRaster(h, 1, 1728, 20, 0, 200000, 200000) != 0 ||
        DsaWritePageData(h, px.data(), uint32_t(px.size())) != 0 || DsaEndPage(h) != 0)
        return 0;
    DsaDocumentRecord r{};
    std::strcpy(r.name, "Indexed");
    uint32_t id = 0;
    return DsaCatalogDocument(h, folder, &r, &id) == 0 ? id : 0;
}

} // namespace

int main() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        unsetenv(v);
    WrtProfileInt("Orvella Network Services", "Port", 0);
    WrtProfileInt("Orvella Network Services", "Server Mode", 1);
    if (RPSInitialize() != RPS_OK) {
        printf("FAIL\n");
        return 1;
    }
    WrtProfileInt("Orvella Network Services", "Port", SMGetServicePort());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    host[47] = 0;

    uint32_t id = 0, user = 0, doc = 0;
    bool init = false;
    if (DsaInitialize() == 0 && DsaLoginHYL(host, "", &id, 0, 1) == 0) {
        DsaUserRecord r{};
        std::strcpy(r.nos_name, "Orvella");
        init = NuInitializeDB() == 1 && NuAddUser(&r, &user) == 1;
        if (init)
            doc = file_document(user);
        DsaLogoutHYL(0);
    }
    DsaShutdown();
    printf("INIT %s\n", init && doc ? "ok" : "failed");

    std::thread job([doc] {
        HYLClientDocHandle h{int32_t(doc)};
        int32_t pages = 0;
        h.GetNumofPages(pages);
        char title[48] = {};
        h.GetDocTitle(title, sizeof title);
        printf("HANDLE %d %d %s\n", h.Exists(), pages, title);
    });
    job.join();
    const auto stats = orvl::dochandles::server_login_stats();
    printf("STATS %d %d %d\n", stats.logins, stats.logouts, stats.holders);
    printf("STOPPED %u\n", RPSShutdown());
    fflush(stdout);
    return 0;
}
