// AnnotPageData: the annotation data of one page as a host shows it, a thin
// dispatcher over the primary layer (the page's annotation objects) and the
// marking layer (search-hit highlights).
#pragma once

#include "isrdefs/isrdefs.h"
#include "markup/annot_defs.h"

#include <cstdint>
#include <memory>

class AnnotLayer;
class AnnotEditLayer;
class FolioAccess;
class QImage;
class QPainter;
class QWidget;

class AnnotPageData {
public:
    // From a page of an open compound document. Without window and view data
    // the page may be built on any thread.
    AnnotPageData(const QWidget* window, const QImage* data, long width, long height,
                  FolioAccess& document, long page, double zoom, uint16_t resolution,
                  double scale_x, double scale_y);
    // From an annotation file or a compound document's path (the file need
    // not exist yet).
    AnnotPageData(const QWidget* window, const QImage* data, long width, long height,
                  const char* path, long page, double zoom, uint16_t resolution, double scale_x,
                  double scale_y);
    virtual ~AnnotPageData();
    AnnotPageData(const AnnotPageData&) = delete;
    AnnotPageData& operator=(const AnnotPageData&) = delete;

    // ---- Storage ----------------------------------------------------------------
    IsrDefs::ISTAT Save(FolioAccess& document, long page);
    IsrDefs::ISTAT Save(const char* path, long page);
    // Builds the primary layer again from the source, keeping the view, size,
    // zoom, resolution and scales; drops the marking layer.
    IsrDefs::ISTAT Revert(FolioAccess& document, long page);
    IsrDefs::ISTAT Revert(const char* path, long page);

    // ---- View and state ---------------------------------------------------------
    void AttachView(const QWidget* window, const QImage* data);
    IsrDefs::ISTAT SetActiveMode(int flag);
    IsrDefs::ISTAT Refresh(QPainter* painter);
    // AnnotDefs::MODIFICATION_STATE: 0 or 1.
    int32_t IsModified();
    int32_t GetObjectCount(int32_t ref_mode);
    int32_t GetCurErr();
    IsrDefs::ISTAT SetZoom(double zoom);
    IsrDefs::ISTAT SetImageOffset(int32_t x, int32_t y);
    IsrDefs::ISTAT RemoveAllAnnotationObjects();
    IsrDefs::ISTAT RemoveSelectedAnnotationObjects();

    // ---- Undo -------------------------------------------------------------------
    IsrDefs::ISTAT UndoUserOperation(int* host_must_undo);
    IsrDefs::ISTAT ResetAnnotOper();
    IsrDefs::ISTAT IsAnnotOperQueueEmpty(int* out);
    IsrDefs::ISTAT RegisterAppOper();

    // ---- Process-wide -----------------------------------------------------------
    static void SetBlockAnnotChangesMode(int flag);
    static IsrDefs::ISTAT SetAnnotUsageMode(int32_t mode);
    static int32_t GetAnnotUsageMode();
    static int GetAnnotationCommandEvent();
    static int GetAnnotationInternalEvent();
    // For a command notice, the kind of the object type at byte 4 of its
    // record (0 for an unmapped type); 0 for other notices.
    static int32_t IsAnnotationObjTermEvent(int message, const void* record);
    static IsrDefs::ISTAT OnAntInternalEvent(int message, const void* record);

protected:
    // The layers, for the host's own tools (and tests).
    AnnotLayer* PrimaryLayer() const;
    AnnotLayer* MarkingLayer() const { return mark_.get(); }

private:
    IsrDefs::ISTAT revert(FolioAccess* document, const char* path, long page);
    std::unique_ptr<AnnotEditLayer> primary_;
    std::unique_ptr<AnnotLayer> mark_;
};
