// Fax pages filed in the real document server and indexed there by id (the
// page exported by the server, recognised, its word list written and its
// record changed), next to Tesseract's API on the same pages.
#include "server_export.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "childproc.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "indexstore/indexstore.h"
#include "osglue/profile.h"
#include "spawn_wait.h"
#include "wordlists/wordlists.h"

namespace serverexport {
namespace {

// Renders sample fax pages with a Python script, files them as documents in a server run as a
// child process, and lets that server and Tesseract's API recognise the same pixels. prepare fills
// g_docs with page paths and then with the ids the server hands out; index_all and compare address
// documents by those ids, so prepare has to succeed first. compare runs the indexing itself before
// it opens the stored word lists. finish logs out while the child still runs, then stops it.
constexpr uint32_t kWidth = 1728;
// Pixels are not square: 204 per inch across, 196 down. The script in render repeats these numbers
// and the width 1728 as literals, so both places must change together.
constexpr int kXdpi = 204, kYdpi = 196;

struct Document {
    uint32_t id = 0;
    // File paths, not contents: raw[p] is what the server gets and tiff[p] what Tesseract reads,
    // both of page p.
    std::vector<std::string> raw, tiff; // per page
};

std::unique_ptr<orvltest::Child> g_host;
std::vector<Document> g_docs;
// Set once the login as the new user has succeeded; finish logs out and shuts the client down only
// then.
bool g_logged_in = false;

std::string host_name() {
    char host[256] = {};
    // One byte is held back, so the zeroed array still ends in a null if the name fills it.
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

// The random seed depends only on document and page (document 1, page 2 uses 8002), so the text is
// the same in every run. Thresholding comes before convert('1'), which leaves nothing to dither.
// The raw rows are inverted so that a set bit is black, yet match the TIFF: grey 127 turns into
// 128 and is set, grey 128 turns into 127 and stays clear.
bool render(const std::string& dir, int docs, int pages) {
    const char* script =
        "import sys, random\n"
        "from PIL import Image, ImageDraw, ImageFont, ImageOps\n"
        "out, docs, pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 40)\n"
        "vocab = ('invoice order delivery account payment total amount customer number date '\n"
        "  'harbour granite warehouse lantern meadow schedule quarterly balance shipment '\n"
        "  'receipt contract tenant supplier freight ledger voucher station council river '\n"
        "  'orchard printer scanner folder report budget salary market bridge tower').split()\n"
        "for d in range(docs):\n"
        "    for p in range(pages):\n"
        "        r = random.Random(7000 + d * 1000 + p)\n"
        "        im = Image.new('L', (1728, 1100), 255)\n"
        "        dr = ImageDraw.Draw(im)\n"
        "        for i in range(8):\n"
        "            line = ' '.join(r.choice(vocab) for k in range(6)) + ' %d' % r.randint(100, "
        "99999)\n"
        "            dr.text((120, 80 + 120 * i), line, font=f, fill=0)\n"
        "        bw = im.point(lambda v: 255 if v >= 128 else 0).convert('1')\n"
        "        base = '%s/s%dp%d' % (out, d, p)\n"
        "        bw.save(base + '.tif', compression='group4', dpi=(204, 196))\n"
        "        with open(base + '.raw', 'wb') as o:\n"
        "            o.write(ImageOps.invert(im).point(lambda v: 255 if v >= 128 else 0)\n"
        "                    .convert('1').tobytes())\n";
    const std::string d = std::to_string(docs), p = std::to_string(pages);
    // With -c Python puts "-c" itself in sys.argv[0], so the folder arrives as sys.argv[1].
    const char* argv[] = {"/usr/bin/python3", "-c",      script, dir.c_str(),
                          d.c_str(),          p.c_str(), nullptr};
    if (spawn_wait(argv) != 0)
        return false;
    g_docs.assign(size_t(docs), {});
    for (int i = 0; i < docs; ++i)
        for (int j = 0; j < pages; ++j) {
            // Must spell the names as the script does: document 0, page 1 is s0p1.raw and
            // s0p1.tif.
            const std::string base = dir + "/s" + std::to_string(i) + "p" + std::to_string(j);
            g_docs[size_t(i)].raw.push_back(base + ".raw");
            g_docs[size_t(i)].tiff.push_back(base + ".tif");
        }
    return true;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server in a process of its own, with the system user and an In Box.
bool start_server(uint32_t* folder) {
    g_host = std::make_unique<orvltest::Child>(
        std::vector<std::string>{std::string(ORVL_BINARY_DIR) + "/bin/autoindex_host"});
    const std::string line = g_host->line();
    // rfind from position 0 is a prefix test; "PORT 4711" passes and substr(5) below leaves 4711.
    if (line.rfind("PORT ", 0) != 0)
        return false;
    WrtProfileInt("Orvella Network Services", "Port", std::stoi(line.substr(5)));
    WrtProfileInt("Object API", "Timeout", 120);
    if (DsaInitialize() != 0)
        return false;
    uint32_t id = 0, user = 0;
    if (DsaLoginHYL(host_name().c_str(), "", &id, 0, 0) != 0)
        return false;
    DsaUserRecord sys{};
    std::strcpy(sys.nos_name, "Orvella");
    std::strcpy(sys.user_name, "Orvella");
    sys.user_type = 1;
    sys.attributes = 3;
    // The first login serves to create the user; it is dropped and the new user logs in, whose id
    // then owns the In Box.
    if (DsaCreateUser(&sys, &id) != 0 || DsaLogoutHYL(0) != 0 ||
        DsaLoginHYL(host_name().c_str(), "Orvella", &user, 0, 0) != 0)
        return false;
    // Set before the folder is made, so finish still logs out if that last step fails.
    g_logged_in = true;
    DsaFolderRecord r{};
    std::strcpy(r.name, "In Box");
    r.folder_type = DSA_FOLDER_IN_BOX;
    return DsaCreateFolder(&r, user, folder) == 0;
}

bool file_document(uint32_t folder, int n, Document* doc) {
    DsaDocHandle* h = nullptr;
    if (DsaCreateDocument(&h) != 0)
        return false;
    for (size_t p = 0; p < doc->raw.size(); ++p) {
        const std::string px = read_all(doc->raw[p]);
        // A row is 1728 / 8 = 216 bytes, so a rendered page of 237600 bytes gives 1100 rows.
        const uint32_t rows = uint32_t(px.size() / (kWidth / 8));
        // Pages count from 1 here, and the resolution is passed in thousandths: 204 becomes
        // 204000. A page is opened, written and ended before the next begins.
        if (DsaInitializeWriteRaster(h, uint32_t(p + 1), kWidth, rows, 0, kXdpi * 1000,
                                     kYdpi * 1000) != 0 ||
            DsaWritePageData(h, px.data(), uint32_t(px.size())) != 0 || DsaEndPage(h) != 0)
            return false;
    }
    DsaDocumentRecord rec{};
    std::snprintf(rec.name, sizeof rec.name, "Bench %d", n);
    return DsaCatalogDocument(h, folder, &rec, &doc->id) == 0;
}

using WordSet = std::set<std::string>;

// With a null set the text of each word is still fetched and then dropped, so ocr_all does the
// recognition and reading without building sets.
bool tess_document(const Document& doc, WordSet* words) {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0)
        return false;
    bool ok = true;
    for (const std::string& file : doc.tiff) {
        PIX* pix = pixRead(file.c_str());
        if (!pix) {
            ok = false;
            break;
        }
        api.SetImage(pix);
        // Has to follow SetImage, which starts a new image. It takes a single value, so the
        // horizontal resolution stands for both directions.
        api.SetSourceResolution(kXdpi);
        ok = api.Recognize(nullptr) == 0;
        std::unique_ptr<tesseract::ResultIterator> it(ok ? api.GetIterator() : nullptr);
        if (it) {
            do {
                // In a do-while loop continue jumps to the condition, so Next still moves on.
                if (it->Empty(tesseract::RIL_WORD))
                    continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                int l, t, r, b;
                it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b);
                if (text && words) {
                    std::string w = text.get();
                    // Folds ASCII letters only; other UTF-8 bytes stay as they are. compare tests
                    // for exact equality, so this folding and the cut to 199 bytes affect its
                    // result.
                    for (char& c : w)
                        if (c >= 'A' && c <= 'Z')
                            c = char(c - 'A' + 'a');
                    words->insert(w.substr(0, 199));
                }
            } while (it->Next(tesseract::RIL_WORD));
        }
        // Drops the page's image and results but keeps the loaded engine for the next page. The
        // loop is left only after this, so a failed page is released too.
        api.Clear();
        pixDestroy(&pix);
        if (!ok)
            break;
    }
    api.End();
    return ok;
}

} // namespace

bool prepare(const std::string& dir, int docs, int pages, std::string* problem) {
    if (!render(dir, docs, pages)) {
        *problem = "the fax pages could not be rendered";
        return false;
    }
    uint32_t folder = 0;
    if (!start_server(&folder)) {
        *problem = "the server did not start";
        return false;
    }
    for (size_t i = 0; i < g_docs.size(); ++i)
        if (!file_document(folder, int(i), &g_docs[i])) {
            *problem = "a document could not be filed";
            return false;
        }
    return true;
}

bool index_all() {
    for (const Document& d : g_docs) {
        // The id is written as a signed number, the same spelling compare uses for the .dct file
        // name.
        g_host->send("index " + std::to_string(int32_t(d.id)) + " 2 0");
        if (g_host->line_starting("INDEXED ", 600000) != "INDEXED 0")
            return false;
    }
    return true;
}

bool ocr_all() {
    for (const Document& d : g_docs)
        if (!tess_document(d, nullptr))
            return false;
    return true;
}

bool compare(std::string* problem) {
    if (!index_all()) {
        *problem = "the server's indexing failed";
        return false;
    }
    const std::string dbs = IsrDbDefs::GetDbsDirPath();
    size_t differing = 0, ours_total = 0, anchor_total = 0;
    for (const Document& d : g_docs) {
        WordSet anchor, ours;
        if (!tess_document(d, &anchor)) {
            *problem = "Tesseract's API failed";
            return false;
        }
        DctDbsList list((dbs + "/img" + std::to_string(int32_t(d.id)) + ".dct").c_str(), 0);
        for (uint32_t i = 0; i < list.NumOfWords(); ++i)
            ours.insert(std::string(list.word(i)));
        // Words count once per document: two documents with 40 and 38 distinct words add up to 78,
        // even if they share some.
        ours_total += ours.size();
        anchor_total += anchor.size();
        differing += ours != anchor;
    }
    std::printf("server-exported fax pages: distinct words per document summed: ours %zu, "
                "Tesseract's API %zu; documents whose words differ: %zu of %zu\n",
                ours_total, anchor_total, differing, g_docs.size());
    // Tested first because two empty sets are equal: with nothing recognised on either side,
    // differing would be 0 and the comparison would pass.
    if (ours_total == 0)
        *problem = "no words recognised on the server's pages";
    else if (differing != 0)
        *problem = "the words recognised on the server's pages differ";
    // Success is read from the string, so the caller must pass it in empty.
    return problem->empty();
}

void finish() {
    if (g_logged_in) {
        // Repeats until a logout is refused, so the number of logins still open need not be known.
        while (DsaLogoutHYL(0) == 0) {
        }
        DsaShutdown();
        g_logged_in = false;
    }
    if (g_host)
        g_host->stop(60000);
    g_host.reset();
}

} // namespace serverexport
