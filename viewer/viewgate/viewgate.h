// viewgate: the viewing API of the programs. PNViewApi drives three viewer
// launchers (a visible viewer, a preview and a hidden burn-in editor), each
// with its event policy; PNFullApi adds the cover-page designer and the
// cover-page list. Every call belongs to the programs' user-interface thread.
//
// Sources:
//   strings.cpp      the library's message texts
//   viewapi.cpp      construction, titles, viewing and previews
//   burnprint.cpp    burns, printing, marking
//   eventpolicy.cpp  PNViewEventPolicy: deferral, handlers, busy, messages
//   saveas.cpp       the Save As dialog (134) of editable documents
//   aboutbox.cpp     the About box (135)
//   fullapi.cpp      PNFullApi
#pragma once

#include "isrdefs/isrdefs.h"
#include "launcher/isrlaunchdefs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IsrViewMarking;
class IsrViewerLauncher;
class IsrViewDocLaunch;
class PNViewApi;
class QDialog;
class QPrinter;
class QThread;
class QTimer;
class QWidget;

// An editor event held back until the automation callback has returned.
struct PendingViewerEvent {
    IsrViewerLauncher* launcher = nullptr;
    IsrViewDocLaunch* doc = nullptr; // null for an application event
    IsrLaunchDefs::VIEWER_EVENT event = IsrLaunchDefs::VE_SAVE;
    PNViewApi* owner = nullptr;
};

class PNViewEventPolicy : public IsrViewEventHandlingPolicy {
public:
    enum KIND : int { KIND_VIEWER = 0, KIND_DESIGNER = 1, KIND_PREVIEW = 2, KIND_BURN = 3 };
    using Handler = int (*)(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                            IsrLaunchDefs::VIEWER_EVENT event, PNViewApi* owner);

    PNViewEventPolicy(KIND kind, Handler handler, PNViewApi* owner);
    ~PNViewEventPolicy() override;

    int OnViewerEvent(IsrViewerLauncher* launcher, IsrViewDocLaunch* doc,
                      IsrLaunchDefs::VIEWER_EVENT event) override;

    static int ViewerEventHandler(IsrViewerLauncher*, IsrViewDocLaunch*,
                                  IsrLaunchDefs::VIEWER_EVENT, PNViewApi*);
    static int DesignerEventHandler(IsrViewerLauncher*, IsrViewDocLaunch*,
                                    IsrLaunchDefs::VIEWER_EVENT, PNViewApi*);
    static int PreviewEventHandler(IsrViewerLauncher*, IsrViewDocLaunch*,
                                   IsrLaunchDefs::VIEWER_EVENT, PNViewApi*);
    static int BurnEventHandler(IsrViewerLauncher*, IsrViewDocLaunch*, IsrLaunchDefs::VIEWER_EVENT,
                                PNViewApi*);
    static int HandleDocEvent(IsrViewDocLaunch* doc, IsrLaunchDefs::VIEWER_EVENT event);

    // The save-as callback of editable documents (HYLNewDocCallback).
    static void ChooseSaveAsTarget(int32_t document_id, const char* current_name, void* launcher,
                                   int32_t* target_id);
    enum BUSY_FLAGS : int { BUSY_CURSOR = 1, BUSY_DISABLE_EDITOR = 2 };
    static void SetBusy(int flags, int on, IsrViewerLauncher* launcher);
    // Answers the button chosen (QMessageBox::StandardButton).
    static int ShowViewerMessage(IsrViewerLauncher* launcher, int string_id, const char* caption,
                                 int buttons);
    // 1 with *string_id when the status has a message, else 0.
    static int StatusToMessageId(IsrDefs::ISTAT status, IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type,
                                 int* string_id);

    KIND Kind() const { return kind_; }
    bool HasPending() const { return pending_ != nullptr; }

private:
    void Fire();
    int Handle(const PendingViewerEvent& e);

    std::unique_ptr<PendingViewerEvent> pending_;
    Handler handler_;
    PNViewApi* owner_;
    KIND kind_;
    QTimer* timer_ = nullptr;
};

class PNViewApi {
public:
    enum DISPLAY_MODE : int { DISPLAY_VIEW_ONLY = 0, DISPLAY_EDITABLE = 1 };
    enum BURN_DOC_MODE : int { BDM_ALWAYS = 0, BDM_IF_ANNOTATED = 1, BDM_ASK = 2 };

    // Product name (string 5 when null), viewer and preview title suffixes.
    PNViewApi(const char* product = nullptr, const char* viewer_suffix = nullptr,
              const char* preview_suffix = nullptr);
    PNViewApi(const PNViewApi& other);
    PNViewApi& operator=(const PNViewApi&) = delete;
    virtual ~PNViewApi();

    void SetAppWnd(QWidget* window);
    QWidget* AppWnd() const { return app_wnd_; }
    static void SetAppThread(QThread* thread);

    int LaunchDocumentOnViewer(std::uint32_t document_id, int display_mode);
    int LaunchDocPreview(std::uint32_t document_id, int merge_annotations);
    int LaunchPreview(std::uint16_t cover_id);
    int LaunchCVPPreview(std::uint16_t cover_id, const char* const* texts, long count);
    int LaunchCVPBurn(std::uint16_t cover_id, const char* const* texts, long count,
                      const char* path);
    int LaunchDocBurn(std::uint32_t document_id, const char* path, int burn_mode);
    int Print(std::uint32_t document_id, std::uint16_t flags, const char* device,
              const char* driver, const char* port);
    int PrintSetup();
    int Mark(std::uint32_t document_id, const IsrViewMarking* marking, int clear_pages);
    int CheckIfDocDisplayedOnViewer(std::uint32_t document_id, int* displayed);
    virtual void CloseViewers();

    const std::string& ViewerTitle() const { return viewer_title_; }
    const std::string& PreviewTitle() const { return preview_title_; }
    const std::string& ProductName() const { return name_; }
    const std::string& HelpFile() const { return help_file_; }
    IsrViewerLauncher* ViewingLauncher() const { return viewer_; }
    IsrViewerLauncher* PreviewLauncher() const { return preview_; }
    IsrViewerLauncher* BurnLauncher() const { return burn_; }
    PNViewEventPolicy* Policy(PNViewEventPolicy::KIND kind) const;

protected:
    void Init(const char* product, const char* viewer_suffix, const char* preview_suffix);
    int LaunchOnLauncher(IsrViewerLauncher* launcher, std::uint32_t document_id, int mode);

    QWidget* app_wnd_ = nullptr;
    std::string help_file_;
    std::string preview_title_;
    std::string viewer_title_;
    std::string name_;
    IsrViewerLauncher* viewer_ = nullptr;
    IsrViewerLauncher* preview_ = nullptr;
    IsrViewerLauncher* burn_ = nullptr;
    std::unique_ptr<PNViewEventPolicy> viewer_policy_;
    std::unique_ptr<PNViewEventPolicy> preview_policy_;
    std::unique_ptr<PNViewEventPolicy> burn_policy_;
    std::unique_ptr<PNViewEventPolicy> designer_policy_; // PNFullApi's
};

class CSImage;
class IsrHostDocHandle;
class IsrHostDocModify;

// How an image is brought to the device's fax format (0: unchanged).
struct CVPConvertParams {
    int x_scale = 1;
    uint32_t new_height = 0;
    uint32_t new_width = 0;
    uint32_t new_x_res = 0;
    uint32_t new_y_res = 0;
};

class PNFullApi : public PNViewApi {
public:
    enum CONVERT_FLAGS : int { CVT_BILEVEL = 1, CVT_SIZE = 2 };

    // 1 when the image's size or resolution needs a change (params set).
    static int CheckImageAgainstFaxFormat(uint32_t width, uint32_t height, uint32_t x_res,
                                          uint32_t y_res, CVPConvertParams* params);
    // Writes the image, converted after the flags, as a page-image
    // container at the output path. 4 for a zero width, height or
    // resolution or a result too large.
    static IsrDefs::ISTAT ConvertImageToFaxFormat(const char* output, CSImage* image,
                                                  const CVPConvertParams& params, int flags);
    // The title of a new cover page (dialog 130) into buffer; empty: do
    // not save. The KELCoverPageNameCallback of the designer.
    static void AskCoverPageTitle(char* buffer, int32_t length, void* launcher);
    // 0 allows the save of the image (the KELCoverPageCheckCallback).
    static int VerifyCoverPageImage(const char* image_path, void* launcher);
    static void OpenInDesigner(IsrViewerLauncher* launcher, IsrHostDocHandle* handle,
                               IsrHostDocModify* target);
    // The designer's application events that need the object.
    int DesignerAppEvent(IsrLaunchDefs::VIEWER_EVENT event);

    PNFullApi(const char* product = nullptr, const char* viewer_suffix = nullptr,
              const char* preview_suffix = nullptr);
    PNFullApi(const PNFullApi& other);
    ~PNFullApi() override;

    void CloseViewers() override;
    // The "Manage Cover Page List" dialog; 0.
    int ModifyCVPList();
    // Shows the designer; a new cover page when none is open. 0 or a status.
    int PopCVPDesigner();

    const std::string& DesignerTitle() const { return designer_title_; }
    IsrViewerLauncher* DesignerLauncher() const { return designer_; }

private:
    void InitDesigner();
    std::string designer_title_;
    IsrViewerLauncher* designer_ = nullptr;
};

extern "C" PNViewApi* PNInitPreviewAndBackgroundHandle(const char* product);
extern "C" void PNTermPreviewAndBackgroundHandle(PNViewApi* api);

namespace orvl::viewgate {
// The library's text of a string id (empty for an unknown id).
std::string String(int id);
} // namespace orvl::viewgate

namespace orvl::viewgate::testhooks {
// Called with a TIFF export of a document the viewer has just shown.
void on_open(std::function<void(const std::string&)> hook);
// Stands for the print dialog of a print without printer names: called with
// a printer to set up (a PDF file name prints into "pdf:" of the editor);
// false cancels. The print then runs to its end before Print returns.
void on_print(std::function<bool(QPrinter&)> hook);
// Answers a message box of the library in place of the user: called with
// the string id and the text, returns the button (QMessageBox::StandardButton).
void on_message(std::function<int(int, const std::string&)> hook);
// Called with each dialog of the library before it runs (to fill in and
// accept or reject it).
void on_dialog(std::function<void(QDialog*)> hook);
// The display mode of the last document launch on a viewer (-1 before any).
int last_display_mode();
// Every marking given to Mark by any object of the process, the last one.
struct LastMark {
    std::uint32_t document_id = 0;
    int clear_pages = -1;
    std::vector<std::vector<std::int32_t>> markers; // page, left, top, right, bottom, style
    int calls = 0;
};
LastMark last_mark();
void reset_last_mark();
} // namespace orvl::viewgate::testhooks
