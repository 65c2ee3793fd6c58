// Out-of-memory at each C++ allocation of the store's exported calls: each
// answers SM_NO_MEMORY (or succeeds when no allocation failed), throws
// nothing, leaks nothing (the ASan build checks leaks) and the store keeps
// working afterwards.
#include "datactx_fixture.h"
#include "failalloc.h"
#include "links_fixture.h"
#include "store_fixture.h"

#include "folio/folio.h"
#include "osglue/profile.h"
#include "pagecodec/imgtypes.h"
#include "remoteobj/objids.h"
#include "vaultkeep/links_tree.h"
#include "vaultkeep/store_internal.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>

namespace vktest {
namespace {

// Fails each allocation of `call` in turn: a run answers SM_NO_MEMORY, or
// SM_OK where only a best-effort step (a log line, a sweep) went without;
// `undo` runs after every run that succeeded so that the next starts from
// the same state.
// Where a step of another library fails for want of memory and answers its own
// failure, the call answers that step's code: `steps` lists them.
int each_allocation(const std::function<uint16_t()>& call, const std::function<void()>& undo,
                    std::initializer_list<uint16_t> steps = {}) {
    uint16_t r = SM_OK;
    return orvltest::fail_each_allocation(
        [&] { r = call(); },
        [&](long n, bool failed) {
            if (failed) {
                EXPECT_TRUE(r == SM_NO_MEMORY || r == SM_OK ||
                            std::find(steps.begin(), steps.end(), r) != steps.end())
                    << "allocation " << n << ": " << r;
            } else {
                EXPECT_EQ(SM_OK, r);
            }
            if (r == SM_OK)
                undo();
        });
}

class StoreOutOfMemory : public StoreTest {};

TEST_F(StoreOutOfMemory, StartAnswersNoMemoryAndStartsLater) {
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
    started_ = false;
    // Database set-up, open and the store mutex answer their own codes.
    EXPECT_GT(each_allocation([] { return SM_OVObjInitialize(2); },
                              [] { EXPECT_EQ(SM_OK, SM_OVObjShutdown()); },
                              {SM_INVALID, SM_START_FAILED, SM_MUTEX_FAILED}),
              0);
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    started_ = true;
}

TEST_F(StoreOutOfMemory, ConnectionsAndOpens) {
    StoreConn conn = nullptr;
    EXPECT_GT(each_allocation([&] { return SM_OVObjConnectServer(&conn); },
                              [&] { EXPECT_EQ(SM_OK, SM_OVObjDisconnectServer(conn)); }),
              0);
    StoreHandle h = nullptr;
    EXPECT_GT(each_allocation(
                  [&] {
                      return SM_OVObjOpenObject(nullptr, &h, SM_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0,
                                                SM_RIGHT_WRITE | SM_RIGHT_DELETE, 0);
                  },
                  [&] {
                      EXPECT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, h));
                      EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
                  }),
              0);
    // Still working.
    h = open_new(OBJ_CLASS_DOCUMENT, SM_RIGHT_WRITE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
}

TEST_F(StoreOutOfMemory, CloseAnswersNoMemoryWhenTheEventIsLostAndLetsTheObjectGo) {
    // A collector of folder events with its room full, so that the close's
    // event needs a new allocation.
    const uint32_t client = 0x77;
    EMRegistrationSpec wanted{EM_KIND_COLLECTOR, 0, OBJ_CLASS_FOLDER};
    uint32_t collector = 0;
    uint16_t made = 0;
    ASSERT_EQ(EM_OK, EMEventsRegister(client, 1, &wanted, &made, &collector));
    const auto fill_collector = [&] {
        uint32_t words[64];
        uint16_t count = 0, flag = 0;
        EMEventsQuery(client, 64, &count, words, &flag);
        for (uint32_t i = 0; i < 10; ++i) {
            const ObjectId other = ObjIdMake(OBJ_CLASS_FOLDER, 0x1000 + i);
            ASSERT_EQ(EM_OK, EMOpenObject(other, 0, nullptr));
            ASSERT_EQ(EM_OK, EMSignalEvent(other, SM_EVENT_ATTRIBUTES));
            ASSERT_EQ(EM_OK, EMCloseObject(other));
        }
    };
    StoreHandle h = nullptr;
    int lost = 0;
    const int runs = orvltest::fail_each_allocation_of(
        [&] {
            fill_collector();
            h = open_id(OBJID_SCAN, SM_RIGHT_WRITE);
            ASSERT_NE(nullptr, h);
            put32(h, 5000, 0, 1);
        },
        [&] { return SM_OVObjCloseObject(nullptr, h); },
        [&](long n, uint16_t r, bool failed) {
            if (failed && r == SM_NO_MEMORY)
                ++lost;
            else
                EXPECT_EQ(SM_OK, r) << "allocation " << n;
            // Closed either way: the event manager no longer knows the object.
            EXPECT_EQ(EM_UNKNOWN_OBJECT, EMSignalEvent(OBJID_SCAN, SM_EVENT_ATTRIBUTES))
                << "allocation " << n;
        });
    EXPECT_GT(runs, 0);
    EXPECT_GT(lost, 0);
    EMEventsUnRegister(1, &collector);
}

class TreeOutOfMemory : public TreeTest {};

TEST_F(TreeOutOfMemory, AttributesEnumerationsAndCopies) {
    ObjectId a = folder("A", OBJID_USER_MAIN);
    ObjectId b = folder("B", OBJID_USER_MAIN);
    // Without pages: the page copy runs in the compound-document layer.
    ObjectId src = document("Report", a);
    StoreHandle doc = open_id(src, SM_RIGHT_READ | SM_RIGHT_WRITE);
    ASSERT_NE(nullptr, doc);
    const std::string name(300, 'n');
    EXPECT_GE(each_allocation(
                  [&] {
                      return SM_OVObjWriteAttribute(nullptr, doc, SM_ATTR_WRITE, OV_TYPE_STRING,
                                                    1025, 0, uint16_t(name.size() + 1),
                                                    name.c_str());
                  },
                  [] {}),
              0);
    char back[400] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    EXPECT_GE(each_allocation(
                  [&] {
                      return SM_OVObjReadAttribute(nullptr, doc, 1025, 0, sizeof back, &type, &len,
                                                   back);
                  },
                  [] {}),
              0);
    EXPECT_EQ(name, std::string(back));
    StoreHandle folder_a = open_id(a, SM_RIGHT_READ);
    uint32_t e = 0;
    EXPECT_GE(each_allocation(
                  [&] {
                      return SM_OVObjBeginEnum(nullptr, folder_a, SM_ENUM_CHILDREN,
                                               OBJ_CLASS_DOCUMENT, 0, 0, 0, &e);
                  },
                  [&] { EXPECT_EQ(SM_OK, SM_OVObjEndEnum(nullptr, folder_a, e)); },
                  {SM_SEARCH_FAILED}),
              0);
    ObjectId copy = 0;
    EXPECT_GT(each_allocation(
                  [&] {
                      return OVObjDoCopyDocument(nullptr, doc, 0, b, SM_COPY_PAGES_AND_ATTRIBUTES,
                                                 &copy);
                  },
                  [&] {
                      StoreHandle c = open_id(copy, SM_RIGHT_DELETE);
                      ASSERT_NE(nullptr, c);
                      EXPECT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, c));
                      EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, c));
                  },
                  // No unique name had, or the attribute database answering
                  // its own failure.
                  {SM_COPY_FAILED, SM_DB_FAILURE}),
              0);
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, folder_a));
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, doc));
}

TEST_F(TreeOutOfMemory, CopyDataAnswersNoMemory) {
    // Pages copied in through the compound-document layer: a run that ran
    // out of memory there copies nothing, leaves no file and answers the
    // store's out of memory. Once the pages are in, the copy succeeds with
    // the page attributes of all three pages refreshed. Each run goes into a
    // fresh document of one page.
    ObjectId src = document("src", OBJID_IN_BOX, 2);
    StoreHandle s = open_id(src, SM_RIGHT_READ);
    ObjectId dst = 0;
    StoreHandle d = nullptr;
    int runs = 0;
    int not_copied = 0;
    // The data tree's files, listed in this process (faster than `find`
    // once per run).
    const auto tree = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root_dir()))
            if (e.is_regular_file())
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::string> before;
    const int failed_runs = orvltest::fail_each_allocation_of(
        [&] {
            dst = document("dst" + std::to_string(runs++), OBJID_IN_BOX, 1);
            d = open_id(dst, SM_RIGHT_WRITE);
            ASSERT_NE(nullptr, d);
            before = tree();
        },
        [&] { return OVObjDoCopyData(nullptr, s, 0, 1, 2, d, 1); },
        [&](long n, uint16_t r, bool failed) {
            EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, d));
            const long pages = pages_of(dst);
            if (pages == 1) {
                ++not_copied;
                EXPECT_TRUE(failed) << "allocation " << n;
                EXPECT_EQ(SM_NO_MEMORY, r) << "allocation " << n;
                // No file left: what the copy brought in goes again.
                std::vector<std::string> now = tree(), extra;
                std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                                    std::back_inserter(extra));
                EXPECT_TRUE(extra.empty()) << "allocation " << n << " left " << extra.front();
                EXPECT_EQ(before.size(), now.size()) << "allocation " << n;
            } else {
                EXPECT_EQ(3, pages) << "allocation " << n;
                EXPECT_EQ(SM_OK, r) << "allocation " << n << " copied the pages";
                EXPECT_EQ(3, get32(dst, OVAID_TOTAL_IMAGE_PAGES, 0)) << "allocation " << n;
                for (uint32_t p = 1; p <= 3; ++p)
                    EXPECT_LE(0, get32(dst, OVAID_NATIVE_PAGE_FMT, p))
                        << "allocation " << n << ", page " << p;
            }
        });
    EXPECT_GT(not_copied, 0);
    EXPECT_GT(failed_runs, 0);
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, s));
}

// Runs `call` on a fresh thread with that thread's n-th allocation failing,
// for n = 0, 1, ... until a run fails none; a fresh thread makes its own
// database connection, so the database's own out of memory shows too.
int each_allocation_on_new_thread(const std::function<uint16_t()>& call,
                                  const std::function<void(long, uint16_t, bool)>& judge) {
    for (long n = 0; n < 10000; ++n) {
        uint16_t r = 0;
        bool failed = false;
        std::thread([&] {
            orvltest::fail_allocation_after(n);
            r = call();
            failed = orvltest::stop_failing();
        }).join();
        judge(n, r, failed);
        if (!failed)
            return int(n);
    }
    return -1;
}

TEST_F(TreeOutOfMemory, ParentAndOwnerReadsTellNoMemoryFromAbsent) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    ObjectId doc = document("D", f);
    StoreHandle h = open_id(doc, SM_RIGHT_READ);
    ASSERT_NE(nullptr, h);
    // A read the database could not make is no absent value: the answer is
    // the real parent (owner), or out of memory, never the class default.
    ObjectId got = 0;
    const auto judge = [&](ObjectId want) {
        return [&got, want](long n, uint16_t r, bool failed) {
            if (failed && r == SM_NO_MEMORY)
                return;
            EXPECT_EQ(SM_OK, r) << "allocation " << n;
            EXPECT_EQ(want, got) << "allocation " << n;
        };
    };
    EXPECT_GT(each_allocation_on_new_thread([&] { return SM_OVObjGetParent(nullptr, h, &got); },
                                            judge(f)),
              0);
    EXPECT_GT(each_allocation_on_new_thread([&] { return SM_OVObjGetOwner(nullptr, doc, &got); },
                                            judge(OBJID_USER_MAIN)),
              0);
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
}

class DataOutOfMemory : public DataTest {};

// Run `n` of a page write failed as running out of memory and left no page.
void expect_failed_without_page(long n, uint16_t r, bool failed, long pages) {
    EXPECT_TRUE(failed) << "allocation " << n << ": " << r;
    EXPECT_GE(0, pages) << "allocation " << n << " answered " << r << " for a page it stored";
}

TEST_F(DataOutOfMemory, SessionKindAndDataContexts) {
    const Page page = make_page(512, 40, 21);
    ObjectId id = 0;
    StoreHandle doc = new_document(page.width, page.height, &id);
    ASSERT_NE(nullptr, doc);
    ASSERT_EQ(SM_OK, write_through(doc, 64, 1, 3, page.bits));
    // The handle's context record is made by its first session kind.
    StoreHandle h = open_id(id, SM_RIGHT_READ);
    ASSERT_NE(nullptr, h);
    EXPECT_GT(each_allocation([&] { return SM_OVObjSetSessionKind(nullptr, h, 1); },
                              [&] {
                                  EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
                                  h = open_id(id, SM_RIGHT_READ);
                                  ASSERT_NE(nullptr, h);
                              }),
              0);
    // A read context on a fresh handle and on one whose record exists.
    for (const bool fresh : {true, false}) {
        EXPECT_GT(each_allocation([&] { return SM_OVObjSetDataContext(nullptr, h, 64, 1, 1); },
                                  [&] {
                                      EXPECT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, h));
                                      if (fresh) {
                                          EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
                                          h = open_id(id, SM_RIGHT_READ);
                                          ASSERT_NE(nullptr, h);
                                      }
                                  },
                                  // The compound document answering its own
                                  // failure, or no page item when its lookup
                                  // of the page ran out.
                                  {SM_DB_FAILURE, SM_NO_PAGE_ITEM}),
                  0)
            << "fresh " << fresh;
    }
    // Still working: the page reads back whole, and no working file is left.
    uint16_t code = 0;
    EXPECT_TRUE(read_through(h, 64, 1, &code) == page.bits);
    EXPECT_EQ(SM_OK, code);
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, doc));
    EXPECT_TRUE(files_with(doc_dir(), "~").empty());
}

TEST_F(DataOutOfMemory, EndOfAContainerWrittenWhole) {
    // A one-page TIFF container made by PIL, written whole as type 1.
    const std::string tif = server_dir() + "/whole.tif";
    ASSERT_EQ(0, python("import sys\nfrom PIL import Image\n"
                        "Image.new('1', (64, 10), 1).save(sys.argv[1], compression='group4', "
                        "dpi=(200, 200))\n",
                        {tif})
                     .exit_code);
    const std::string bytes = orvltest::read_file(tif);
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), 4096u);
    const Page page = make_page(64, 10, 13);
    ObjectId id = 0;
    StoreHandle h = new_document(page.width, page.height, &id);
    ASSERT_NE(nullptr, h);
    const int runs = orvltest::fail_each_allocation_of(
        [&] {
            ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 1, 1, 3));
            ASSERT_EQ(SM_OK, SM_OVObjWriteData(nullptr, h, uint16_t(bytes.size()), bytes.data()));
        },
        [&] { return SM_OVObjEndDataContext(nullptr, h); },
        [&](long n, uint16_t r, bool failed) {
            EXPECT_TRUE(r == SM_OK ||
                        (failed && (r == SM_NO_MEMORY || r == SM_DB_FAILURE || r == SM_DATA_STATE)))
                << "allocation " << n << ": " << r;
        });
    EXPECT_GT(runs, 0);
    EXPECT_EQ(1, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0));
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    EXPECT_TRUE(files_with(doc_dir(), "~").empty()); // no working file left
    // Only the document and the files it links: a replacement that failed
    // took its files away again.
    EXPECT_EQ(2u, files_with(doc_dir(), "_P").size());
}

TEST_F(DataOutOfMemory, EndOfAPageWriteAnswersWhatItStored) {
    // Short of memory anywhere in the end of a page write, the answer tells
    // what the document holds: success with the page and its attributes
    // (record, size, thumbnail record, page count), or a failure with no
    // page in it.
    const Page page = make_page(512, 40, 29);
    StoreHandle h = nullptr;
    ObjectId id = 0;
    const int runs = orvltest::fail_each_allocation_of(
        [&] {
            h = new_document(page.width, page.height, &id);
            ASSERT_NE(nullptr, h);
            ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 64, 1, 3));
            ASSERT_EQ(SM_OK,
                      SM_OVObjWriteData(nullptr, h, uint16_t(page.bits.size()), page.bits.data()));
        },
        [&] { return SM_OVObjEndDataContext(nullptr, h); },
        [&](long n, uint16_t r, bool failed) {
            const long pages = TreeTest::pages_of(id);
            uint8_t record[24], type = 0;
            uint16_t len = 0;
            const uint16_t rec = SM_OVObjReadAttribute(nullptr, h, OVAID_PAGE_RESOLUTION, 1,
                                                       sizeof record, &type, &len, record);
            if (r == SM_OK) {
                EXPECT_EQ(1, pages) << "allocation " << n;
                EXPECT_EQ(SM_OK, rec) << "allocation " << n;
                EXPECT_EQ(24, len) << "allocation " << n;
                EXPECT_EQ(1, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0)) << "allocation " << n;
                EXPECT_LT(0, get32(id, OVAID_PAGE_SIZE, 1)) << "allocation " << n;
            } else {
                expect_failed_without_page(n, r, failed, pages);
            }
            EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
        });
    EXPECT_GT(runs, 0);
    EXPECT_TRUE(files_with(doc_dir(), "~").empty()); // no working file left
}

TEST_F(DataOutOfMemory, CodedPageWriteKeepsItsThumbnail) {
    // A page written as coded data has its thumbnail made by a worker as the
    // blocks arrive. Short of memory anywhere from the start of the context
    // to its end (the worker's start and hand-offs included), the write
    // either stores the page with the thumbnail it has with memory enough, or
    // fails with no page in the document.
    const Page page = make_page(512, 40, 31);
    const std::vector<uint8_t> coded = code_page(page, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
    ASSERT_GT(coded.size(), 2u);
    ASSERT_LE(coded.size(), 8192u);
    std::vector<uint8_t> want;
    {
        StoreHandle h = new_document(page.width, page.height, nullptr);
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(SM_OK, write_through(h, 8, 1, 3, coded));
        uint16_t code = 0;
        want = read_through(h, 128, 1, &code);
        ASSERT_EQ(SM_OK, code);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    }
    StoreHandle h = nullptr;
    ObjectId id = 0;
    const size_t half = coded.size() / 2;
    const int runs = orvltest::fail_each_allocation_of(
        [&] {
            h = new_document(page.width, page.height, &id);
            ASSERT_NE(nullptr, h);
        },
        [&]() -> uint16_t {
            uint16_t r = SM_OVObjSetDataContext(nullptr, h, 8, 1, 3);
            if (r != SM_OK)
                return r;
            // Two blocks: the worker is handed data twice.
            uint16_t w = SM_OVObjWriteData(nullptr, h, uint16_t(half), coded.data());
            if (w == SM_OK)
                w = SM_OVObjWriteData(nullptr, h, uint16_t(coded.size() - half),
                                      coded.data() + half);
            r = SM_OVObjEndDataContext(nullptr, h);
            return w != SM_OK ? w : r;
        },
        [&](long n, uint16_t r, bool failed) {
            const long pages = TreeTest::pages_of(id);
            if (r == SM_OK) {
                EXPECT_EQ(1, pages) << "allocation " << n;
                uint16_t code = 0;
                EXPECT_TRUE(read_through(h, 128, 1, &code) == want) << "allocation " << n;
                EXPECT_EQ(SM_OK, code) << "allocation " << n;
            } else {
                expect_failed_without_page(n, r, failed, pages);
            }
            EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
        });
    EXPECT_GT(runs, 0);
    EXPECT_TRUE(files_with(doc_dir(), "~").empty()); // no working file left
}

TEST_F(DataOutOfMemory, ServerFileNamedAsPageData) {
    const std::string folder = server_dir() + "/direct";
    std::filesystem::create_directories(folder);
    const std::string inside = folder + "/note.ano";
    orvltest::write_file(inside, "from the folder");
    ASSERT_EQ(0, WrtProfileString("Storage Manager", "Direct File Folder", folder.c_str()));
    const Page page = make_page(64, 10, 13);
    ObjectId id = 0;
    StoreHandle h = new_document(page.width, page.height, &id);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 256, 1, 3));
    ASSERT_EQ(SM_OK, SM_OVObjSetSessionKind(nullptr, h, 1));
    EXPECT_GT(each_allocation(
                  [&] {
                      return SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRING,
                                                    OVAID_DATA_FILE, 0, uint16_t(inside.size() + 1),
                                                    inside.c_str());
                  },
                  [] {},
                  // The folder setting unread: no file is let in.
                  {SM_NO_RIGHT}),
              0);
    ASSERT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, h));
    uint16_t code = 0;
    const std::vector<uint8_t> got = read_through(h, 256, 1, &code);
    EXPECT_EQ("from the folder", std::string(got.begin(), got.end()));
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
}

} // namespace
} // namespace vktest
