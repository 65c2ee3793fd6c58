// Form and cover-page launches: the form items of the temporary document.
#include "launcher/isrformdoclaunch.h"

#include "launcher/isrviewerlauncher.h"

#include "dochandles/isrhostdochandle.h"
#include "folio/folio_edit.h"
#include "folio/form_data_convert.h"

#include <QCoreApplication>

#include <memory>

namespace {

// The cover page's field labels.
const char* const kCoverLabels[] = {
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Recipient Name"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Recipient Company"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Recipient Voice Number"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Recipient Fax Number"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Sender Name"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Sender Company"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Sender Voice Number"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Sender Fax Number"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Page Number"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Date"),
    QT_TRANSLATE_NOOP("IsrCVPDocLaunch", "Memo"),
};
// Must equal the number of entries in kCoverLabels, since SetToFormFill checks the caller's count
// against it.
constexpr long kCoverLabelCount = 11;
// Longest label kept, in bytes of its UTF-8 text: a translation of 250 bytes is cut to 199.
constexpr size_t kLabelMax = 199;

// The pointers borrow from the strings in v, so v must outlive the result and stay unchanged while
// it is used.
std::vector<const char*> c_strings(const std::vector<std::string>& v) {
    std::vector<const char*> out;
    out.reserve(v.size());
    for (const std::string& s : v)
        out.push_back(s.c_str());
    return out;
}

} // namespace

IsrFormDocLaunch::IsrFormDocLaunch(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type,
                                   IsrViewerOLeAutoAPI* app, IsrViewerLauncher* launcher,
                                   IsrViewEventHandlingPolicy* policy)
    : IsrViewDocLaunch(type, app, launcher, policy, 0) {}

IsrFormDocLaunch::~IsrFormDocLaunch() = default;

// Back to FM_NONE, in which PrepareFirstPages refuses to run with CALL_ERROR.
void IsrFormDocLaunch::ClearForm() {
    mode_ = FM_NONE;
    labels_.clear();
    texts_.clear();
    fields_ = 0;
    form_page_ = 0;
}

IsrDefs::ISTAT IsrFormDocLaunch::SetToFormDesign(long page, const char* const* labels, long count) {
    // Cleared before the arguments are checked, so a refused call leaves no form at all rather
    // than the previous one.
    ClearForm();
    if (count <= 0 || !labels)
        return IsrDefs::PARAMETER_ERROR;
    // A null entry becomes an empty label, which keeps the list at count entries and later labels
    // at their index.
    for (long i = 0; i < count; ++i)
        labels_.emplace_back(labels[i] ? labels[i] : "");
    fields_ = count;
    form_page_ = page;
    // The page is stored unchecked, as the number of pages is known only once the document is
    // prepared.
    mode_ = FM_DESIGN;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrFormDocLaunch::SetToFormFill(long page, long count, const char* const* labels,
                                               const char* const* texts) {
    ClearForm();
    if (count <= 0 || !labels || !texts)
        return IsrDefs::PARAMETER_ERROR;
    // A fill is a design plus texts: this stores labels and page and sets FM_DESIGN, which is
    // raised to FM_FILL once the texts are in. Both lists have count entries, so text i belongs to
    // label i.
    const IsrDefs::ISTAT st = SetToFormDesign(page, labels, count);
    if (st != IsrDefs::OK_STATUS)
        return st;
    for (long i = 0; i < count; ++i)
        texts_.emplace_back(texts[i] ? texts[i] : "");
    mode_ = FM_FILL;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrFormDocLaunch::MakeTempDocPath(std::string* path, long doc_id) {
    return MakeTempDocPathWith("tmpF", path, doc_id);
}

// The 0 passed as last page has no effect, because PrepareFirstPages ignores that argument and
// writes every page. CompletePages can therefore follow directly.
IsrDefs::ISTAT IsrFormDocLaunch::PrepareWholeDocument(std::string* path, IsrHostDocHandle* handle) {
    IsrDefs::ISTAT st = PrepareFirstPages(path, handle, 0);
    if (st != IsrDefs::OK_STATUS)
        return st;
    return CompletePages(*path, handle);
}

IsrDefs::ISTAT IsrFormDocLaunch::PrepareFirstPages(std::string* path, IsrHostDocHandle* handle,
                                                   long) {
    if (mode_ == FM_NONE)
        return IsrDefs::CALL_ERROR;
    // The base class takes the index of the last page wanted, so a document of 3 pages is asked
    // for up to page 2.
    int32_t pages = 0;
    IsrDefs::ISTAT st = handle->GetNumofPages(pages);
    if (st != IsrDefs::OK_STATUS)
        return st;
    // A form document is written whole before the editor opens it.
    st = IsrViewDocLaunch::PrepareFirstPages(path, handle, pages - 1);
    if (st != IsrDefs::OK_STATUS)
        return st;
    // With 3 pages ready, form pages 0 to 2 pass and 3 is refused. By now the temporary document
    // exists, so refusing also means finishing the base launch and deleting the document.
    if (form_page_ < 0 || form_page_ >= PagesReady()) {
        IsrViewDocLaunch::CompletePages(*path, handle); // releases the creator
        DeleteTempDocument();
        return IsrDefs::PARAMETER_ERROR;
    }
    {
        // The block ends the editor object's life before the error path below deletes the
        // document.
        FolioEdit edit;
        // Opened exclusively, so nobody else has the document open while the form items go in.
        st = edit.Open(path->c_str(), FolioDefs::ACCESS_READ_WRITE_CREATE,
                       FolioDefs::SHARE_EXCLUSIVE);
        if (st == IsrDefs::OK_STATUS) {
            // Holds pointers into labels_, which stays untouched until the conversion is done.
            const auto labels = c_strings(labels_);
            void* raw = nullptr;
            long size = 0;
            if (!FormDataConvert::LabelsToRawData(labels.data(), long(labels.size()), &raw, &size))
                st = IsrDefs::INTERNAL_ERROR;
            else
                st = edit.InsertPageItemData(FolioDefs::ITEM_FORM_TEMPLATE, form_page_, raw,
                                             static_cast<unsigned long>(size));
            // Reached whether the conversion or the insertion failed or not, so the buffer is
            // released on each path before raw is used again for the texts.
            FormDataConvert::ReleaseRawData(&raw);
            // The texts go in as a second item on the same page, and only after the template was
            // stored; design mode stops at the template.
            if (st == IsrDefs::OK_STATUS && mode_ == FM_FILL) {
                const auto texts = c_strings(texts_);
                if (!FormDataConvert::FillTextToRawData(texts.data(), long(texts.size()), &raw,
                                                        &size))
                    st = IsrDefs::INTERNAL_ERROR;
                else
                    st = edit.InsertPageItemData(FolioDefs::ITEM_FORM_FILL, form_page_, raw,
                                                 static_cast<unsigned long>(size));
                FormDataConvert::ReleaseRawData(&raw);
            }
            // Closed even after a failed insertion. The first error is the one reported: a close
            // failure counts only when everything before it succeeded.
            const IsrDefs::ISTAT closed = edit.Close();
            if (st == IsrDefs::OK_STATUS)
                st = closed;
        }
    }
    // Covers a failed open, conversion, insertion or close alike. The base version is called by
    // name to skip this class's own page check, and the temporary document is removed, so the
    // caller gets no half-made form.
    if (st != IsrDefs::OK_STATUS) {
        IsrViewDocLaunch::CompletePages(*path, handle);
        DeleteTempDocument();
    }
    return st;
}

IsrDefs::ISTAT IsrFormDocLaunch::CompletePages(const std::string& path, IsrHostDocHandle* handle) {
    // Form documents are written in one go, so pages still outstanding here mean that
    // PrepareFirstPages did not complete.
    if (PagesReady() < TotalPages())
        return IsrDefs::CALL_ERROR;
    const IsrDefs::ISTAT st = IsrViewDocLaunch::CompletePages(path, handle);
    SetCompletionTime(0); // a save copies every page item back
    return st;
}

IsrCVPDocLaunch::IsrCVPDocLaunch(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type, IsrViewerOLeAutoAPI* app,
                                 IsrViewerLauncher* launcher, IsrViewEventHandlingPolicy* policy)
    : IsrFormDocLaunch(type, app, launcher, policy) {
    // The labels are fixed at construction, leaving the object in FM_DESIGN for page 0; a cover
    // page can be prepared without any SetToFormDesign call. Translation needs a running
    // application object, and without one the English text is used.
    for (const char* label : kCoverLabels) {
        std::string text = QCoreApplication::instance()
                               ? QCoreApplication::translate("IsrCVPDocLaunch", label).toStdString()
                               : std::string(label);
        if (text.size() > kLabelMax)
            text.resize(kLabelMax);
        labels_.push_back(std::move(text));
    }
    fields_ = kCoverLabelCount;
    form_page_ = 0;
    mode_ = FM_DESIGN;
}

// Callers must pass exactly this many texts to SetToFormFill.
long IsrCVPDocLaunch::GetNumofLabels() {
    return kCoverLabelCount;
}

// The caller's labels and count are ignored because the constructor has set the fixed ones; only
// the page is checked, and the form stays on page 0.
IsrDefs::ISTAT IsrCVPDocLaunch::SetToFormDesign(long page, const char* const*, long) {
    return page <= 0 ? IsrDefs::OK_STATUS : IsrDefs::PARAMETER_ERROR;
}

IsrDefs::ISTAT IsrCVPDocLaunch::SetToFormFill(long page, long count, const char* const*,
                                              const char* const* texts) {
    // Checked before anything changes, so a refused call, such as one with 10 texts, keeps the
    // earlier state. The labels argument is ignored and may be null.
    if (page > 0 || count != kCoverLabelCount || !texts)
        return IsrDefs::PARAMETER_ERROR;
    // Only the texts are replaced. ClearForm would also drop the fixed labels, which nothing here
    // would put back.
    texts_.clear();
    // A null text becomes an empty one, so each text keeps the index of its label.
    for (long i = 0; i < count; ++i)
        texts_.emplace_back(texts[i] ? texts[i] : "");
    mode_ = FM_FILL;
    return IsrDefs::OK_STATUS;
}
