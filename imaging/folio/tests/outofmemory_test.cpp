// Every C++ allocation of a document call failing in turn: the call answers
// 3 and throws nothing, and the document it worked on still reads whole,
// with the call's work done or not done at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
    // A document of pages 0, 1 and 2 open for editing, and a source of
    // pages 0 to 3 in a folder of its own.
    const std::string source = dir.file("src/source.qcd");
    const auto open3 = [&] {
        doc.reset();
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path() + "/src");
        ASSERT_TRUE(make_document(source, 4, true, true));
        ASSERT_TRUE(make_document(qcd, 3, true, true));
        doc = std::make_unique<FolioEdit>();
        ASSERT_EQ(
            doc->Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE_CREATE, FolioDefs::SHARE_EXCLUSIVE),
            IsrDefs::OK_STATUS);
    };
    // The files of the document's folder.
    const auto files = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.is_regular_file())
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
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
    // As left, and a failed call leaves the folder's files as they were
    // (none deleted, no copy or temporary file behind).
    std::vector<std::string> files_before;
    const auto whole = [&](std::vector<std::string> before, std::vector<std::string> after) {
        return [&, before, after](IsrDefs::ISTAT r) {
            const bool same_files = r == IsrDefs::OK_STATUS || files() == files_before;
            return left(before, after)(r) && same_files;
        };
    };
    const auto open3_listed = [&] {
        open3();
        files_before = files();
    };
    orvltest::run_fail_cases<IsrDefs::ISTAT>(
        {
            {"insert page",
             open,
             [&] { return doc->InsertPageData(page(), extra.data(), extra.size()); },
             {IsrDefs::ERROR_STATUS},
             left(datas({0, 1}), datas({0, 1, 7}))},
            {"delete pages",
             open3_listed,
             [&] { return doc->DeletePages(0, 2); },
             {IsrDefs::ERROR_STATUS},
             whole(datas({0, 1, 2}), datas({2}))},
            {"delete a middle page",
             open3_listed,
             [&] { return doc->DeletePages(1, 1); },
             {IsrDefs::ERROR_STATUS},
             whole(datas({0, 1, 2}), datas({0, 2}))},
            {"copy pages",
             open3_listed,
             [&] { return doc->CopyPages(1, source.c_str(), 2, 2, 1, 1); },
             {IsrDefs::ERROR_STATUS},
             whole(datas({0, 1, 2}), datas({0, 2, 3, 1, 2}))},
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

// All a document and its folder hold: per page its data, header, linked
// annotation and thumbnail and embedded form items; the document's own
// record; every other file of the folder with its bytes. Empty when the document
// does not read.
std::string snapshot(const std::string& qcd, const std::string& folder) {
    FolioAccess doc;
    if (doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_WRITE) !=
        IsrDefs::OK_STATUS)
        return {};
    long count = 0;
    if (doc.GetPages(count, nullptr, FolioDefs::SHARE_DENY_WRITE) != IsrDefs::OK_STATUS)
        return {};
    std::string out = "pages " + std::to_string(count) + "\n";
    for (long p = 0; p < count; ++p) {
        const void* bytes = nullptr;
        unsigned long size = 0;
        FolioPageInfo info;
        if (doc.GetPageReference(p, &bytes, &size) != IsrDefs::OK_STATUS ||
            doc.GetPageInfo(p, info) != IsrDefs::OK_STATUS)
            return {};
        out += "data " + std::string(static_cast<const char*>(bytes), size) + "\n";
        out += "header " + std::to_string(info.width) + "x" + std::to_string(info.height) +
               " annotation " + std::to_string(info.hasAnnotation) + "\n";
        for (FolioDefs::ITEM_TYPE item : {FolioDefs::ITEM_ANNOTATION, FolioDefs::ITEM_THUMBNAIL}) {
            const std::string path = doc.PageItemPath(p, item);
            out += "item " + std::to_string(item) + " " + path + " " +
                   (path.empty() ? "" : orvltest::read_file(path)) + "\n";
        }
    }
    if (doc.Close() != IsrDefs::OK_STATUS)
        return {};
    for (long p = 0; p < count; ++p)
        for (const char* item : {"PageATempl", "PageAFillTempl"})
            out += std::string(item) + " " +
                   peek_stream(qcd, "Page" + std::to_string(p) + "/" + item) + "\n";
    out += "record " + peek_stream(qcd, "DocInternal") + "\n";
    // The document file itself is rewritten by every close.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file())
            files[e.path().filename().string()] =
                e.path() == qcd ? "" : orvltest::read_file(e.path().string());
    for (const auto& [name, bytes] : files)
        out += "file " + name + " " + bytes + "\n";
    return out;
}

// Page files and items added to or replaced in a document: a run that fails
// for memory leaves the document and its folder exactly as before.
TEST(FolioOutOfMemory, PageFilesAndItemsAllOrNothing) {
    orvltest::TempDir dir;
    const std::string qcd = dir.file("doc.qcd");
    const std::string incoming = dir.file("incoming.dpg");
    const std::string note = dir.file("incoming.art");
    const std::string small = dir.file("incoming.tmb");
    std::unique_ptr<FolioEdit> doc;
    std::string before;
    // A document of pages 0 and 1 (with annotations and thumbnails when
    // asked), open for editing, and a page, annotation and thumbnail file
    // beside it.
    const auto open = [&](bool items) {
        return [&, items] {
            doc.reset();
            std::filesystem::remove_all(dir.path());
            std::filesystem::create_directories(dir.path());
            ASSERT_TRUE(make_document(qcd, 2, items, items));
            orvltest::write_file(incoming, data(7));
            orvltest::write_file(note, "new annotation");
            orvltest::write_file(small, "new thumbnail");
            before = snapshot(qcd, dir.path());
            ASSERT_FALSE(before.empty());
            doc = std::make_unique<FolioEdit>();
            ASSERT_EQ(doc->Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE_CREATE,
                                FolioDefs::SHARE_EXCLUSIVE),
                      IsrDefs::OK_STATUS);
        };
    };
    // Exactly as before after a failure; after success the pages given.
    const auto judge = [&](std::vector<std::string> after) {
        return [&, after](IsrDefs::ISTAT r) {
            doc.reset();
            if (r != IsrDefs::OK_STATUS)
                return snapshot(qcd, dir.path()) == before;
            bool ok = false;
            return pages_of(qcd, &ok) == after && ok;
        };
    };
    const std::string item = "item bytes";
    orvltest::run_fail_cases<IsrDefs::ISTAT>(
        {
            {"insert page file, moved in",
             open(false),
             [&] {
                 return doc->InsertPageFile(page(), incoming.c_str(), 1, note.c_str(),
                                            small.c_str());
             },
             {IsrDefs::ERROR_STATUS},
             judge(datas({0, 1, 7}))},
            {"insert page file, linked",
             open(false),
             [&] {
                 return doc->InsertPageFile(page(), incoming.c_str(), 0, note.c_str(),
                                            small.c_str());
             },
             {IsrDefs::ERROR_STATUS},
             judge(datas({0, 1, 7}))},
            {"update page file, moved in",
             open(true),
             [&] { return doc->UpdatePageFile(1, page(1000, 1000), incoming.c_str(), 1); },
             {IsrDefs::ERROR_STATUS},
             judge(datas({0, 7}))},
            {"update page file, copied",
             open(true),
             [&] { return doc->UpdatePageFile(0, page(1000, 1000), incoming.c_str(), 0); },
             {IsrDefs::ERROR_STATUS},
             judge(datas({7, 1}))},
            {"annotation from memory",
             open(false),
             [&] {
                 return doc->InsertPageItemData(FolioDefs::ITEM_ANNOTATION, 1, item.data(),
                                                item.size());
             },
             {IsrDefs::ERROR_STATUS},
             judge(datas({0, 1}))},
            {"thumbnail from memory, replacing one",
             open(true),
             [&] {
                 return doc->InsertPageItemData(FolioDefs::ITEM_THUMBNAIL, 0, item.data(),
                                                item.size());
             },
             {IsrDefs::ERROR_STATUS},
             judge(datas({0, 1}))},
            {"form template",
             open(false),
             [&] {
                 return doc->InsertPageItemData(FolioDefs::ITEM_FORM_TEMPLATE, 1, item.data(),
                                                item.size());
             },
             {IsrDefs::ERROR_STATUS},
             judge(datas({0, 1}))},
        },
        IsrDefs::OK_STATUS, [&](const char*) { doc.reset(); });
}

} // namespace
