// A page's annotation data for the annotation benchmarks, loaded the way
// the viewer loads a stored page: the objects written as a page file in a
// fresh temporary folder, the file opened, the folder removed again.
#pragma once

#include "annotkit/annotkit.h"
#include "markup/markup.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace orvlbench {

// `prefix` names the folder ("/tmp/<prefix>_XXXXXX"). When no folder can be
// made nothing is written and the data holds no objects.
inline std::unique_ptr<AnnotPageData>
load_sample_page(const std::vector<orvl::annotkit::Object>& objects, int width, int height,
                 const std::string& prefix) {
    namespace ak = orvl::annotkit;
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* dir = mkdtemp(buf.data());
    const std::string art = dir ? std::string(dir) + "/page.art" : std::string();
    if (dir) {
        ak::Page stored;
        stored.width = width;
        stored.height = height;
        ak::ObjectId id = 0;
        for (const ak::Object& o : objects)
            stored.Create(o, &id);
        ak::SavePage(stored, art.c_str());
    }
    auto data = std::make_unique<AnnotPageData>(nullptr, nullptr, width, height, art.c_str(), 0,
                                                1.0, 200, 1.0, 1.0);
    if (dir) {
        ::unlink(art.c_str());
        ::rmdir(dir);
    }
    return data;
}

} // namespace orvlbench
