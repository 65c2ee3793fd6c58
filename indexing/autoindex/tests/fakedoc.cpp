#include "fakedoc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "dochandles/isrhandlecommon.h"
#include "testsupport.h"

namespace aitest {

namespace {
IsrDefs::ISTAT copy_text(const std::string& text, char* buffer, int32_t size) {
    if (!buffer || size < 1)
        return IsrDefs::PARAMETER_ERROR;
    std::snprintf(buffer, size_t(size), "%s", text.c_str());
    return IsrDefs::OK_STATUS;
}
} // namespace

IsrDefs::ISTAT FakeDocHandle::GetDocCreator(char* buffer, int32_t size) {
    return copy_text(doc_.creator, buffer, size);
}
IsrDefs::ISTAT FakeDocHandle::GetDocOwner(char* buffer, int32_t size) {
    if (doc_.owner.empty())
        return IsrDefs::INFO_NOT_AVAILABLE;
    return copy_text(doc_.owner, buffer, size);
}
IsrDefs::ISTAT FakeDocHandle::GetDocTitle(char* buffer, int32_t size) {
    return copy_text("title", buffer, size);
}
IsrDefs::ISTAT FakeDocHandle::GetDocType(IsrDocDefs::DOCTYPE& type) {
    type = doc_.type;
    return IsrDefs::OK_STATUS;
}
IsrDefs::ISTAT FakeDocHandle::GetNumofPages(int32_t& pages) {
    pages = doc_.pageCountFails ? 0 : int32_t(doc_.pages.size());
    return doc_.pageCountFails ? IsrDefs::CALL_ERROR : IsrDefs::OK_STATUS;
}
IsrDefs::ISTAT FakeDocHandle::GetDocCreateTime(int32_t& time) {
    time = doc_.created;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT FakeDocHandle::hand_out(const std::string& source, const char* ext, char* path,
                                       int32_t size) {
    char tmp[300];
    if (IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp) != IsrDefs::OK_STATUS)
        return IsrDefs::INTERNAL_ERROR;
    const std::string target =
        std::string(tmp) + "/Pag" + std::to_string(handedOut.size()) + "." + ext;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return IsrDefs::INTERNAL_ERROR;
    std::ofstream out(target, std::ios::binary);
    out << in.rdbuf();
    out.close();
    handedOut.push_back(target);
    return copy_text(target, path, size);
}

IsrDefs::ISTAT FakeDocHandle::GetDocPageData(int32_t page, char* path, int32_t size,
                                             IMAGE_TYPE* type, int32_t*, int32_t*, int32_t*,
                                             int32_t*) {
    if (type)
        *type = IsrDefs::IMAGE_UNKNOWN;
    if (page < 0 || page >= int32_t(doc_.pages.size()))
        return IsrDefs::PARAMETER_ERROR;
    if (type)
        *type = IsrDefs::IMAGE_FAX;
    return hand_out(doc_.pages[size_t(page)], "dat", path, size);
}

IsrDefs::ISTAT FakeDocHandle::GetDocPageAnnotation(int32_t page, char* path, int32_t size) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    path[0] = '\0';
    if (page < 0 || page >= int32_t(doc_.pages.size()))
        return IsrDefs::PARAMETER_ERROR;
    if (size_t(page) >= doc_.annotations.size() || doc_.annotations[size_t(page)].empty())
        return IsrDefs::INFO_NOT_AVAILABLE;
    return hand_out(doc_.annotations[size_t(page)], "art", path, size);
}

void render_page(const std::string& path, const char* mode, const std::vector<std::string>& lines) {
    std::vector<std::string> argv{orvltest::kPython,
                                  std::string(ORVL_TEST_DIR) + "/tests/render_page.py", path, mode};
    argv.insert(argv.end(), lines.begin(), lines.end());
    const auto r = orvltest::run(argv);
    ASSERT_EQ(0, r.exit_code) << r.err;
}

} // namespace aitest
