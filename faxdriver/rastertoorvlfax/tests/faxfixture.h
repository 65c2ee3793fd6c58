// Shared steps of the fax printer's tests: small PDFs, an offline CUPS
// filter chain with our filter in it, and the independent stream reader.
#pragma once

#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvltest::fax {

// A PDF with one page per content stream, each `w` x `h` points.
inline std::string make_pdf(const std::vector<std::string>& pages, int w = 612, int h = 792) {
    // objs[i] is PDF object i + 1. The second slot, the page tree, stays empty until all page
    // numbers are known.
    std::vector<std::string> objs = {"<</Type/Catalog/Pages 2 0 R>>", ""};
    std::string kids;
    for (const std::string& c : pages) {
        // Each page takes two objects, itself and its content: pages 3 and 5 have contents 4 and
        // 6.
        const size_t n = objs.size() + 1;
        objs.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + std::to_string(w) + " " +
                       std::to_string(h) + "]/Contents " + std::to_string(n + 1) + " 0 R>>");
        // Nothing separates the content from endstream, so a non-empty stream should end with its
        // own newline.
        objs.push_back("<</Length " + std::to_string(c.size()) + ">>stream\n" + c + "endstream");
        kids += std::to_string(n) + " 0 R ";
    }
    objs[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages.size()) + ">>";
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offs;
    for (size_t i = 0; i < objs.size(); ++i) {
        // The cross-reference table needs the byte offset at which each object begins, so it is
        // noted before the object is appended.
        offs.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // The count is one more than the objects, for the free entry 0 that heads every table.
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offs) {
        char line[32];
        // An entry must be exactly 20 bytes, which is why a space stands before the newline.
        snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(objs.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline std::string fax_ppd() {
    return std::string(ORVL_SOURCE_DIR) + "/packaging/cups/orvella-fax.ppd";
}
inline std::string filter_path() {
    return std::string(ORVL_BINARY_DIR) + "/bin/rastertoorvlfax";
}
inline std::string peer_path() {
    return std::string(ORVL_SOURCE_DIR) + "/tests/peers/faxjob/faxjob_peer.py";
}

// cups-files.conf in `dir` whose ServerBin holds the stock filters and ours.
inline std::string offline_conf(const TempDir& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("sb/filter"));
    // ServerBin names a single directory, so the stock filters are linked in beside ours.
    // create_symlink throws on a name that exists, so each call needs a fresh directory.
    for (const auto& f : fs::directory_iterator("/usr/lib/cups/filter"))
        fs::create_symlink(f.path(), dir.file("sb/filter/" + f.path().filename().string()));
    fs::create_symlink(filter_path(), dir.file("sb/filter/rastertoorvlfax"));
    write_file(dir.file("cups-files.conf"),
               "ServerBin " + dir.file("sb") + "\nDataDir /usr/share/cups\n");
    return dir.file("cups-files.conf");
}

// cupsfilter of `input` through the fax PPD to the fax job stream.
inline RunResult cupsfilter(const std::string& conf, const std::string& input,
                            const std::vector<std::string>& options, const std::string& type = {}) {
    // The destination type printer/fax and -e run the chain through the PPD's own filter; its
    // standard output, the job stream, comes back in RunResult::out.
    std::vector<std::string> argv = {
        "/usr/sbin/cupsfilter", "-c", conf, "-p",       fax_ppd(), "-m",
        "printer/fax",          "-e", "-t", "Fax title"};
    // Without a type cupsfilter works it out from the file, which wouldn't do for damaged input.
    if (!type.empty()) {
        argv.push_back("-i");
        argv.push_back(type);
    }
    for (const std::string& o : options) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    argv.push_back(input);
    return run(argv);
}

// Output that isn't JSON gives an empty object, in which "ok" reads as false, so a reader that
// breaks down counts as a failed job.
inline QJsonObject peer_read(const std::string& path) {
    const RunResult r = run({kPython, peer_path(), path});
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

} // namespace orvltest::fax
