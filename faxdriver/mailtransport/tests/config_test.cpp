// The message service entry: service creation fills the profile section,
// configuration shows the "User Account" sheet, one at a time across
// processes.
#include "fixture.h"

#include "mailtransport/propsheet.h"

#include "childproc.h"
#include "guitest/guitest.h"
#include "instance/instance.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdlib>

namespace xptest {
namespace {

namespace mt = orvl::mailtransport;

// The profile administration object: the service's section in the key
// store, opened counted.
class TestAdmin final : public Counted<ProviderAdmin> {
public:
    // Keeps its own copy of the routines, so whatever a section allocates is drawn from the
    // counting set that TearDown checks.
    explicit TestAdmin(const MemoryRoutines& m) : m_(m) {}
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<ProviderAdmin*>(this), iid, {IID_IProviderAdmin},
                                out);
    }
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    SCODE OpenProfileSection(const GUID*, const GUID*, ULONG, ProfSect** out) override {
        // Counted before the open is tried, so a failed open counts as well. Tests read this to
        // learn whether an entry context touched the profile at all.
        ++opened;
        return mt::OpenKeyStoreProfSect(m_, kServiceKey, out);
    }
    int opened = 0;

private:
    // Private, so a test can't put the object on the stack or delete it directly; it has to be
    // held by reference.
    ~TestAdmin() override = default;
    MemoryRoutines m_;
};

// A profile session whose identity is a key-store section holding the
// owner's properties, opened as the given object type.
class TestSession final : public Counted<MAPISession> {
public:
    // The type is what OpenEntry reports for the identity. The tests pass MAPI_MAILUSER for an
    // owner whose properties are taken over and MAPI_DISTLIST for one that must be ignored.
    TestSession(const MemoryRoutines& m, ULONG type) : m_(m), type_(type) {}
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<MAPISession*>(this), iid, {IID_IMAPISession},
                                out);
    }
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    // The id is a block from the session's routines and passes to the caller, who has to free it;
    // a forgotten id shows up as a live block in TearDown.
    SCODE QueryIdentity(ULONG* size, BYTE** id) override {
        *id = static_cast<BYTE*>(m_.alloc(4));
        // Four bytes without a terminating zero; OpenEntry compares exactly these.
        std::memcpy(*id, "OWNR", 4);
        *size = 4;
        return S_OK;
    }
    SCODE OpenEntry(ULONG size, const BYTE* id, const GUID*, ULONG, ULONG* type,
                    Unknown** out) override {
        // The size is tested first, so the comparison never reads past the end of a shorter id.
        if (size != 4 || std::memcmp(id, "OWNR", 4) != 0)
            return MAPI_E_UNKNOWN_ENTRYID;
        *type = type_;
        // A separate pointer is needed because a ProfSect** doesn't convert to the Unknown** of
        // the signature. It starts null, so an open that fails without writing hands out null.
        ProfSect* s = nullptr;
        const SCODE r = mt::OpenKeyStoreProfSect(m_, "Owner", &s);
        *out = s;
        return r;
    }
    SCODE Logoff(ULONG, ULONG, ULONG) override {
        // Lets the creation test see that the session it lent out was closed again.
        logged_off = true;
        return S_OK;
    }
    bool logged_off = false;

private:
    ~TestSession() override = default;
    MemoryRoutines m_;
    ULONG type_;
};

// The darkest grey level (0 black, 255 white) PIL finds in the middle of a
// widget's grab, where a button's label is drawn; -1 when it can't be read.
int darkest_label_grey(QWidget* w, const std::string& png) {
    if (!w->grab().save(QString::fromStdString(png), "PNG"))
        return -1;
    // The crop drops a fifth of the width and a quarter of the height on each side, which keeps
    // the button's frame out of the reading. For a grab of 100 by 24 pixels the box is (20, 6, 80,
    // 18), and the lower end of its extrema is the darkest pixel.
    const auto r = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('L')\n"
         "w, h = im.size\nbox = im.crop((w // 5, h // 4, w - w // 5, h - h // 4))\n"
         "print(box.getextrema()[0])",
         png});
    if (r.exit_code != 0)
        return -1;
    // The script prints just one number, so atoi is enough once the exit code is 0; a failed
    // script was already answered with -1 and can't be taken for black.
    return std::atoi(r.out.c_str());
}

class Config : public TransportTest {
protected:
    void SetUp() override {
        // Has to come first and stop on failure: the memory routines that the admin object copies
        // are set by the base's SetUp.
        ASSERT_NO_FATAL_FAILURE(TransportTest::SetUp());
        admin = Ref<TestAdmin>(new TestAdmin(m));
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, before the base drops its own objects and counts
        // the live blocks.
        admin = {};
        TransportTest::TearDown();
    }
    // Calls the service entry as MAPI would, with the fixture's support and admin objects. With
    // the default flags of 0 no user interface is permitted, so a configure call then shows
    // nothing.
    SCODE entry(ULONG context, ULONG flags = 0) {
        MAPIERROR* error = nullptr;
        return ServiceEntry(nullptr, nullptr, support.get(), 0, flags, context, 0, nullptr,
                            admin.get(), &error);
    }
    Row section(const std::vector<ULONG>& tags) {
        // Opens the section anew and not through the admin object, so the admin's count stays
        // untouched and the values are those stored in the key store.
        Ref<ProfSect> s;
        EXPECT_EQ(mt::OpenKeyStoreProfSect(m, kServiceKey, s.out()), S_OK);
        Row r;
        // The row keeps the order of the tags, so r[i] belongs to tags[i]. A missing property
        // still takes its place, as an entry of type PT_ERROR.
        for (ULONG t : tags)
            r.push_back(prop(s.get(), t));
        return r;
    }
    // Shows the real sheet; `look` sees it, then it is cancelled.
    void show_sheet_with(std::function<void(QDialog*)> look) {
        // The sheet is modal and blocks inside ShowConfigPropsheet, so the test can only reach it
        // from a timer that runs in the sheet's own event loop. The hook copies look because it is
        // called after this function has returned; the timer's lambda may use references, as the
        // timer dies with the hook's frame.
        support->propsheet = [this, look](const char* title, MAPITable* table, MAPIProp* data) {
            caption = title ? title : "";
            QTimer poll;
            poll.setInterval(20);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                // Null until the dialog is up; the timer then simply tries again 20 ms later.
                auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!d)
                    return;
                // Stopped before look is called, so an event loop running inside look can't bring
                // a second call.
                poll.stop();
                look(d);
                // Reached even when an ASSERT in look fails, since that only returns from look.
                // Without it the modal sheet would stay open and the test would hang.
                d->reject();
            });
            poll.start();
            return mt::ShowConfigPropsheet(nullptr, title, table, data);
        };
    }

    Ref<TestAdmin> admin;
    std::string caption;
    orvltest::TempDir files;
};

TEST_F(Config, ContextsThatDoNothingOpenNoSection) {
    // The count is never reset, so it must still be 0 after each of these four contexts; the
    // delete context below then brings it to 1.
    for (ULONG c : {MSG_SERVICE_INSTALL, MSG_SERVICE_UNINSTALL, MSG_SERVICE_PROVIDER_CREATE,
                    MSG_SERVICE_PROVIDER_DELETE}) {
        EXPECT_EQ(entry(c), S_OK) << c;
        EXPECT_EQ(admin->opened, 0) << c;
    }
    EXPECT_EQ(entry(MSG_SERVICE_DELETE), S_OK);
    EXPECT_EQ(admin->opened, 1);
    // Both outputs start out non-null, so finding null afterwards proves that the wizard entry
    // wrote them.
    const char* name = "x";
    void* proc = &name;
    EXPECT_EQ(WizardEntry(nullptr, &name, &proc, nullptr, nullptr), S_OK);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(proc, nullptr);
}

TEST_F(Config, WithoutAUserInterfaceNothingIsShown) {
    bool shown = false;
    // The hook answers S_OK, just as the call does without a sheet, so the result alone would not
    // tell the two apart; the flag does.
    support->propsheet = [&](const char*, MAPITable*, MAPIProp*) {
        shown = true;
        return S_OK;
    };
    EXPECT_EQ(entry(MSG_SERVICE_CONFIGURE, 0), S_OK);
    EXPECT_FALSE(shown);
    // The section is opened even though no sheet follows.
    EXPECT_EQ(admin->opened, 1);
}

TEST_F(Config, TheSheetShowsTheValuesAndChangesNothing) {
    struct Case {
        ULONG flags;
        // Both flag sets bring up the sheet; the read-only one must differ in the Browse button
        // being disabled.
        bool browse_enabled;
    } cases[] = {{SERVICE_UI_ALWAYS, true}, {SERVICE_UI_ALLOWED | MSG_SERVICE_UI_READ_ONLY, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        bool looked = false;
        show_sheet_with([&](QDialog* d) {
            looked = true;
            // The controls are looked up by object name, which is the control's number written as
            // text.
            auto* browse = d->findChild<QPushButton*>("26019");
            ASSERT_NE(browse, nullptr);
            EXPECT_EQ(browse->text(), "&Browse");
            EXPECT_EQ(browse->isEnabled(), c.browse_enabled);
            // As drawn: a black label, or a grey one on a read-only sheet.
            const int grey = darkest_label_grey(browse, files.file("browse.png"));
            // A failed reading is -1 and would pass the test for a dark label below, so it has to
            // be ruled out first.
            ASSERT_GE(grey, 0);
            // A usable label must be nearly black, below 64. A disabled one must lie from 96 to
            // 223: lighter than the usable label, yet not so pale that it fades away.
            if (c.browse_enabled)
                EXPECT_LT(grey, 64);
            else
                EXPECT_TRUE(grey >= 96 && grey < 224) << grey;
            auto* password = d->findChild<QPushButton*>("26020");
            ASSERT_NE(password, nullptr);
            EXPECT_FALSE(password->isEnabled()); // it has no control
            auto* server = d->findChild<QLineEdit*>("26012");
            ASSERT_NE(server, nullptr);
            EXPECT_EQ(server->text().toStdString(), server_name);
            EXPECT_TRUE(server->isReadOnly());
            EXPECT_EQ(server->maxLength(), 260);
            auto* mailbox = d->findChild<QLineEdit*>("26014");
            ASSERT_NE(mailbox, nullptr);
            EXPECT_EQ(mailbox->text(), "Orvella");
            EXPECT_EQ(d->findChild<QLineEdit*>("26013")->text(), "Orvella Desk");
            auto* continuous = d->findChild<QRadioButton*>("26021");
            auto* remote = d->findChild<QRadioButton*>("26022");
            // Both pointers are used right below, so a missing button has to end the look here and
            // not crash it.
            ASSERT_TRUE(continuous && remote);
            // The fixture stores connection type 1, which the sheet shows as the first of the two
            // buttons.
            EXPECT_TRUE(continuous->isChecked());
            EXPECT_FALSE(remote->isChecked());
            EXPECT_FALSE(continuous->isEnabled());
            mailbox->setText("Changed"); // read-only to the user; changed here it still
                                         // goes nowhere
        });
        // The reject in show_sheet_with is the user's cancel, and the entry passes it on as its
        // answer.
        EXPECT_EQ(entry(MSG_SERVICE_CONFIGURE, c.flags), MAPI_E_USER_CANCEL);
        // The checks above sit in a callback; this proves that they ran.
        EXPECT_TRUE(looked);
        EXPECT_EQ(caption, "Vantor Orvella Fax Service");
        // Read back from the key store after the sheet is gone, so the text set into the mailbox
        // field would show here had the cancelled sheet saved it.
        EXPECT_EQ(section({mt::PR_FAX_MAILBOX_NAME})[0].bytes, "Orvella");
    }
}

TEST_F(Config, ASecondSheetIsBusyAfter250ms) {
    const std::string lock =
        orvl::instance::path(orvl::instance::Folder::Run) + "/ORVELLA_SERVICE_CONFIG_UI_MUTEX";
    // Another process holds the sheet's lock until its input ends.
    orvltest::Child other({"/usr/bin/flock", lock, "/bin/sh", "-c", "echo held; read x"});
    // The shell prints this only once flock has the lock. Going on without waiting for it would
    // let the entry take the lock first and open the sheet.
    ASSERT_EQ(other.line(), "held");
    bool shown = false;
    support->propsheet = [&](const char*, MAPITable*, MAPIProp*) {
        shown = true;
        return S_OK;
    };
    // Taken after the lock is known to be held, so the starting time of the other process is not
    // part of the measured wait.
    const uint64_t start = orvl::osglue::clock::now_ms();
    EXPECT_EQ(entry(MSG_SERVICE_CONFIGURE, SERVICE_UI_ALWAYS), MAPI_E_BUSY);
    // The entry has to keep trying for the full 250 ms before it gives up; an immediate busy
    // answer would fail here.
    EXPECT_GE(orvl::osglue::clock::now_ms() - start, 250u);
    EXPECT_FALSE(shown);
    // The other process must have ended before the next call, or that call would find the lock
    // held and be busy too.
    other.stop(30000);
    // Once it let go the sheet opens.
    EXPECT_EQ(entry(MSG_SERVICE_CONFIGURE, SERVICE_UI_ALWAYS), S_OK);
    EXPECT_TRUE(shown);
}

TEST_F(Config, ServiceCreationFillsTheSection) {
    // A fresh section.
    Ref<ProfSect> s;
    ASSERT_EQ(mt::OpenKeyStoreProfSect(m, kServiceKey, s.out()), S_OK);
    SPropTagArray* all = nullptr;
    // The fixture's SetUp already filled this section with much the same values. Unless all of
    // them are deleted, the checks below would pass even if service creation wrote nothing.
    ASSERT_EQ(s->GetPropList(0, &all), S_OK);
    ASSERT_EQ(s->DeleteProps(all, nullptr), S_OK);
    // The tag list was allocated with the counting routines, so it has to go back before TearDown
    // counts.
    m.release(all);
    set(kServiceKey, {Prop::text(PR_PROFILE_NAME, "Orvella Test")});
    // The owner has no business fax number.
    set("Owner", {Prop::text(PR_DISPLAY_NAME, "Olga Owner"), Prop::text(PR_COMPANY_NAME, "Owners"),
                  Prop::text(PR_BUSINESS_TELEPHONE_NUMBER, "5557000")});
    // Declared outside the hook so that the session outlives the entry call and its logged_off
    // flag can still be read.
    Ref<TestSession> session;
    std::string profile;
    ULONG logon_flags = 0;
    support->logon_profile = [&](const char* p, ULONG flags, MAPISession** out) {
        profile = p;
        logon_flags = flags;
        session = Ref<TestSession>(new TestSession(m, MAPI_MAILUSER));
        // The caller gets a reference of its own. Without this its release would take the test's,
        // and the check of logged_off would read a destroyed object.
        session->AddRef();
        *out = session.get();
        return S_OK;
    };
    ASSERT_EQ(entry(MSG_SERVICE_CREATE), S_OK);
    // The profile to log on to is the one named in the service's section, the only value left
    // there before the call.
    EXPECT_EQ(profile, "Orvella Test");
    EXPECT_EQ(logon_flags, 0x8020u);
    EXPECT_TRUE(session->logged_off);
    // The checks below go by position in this list, so a tag may only be added at the end or with
    // all indexes adjusted.
    const Row r = section({mt::PR_FAX_SERVER_NAME, mt::PR_FAX_MAILBOX_NAME, mt::PR_FAX_USER_ID,
                           mt::PR_FAX_FULL_NAME, mt::PR_FAX_RESERVED_TEXT,
                           mt::PR_FAX_CONNECTION_TYPE, PR_SENDER_NAME, PR_COMPANY_NAME,
                           PR_BUSINESS_TELEPHONE_NUMBER, PR_BUSINESS_FAX_NUMBER});
    EXPECT_EQ(r[0].bytes, server_name);
    EXPECT_EQ(r[1].bytes, "Orvella");
    // Server, mailbox and user id come from the workstation and its user, while the names and
    // numbers from r[6] on come from the owner's section.
    EXPECT_EQ(r[2].num, orvella);
    // The full name is the network user's, as the network services tell it.
    uint32_t user = 0;
    // The expected name is asked for with the same kind of calls and not written down, because it
    // depends on the account the test runs under.
    NuLoginHandle* login = nullptr;
    ASSERT_EQ(NuLogin(&user, &login, 0), 0);
    char server[48] = {};
    DsaUserRecord nos{};
    // Unlike the calls around it, this one reports failure with 0.
    ASSERT_NE(DsaGetServerName(server), 0u);
    ASSERT_EQ(DsaGetNosUserInfo(server, &nos), 0);
    NuLogout(login);
    EXPECT_EQ(r[3].bytes, nos.user_name);
    // The tag is checked along with the text because a missing property would come back with a
    // PT_ERROR tag; so a stored empty text is told from no text at all.
    EXPECT_EQ(r[4].tag, mt::PR_FAX_RESERVED_TEXT);
    EXPECT_EQ(r[4].bytes, "");
    EXPECT_EQ(r[5].num, 1);
    EXPECT_EQ(r[6].bytes, "Olga Owner");
    EXPECT_EQ(r[7].bytes, "Owners");
    EXPECT_EQ(r[8].bytes, "5557000");
    // The owner has no fax number, yet the property must exist and be empty.
    EXPECT_EQ(r[9].tag, PR_BUSINESS_FAX_NUMBER);
    EXPECT_EQ(r[9].bytes, "");
}

TEST_F(Config, AnIdentityThatIsNoMailUserLeavesTheSectionAlone) {
    set(kServiceKey, {Prop::text(PR_PROFILE_NAME, "Orvella Test")});
    Ref<ProfSect> s;
    ASSERT_EQ(mt::OpenKeyStoreProfSect(m, kServiceKey, s.out()), S_OK);
    // A tag array is a count followed by that many tags, so two ULONGs laid out as {1, tag} serve
    // as an array of one. The fixture stored a sender name, which has to go first so that a new
    // one would be noticed.
    ULONG one[2] = {1, PR_SENDER_NAME};
    ASSERT_EQ(s->DeleteProps(reinterpret_cast<SPropTagArray*>(one), nullptr), S_OK);
    support->logon_profile = [&](const char*, ULONG, MAPISession** out) {
        *out = new TestSession(m, MAPI_DISTLIST);
        // The new session's only reference goes to the entry; the test keeps none.
        return S_OK;
    };
    EXPECT_EQ(entry(MSG_SERVICE_CREATE), S_OK);
    // Still missing, so nothing was copied from the distribution list, although the call itself
    // succeeded.
    EXPECT_EQ(section({PR_SENDER_NAME})[0].type(), PT_ERROR);
    // A failing profile logon is the call's answer.
    support->logon_profile = {};
    // With no hook set the support object refuses the profile logon, and the entry must hand on
    // that code and not swallow it.
    EXPECT_EQ(entry(MSG_SERVICE_CREATE), MAPI_E_LOGON_FAILED);
}

} // namespace
} // namespace xptest
