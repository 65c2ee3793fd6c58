// viewgate (stand-in): the viewer API the desktop programs call. Until the
// viewer is built, a document is shown by exporting its pages into a private
// temporary TIFF file and opening that with the desktop's image viewer, and
// printed by drawing its pages through Qt's print support; burns merge the
// annotations with the annotation engine, and cover pages are filled and
// previewed by viewercli. The cover-page designer and list are not
// available.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class IsrViewMarking;
class QPrinter;
class QThread;
class QWidget;

class PNViewApi {
public:
    PNViewApi();
    virtual ~PNViewApi();
    PNViewApi(const PNViewApi&) = delete;
    PNViewApi& operator=(const PNViewApi&) = delete;

    enum BURN_DOC_MODE { BDM_ALWAYS = 0, BDM_IF_ANNOTATED = 1, BDM_ASK = 2 };

    // The document as a compound document file at `path`, its annotations
    // merged after the mode (BDM_*); 0, 4 without a path, 6 on failure.
    int LaunchDocBurn(std::uint32_t document_id, const char* path, int burn_mode);
    // The cover page filled with `count` texts, written to `path`.
    int LaunchCVPBurn(std::uint16_t cover_id, const char* const* texts, long count,
                      const char* path);
    // The filled cover page shown in the desktop's image viewer.
    int LaunchCVPPreview(std::uint16_t cover_id, const char* const* texts, long count);
    // Opens the document unless the server is shutting down; 0 on refusal.
    int LaunchDocumentOnViewer(std::uint32_t document_id, int display_mode);
    // Prints every page: 0, 2 when the document can not be accessed, 3 when
    // memory is short, 1 when the printer refused.
    int Print(std::uint32_t document_id, std::uint16_t flags, const char* printer,
              const char* driver, const char* port);
    // Printer setup: 0, 3 short of memory, 5 without an application window.
    int PrintSetup();

    // *displayed 1 for a document this object opened, else 0; 4 without
    // an answer pointer, else 0.
    int CheckIfDocDisplayedOnViewer(std::uint32_t document_id, int* displayed);
    // Keeps the marking of the document (draws nothing yet); 4 for a null
    // marking.
    int Mark(std::uint32_t document_id, const IsrViewMarking* marking, int clear_pages);

    static void SetAppThread(QThread* thread);
    void SetAppWnd(QWidget* window);

protected:
    QWidget* app_wnd_ = nullptr;
    std::set<std::uint32_t> opened_; // documents opened by LaunchDocumentOnViewer
};

class PNFullApi : public PNViewApi {
public:
    PNFullApi(const char* product, const char* second, const char* third);
    ~PNFullApi() override;

    void CloseViewers();
    // Not available in this installation: 5.
    int ModifyCVPList();
    int PopCVPDesigner();
};

namespace orvl::viewgate::testhooks {
// Called with the exported file instead of opening the desktop's viewer.
void on_open(std::function<void(const std::string&)> hook);
// Called with the printer before printing (e.g. to print into a PDF file);
// answering false cancels as the print dialog would.
void on_print(std::function<bool(QPrinter&)> hook);
// The last marking given to Mark by any object of the process.
struct LastMark {
    std::uint32_t document_id = 0;
    int clear_pages = -1;
    std::vector<std::vector<std::int32_t>> markers; // page, left, top, right, bottom, style
    int calls = 0;
};
LastMark last_mark();
void reset_last_mark();
} // namespace orvl::viewgate::testhooks
