// Filing the fax job: NuLogin, a new document with the image's pages, one
// DsaCreateFaxJob, NuLogout.
#include "orvlfax/faxfiling.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

#include <cstring>

namespace orvl::orvlfax {

namespace {

// Files a fax job by one pass over the client API: log in, store the image's pages in a new
// document, count them, file the job for the whole page range. The steps form one else-if chain,
// so the first failure sets the reason and skips the rest, while closing and logging out are
// shared by both outcomes.
void put(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

} // namespace

std::string file_fax_job(const std::string& image_path, const std::string& number,
                         const std::string& name) {
    uint32_t user = 0;
    NuLoginHandle* login = nullptr;
    if (NuLogin(&user, &login, NU_LOGIN_NO_UNREACH) != 0)
        return "the document server can't be logged in to";
    std::string why;
    DsaDocHandle* doc = nullptr;
    uint16_t pages = 0;
    uint32_t size = 0;
    if (DsaResult rc = DsaCreateDocument(&doc); rc != 0) {
        why = "no new document (" + std::to_string(rc) + ")";
    } else if (DsaResult rc =
                   DsaWriteImgPageByHandle(doc, 1, image_path.c_str(), DSA_FMT_IMAGE_FILE);
               rc != 0) {
        why = "the pages can't be stored (" + std::to_string(rc) + ")";
    } else if (DsaResult rc = DsaGetOpenDocStats(doc, &pages, &size); rc != 0 || pages == 0) {
        why = "the document has no pages";
    } else {
        DsaFaxJobRecord r{};
        put(r.creator_id_text, sizeof r.creator_id_text, name.empty() ? "Untitled" : name);
        r.starting_page = 1;
        // The page count comes from the stored document, so an image of three pages gives the
        // range 1 to 3.
        r.ending_page = pages;
        put(r.recip_fax_no, sizeof r.recip_fax_no, number);
        put(r.connection_id, sizeof r.connection_id, "@" + number);
        r.value1321 = 1; // black and white
        if (DsaResult rc = DsaCreateFaxJob(doc, &r, nullptr, 1); rc != 0)
            why = "the fax job can't be filed (" + std::to_string(rc) + ")";
        else
            doc = nullptr; // the job holds it
    }
    // Set only when no job took the document over. The filed path clears the pointer first, and
    // the close comes before the logout because the document belongs to this login.
    if (doc)
        DsaClose(doc);
    NuLogout(login);
    return why;
}

} // namespace orvl::orvlfax
