// The event policies of the viewing API: the 500 ms deferral, a pending save
// never dropped, events without an application window, the Save As dialog
// of editable documents, the About box and the status messages.
#include "vg_fixture.h"

#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"

#include <QWidget>

#include <sys/stat.h>

namespace vgtest {
namespace {

namespace am = orvl::automation;
using IL = IsrLaunchDefs;

// Feeds events to the viewing API's policies and checks which run at once, which wait, and which
// dialogs and messages they bring up. Dialogs are answered by a hook that logs each one and types
// names from a queue, and message boxes take their buttons from the base fixture's answers. A test
// therefore fills both queues first, then raises the event or opens the chooser, and last compares
// the logs. Waiting work is watched through HasPending and given time with wait_until or spin.
int64_t mtime_ns(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    // Nanoseconds let two writes within one second compare as different. A present-day time is
    // about 1.7e18, which fits in the signed 64 bits.
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Whether the server document carries annotations: the editor's copy has
// none, so its save back removes those given to the server meanwhile.
bool annotated(uint32_t doc) {
    uint32_t a = 0;
    // A failing call also reads as not annotated, so the tests assert true before the save whose
    // effect they check by false.
    return DsaIsRawAvailable(doc, DSA_FMT_ANNOTATION, &a) == 0 && a != 0;
}

// Adds the dialog side to the base fixture, which already answers message boxes.
class PolicyTest : public ViewApiTest {
protected:
    void SetUp() override {
        ViewApiTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so the failure must be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        // The hook holds this test object by pointer. The base TearDown clears it before the
        // members it writes to are destroyed.
        hooks::on_dialog([this](QDialog* d) {
            dialogs.push_back(d->objectName().toStdString() + "|" + d->windowTitle().toStdString());
            if (auto* line = d->findChild<QLineEdit*>("1010"))
                about_line = line->text().toStdString();
            // The Save As dialog is the one that takes a name. With the queue empty it is
            // rejected, and the return keeps accept() below from running after that.
            if (d->objectName() == "134") {
                if (names.empty()) {
                    d->reject();
                    return;
                }
                d->findChild<QLineEdit*>("1008")->setText(QString::fromStdString(names.front()));
                names.pop_front();
            }
            d->accept();
        });
    }
    // One entry per dialog, in order, as object name, bar and window title, for example "135|About
    // Orvella  Viewer".
    std::vector<std::string> dialogs;
    std::deque<std::string> names; // typed into the Save As dialog; none: Cancel
    std::string about_line;
};

TEST_F(PolicyTest, AnEditableSaveWritesTheEditorFileAtOnceAndTheServerLater) {
    const uint32_t doc = document("Editable", 1);
    QWidget window;
    PNViewApi api("Orvella");
    // With an application window set, events are deferred. Without one they run at once, as the
    // next test shows.
    api.SetAppWnd(&window);
    ASSERT_EQ(1, api.LaunchDocumentOnViewer(doc, PNViewApi::DISPLAY_EDITABLE));
    IsrViewDocLaunch* d = nullptr;
    ASSERT_EQ(0, api.ViewingLauncher()->GetByDocId(long(doc), &d, 0));
    // The page has to be in the editor before annotate() runs. The editor's copy then lacks the
    // annotation, and its loss on the server shows that the save arrived.
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return d->PagesReady() == 1; }, 60000));
    annotate(doc);
    ASSERT_TRUE(annotated(doc));
    const int64_t file_before = mtime_ns(d->TempPath());
    uint64_t editor = 0;
    ASSERT_EQ(0, api.ViewingLauncher()->GetViewerWnd(&editor, 1));
    PNViewEventPolicy* policy = api.Policy(PNViewEventPolicy::KIND_VIEWER);
    // Posts the editor's own save command, so the event travels from the editor back to the policy
    // instead of being handed to it directly.
    ASSERT_EQ(orvl::msgbus::kOk, orvl::msgbus::post(editor, am::kWmCommand, am::CMD_FILE_SAVE, 0));
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return policy->HasPending(); }, 60000));
    // Taken after the pending state was noticed, so part of the 500 ms may be gone already. The
    // check below therefore asks for 400.
    const uint64_t armed = orvl::osglue::clock::now_ms();
    EXPECT_GT(mtime_ns(d->TempPath()), file_before) << "the editor's file was not written";
    EXPECT_TRUE(annotated(doc)) << "the server document was written at once";
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !policy->HasPending(); }, 60000));
    EXPECT_GE(orvl::osglue::clock::now_ms() - armed, 400u);
    EXPECT_FALSE(annotated(doc)) << "the server document was not saved";
    EXPECT_TRUE(messages.empty());

    // A save still pending when About arrives is handled first; About too.
    annotate(doc);
    ASSERT_TRUE(annotated(doc));
    // Handing the event in directly leaves no wait between the pending save and the About event
    // that follows.
    EXPECT_EQ(1, policy->OnViewerEvent(api.ViewingLauncher(), d, IL::VE_SAVE));
    EXPECT_TRUE(policy->HasPending());
    EXPECT_EQ(1, policy->OnViewerEvent(api.ViewingLauncher(), nullptr, IL::VE_ABOUT));
    EXPECT_FALSE(policy->HasPending());
    EXPECT_FALSE(annotated(doc)) << "the pending save was dropped";
    // The whole log is compared, so an extra dialog from either save would fail here too.
    EXPECT_EQ(dialogs, std::vector<std::string>{"135|About Orvella  Viewer"});
}

TEST_F(PolicyTest, AboutThenAboutDropsTheFirstAndWithoutAWindowEventsRunAtOnce) {
    QWidget window;
    PNViewApi api("Orvella");
    api.SetAppWnd(&window);
    PNViewEventPolicy* policy = api.Policy(PNViewEventPolicy::KIND_PREVIEW);
    EXPECT_EQ(1, policy->OnViewerEvent(api.PreviewLauncher(), nullptr, IL::VE_ABOUT));
    EXPECT_TRUE(policy->HasPending());
    EXPECT_TRUE(dialogs.empty());
    // The second event finds the first still pending. It takes its place and runs at once, so one
    // dialog appears, not two.
    EXPECT_EQ(1, policy->OnViewerEvent(api.PreviewLauncher(), nullptr, IL::VE_ABOUT));
    EXPECT_FALSE(policy->HasPending());
    EXPECT_EQ(dialogs, std::vector<std::string>{"135|About Orvella  Preview"});
    EXPECT_EQ(about_line, "Vantor Orvella  Preview");
    // Twice the deferral, so a timer left over from the dropped event would have shown its dialog
    // by now.
    orvl::guitest::spin(1000);
    EXPECT_EQ(1u, dialogs.size());

    // One About, deferred, comes about 500 ms later.
    dialogs.clear();
    EXPECT_EQ(1, policy->OnViewerEvent(api.PreviewLauncher(), nullptr, IL::VE_ABOUT));
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return dialogs.size() == 1; }, 30000));

    // This object gets no SetAppWnd call, so its events have no window to be deferred on.
    PNViewApi bare("Orvella");
    dialogs.clear();
    PNViewEventPolicy* viewer = bare.Policy(PNViewEventPolicy::KIND_VIEWER);
    EXPECT_EQ(1, viewer->OnViewerEvent(bare.ViewingLauncher(), nullptr, IL::VE_ABOUT));
    EXPECT_FALSE(viewer->HasPending());
    EXPECT_EQ(dialogs, std::vector<std::string>{"135|About Orvella  Viewer"});
    // Closing the editor is left to the launcher; the burn policy defers nothing.
    EXPECT_EQ(0, viewer->OnViewerEvent(bare.ViewingLauncher(), nullptr, IL::VE_CLOSED));
    // A result of 0 means the policy did not handle the event, in contrast to the 1 returned for
    // About above.
    PNViewEventPolicy* burn = api.Policy(PNViewEventPolicy::KIND_BURN);
    EXPECT_EQ(0, burn->OnViewerEvent(api.BurnLauncher(), nullptr, IL::VE_ABOUT));
    EXPECT_FALSE(burn->HasPending());
}

// Lists id and name of the documents in a folder. It is empty if the set can't be made, and a
// member that can't be read is skipped.
std::vector<std::pair<uint32_t, std::string>> named(uint32_t folder) {
    std::vector<std::pair<uint32_t, std::string>> out;
    DsaSet* set = nullptr;
    uint16_t n = 0;
    if (DsaEstablishSet(3, folder, 0, &set, &n) != 0)
        return out;
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        DsaDocumentRecord r{};
        if (DsaGetMember(set, i, &id) == 0 && DsaReadDocumentAttributes(id, &r, nullptr) == 0)
            out.emplace_back(id, r.name);
    }
    // Reached on each path that got a set, since the loop has no early exit.
    DsaReleaseSet(set);
    return out;
}

TEST_F(PolicyTest, SaveAsToTheCurrentNameOrATakenNameAfterTheAnswers) {
    const uint32_t doc = document("Report", 1);
    const uint32_t taken = document("Taken", 1);
    uint32_t folder = 0;
    ASSERT_EQ(0, DsaGetParent(doc, &folder));
    PNViewApi api("Orvella");
    IsrViewerLauncher* l = api.ViewingLauncher();
    // Starts at -1 so that a chooser that leaves it unwritten differs from one that reports 0 for
    // no target.
    int32_t target = -1;

    // The same name in other letters: Yes saves over the document itself.
    names = {"  rePort"};
    answers = {QMessageBox::Yes};
    PNViewEventPolicy::ChooseSaveAsTarget(int32_t(doc), "Report", l, &target);
    EXPECT_EQ(target, int32_t(doc));
    EXPECT_EQ(message_ids(), std::vector<int>{25});

    // No to that, then an empty name (Retry), then a taken name: Yes
    // replaces the document of that name.
    messages.clear();
    // Names and answers are used up in step: "REPORT" meets message 25 and No, the blank name
    // meets 11 and Retry, and "Taken" meets 18 and Yes.
    names = {"REPORT", " \t", "Taken"};
    answers = {QMessageBox::No, QMessageBox::Retry, QMessageBox::Yes};
    PNViewEventPolicy::ChooseSaveAsTarget(int32_t(doc), "Report", l, &target);
    EXPECT_EQ(message_ids(), (std::vector<int>{25, 11, 18}));
    EXPECT_NE(messages.back().second.find("'Taken'"), std::string::npos);
    ASSERT_GT(target, 0);
    EXPECT_NE(target, int32_t(doc));
    // Replacing must leave a single document called "Taken", and its id must be the returned
    // target.
    int with_name = 0;
    for (const auto& [id, name] : named(folder))
        if (name == "Taken") {
            ++with_name;
            EXPECT_EQ(id, uint32_t(target));
        }
    EXPECT_EQ(1, with_name);
    (void)taken;

    // A new name makes a copy; Cancel gives no target.
    messages.clear();
    // No answer is queued, because a new name should ask nothing. An unexpected box would get Ok
    // and show up in messages.
    names = {"Fresh"};
    PNViewEventPolicy::ChooseSaveAsTarget(int32_t(doc), "Report", l, &target);
    EXPECT_GT(target, 0);
    EXPECT_TRUE(messages.empty());
    names.clear();
    PNViewEventPolicy::ChooseSaveAsTarget(int32_t(doc), "Report", l, &target);
    EXPECT_EQ(target, 0);
    // Document id 0 gives no target and opens no dialog, which the count of 6 below confirms.
    PNViewEventPolicy::ChooseSaveAsTarget(0, "Report", l, &target);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(6u, dialogs.size()); // 1, 3, 1 and the one cancelled
}

TEST(StatusTable, LaunchStatusesBecomeTheirMessages) {
    struct Row {
        int status;
        IL::LAUNCHED_VIEWER_TYPE type;
        int id;
    };
    // The type matters as well as the status: 17 gives 15 for the viewer and the burn, but 33 for
    // the preview.
    const Row rows[] = {
        {0, IL::LVT_VIEWER, 0},         {9, IL::LVT_VIEWER, 19},   {10, IL::LVT_PREVIEW, 19},
        {12, IL::LVT_CVP_DESIGNER, 19}, {13, IL::LVT_BURN, 19},    {14, IL::LVT_VIEWER, 19},
        {15, IL::LVT_VIEWER, 19},       {18, IL::LVT_VIEWER, 19},  {23, IL::LVT_VIEWER, 19},
        {19, IL::LVT_PREVIEW, 32},      {17, IL::LVT_VIEWER, 15},  {17, IL::LVT_BURN, 15},
        {6, IL::LVT_CVP_DESIGNER, 26},  {17, IL::LVT_PREVIEW, 33},
    };
    for (const Row& r : rows) {
        // Starting at -1 proves that the id is written even for status 0, where the call returns 0
        // and sets it to 0.
        int id = -1;
        EXPECT_EQ(r.id != 0 ? 1 : 0,
                  PNViewEventPolicy::StatusToMessageId(IsrDefs::ISTAT(r.status), r.type, &id))
            << r.status;
        EXPECT_EQ(id, r.id) << r.status << " " << r.type;
    }
    EXPECT_EQ(orvl::viewgate::String(33), "Previewr Launching Failure");
    EXPECT_EQ(orvl::viewgate::String(26), "Cover Page Designer Launching Failure");
}

} // namespace
} // namespace vgtest
