// The tool pages: lists, size fields with their clamping and spins, the
// target (program or fax printer) and the checks on leaving a page.
#include "quickbar/tool_page.h"

#include "quickbar/desktop_env.h"
#include "quickbar/messages.h"
#include "quickbar/quickbar.h"
#include "quickbar/resources.h"
#include "tcpanel/propsheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvl::quickbar {

namespace {

// Lets the user edit the record of one tool in a copy of its values and writes that copy back on
// OK. Sizes are held in millimetres and turned into text in the chosen units for display only.
// Typing, arrow keys and spin buttons go through ReadSizeFields or a spin method, and paper and
// unit changes through their handlers; all of them end in ValidateSize, which clamps and shows the
// result. The page must load its record before filling its lists, because filling selects entries
// from the loaded values. OnKillActive can refuse to leave the page, while OnOK stores without
// checking.
constexpr float kMinSize = 25.4f;
constexpr float kMaxWidth = 216.0f;
constexpr float kMaxHeight = 990.0f;
constexpr double kInchPerMm = 0.03937008;

// The fax printer's own document settings: the mode kept in the fax
// settings in, the one confirmed out.
int fax_printer_sheet(QWidget* owner, const std::string& printer, std::span<const std::uint8_t> in,
                      std::vector<std::uint8_t>* out) {
    namespace tp = orvl::tcpanel;
    const int r = tp::DocumentProperties(owner, printer, in, out,
                                         tp::DM_COPY | tp::DM_PROMPT | tp::DM_MODIFY);
    // The sheet's result is turned round here: 1 becomes 0, which callers of FaxPrinterPages read
    // as confirmed, and any other result becomes 1.
    return r == 1 ? 0 : 1;
}

FaxPrinterPages g_fax_pages = fax_printer_sheet;
std::function<void(QFileDialog*)> g_file_dialog_hook;

// Typing, display and parsing all take the separator from here, so a size shown as "8,50" is also
// accepted and read back with a comma.
QChar decimal_separator() {
    const QString sep = QLocale().decimalPoint();
    return sep.isEmpty() ? QChar('.') : sep[0];
}

// The control number becomes the object name. For the size fields such a name also steers
// behaviour, as CSizeEdit compares its own with "1019".
QComboBox* combo(QWidget* parent, int id) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::number(id));
    return c;
}

QLabel* label(QWidget* parent, int id, const QString& text) {
    auto* l = new QLabel(text, parent);
    if (id)
        l->setObjectName(QString::number(id));
    return l;
}

// The position in the list is the value stored in the record, so the order of the string ids must
// match the order of the stored indexes.
void fill(QComboBox* c, std::initializer_list<std::uint32_t> strings) {
    c->clear();
    for (std::uint32_t s : strings)
        c->addItem(Res().String(s));
}

// A list's index into a page value; no selection keeps the value.
void take_index(QComboBox* c, std::uint32_t* value) {
    if (c->currentIndex() >= 0)
        *value = std::uint32_t(c->currentIndex());
}

// Reads the longest leading number, so "12x" gives 12. Empty text, text that does not start with a
// number, and "inf" or "nan" give 0, which ValidateSize then raises to the minimum. from_chars
// ignores the locale and knows "." alone, so callers replace the separator first.
double parse_number(const QString& text) {
    const std::string s = text.toStdString();
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && std::isfinite(v) ? v : 0.0;
}

} // namespace

FaxPrinterPages DriverFaxPrinterPages() {
    return fax_printer_sheet;
}

void SetFaxPrinterPages(FaxPrinterPages pages) {
    g_fax_pages = std::move(pages);
}

namespace testhooks {
void on_file_dialog(std::function<void(QFileDialog*)> hook) {
    g_file_dialog_hook = std::move(hook);
}
} // namespace testhooks

CSizeEdit::CSizeEdit(CTBPropertyPage& page, QWidget* parent) : QLineEdit(parent), page_(page) {
    // Five characters hold the longest texts SizeText makes within the limits: "990.0" in
    // millimetres and "38.98" in inches.
    setMaxLength(5);
}

void CSizeEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
        // Typed text is taken over before the step; otherwise the step would start from the old
        // size and ValidateSize would overwrite what was typed.
        page_.ReadSizeFields();
        const int delta = e->key() == Qt::Key_Up ? -1 : 1;
        if (objectName() == "1019")
            page_.WidthSpin(delta);
        else
            page_.HeightSpin(delta);
        return;
    }
    const QString t = e->text();
    // Keys with no printable text, such as Backspace or Tab, skip the filter and reach QLineEdit.
    // Digits must be ASCII because parse_number understands no others. Pasted text does not pass
    // through this test.
    if (!t.isEmpty() && t[0].isPrint()) {
        const QChar c = t[0];
        if (!(c.isDigit() && c.unicode() < 128) && c != '.' && c != decimal_separator())
            return;
    }
    QLineEdit::keyPressEvent(e);
}

void CSizeEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // A read-only field shows a size from the paper table, not one the user typed, so there is
    // nothing to read from it.
    if (isVisible() && !isReadOnly())
        page_.ReadSizeFields();
}

CSizeSpin::CSizeSpin(std::function<void(int)> on_delta, QWidget* parent)
    : QWidget(parent), on_delta_(std::move(on_delta)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* up = new QToolButton(this);
    up->setObjectName("up");
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setObjectName("down");
    down->setArrowType(Qt::DownArrow);
    column->addWidget(up);
    column->addWidget(down);
    // Up sends -1 and down sends 1. The spin methods subtract the step, so -1 makes the size
    // larger.
    connect(up, &QToolButton::clicked, this, [this] { on_delta_(-1); });
    connect(down, &QToolButton::clicked, this, [this] { on_delta_(1); });
}

CTBPropertyPage::CTBPropertyPage(CTBoxApp& app, int index, std::uint32_t kind)
    : CTBPage(app, index), kind_(kind) {
    setObjectName(QString("page%1").arg(index));
    auto* grid = new QGridLayout(this);
    enabled_box_ = new QCheckBox(tr("Show the button"), this);
    enabled_box_->setObjectName("1000");
    grid->addWidget(enabled_box_, 0, 0, 1, 4);
    program_labels_ = {label(this, 1038, tr("Program:")), label(this, 1039, QString())};
    target_ = new QLineEdit(this);
    target_->setObjectName("1002");
    target_->setReadOnly(true);
    target_button_ = new QPushButton(kind == kFax ? tr("&Properties...") : tr("&Browse..."), this);
    target_button_->setObjectName("1003");
    grid->addWidget(program_labels_[0], 1, 0);
    grid->addWidget(target_, 1, 1, 1, 2);
    grid->addWidget(target_button_, 1, 3);
    grid->addWidget(program_labels_[1], 2, 0, 1, 4);
    file_labels_ = {label(this, 1030, tr("File type:")), label(this, 1031, QString())};
    file_types_ = combo(this, 1013);
    grid->addWidget(file_labels_[0], 3, 0);
    grid->addWidget(file_types_, 3, 1, 1, 3);
    grid->addWidget(file_labels_[1], 4, 0, 1, 4);
    image_types_ = combo(this, 1014);
    grid->addWidget(label(this, 0, tr("Image type:")), 5, 0);
    grid->addWidget(image_types_, 5, 1, 1, 3);
    resolutions_ = combo(this, 1015);
    grid->addWidget(label(this, 0, tr("Resolution:")), 6, 0);
    grid->addWidget(resolutions_, 6, 1, 1, 3);
    papers_ = combo(this, 1016);
    grid->addWidget(label(this, 0, tr("Paper:")), 7, 0);
    grid->addWidget(papers_, 7, 1, 1, 3);
    width_edit_ = new CSizeEdit(*this, this);
    width_edit_->setObjectName("1019");
    width_spin_ = new CSizeSpin(
        [this](int d) {
            ReadSizeFields();
            WidthSpin(d);
        },
        this);
    width_spin_->setObjectName("1020");
    height_edit_ = new CSizeEdit(*this, this);
    height_edit_->setObjectName("1017");
    height_spin_ = new CSizeSpin(
        [this](int d) {
            ReadSizeFields();
            HeightSpin(d);
        },
        this);
    height_spin_->setObjectName("1018");
    grid->addWidget(label(this, 0, tr("Width:")), 8, 0);
    grid->addWidget(width_edit_, 8, 1);
    grid->addWidget(width_spin_, 8, 2);
    grid->addWidget(label(this, 0, tr("Height:")), 9, 0);
    grid->addWidget(height_edit_, 9, 1);
    grid->addWidget(height_spin_, 9, 2);
    units_list_ = combo(this, 1021);
    grid->addWidget(label(this, 0, tr("Units:")), 10, 0);
    grid->addWidget(units_list_, 10, 1, 1, 3);

    // The order matters: fill_lists selects entries from the values loaded here. The signals are
    // connected only afterwards, because the first item added to an empty combo box becomes
    // current, and PaperChanged would then replace the loaded paper with 0.
    LoadFrom(app.prefs().tool(kind));
    fill_lists();
    connect(papers_, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_)
            PaperChanged();
    });
    connect(units_list_, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_)
            UnitsChanged();
    });
    connect(target_button_, &QPushButton::clicked, this, [this] { TargetButton(); });
}

// Fills the page's values and leaves the controls untouched. The record's kind and device mode are
// not copied; the kind was fixed at construction.
void CTBPropertyPage::LoadFrom(const ToolSettings& s) {
    enabled_ = s.enabled;
    image_type_ = s.image_type;
    resolution_ = s.resolution;
    file_type_ = s.file_type;
    paper_ = s.paper;
    units_ = s.units;
    width_ = s.width;
    height_ = s.height;
    custom_width_ = s.custom_width;
    custom_height_ = s.custom_height;
    program_ = s.program;
    arguments_ = s.arguments;
}

void CTBPropertyPage::fill_lists() {
    loading_ = true;
    fill(image_types_, {149, 148, 147});
    fill(file_types_, {177, 179, 178, 180, 181});
    fill(units_list_, {32779, 32780});
    if (kind_ == kFax) {
        image_types_->removeItem(2);
        // The fax list offers one resolution although ResolutionCount allows two for a fax. A
        // stored index of 1 therefore selects nothing, and take_index later keeps the 1 instead of
        // replacing it.
        fill(resolutions_, {151});
        fill(papers_, {153, 156, 214});
    } else {
        fill(resolutions_, {171, 223, 224, 170, 173, 174, 175});
        // Each position must name the same paper as that position in PaperTable, since
        // PaperChanged uses the list index to look up the size.
        fill(papers_, {153, 216, 217, 156, 214, 169, 218, 219, 158});
    }
    enabled_box_->setChecked(enabled_ != 0);
    // An index past the end of its list selects nothing, so the stored value survives exchange
    // until the user picks an entry.
    image_types_->setCurrentIndex(int(image_type_) < image_types_->count() ? int(image_type_) : -1);
    file_types_->setCurrentIndex(int(file_type_) < file_types_->count() ? int(file_type_) : -1);
    resolutions_->setCurrentIndex(int(resolution_) < resolutions_->count() ? int(resolution_) : -1);
    papers_->setCurrentIndex(int(paper_) < papers_->count() ? int(paper_) : -1);
    units_list_->setCurrentIndex(int(units_) < 2 ? int(units_) : -1);
    loading_ = false;
    UpdateSizeControls();
    ValidateSize();
    ShowTarget();
    PaperChanged();
}

void CTBPropertyPage::showEvent(QShowEvent* e) {
    CTBPage::showEvent(e);
}

// Brings the check box and lists into the page's values. The size fields are left out, as they
// need parsing and clamping by ReadSizeFields.
void CTBPropertyPage::exchange() {
    enabled_ = enabled_box_->isChecked() ? 1 : 0;
    take_index(image_types_, &image_type_);
    take_index(resolutions_, &resolution_);
    take_index(papers_, &paper_);
    take_index(units_list_, &units_);
    take_index(file_types_, &file_type_);
}

void CTBPropertyPage::StoreTo(ToolSettings* s) const {
    s->enabled = enabled_;
    s->image_type = image_type_;
    s->resolution = resolution_;
    s->paper = paper_;
    s->units = units_;
    s->width = width_;
    s->height = height_;
    s->file_type = file_type_;
    s->program = program_;
    s->arguments = arguments_;
    // The custom size is replaced only while custom paper is chosen. With a fixed paper the record
    // keeps its earlier custom size, ready for the next time custom is selected.
    if (kind_ != kFax && paper_ == kCustomPaper) {
        s->custom_width = width_;
        s->custom_height = height_;
    }
}

// Sizes can be edited for custom paper alone, which a fax does not have. An e-mail page has no
// target to show and a fax page no file type.
void CTBPropertyPage::UpdateSizeControls() {
    const bool custom = kind_ != kFax && paper_ == kCustomPaper;
    for (CSizeSpin* spin : {width_spin_, height_spin_}) {
        spin->setVisible(custom);
        spin->setEnabled(custom);
    }
    width_edit_->setReadOnly(!custom);
    height_edit_->setReadOnly(!custom);
    if (kind_ == kEMail) {
        target_->hide();
        target_button_->hide();
        for (QLabel* l : program_labels_)
            l->hide();
    }
    if (kind_ == kFax) {
        file_types_->hide();
        for (QLabel* l : file_labels_)
            l->hide();
    }
}

// Takes the size from the paper table, except for custom paper, whose table entry is 0 by 0; there
// the custom size loaded from the record is used. A paper index beyond the table leaves the size
// as it was.
void CTBPropertyPage::PaperChanged() {
    if (papers_->currentIndex() >= 0)
        paper_ = std::uint32_t(papers_->currentIndex());
    const auto table = PaperTable(kind_);
    if (paper_ < table.size()) {
        if (kind_ != kFax && paper_ == kCustomPaper) {
            width_ = custom_width_;
            height_ = custom_height_;
        } else {
            width_ = table[paper_].width;
            height_ = table[paper_].height;
        }
    }
    UpdateSizeControls();
    ValidateSize();
}

void CTBPropertyPage::UnitsChanged() {
    if (units_list_->currentIndex() >= 0)
        units_ = std::uint32_t(units_list_->currentIndex());
    // The fields still show text in the old units, so they must not be read here: "210.0" would be
    // taken as inches. The stored millimetres are shown again instead, and 210 mm becomes "8.27".
    ValidateSize();
}

// Gives two decimals for inches and one for millimetres, so 215.9 mm reads "8.50" or "215.9". The
// text is rounded, and reading it back can change the size slightly: 297 mm shows as "11.69"
// inches, which reads back as 296.926 mm.
QString CTBPropertyPage::SizeText(float mm) const {
    char text[64];
    if (units_ == kInches)
        std::snprintf(text, sizeof text, "%.2f", double(mm) * kInchPerMm);
    else
        std::snprintf(text, sizeof text, "%.1f", double(mm));
    // snprintf follows the C locale's point only when LC_NUMERIC is "C".
    for (char* p = text; *p; ++p)
        if (*p == ',')
            *p = '.';
    QString s = QString::fromLatin1(text);
    s.replace('.', decimal_separator());
    return s;
}

// Both sizes are clamped and shown before any message, so the fields already hold valid text when
// the message box opens. For example, 0.5 inch arrives as 12.7 mm, is raised to 25.4, shows "1.00"
// and gives message 201. If both sizes were clamped, only the width is reported.
bool CTBPropertyPage::ValidateSize() {
    bool width_clamped = false, height_clamped = false;
    if (!(width_ >= kMinSize)) { // also a size that is not a number
        width_ = kMinSize;
        width_clamped = true;
    } else if (width_ > kMaxWidth) {
        width_ = kMaxWidth;
        width_clamped = true;
    }
    if (!(height_ >= kMinSize)) {
        height_ = kMinSize;
        height_clamped = true;
    } else if (height_ > kMaxHeight) {
        height_ = kMaxHeight;
        height_clamped = true;
    }
    const QString w = SizeText(width_), h = SizeText(height_);
    if (width_edit_->text() != w)
        width_edit_->setText(w);
    if (height_edit_->text() != h)
        height_edit_->setText(h);
    // A call made while a message is open still clamps and shows the size, but must not open a
    // second message.
    if (validating_)
        return !width_clamped && !height_clamped;
    validating_ = true;
    if (width_clamped) {
        ShowToolBoxMessage(units_ == kInches ? 201 : 202, this);
        width_edit_->setFocus();
        width_edit_->selectAll();
    } else if (height_clamped) {
        ShowToolBoxMessage(units_ == kInches ? 203 : 204, this);
        height_edit_->setFocus();
        height_edit_->selectAll();
    }
    validating_ = false;
    return !width_clamped && !height_clamped;
}

bool CTBPropertyPage::ReadSizeFields() {
    // Opening the message takes the focus from the field, and focusOutEvent then calls this method
    // again. The flag set by ValidateSize ends that round here.
    if (validating_)
        return true;
    QString w = width_edit_->text(), h = height_edit_->text();
    w.replace(decimal_separator(), '.');
    h.replace(decimal_separator(), '.');
    double wv = parse_number(w), hv = parse_number(h);
    if (units_ == kInches) {
        wv *= 25.4;
        hv *= 25.4;
    }
    // Narrowing to float before the comparison matters at the limit: "1.00" inch gives 25.4, which
    // as a float equals kMinSize and so is not reported as clamped.
    width_ = float(wv);
    height_ = float(hv);
    return ValidateSize();
}

void CTBPropertyPage::WidthSpin(int delta) {
    // One step is the last digit shown: 1 / 3.937008 is about 0.254 mm, or 0.01 inch, and
    // otherwise it is 0.1 mm. With delta -1, 100.0 mm becomes 100.1. A step past a limit is
    // clamped and reported like typed input.
    width_ -= units_ == kInches ? float(delta / 3.937008) : float(delta / 10.0);
    ValidateSize();
}

void CTBPropertyPage::HeightSpin(int delta) {
    height_ -= units_ == kInches ? float(delta / 3.937008) : float(delta / 10.0);
    ValidateSize();
}

void CTBPropertyPage::ShowTarget() {
    if (kind_ == kFax) {
        // Without a fax printer the field keeps its present text.
        const std::string name = FaxPrinterName();
        if (!name.empty())
            target_->setText(QString::fromStdString(name));
        return;
    }
    if (kind_ == kEMail)
        return;
    std::string text = program_;
    if (!arguments_.empty())
        text += " " + arguments_;
    target_->setText(QString::fromStdString(text));
}

void CTBPropertyPage::TargetButton() {
    if (kind_ == kEMail)
        return;
    if (kind_ != kFax) {
        BrowseProgram();
        ShowTarget();
        return;
    }
    const std::string printer = FaxPrinterName();
    if (printer.empty() || !g_fax_pages) {
        ShowToolBoxMessage(8098);
        return;
    }
    // The confirmed device mode goes straight into the tool's record, not into a page value.
    // StoreTo does not touch devmode, so a later OnOK leaves this choice in place.
    ToolSettings& fax = app_.prefs().tool(kFax);
    std::vector<std::uint8_t> out;
    if (g_fax_pages(this, printer, fax.devmode, &out) != 0)
        return;
    // The printer's device mode is kept byte for byte; one larger than the
    // record's area is refused, never cut or written past.
    if (out.size() > kDevModeSize) {
        ShowToolBoxMessage(8098);
        return;
    }
    // Clearing first keeps the tail of an older, longer mode from remaining behind a shorter new
    // one.
    fax.devmode.fill(0);
    std::memcpy(fax.devmode.data(), out.data(), out.size());
}

void CTBPropertyPage::BrowseProgram() {
    QFileDialog dlg(this, Res().String(186));
    dlg.setObjectName("program dialog");
    // The arguments row below is added to the dialog's own Qt grid layout, which a native dialog
    // would not show.
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ReadOnly, true);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilter(Res().String(159));
    if (program_.empty()) {
        dlg.setDirectory("/");
    } else {
        const QFileInfo info(QString::fromStdString(program_));
        dlg.setDirectory(info.absolutePath());
        dlg.selectFile(info.fileName());
    }
    auto* args = new QLineEdit(&dlg);
    args->setObjectName("1069");
    args->setMaxLength(259);
    args->setText(QString::fromStdString(arguments_));
    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(tr("&Arguments:"), &dlg), row, 0);
        grid->addWidget(args, row, 1, 1, grid->columnCount() - 1);
    }
    if (g_file_dialog_hook) {
        // The timer fires once exec runs its event loop, when the dialog is open. The hook is
        // copied, so replacing the global one meanwhile does not affect this call.
        auto hook = g_file_dialog_hook;
        QTimer::singleShot(0, &dlg, [hook, &dlg] { hook(&dlg); });
    }
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    const std::string path = dlg.selectedFiles().first().toStdString();
    const std::string arguments = args->text().toStdString();
    // A path or arguments longer than the record holds are refused, not cut.
    if (!FitsPathField(path) || !FitsPathField(arguments))
        return;
    program_ = path;
    arguments_ = arguments;
}

// Lists and check box are read first, so the checks see the current choices. A fax needs no size
// check, as its sizes come from the table, and a disabled program tool is let through unchecked. A
// clamped size also gives false, keeping the user on the page to see the corrected value.
bool CTBPropertyPage::OnKillActive() {
    exchange();
    if (kind_ == kFax) {
        if (enabled_ && FaxPrinterName().empty()) {
            ShowToolBoxMessage(8097);
            return false;
        }
        return true;
    }
    if (kind_ == kEMail) {
        if (enabled_ && !MailAvailable()) {
            ShowToolBoxMessage(8094);
            return false;
        }
        return ReadSizeFields();
    }
    if (!enabled_)
        return true;
    if (program_.empty() || !QFileInfo(QString::fromStdString(program_)).isFile()) {
        ShowToolBoxMessage(8096);
        return false;
    }
    return ReadSizeFields();
}

// Size text is not parsed here; the record receives the width and height left by the last read,
// step or paper change.
void CTBPropertyPage::OnOK() {
    exchange();
    StoreTo(&app_.prefs().tool(kind_));
}

} // namespace orvl::quickbar
