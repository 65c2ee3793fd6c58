// AnnotPageData: the annotation data of one page as a host shows it, a thin
// dispatcher over the primary layer (the page's annotation objects) and the
// marking layer (search-hit highlights).
#pragma once

#include "isrdefs/isrdefs.h"
#include "markup/annot_defs.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvl::annotkit {
struct Font;
}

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

    // ---- Geometry, burn-in and printing ----------------------------------------
    // Scales the annotations with the image by the factors; with a
    // resolution the font sizes follow it. 4 for factors that are not
    // positive and finite.
    IsrDefs::ISTAT Scale(double sx, double sy, uint16_t resolution);
    IsrDefs::ISTAT ScaleUndoable(double sx, double sy, uint16_t resolution);
    // The same to a new image size.
    IsrDefs::ISTAT Scale(long new_width, long new_height, uint16_t resolution);
    IsrDefs::ISTAT ScaleUndoable(long new_width, long new_height, uint16_t resolution);
    // Turns the annotations with the image (clockwise, in quarter turns);
    // a new size of 0 takes the turned size. 4 for an angle that is not finite.
    IsrDefs::ISTAT Rotate(double degrees, long new_width, long new_height);
    // Mirrors left-right (AnnotDefs::FLIP_HORIZONTAL) or top-bottom.
    IsrDefs::ISTAT Flip(int32_t type);
    // Keeps what lies in the rectangle (image pixels); 4 for an empty or
    // inverted rectangle or one off the page.
    IsrDefs::ISTAT Crop(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Burns the chosen layers into the image (1-bit, 8-bit grey or 24-bit);
    // with the recolour flag objects near cyan, magenta or yellow burn
    // green, and on a one-bit image a highlighter burns as its outline.
    IsrDefs::ISTAT BurnInAnnotation(QImage* target, int recolour, float vertical_scale,
                                    int32_t ref_mode);
    // Prints the chosen layers at image scale onto the painter (a printer's),
    // the whole page or into the rectangle.
    IsrDefs::ISTAT Print(QPainter* painter, int32_t ref_mode);
    IsrDefs::ISTAT Print(QPainter* painter, long left, long top, long right, long bottom,
                         int32_t ref_mode);

    // ---- Search-hit marks --------------------------------------------------------
    // Flags: bits 0 to 3 the colour index, 0x10 add, 0x20 remove all,
    // neither: remove one. Right and bottom 0 with left and top 0 or more
    // name text object `left` and its word `top`; a rectangle grows by a
    // quarter of its height on every side. 4 for both flags, an inverted
    // rectangle or no such text object, 5 without a layer to mark on.
    IsrDefs::ISTAT Mark(long left, long top, long right, long bottom, long flags);
    // Removes the mark of that rectangle or word (4 when there is none).
    IsrDefs::ISTAT Clear(long left, long top, long right, long bottom);
    // Drops the marking layer with all its marks.
    IsrDefs::ISTAT Clear();

    // ---- Form labels (of this page, or of the active page) -----------------------
    // 1 when the primary layer is a form layer with labels.
    int32_t IsFormDesigner();
    static int32_t FormDesignerIsActive();
    long GetNumofFormLables();
    static long GetActiveNumofFormLables();
    long GetFormLablesMaxSize();
    static long GetActiveFormLablesMaxSize();
    // The label text (owned by the layer); 5 outside the designer, 4 for an
    // index outside 0 to count - 1.
    IsrDefs::ISTAT GetFormLableText(long index, const char** text);
    static IsrDefs::ISTAT GetActiveFormLableText(long index, const char** text);
    // Labels have no bitmaps: always none.
    const QImage* GetFormLableBitmap(long index);
    static const QImage* GetActiveFormLableBitmap(long index);
    // 1 when the label may be placed: in the designer, not placed, not the
    // one being placed, and numbered 127 or below.
    int32_t EnabledFormLabel(long index);
    static int32_t EnabledActiveFormLabel(long index);
    // Places an enabled label on the active page with the text tool.
    static IsrDefs::ISTAT UseActiveFormLable(long index);

    // ---- Tools and settings (the active page or the settings) -----------------
    static IsrDefs::ISTAT SetColor(int32_t plane, int32_t color);
    static IsrDefs::ISTAT GetColor(int32_t plane, int32_t* color);
    static IsrDefs::ISTAT SetLineStyle(int32_t style);
    static IsrDefs::ISTAT GetLineStyle(int32_t* style);
    static IsrDefs::ISTAT SetLineThick(int32_t thickness);
    static IsrDefs::ISTAT GetLineThick(int32_t* thickness);
    static IsrDefs::ISTAT SetArrowPrefs(int32_t style, uint16_t size);
    static IsrDefs::ISTAT GetArrowPrefs(int32_t* style, uint16_t* size);
    static IsrDefs::ISTAT SetFont(const orvl::annotkit::Font& font);
    // 0, 6 when the default cannot be read, 2 when there is none.
    static IsrDefs::ISTAT GetFont(orvl::annotkit::Font* font);
    static IsrDefs::ISTAT SetSelectedFontsColor(uint8_t red, uint8_t green, uint8_t blue);
    static IsrDefs::ISTAT GetSelectedFontsColor(uint8_t* red, uint8_t* green, uint8_t* blue);
    // A null image does nothing.
    static IsrDefs::ISTAT SetStamp(const QImage& bitmap);
    static IsrDefs::ISTAT SetTextStamp(const char* text, const char* face, long height, long weight,
                                       uint8_t italic, uint8_t underline, uint8_t strikeout,
                                       uint8_t red, uint8_t green, uint8_t blue);
    static IsrDefs::ISTAT StartNewObject(int32_t kind);
    static IsrDefs::ISTAT EndObjectCreation();
    static IsrDefs::ISTAT InsureNextObjectCreation();
    static int32_t GetCurStartedObject();
    static int32_t CountSelectedObjects();
    static IsrDefs::ISTAT AlignSelectedObjects(int32_t mode);
    static IsrDefs::ISTAT PopUpsMenusEnable(int flag);
    static IsrDefs::ISTAT UseInternalToolbox(int flag);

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
    IsrDefs::ISTAT mark(long left, long top, long right, long bottom, long flags);
    IsrDefs::ISTAT revert(FolioAccess* document, const char* path, long page);
    IsrDefs::ISTAT scale(double sx, double sy, uint16_t resolution, bool undoable);
    IsrDefs::ISTAT scale_to(long w, long h, uint16_t resolution, bool undoable);
    std::unique_ptr<AnnotEditLayer> primary_;
    std::unique_ptr<AnnotLayer> mark_;
};
