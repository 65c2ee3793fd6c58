// IsrFormDocLaunch and IsrCVPDocLaunch: launches of a form page (its label
// template, and in fill mode its texts, written into the temporary document
// before the editor opens it) and of a cover page with its eleven fixed
// labels, whose filled fields can also be burnt in without any editor.
#pragma once

#include "launcher/isrviewdoclaunch.h"

#include <string>
#include <vector>

class IsrFormDocLaunch : public IsrViewDocLaunch {
public:
    enum FORM_MODE : int32_t { FM_NONE = 0, FM_DESIGN = 1, FM_FILL = 2 };

    IsrFormDocLaunch(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type, IsrViewerOLeAutoAPI* app,
                     IsrViewerLauncher* launcher, IsrViewEventHandlingPolicy* policy);
    ~IsrFormDocLaunch() override;

    virtual IsrDefs::ISTAT SetToFormDesign(long page, const char* const* labels, long count);
    virtual IsrDefs::ISTAT SetToFormFill(long page, long count, const char* const* labels,
                                         const char* const* texts);

    FORM_MODE FormMode() const { return mode_; }

protected:
    IsrDefs::ISTAT MakeTempDocPath(std::string* path, long doc_id) override;
    IsrDefs::ISTAT PrepareWholeDocument(std::string* path, IsrHostDocHandle* handle) override;
    IsrDefs::ISTAT PrepareFirstPages(std::string* path, IsrHostDocHandle* handle,
                                     long last_page) override;
    IsrDefs::ISTAT CompletePages(const std::string& path, IsrHostDocHandle* handle) override;
    void ClearForm();

    FORM_MODE mode_ = FM_NONE;
    std::vector<std::string> labels_;
    std::vector<std::string> texts_;
    long fields_ = 0;
    long form_page_ = 0;
};

class IsrCVPDocLaunch : public IsrFormDocLaunch {
public:
    IsrCVPDocLaunch(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type, IsrViewerOLeAutoAPI* app,
                    IsrViewerLauncher* launcher, IsrViewEventHandlingPolicy* policy);

    IsrDefs::ISTAT SetToFormDesign(long page, const char* const* labels, long count) override;
    IsrDefs::ISTAT SetToFormFill(long page, long count, const char* const* labels,
                                 const char* const* texts) override;

    static long GetNumofLabels();
    // The cover page of the handle with the texts burnt into page 0, written
    // as an image file in the page's own format (renamed into place whole).
    static IsrDefs::ISTAT FastBurnInAnnotations(IsrHostDocHandle* handle, long count,
                                                const char* const* texts, const char* output);
};
