// Document actions against the real server: Import judged by tiffcp and
// PIL, the drops on the document buttons with their flags, the resend of a
// job, print and view through the viewer stand-in.
#include "hubview_fixture.h"

#include "dispatchfax/dispatchfax.h"
#include "dsa/dsadocs.h"
#include "dsasets.h"
#include "pageops/pageops.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"
#include "viewgate/viewgate.h"

#include <QDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QToolButton>

using hvtest::HubviewTest;
namespace hv = orvl::hubview;

namespace {

// A two-page bilevel fax TIFF (G4) with different marks on each page.
void write_tiff(const std::string& path) {
    const char* script = R"(
import sys
from PIL import Image, ImageDraw
pages = []
for n in range(2):
    im = Image.new('1', (1728, 300), 1)
    d = ImageDraw.Draw(im)
    d.rectangle([100 + 200 * n, 50, 400 + 200 * n, 120 + 60 * n], fill=0)
    d.line([0, 299 - n * 100, 1727, 10 + n * 50], fill=0, width=3)
    pages.append(im)
pages[0].save(sys.argv[1], compression='group4', dpi=(204, 196), save_all=True,
              append_images=pages[1:])
)";
    const auto r = orvltest::run({orvltest::kPython, "-c", script, path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The documents of a folder.
std::vector<uint32_t> documents(uint32_t folder) {
    return orvltest::set_members(3, folder);
}

// The fax jobs of the shared Out Box.
std::vector<std::pair<uint32_t, DsaFaxJobRecord>> fax_jobs() {
    std::vector<std::pair<uint32_t, DsaFaxJobRecord>> out;
    for (uint32_t id : documents(NF_GetOutboxId())) {
        uint32_t type = 0;
        DsaFaxJobRecord r{};
        if (DsaGetJobInfo(id, &type, &r) == 0 && (type == DSA_JOB_FAX || type == DSA_JOB_FAX_2))
            out.emplace_back(id, r);
    }
    return out;
}

// Pages of two TIFF files after tiffcp -c none, compared by PIL: "pages
// equal" or what differs.
std::string compare(const std::string& a, const std::string& b) {
    for (const std::string& f : {a, b}) {
        const auto r = orvltest::run({"tiffcp", "-c", "none", f, f + ".raw.tif"});
        if (r.exit_code != 0)
            return "tiffcp failed: " + r.err;
    }
    const char* script = R"(
import sys
from PIL import Image, ImageChops
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
if a.n_frames != b.n_frames:
    print('frames', a.n_frames, b.n_frames); sys.exit()
for i in range(a.n_frames):
    a.seek(i); b.seek(i)
    if a.size != b.size:
        print('size', i, a.size, b.size); sys.exit()
    if ImageChops.difference(a.convert('L'), b.convert('L')).getbbox() is not None:
        print('pixels', i); sys.exit()
print(a.n_frames, 'pages equal')
)";
    const auto r = orvltest::run({orvltest::kPython, "-c", script, a + ".raw.tif", b + ".raw.tif"});
    return r.out + r.err;
}

// A drag source standing for a view with nothing selected.
class EmptyView : public hv::DocumentSource {
public:
    std::uint32_t dragDocument() const override { return 0; }
};

class ActionsTest : public HubviewTest {
protected:
    void SetUp() override {
        HubviewTest::SetUp();
        if (HasFatalFailure())
            return;
        init_database(0);
        ASSERT_EQ(start_app(), 1);
        ASSERT_EQ(DocXCreateFolder("Letters", &folder), 0);
        frame()->folderView()->SelectFolder(folder);
        source = files.file("letter.tif");
        write_tiff(source);
    }
    void TearDown() override {
        hv::testhooks::on_import_dialog({});
        orvl::dispatchfax::testhooks::on_dialog({});
        orvl::viewgate::testhooks::on_open({});
        orvl::viewgate::testhooks::on_print({});
        HubviewTest::TearDown();
    }

    // Imports `path` through the Import command; the new documents.
    std::vector<uint32_t> import(const std::string& path) {
        const std::vector<uint32_t> before = documents(folder);
        hv::testhooks::on_import_dialog([path] { return QString::fromStdString(path); });
        EXPECT_TRUE(frame()->Command(hv::ID_IMPORT));
        std::vector<uint32_t> added;
        for (uint32_t id : documents(folder))
            if (std::find(before.begin(), before.end(), id) == before.end())
                added.push_back(id);
        return added;
    }

    // One imported document, shown and selected in the right pane.
    uint32_t imported_document() {
        const std::vector<uint32_t> added = import(source);
        EXPECT_EQ(added.size(), 1u);
        frame()->managerView()->Refresh();
        EXPECT_EQ(frame()->managerView()->count(), 1);
        frame()->managerView()->setCurrentRow(0);
        return added.empty() ? 0 : added[0];
    }

    int64_t drop(uint32_t msg, uint64_t kind, int64_t item) {
        return frame()->WindowMessage(msg, kind, item);
    }
    int64_t hover(uint32_t msg, uint64_t kind, int64_t item) {
        return frame()->WindowMessage(msg, kind | hv::HV_DRAG_QUERY, item);
    }

    orvltest::TempDir files;
    std::string source;
    uint32_t folder = 0;
};

} // namespace

TEST_F(ActionsTest, ImportOfATiffAddsADocumentWithTheSamePages) {
    EXPECT_TRUE(frame()->CommandEnabled(hv::ID_IMPORT));
    const std::vector<uint32_t> added = import(source);
    ASSERT_EQ(added.size(), 1u) << ::testing::PrintToString(messages);
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    DocXDocumentInfo info{};
    ASSERT_EQ(DocXGetDocumentInfo(added[0], &info), 0);
    EXPECT_STREQ(info.name, "letter");
    const uint16_t pages = info.page_count; // a packed field
    EXPECT_EQ(pages, 2);
    const std::string out = files.file("out.tif");
    ASSERT_EQ(DocXExportTIFF(added[0], out.c_str()), 0);
    EXPECT_EQ(compare(source, out), "2 pages equal\n");
}

TEST_F(ActionsTest, ImportOfAGifShows61371AndAddsNothing) {
    const std::string gif = files.file("picture.GIF");
    orvltest::write_file(gif, "GIF89a");
    EXPECT_TRUE(import(gif).empty());
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_IMPORT_ERROR});
    // A file that is no picture fails the same way.
    messages.clear();
    const std::string bad = files.file("broken.tif");
    orvltest::write_file(bad, "not a tiff");
    EXPECT_TRUE(import(bad).empty());
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_IMPORT_ERROR});
    // An empty choice, or no folder selected, does nothing.
    messages.clear();
    EXPECT_TRUE(import("").empty());
    app->m_folderId = 0;
    hv::OnImport(*frame());
    EXPECT_TRUE(documents(folder).empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(ActionsTest, InvalidItemsAnswerMinusOneAndHoversDoNothing) {
    const uint32_t doc = imported_document();
    ASSERT_NE(doc, 0u);
    const int64_t view = frame()->managerView()->dragItem();
    int dialogs = 0;
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        ++dialogs;
        d->reject();
    });
    const struct {
        uint64_t kind;
        int64_t item;
    } invalid[] = {{0, 0}, {0, -1}, {2, view}, {4, 12345}, {1, -1}, {0, view + 8}};
    for (uint32_t msg :
         {hv::HV_MSG_DROP_FAX, hv::HV_MSG_DROP_PRINT, hv::HV_MSG_DROP_VIEW, hv::HV_MSG_DROP_EXPORT})
        for (const auto& c : invalid) {
            EXPECT_EQ(drop(msg, c.kind, c.item), -1) << msg << " " << c.kind << " " << c.item;
            EXPECT_EQ(hover(msg, c.kind, c.item), -1) << msg << " " << c.kind << " " << c.item;
        }
    for (uint32_t msg : {hv::HV_MSG_DROP_FAX, hv::HV_MSG_DROP_PRINT, hv::HV_MSG_DROP_VIEW})
        EXPECT_EQ(hover(msg, 0, view), 0);
    // A view with nothing selected: the drop is taken and nothing happens.
    EmptyView empty;
    EXPECT_EQ(drop(hv::HV_MSG_DROP_FAX, 4, empty.dragItem()), 0);
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}

TEST_F(ActionsTest, EmailWithoutMailRefusesHoversAndShows40040OnDrop) {
    imported_document();
    const int64_t view = frame()->managerView()->dragItem();
    EXPECT_EQ(hover(hv::HV_MSG_DROP_EMAIL, 0, view), -1);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(drop(hv::HV_MSG_DROP_EMAIL, 0, view), -1);
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_EMAIL_NOT_AVAILABLE});
}

TEST_F(ActionsTest, FaxDropFilesAJobAndAResendStopsTheQueuedJobItCannotDelete) {
    orvl::osglue::clock::ScopedScale scale(10);
    const uint32_t doc = imported_document();
    orvl::dispatchfax::testhooks::on_dialog([](QDialog* d) {
        d->findChild<QLineEdit*>("1024")->setText("Ann");
        d->findChild<QLineEdit*>("1009")->setText("Other");
        d->findChild<QLineEdit*>("1005")->setText("5551234");
        d->findChild<QPushButton*>("1062")->click();
    });
    EXPECT_EQ(drop(hv::HV_MSG_DROP_FAX, 0, frame()->managerView()->dragItem()), 0);
    auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const uint32_t job = jobs[0].first;
    EXPECT_STREQ(jobs[0].second.recip_fax_no, "5551234");
    EXPECT_STREQ(jobs[0].second.recip_name, "Ann Other");
    // The job sends a copy; the user's document stays where it was.
    EXPECT_NE(jobs[0].second.source_documents[1], 0u);
    EXPECT_NE(jobs[0].second.source_documents[1], doc);
    EXPECT_EQ(documents(folder), std::vector<uint32_t>{doc});
    EXPECT_TRUE(orvl::guitest::wait_until(
        [&] { return frame()->ButtonBitmap(hv::ID_BTN_FAX) == "FAX_IC_1"; }, 5000));

    // A job dropped on Fax: cancelled, it stays.
    QString shown;
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        shown = d->findChild<QLineEdit*>("1005")->text();
        d->reject();
    });
    EXPECT_EQ(drop(hv::HV_MSG_DROP_FAX, 1, job), 0);
    EXPECT_EQ(shown, "5551234"); // the job's recipient was loaded
    uint32_t type = 0;
    EXPECT_EQ(DsaGetJobInfo(job, &type, nullptr), 0);
    EXPECT_EQ(fax_jobs().size(), 1u);

    // Sent again: the new job is filed first. The old one goes when the
    // scheduler lets it be deleted; one it holds is refused (18) and stays,
    // with the stop action required so that it is not sent a second time.
    // The send succeeded, so the animation runs.
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return frame()->ButtonBitmap(hv::ID_BTN_FAX) == "FAXU"; }, 120000));
    orvl::dispatchfax::testhooks::on_dialog(
        [](QDialog* d) { d->findChild<QPushButton*>("1062")->click(); });
    EXPECT_EQ(drop(hv::HV_MSG_DROP_FAX, 1, job), 0);
    // The new job is in the Out Box (the old one may have left it for the
    // scheduler's own keeping).
    jobs = fax_jobs();
    const bool old_stays = DsaGetJobInfo(job, &type, nullptr) == 0;
    ASSERT_EQ(
        std::count_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.first != job; }), 1);
    for (const auto& [id, record] : jobs)
        EXPECT_STREQ(record.recip_fax_no, "5551234") << id;
    if (old_stays) {
        uint32_t action = 0;
        ASSERT_EQ(DsaGetDeviceData(job, OVAID_REQUIRED_ACTION, 0, OV_TYPE_DWORD, 4, &action), 0);
        EXPECT_EQ(action, uint32_t(DSA_ACTION_STOP));
    }
    for (const auto& [id, record] : jobs) {
        uint32_t other = 0;
        if (id != job &&
            DsaGetDeviceData(id, OVAID_REQUIRED_ACTION, 0, OV_TYPE_DWORD, 4, &other) == 0) {
            EXPECT_NE(other, uint32_t(DSA_ACTION_STOP)) << id;
        }
    }
    EXPECT_TRUE(orvl::guitest::wait_until(
        [&] { return frame()->ButtonBitmap(hv::ID_BTN_FAX) == "FAX_IC_1"; }, 5000));
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}

TEST_F(ActionsTest, PrintAndViewDropsGoThroughTheViewer) {
    imported_document();
    const int64_t view = frame()->managerView()->dragItem();
    const std::string pdf = files.file("printed.pdf");
    orvl::viewgate::testhooks::on_print([&](QPrinter& p) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(QString::fromStdString(pdf));
        return true;
    });
    EXPECT_EQ(drop(hv::HV_MSG_DROP_PRINT, 0, view), 0);
    const auto info = orvltest::run({"pdfinfo", pdf});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    const size_t at = info.out.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info.out;
    EXPECT_EQ(std::stoi(info.out.substr(at + 6)), 2);
    EXPECT_TRUE(orvl::guitest::wait_until(
        [&] { return frame()->ButtonBitmap(hv::ID_BTN_PRINT) == "PRT_IC_2"; }, 5000));

    std::string opened;
    orvl::viewgate::testhooks::on_open([&](const std::string& f) { opened = f; });
    EXPECT_EQ(drop(hv::HV_MSG_DROP_VIEW, 0, view), 0);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(compare(source, opened), "2 pages equal\n");
    // While the server shuts down the viewer refuses.
    opened.clear();
    const uint8_t two[2] = {2, 0};
    ASSERT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, two), 0);
    EXPECT_EQ(hv::ViewDocument(frame()->managerView()->dragDocument(), 1), 0);
    EXPECT_TRUE(opened.empty());
    const uint8_t zero[2] = {0, 0};
    EXPECT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, zero), 0);
}

TEST_F(ActionsTest, FaxMemoWithoutACoverPageFilesNoJobAndCancelFilesNone) {
    orvl::dispatchfax::testhooks::on_dialog([](QDialog* d) { d->reject(); });
    EXPECT_TRUE(frame()->Command(hv::ID_FAX_MEMO));
    EXPECT_TRUE(fax_jobs().empty());
    orvl::dispatchfax::testhooks::on_dialog([](QDialog* d) {
        d->findChild<QLineEdit*>("1024")->setText("Memo Reader");
        d->findChild<QLineEdit*>("1005")->setText("5550000");
        d->findChild<QPushButton*>("1062")->click();
    });
    // Without a cover page in the list a memo has nothing to send: the send
    // module tells so itself (its string 1109) and files no job.
    std::vector<int> send_messages;
    orvl::dispatchfax::testhooks::on_message(
        [&](int id, const std::string&) { send_messages.push_back(id); });
    EXPECT_TRUE(frame()->Command(hv::ID_FAX_MEMO));
    orvl::dispatchfax::testhooks::on_message({});
    EXPECT_TRUE(fax_jobs().empty());
    EXPECT_EQ(send_messages, std::vector<int>{1109});
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
}
