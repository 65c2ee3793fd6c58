// Document actions: the thin layer between the desktop manager's commands
// and the send, print, mail, viewer and indexing libraries, the drops on the
// command bar's document buttons, Import and the frame's document commands.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class PNFullApi;
class QWidget;

namespace orvl::hubview {

class CMainFrame;

// A view that starts drags of documents (kinds 0 and 4): the item of such a
// drag is the view itself, resolved only while the view is alive.
class DocumentSource {
public:
    DocumentSource();
    virtual ~DocumentSource();
    DocumentSource(const DocumentSource&) = delete;
    DocumentSource& operator=(const DocumentSource&) = delete;
    // The document a drop acts on, or 0 when none is selected.
    virtual std::uint32_t dragDocument() const = 0;
    // The value a drag carries for this view.
    std::int64_t dragItem() const;
};

// Kinds of dragged items.
enum DragKind : int { HV_DRAG_LIST = 0, HV_DRAG_JOB = 1, HV_DRAG_DOCVIEW = 4 };

// The process-wide viewer API (constructed on first use, destroyed at exit).
PNFullApi& TheViewerApi();

// Operations; each answers the status of the library it calls.
std::uint32_t SendDocumentFax(std::uint32_t id, std::uint16_t flags);
std::uint32_t PrintDocument(std::uint32_t id, std::uint16_t flags);
std::uint32_t MailDocument(std::uint32_t id, std::uint16_t flags);
int ViewDocument(std::uint32_t id, int mode);
int BurnInDocument(std::uint32_t id, const char* path);
int PrintSetup();
void CloseViewers();
int OpenCoverPageDesigner();
int ManageCoverPages();

// Indexing operations over the one indexing UI object.
int IndexingOpen(QWidget* owner);
int IndexingEnabled();
int IndexingEditCreators();
int IndexingEditKeywords();
int IndexingEditOwners();
int IndexingSearch(const std::uint32_t* ids, int count);
int IndexingResultsAvailable();
int IndexingShowResults();
int IndexingManualIndex(std::uint32_t id);
void IndexingClose();

// The document a dragged item stands for: 0 when it stands for none, -1
// (as uint64) for an invalid item or kind.
std::int64_t ResolveDragItem(std::uint64_t kind, std::int64_t item);

// A drop or hover on one of the document buttons (messages 0x406 to 0x40A).
std::int64_t OnDocumentDrop(CMainFrame& frame, std::uint32_t msg, std::uint64_t wparam,
                            std::int64_t lparam);

// Import (32777): asks for a file and imports it into the selected folder.
void OnImport(CMainFrame& frame);

namespace testhooks {
// Replaces the open-file dialog of Import: answers the chosen path or "".
void on_import_dialog(std::function<QString()> pick);
} // namespace testhooks

} // namespace orvl::hubview
