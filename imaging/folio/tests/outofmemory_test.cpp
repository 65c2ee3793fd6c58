// Every C++ allocation of a document call failing in turn: the call answers
// 3 and throws nothing, and the document it worked on still reads whole,
// with the call's work done or not done at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "failalloc.h"
#include "folio_test_util.h"
#include "testsupport.h"

using namespace foliotest;

namespace {

// The pages of a document as read back with a fresh reader; `ok` false
// when it does not open or a page does not read.
std::vector<std::string> pages_of(const std::string& qcd, bool* ok) {
    *ok = false;
    std::vector<std::string> out;
    long count = 0;
    if (FolioAccess().GetPages(count, qcd.c_str(), FolioDefs::SHARE_DENY_WRITE) !=
        IsrDefs::OK_STATUS)
        return out;
    FolioAccess doc;
    if (doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_WRITE) !=
        IsrDefs::OK_STATUS)
        return out;
    for (long p = 0; p < count; ++p) {
        const void* bytes = nullptr;
        unsigned long size = 0;
        if (doc.GetPageReference(p, &bytes, &size) != IsrDefs::OK_STATUS)
            return out;
        out.emplace_back(static_cast<const char*>(bytes), size);
    }
    *ok = doc.Close() == IsrDefs::OK_STATUS;
    return out;
}

std::vector<std::string> datas(std::initializer_list<int> is) {
    std::vector<std::string> out;
    for (int i : is)
        out.push_back(data(i));
    return out;
}

TEST(FolioOutOfMemory, EditsAnswerThreeAndLeaveTheDocumentWhole) {
    orvltest::TempDir dir;
    const std::string qcd = dir.file("doc.qcd");
    const std::string copy = dir.file("copy.bin");
    const std::string extra = data(7);
    std::unique_ptr<FolioEdit> doc;
    // A document of pages 0 and 1, open for editing.
    const auto open = [&] {
        doc.reset();
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        ASSERT_TRUE(make_document(qcd, 2));
        doc = std::make_unique<FolioEdit>();
        ASSERT_EQ(
            doc->Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE_CREATE, FolioDefs::SHARE_EXCLUSIVE),
            IsrDefs::OK_STATUS);
    };
    // The pages once the editor has closed: the ones before, or the ones
    // after the call.
    const auto left = [&](std::vector<std::string> before, std::vector<std::string> after) {
        return [&, before, after](IsrDefs::ISTAT r) {
            doc.reset();
            bool ok = false;
            const std::vector<std::string> pages = pages_of(qcd, &ok);
            return ok && pages == (r == IsrDefs::OK_STATUS ? after : before);
        };
    };
    orvltest::run_fail_cases<IsrDefs::ISTAT>(
        {
            {"insert page",
             open,
             [&] { return doc->InsertPageData(page(), extra.data(), extra.size()); },
             {IsrDefs::ERROR_STATUS},
             left(datas({0, 1}), datas({0, 1, 7}))},
            {"page header",
             open,
             [&] {
                 FolioPageInfo info;
                 return doc->GetPageInfo(1, info);
             },
             {IsrDefs::ERROR_STATUS},
             left(datas({0, 1}), datas({0, 1}))},
            {"page item to a file",
             [&] {
                 open();
                 std::filesystem::remove(copy);
             },
             [&] { return doc->GetPageItemFile(1, FolioDefs::ITEM_PAGE_DATA, copy.c_str()); },
             {IsrDefs::ERROR_STATUS},
             [&](IsrDefs::ISTAT r) {
                 // The copy is whole, or not there.
                 const bool copied = r == IsrDefs::OK_STATUS ? orvltest::read_file(copy) == data(1)
                                                             : !std::filesystem::exists(copy);
                 return copied && left(datas({0, 1}), datas({0, 1}))(r);
             }},
        },
        IsrDefs::OK_STATUS, [&](const char*) { doc.reset(); });
}

} // namespace
