/*
 * Builds small documents through FolioEdit and looks into them by other routes, so a test can
 * compare what was stored with what was asked for. make_document fills pages, annotations and
 * thumbnails with contents derived from the page number, which a test can recompute. dump runs a
 * Python script on a document and returns its output lines, which fact and then field narrow down
 * to one value. poke_stream and peek_stream go to the compound storage itself and share open_path
 * to reach the stream's parent.
 */
#include "folio_test_util.h"

#include "compound/compound.h"
#include "testsupport.h"

namespace cf = orvl::compound;

namespace foliotest {

std::vector<std::string> dump(const std::string& qcd, std::string* err) {
    auto res = orvltest::run(
        {orvltest::kPython, std::string(ORVL_TEST_DIR) + "/tests/folio_dump.py", qcd});
    // Filled before the exit code is looked at, so the script's messages reach the caller even
    // when the result is empty.
    if (err)
        *err = res.err;
    std::vector<std::string> lines;
    if (res.exit_code != 0)
        return lines;
    size_t start = 0;
    for (size_t i = 0; i < res.out.size(); ++i)
        if (res.out[i] == '\n') {
            // A line counts once its newline is seen; text after the last newline is dropped.
            lines.push_back(res.out.substr(start, i - start));
            start = i + 1;
        }
    return lines;
}

std::string fact(const std::vector<std::string>& lines, const std::string& prefix) {
    // The blank takes part in the comparison, so "Page1" does not match a line starting with
    // "Page10".
    for (const auto& l : lines)
        if (l.compare(0, prefix.size() + 1, prefix + " ") == 0)
            return l;
    return {};
}

std::string field(const std::string& line, const std::string& key) {
    // The leading blank keeps a key from matching the tail of a longer one. For "link" the value
    // starts 6 characters on: blank, four letters, equals sign.
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return {};
    at += key.size() + 2;
    size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

FolioPageInfo page(uint32_t width, uint32_t height, uint32_t type) {
    FolioPageInfo p;
    p.width = width;
    p.height = height;
    p.xResolution = 204;
    p.yResolution = 196;
    p.unitIsInch = 1;
    p.imageType = type;
    return p;
}

static bool open_path(const std::string& qcd, const std::string& path, bool write,
                      std::unique_ptr<cf::Storage>* root, std::unique_ptr<cf::Storage>* sub,
                      std::string* leaf) {
    uint32_t mode = write ? cf::mode::ReadWrite | cf::mode::ShareExclusive | cf::mode::Transacted
                          : cf::mode::Read | cf::mode::ShareDenyNone;
    if (cf::open_file(qcd, mode, root) != cf::Status::Ok)
        return false;
    // One level of storage at most: "Page0/PageData" gives storage "Page0" and leaf "PageData".
    // Without a slash sub stays null and the callers use the root.
    size_t slash = path.find('/');
    if (slash == std::string::npos) {
        *leaf = path;
        return true;
    }
    *leaf = path.substr(slash + 1);
    return (*root)->open_storage(cf::from_utf8(path.substr(0, slash)),
                                 (write ? cf::mode::ReadWrite : cf::mode::Read) |
                                     cf::mode::ShareExclusive,
                                 sub) == cf::Status::Ok;
}

bool poke_stream(const std::string& qcd, const std::string& path, const std::string& bytes) {
    std::unique_ptr<cf::Storage> root, sub;
    std::string leaf;
    if (!open_path(qcd, path, true, &root, &sub, &leaf))
        return false;
    cf::Storage& parent = sub ? *sub : *root;
    {
        std::unique_ptr<cf::Stream> s;
        if (parent.create_stream(cf::from_utf8(leaf),
                                 cf::mode::ReadWrite | cf::mode::ShareExclusive | cf::mode::Create,
                                 &s) != cf::Status::Ok)
            return false;
        size_t done = 0;
        if (s->write(bytes.data(), bytes.size(), &done) != cf::Status::Ok)
            return false;
    }
    // The root is opened transacted, so the change counts only with this commit; stream and
    // sub-storage are released first.
    sub.reset();
    return root->commit() == cf::Status::Ok;
}

std::string peek_stream(const std::string& qcd, const std::string& path) {
    std::unique_ptr<cf::Storage> root, sub;
    std::string leaf;
    if (!open_path(qcd, path, false, &root, &sub, &leaf))
        return {};
    cf::Storage& parent = sub ? *sub : *root;
    std::unique_ptr<cf::Stream> s;
    if (parent.open_stream(cf::from_utf8(leaf), cf::mode::Read | cf::mode::ShareExclusive, &s) !=
        cf::Status::Ok)
        return {};
    std::string out;
    char buf[4096];
    size_t done = 0;
    // Ends at zero bytes or at a failed read, so an empty stream gives "" just as a missing one
    // does.
    while (s->read(buf, sizeof buf, &done) == cf::Status::Ok && done > 0)
        out.append(buf, done);
    return out;
}

std::string data(int i) {
    std::string s = "page-data-" + std::to_string(i) + "-";
    // The filler letter depends on length and page: page 0 starts at length 12 with 'm', page 1
    // with 'n'.
    while (s.size() < 300)
        s += char('a' + (s.size() + i) % 26);
    return s;
}

bool make_document(const std::string& qcd, int pages, bool annotations, bool thumbnails) {
    FolioEdit doc;
    if (doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, FolioDefs::SHARE_EXCLUSIVE) !=
        IsrDefs::OK_STATUS)
        return false;
    for (int i = 0; i < pages; ++i) {
        std::string d = data(i);
        if (doc.InsertPageData(page(), d.data(), d.size()) != IsrDefs::OK_STATUS)
            return false;
        // Items go to index i, which exists because the page was inserted just before.
        std::string a = "annotation-" + std::to_string(i);
        if (annotations && doc.InsertPageItemData(FolioDefs::ITEM_ANNOTATION, i, a.data(),
                                                  a.size()) != IsrDefs::OK_STATUS)
            return false;
        std::string t = "thumbnail-" + std::to_string(i);
        if (thumbnails && doc.InsertPageItemData(FolioDefs::ITEM_THUMBNAIL, i, t.data(),
                                                 t.size()) != IsrDefs::OK_STATUS)
            return false;
    }
    return doc.Close() == IsrDefs::OK_STATUS;
}

} // namespace foliotest
