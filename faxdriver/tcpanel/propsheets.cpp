// The sheet entries of the fax printer and the host dialog that shows them.
#include "tcpanel/propsheets.h"

#include "tcpanel/panelmessages.h"
#include "tcpanel/printerservices.h"
#include "tcpanel/setuppage.h"
#include "tcraster/devmode.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <unistd.h>

namespace orvl::tcpanel {

using namespace faxdevmode;

namespace {

// What the document sheet keeps between its reasons.
struct DocSheet {
    // Deleting a DocSheet does not release this; a path that drops the state once it is set has to
    // call DestroyAllocate() as well.
    FaxDocSetup* setup = nullptr;
    // Borrowed from the caller. It has to stay valid until the result is set, because its output
    // pointer is used then.
    DocumentPropertyHeader* header = nullptr;
    int result = 0;
};
struct DeviceSheet {
    std::string printer;
    int result = 0;
};

// The process that last opened the document settings and the hand-over
// file's device mode read then.
pid_t g_opened_by = 0;
std::vector<uint8_t> g_remembered(kDevModeSize);

// Needs info->header, which both entries check first. With these two flags the host shows no Apply
// button, and a queue named "Fax" gets the title "Fax Properties".
void fill_header(PropertySheetInfo* info, const std::string& printer) {
    info->header->flags = kHeaderNoApplyNow | kHeaderPropTitle;
    info->header->title = QString::fromStdString(printer);
    info->header->icon = kPrinterIcon;
}

// The property-sheet host: the pages as tabs, OK and Cancel.
class SheetDialog : public QDialog, public PropertySheetUI {
public:
    explicit SheetDialog(QWidget* owner) : QDialog(owner) {
        setObjectName(QStringLiteral("property sheet"));
        auto* layout = new QVBoxLayout(this);
        tabs_ = new QTabWidget(this);
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(tabs_);
        layout->addWidget(buttons_);
        // The pages write their settings before accept() ends the dialog, so the set-result reason
        // finds them complete. A tab that is not a SheetPage is passed over.
        connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
            for (int i = 0; i < tabs_->count(); ++i)
                if (auto* page = dynamic_cast<SheetPage*>(tabs_->widget(i)))
                    page->apply();
            accept();
        });
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }
    // addTab() takes over the page, so after true the caller must not delete it; after false the
    // page is still the caller's.
    bool add_page(QWidget* page, const QString& title) override {
        if (!page)
            return false;
        tabs_->addTab(page, title);
        return true;
    }
    // There is one value for the whole sheet, so the last page to report wins.
    void page_result(QWidget*, int result) override { result_ = result; }
    void set_header(const SheetHeaderInfo& h) {
        setWindowTitle(h.flags & kHeaderPropTitle ? tr("%1 Properties").arg(h.title) : h.title);
        if (!(h.flags & kHeaderNoApplyNow))
            buttons_->addButton(QDialogButtonBox::Apply);
    }
    // Hides QDialog::result(): on a SheetDialog this gives the value reported by the pages, while
    // OK or Cancel is known from what exec() returned.
    int result() const { return result_; }

private:
    QTabWidget* tabs_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    int result_ = 0;
};

// Runs a sheet entry through its reasons in the host; the sheet's result,
// or -1 when it could not be set up.
template <typename Entry, typename Param> int run_sheet(QWidget* owner, Entry entry, Param* param) {
    // The dialog and its tabs live until this function returns, which is after the destroy reason.
    // A page must therefore not use its setup from its destructor.
    SheetDialog dialog(owner);
    PropertySheetInfo info;
    info.ui = &dialog;
    info.reason = kReasonInit;
    // An entry that fails here has already released what it made, so no destroy call follows.
    if (entry(&info, param) < 0)
        return -1;
    SheetHeaderInfo header;
    info.reason = kReasonGetInfoHeader;
    info.header = &header;
    // Asked for before the dialog runs, because the title and the buttons depend on the flags.
    entry(&info, param);
    dialog.set_header(header);
    const bool ok = PanelExec(&dialog) == QDialog::Accepted;
    info.reason = kReasonSetResult;
    // An accepted sheet gives at least 1, even if no page reported anything. Cancel gives 0
    // whatever was reported.
    info.result = ok ? (dialog.result() > 0 ? dialog.result() : 1) : 0;
    entry(&info, param);
    // Has to come last, since the set-result reason still works on the state that is freed here.
    info.reason = kReasonDestroy;
    entry(&info, param);
    return info.result;
}

} // namespace

std::span<const uint8_t> remembered_devmode() {
    return g_remembered;
}

int DrvDocumentPropertySheets(PropertySheetInfo* info, DocumentPropertyHeader* header) {
    if (!info)
        return header ? SimpleDocumentProperties(header) : -1;
    auto* sheet = static_cast<DocSheet*>(info->user_data);
    switch (info->reason) {
    case kReasonInit: {
        if (!header || !info->ui)
            return -1;
        // Until release() below, an early return frees the state by itself.
        auto state = std::make_unique<DocSheet>();
        state->header = header;
        state->setup = InitDocumentSetup(*header, false);
        if (!state->setup)
            return -1;
        // The first opening in a process starts from the defaults, later ones read the hand-over
        // file. Comparing process ids instead of keeping a flag makes a forked child count as new,
        // although it inherits the variable.
        if (g_opened_by == getpid()) {
            GetDevModeDataFromPrinter(&g_remembered);
        } else {
            SetDefaultDevMode(g_remembered, header->device_name.c_str(), nullptr,
                              IsMetricCountry());
            g_opened_by = getpid();
        }
        QString title = PanelString(20);
        if (title.isEmpty())
            title = QStringLiteral("Fax Setup");
        auto* page = new FaxSetupPage(state->setup, colour_allowed());
        state->setup->ui = info->ui;
        state->setup->page = page;
        // A refused page was not taken over and the smart pointer frees just the DocSheet, so page
        // and setup are released by hand.
        if (!info->ui->add_page(page, title)) {
            delete page;
            DestroyAllocate(state->setup);
            return -1;
        }
        // From here on user_data is the sole owner, until the destroy reason.
        info->user_data = state.release();
        return 1;
    }
    case kReasonGetInfoHeader:
        if (!sheet || !info->header)
            return -1;
        fill_header(info, sheet->setup->printer);
        return 1;
    case kReasonDestroy:
        if (sheet) {
            DestroyAllocate(sheet->setup);
            delete sheet;
            // Cleared so that a second destroy call finds nothing to free.
            info->user_data = nullptr;
        }
        return 1;
    case kReasonSetResult: {
        if (!sheet)
            return -1;
        DocumentPropertyHeader* h = sheet->header;
        // Output needs four things: OK, a mode that asks for update or copy, a place to write to,
        // and a page that was applied, which is what in_use tells. Otherwise nothing is written
        // here.
        if (info->result == 1 && (h->mode & (DM_UPDATE | DM_COPY)) && h->out &&
            sheet->setup->in_use) {
            const std::vector<uint8_t>& dm = sheet->setup->working;
            SetDevModeDataIntoPrinter(dm);
            ConvertDevmodeOut(dm, h->in, h->out);
            // Follows ConvertDevmodeOut() because it takes the converted output and not the
            // working copy.
            SetCurrentDevMode(h->printer, *h->out);
        }
        sheet->result = info->result;
        return 1;
    }
    default:
        return -1;
    }
}

int DrvDevicePropertySheets(PropertySheetInfo* info, const std::string* printer) {
    if (!info)
        return -1;
    auto* sheet = static_cast<DeviceSheet*>(info->user_data);
    switch (info->reason) {
    case kReasonInit: {
        if (!printer || !info->ui)
            return -1;
        auto state = std::make_unique<DeviceSheet>();
        state->printer = *printer;
        auto* page = new DeviceSettingsPage(*printer);
        if (!info->ui->add_page(page, page->windowTitle())) {
            delete page;
            return -1;
        }
        info->user_data = state.release();
        return 1;
    }
    case kReasonGetInfoHeader:
        if (!sheet || !info->header)
            return -1;
        fill_header(info, sheet->printer);
        return 1;
    case kReasonDestroy:
        // Deleting null does nothing, so a destroy call without a successful start is allowed.
        delete sheet;
        info->user_data = nullptr;
        return 1;
    case kReasonSetResult:
        if (!sheet)
            return -1;
        sheet->result = info->result;
        return 1;
    default:
        return -1;
    }
}

int DocumentProperties(QWidget* owner, const std::string& printer, std::span<const uint8_t> in,
                       std::vector<uint8_t>* out, uint32_t mode) {
    // A local is enough although DocSheet keeps a pointer to it: run_sheet() goes through the last
    // reason before it returns.
    DocumentPropertyHeader header;
    header.printer = printer;
    header.device_name = printer;
    header.in = in;
    header.out = out;
    header.mode = mode;
    if (!(mode & DM_PROMPT))
        return DrvDocumentPropertySheets(nullptr, &header);
    const int r = run_sheet(owner, DrvDocumentPropertySheets, &header);
    // The sheet's result becomes the dialog answer: 1 stays 1, 0 for Cancel becomes 2, and -1
    // passes through.
    return r > 0 ? 1 : r == 0 ? 2 : r;
}

int PrinterProperties(QWidget* owner, const std::string& printer) {
    const int r = run_sheet(owner, DrvDevicePropertySheets, &printer);
    return r > 0 ? 1 : r == 0 ? 2 : r;
}

} // namespace orvl::tcpanel
