// OCR language setting values and the installed language data.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "ocr/ocr.h"

namespace orvl::ocr {
namespace {

// Translates the bits of a language setting into Tesseract's language names and narrows them to
// those with installed data. A name's index in this array is its bit number, so the order must not
// change. resolve_language splits the list built by tesseract_language and keeps what
// installed_languages finds in data_folder; nothing is cached, so each call reads the folder
// again.
constexpr const char* kLanguages[] = {"eng", "deu", "fra", "ita", "spa", "nld",
                                      "por", "swe", "dan", "nor", "fin"};

bool is_dir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tesseract's data folder: $TESSDATA_PREFIX, else the usual install places.
std::string data_folder() {
    // An empty variable counts as unset. The value may name the tessdata folder or its parent;
    // once set it wins over the usual places, even if the folder does not exist.
    if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) {
        std::string p = env;
        if (is_dir(p + "/tessdata"))
            return p + "/tessdata";
        return p;
    }
    for (const char* p :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"})
        if (is_dir(p))
            return p;
    return {};
}

} // namespace

const char* error_text(int32_t code) {
    switch (code) {
    case kOk:
        return "ok";
    case kErrNoEngine:
        return "OCR engine did not start";
    case kErrBadImage:
        return "image could not be read";
    case kErrRecognise:
        return "recognition failed";
    case kErrBadArgument:
        return "bad argument";
    case kErrNoMemory:
        return "out of memory";
    default:
        return "unknown error";
    }
}

std::string tesseract_language(uint32_t setting) {
    std::string out;
    // Setting 6 has bits 1 and 2 set and gives "deu+fra". Bits from 11 up have no name and are
    // ignored, so 0x800 falls back to "eng".
    for (size_t bit = 0; bit < std::size(kLanguages); ++bit) {
        if (!(setting & (1u << bit)))
            continue;
        if (!out.empty())
            out += "+";
        out += kLanguages[bit];
    }
    return out.empty() ? "eng" : out;
}

std::vector<std::string> installed_languages() {
    std::vector<std::string> out;
    const std::string folder = data_folder();
    if (folder.empty())
        return out;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return out;
    const std::string suffix = ".traineddata";
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The strict size comparison leaves out a file named just ".traineddata";
        // "eng.traineddata" gives "eng".
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(name.substr(0, name.size() - suffix.size()));
    }
    ::closedir(d);
    // readdir returns entries in no fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

std::string resolve_language(uint32_t setting) {
    const std::vector<std::string> have = installed_languages();
    const std::string wanted = tesseract_language(setting);
    std::string out;
    size_t start = 0;
    // For "eng+deu" the first round takes "eng" and moves start to 4; the second finds no plus,
    // takes "deu" and stops. The setting's order is kept.
    while (start <= wanted.size()) {
        const size_t plus = wanted.find('+', start);
        const std::string lang =
            wanted.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (std::find(have.begin(), have.end(), lang) != have.end())
            out += (out.empty() ? "" : "+") + lang;
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    // The fallback is given without checking that English data is installed.
    return out.empty() ? "eng" : out;
}

} // namespace orvl::ocr
