// The tool settings and the static tool methods of AnnotPageData: settings
// given to the selected objects of the active page or kept as defaults for
// new objects, object creation with stamp placement, and alignment.
#include "markup/annot_tools.h"

#include "annotkit/view.h"
#include "markup/annot_form_layer.h"
#include "markup/annot_layer.h"
#include "markup/annot_page_data.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QWidget>
#include <cmath>

namespace ak = orvl::annotkit;
using orvl::markup::ToolSettings;

namespace orvl::markup {

// The settings are built on the first call and shared by the whole process, so a change made
// through the returned reference is seen by every layer that reads them afterwards.
AnnotToolSettings& ToolSettings() {
    static AnnotToolSettings settings;
    return settings;
}

// Assigns fresh values over the same object instead of replacing it, so references taken earlier
// from ToolSettings() stay valid and see the reset.
void ResetToolSettings() {
    ToolSettings() = AnnotToolSettings();
}

ak::Font DefaultFont() {
    return ak::Font(); // Arial, 16 pixels, weight 400
}

ak::Bitmap PlaceholderBitmap() {
    ak::Bitmap b;
    b.width = 8;
    b.height = 1;
    // The pixel count must equal width times height, here 8 times 1.
    b.pixels.assign(8, 0xFFFFFF);
    return b;
}

// Replaces %D% and %T% in one left-to-right pass, both formatted from the same moment in the
// default locale's short form. Inserted text is not scanned again, and a percent sign that starts
// no token is copied. With "%%D%" the first three characters "%%D" do not match, so one "%" is
// copied, and the "%D%" starting at index 1 becomes the date.
std::string ExpandStampText(const std::string& text, const QDateTime& when) {
    const QLocale locale;
    const std::string date = locale.toString(when.date(), QLocale::ShortFormat).toStdString();
    const std::string time = locale.toString(when.time(), QLocale::ShortFormat).toStdString();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "%D%") == 0) {
            out += date;
            i += 3;
        } else if (text.compare(i, 3, "%T%") == 0) {
            out += time;
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace orvl::markup

namespace {

// Callers here that find this true return OK_STATUS without changing anything, so a host cannot
// tell from the status that its call was ignored.
bool blocked() {
    return AnnotLayerRegistry::Blocked();
}

// The active layer when it has selected objects.
AnnotEditLayer* target() {
    AnnotEditLayer* active = AnnotLayerRegistry::Active();
    // Null sends the setters that have defaults to those defaults; otherwise the change goes to
    // the selection and the stored settings stay as they are.
    return active && active->ToolkitPage().SelectedCount() > 0 ? active : nullptr;
}

// The first selected object of the target carrying the attribute.
ak::ObjectId first_selected(AnnotEditLayer* layer, bool (*has)(uint16_t)) {
    // 0 stands for no match, so callers test the id before asking the page about it.
    ak::ObjectId found = 0;
    const ak::Page& page = layer->ToolkitPage();
    page.Enumerate([&](ak::ObjectId id, uint16_t type) {
        if (page.IsSelected(id) && has(type)) {
            found = id;
            // Returning false ends the enumeration, which makes the result the first match in the
            // page's own order.
            return false;
        }
        return true;
    });
    return found;
}

// Each page holds its own copy of the defaults, so a change to the shared settings has to be
// pushed to all registered layers, not just the active one.
void apply_defaults_everywhere() {
    for (AnnotEditLayer* l : AnnotLayerRegistry::Layers())
        l->ApplyDefaults();
}

// A status of a change of the selection: 6 for an engine failure other than
// an attribute the selected objects do not carry.
IsrDefs::ISTAT selection_status(int32_t rc) {
    return rc < 0 && rc != ak::kNotApplicable ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS;
}

// Gives no value for a null image or one with a side above the engine's limit. Otherwise the
// pixels are stored row by row from the top, without alpha.
std::optional<ak::Bitmap> to_bitmap(const QImage& image) {
    if (image.isNull() || uint32_t(image.width()) > ak::kMaxBitmapSide ||
        uint32_t(image.height()) > ak::kMaxBitmapSide)
        return std::nullopt;
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    ak::Bitmap b;
    b.width = uint32_t(rgb.width());
    b.height = uint32_t(rgb.height());
    b.pixels.reserve(size_t(b.width) * b.height);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            QRgb c = rgb.pixel(x, y);
            // QRgb keeps red in the high colour byte and the engine's value keeps it in the low
            // one, so the channels are repacked. Red 255, green 128, blue 0 becomes 0x0080FF.
            b.pixels.push_back(uint32_t(qRed(c)) | uint32_t(qGreen(c)) << 8 |
                               uint32_t(qBlue(c)) << 16);
        }
    return b;
}

QFont qfont(const ak::Font& f) {
    QFont q(QString::fromStdString(f.face));
    // Qt needs a pixel size above zero, while the engine's height may be negative or 0: -16 gives
    // 16 and 0 gives 1.
    q.setPixelSize(std::max(1, std::abs(f.height)));
    // Rounds the weight down to a multiple of ten, then limits it: 457 becomes 450, 0 becomes 100
    // and 1000 becomes 900.
    q.setWeight(QFont::Weight(std::clamp(f.weight / 10 * 10, 100, 900)));
    q.setItalic(f.italic != 0);
    q.setUnderline(f.underline != 0);
    q.setStrikeOut(f.strikeout != 0);
    return q;
}

} // namespace

// ---- Editing layer: defaults, creation, stamp placement ------------------------

void AnnotEditLayer::ApplyDefaults() {
    auto& s = ToolSettings();
    // The built-in font is written into the settings the first time it is needed, so from then on
    // GetFont has a default to return.
    if (!s.font)
        s.font = orvl::markup::DefaultFont();
    // Starts from the page's present defaults so that attributes not set below, such as the text,
    // keep their values.
    ak::Object d = page_.Defaults();
    d.font = *s.font;
    d.line_style = orvl::markup::ToolkitLineStyle(s.line_style);
    // Only a solid line takes the stored thickness. With 5 stored, a dashed style puts 0 into the
    // page, and going back to solid puts 5 there again, because the setting itself is not touched.
    d.thickness = s.line_style == AnnotDefs::LINE_SOLID ? s.thickness : 0;
    // The default bitmap changes only while the stamp tool is armed on an active layer with a
    // stamp chosen. During a pending placement the current bitmap is kept, otherwise the
    // placeholder goes in.
    if (s.armed == AnnotDefs::OBJ_STAMP && activity_ != 0 && s.stamp)
        d.bitmap = placement_ ? d.bitmap : orvl::markup::PlaceholderBitmap();
    d.line_color = orvl::markup::ColorValue(s.foreground);
    d.fill_color = orvl::markup::ColorValue(s.background);
    d.arrow_style = orvl::markup::ToolkitArrowStyle(s.head_style, s.head_size);
    d.arrow_size = s.head_size;
    last_ = page_.SetDefaults(d);
    if (view_)
        view_->SetPopupMenus(s.popups);
}

// Prepares the stamp state first, then asks the engine to start, and records the kind as armed and
// started only once the engine accepts. When the engine refuses, armed is cleared and started
// keeps its earlier value.
IsrDefs::ISTAT AnnotEditLayer::StartObject(int32_t kind) {
    auto& s = ToolSettings();
    if (!HasView() || !view_)
        return IsrDefs::CALL_ERROR;
    if (!CanCreateObject())
        return IsrDefs::INTERNAL_ERROR;
    if (kind == AnnotDefs::OBJ_STAMP) {
        s.stamp_owned = true;
        // The engine draws an 8 by 1 placeholder; the real stamp replaces it.
        ak::Object d = page_.Defaults();
        d.bitmap = orvl::markup::PlaceholderBitmap();
        page_.SetDefaults(d);
        // EndObjectCreation clears the request after each drawing while the choice stays, so every
        // new start of the stamp tool has to request the text again.
        if (s.stamp_flags & orvl::markup::kTextStampChosen)
            s.stamp_flags |= orvl::markup::kTextStampRequested;
        // EndObjectCreation looks for this 1 before it accepts a drawn object as a stamp
        // placeholder.
        view_->SetStampPlacement(1);
    } else {
        view_->SetStampPlacement(0);
    }
    last_ = view_->StartCreating(orvl::markup::ToolkitTypeOfKind(kind));
    if (last_ < 0) {
        s.armed = 0;
        return IsrDefs::INTERNAL_ERROR;
    }
    s.rearm = 0;
    s.armed = s.started = kind;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotEditLayer::EndObjectCreation() {
    auto& s = ToolSettings();
    if (!view_)
        return IsrDefs::CALL_ERROR;
    // placement_ tells place_stamp what to put down: 0 nothing, 1 the stamp image, 2 the stamp
    // text.
    placement_ = 0;
    if (s.armed == AnnotDefs::OBJ_STAMP && !(s.stamp_flags & orvl::markup::kTextStampChosen))
        placement_ = 1;
    // Tested after the image case, so a requested text wins.
    if (s.stamp_flags & orvl::markup::kTextStampRequested)
        placement_ = 2;
    // The placeholder is the object the user just drew.
    placeholder_ = 0;
    // A creation mark of 1 singles out newly drawn objects. During a placement the first one found
    // becomes the placeholder and keeps its mark; the marks of the others are reset, so a later
    // call does not take them for new drawings.
    page_.Enumerate([&](ak::ObjectId id, uint16_t) {
        uint16_t mark = 0;
        if (page_.GetCreationMark(id, &mark) == ak::kOk && mark == 1) {
            if (placement_ && !placeholder_)
                placeholder_ = id;
            else
                page_.SetCreationMark(id, 0);
        }
        return true;
    });
    // Must run before the view's placement state is reset below, since it reads that state.
    // Without a drawn object there is nothing to replace and the placement is dropped.
    if (placement_ && (view_->StampPlacement() != 1 || !placeholder_))
        placement_ = 0;
    // The request and the view's placement state are reset before the restart below, because
    // StartObject sets both again for a stamp; resetting them afterwards would undo its work.
    s.stamp_flags &= ~orvl::markup::kTextStampRequested;
    view_->SetStampPlacement(0);
    // A successful StartObject clears this flag. If the start is refused it stays set, and
    // InsureNextObjectCreation tries again with the armed kind.
    s.rearm = 1;
    if (s.started)
        StartObject(s.started);
    Refresh(nullptr);
    return IsrDefs::OK_STATUS;
}

// Turns the placeholder into the real stamp under the same object id. The descriptor built here
// carries the type and the box, while the bitmap, text, font and colour reach Recreate through the
// page defaults, which are changed for the call and put back afterwards.
void AnnotEditLayer::place_stamp() {
    auto& s = ToolSettings();
    const int32_t placement = placement_;
    const ak::ObjectId id = placeholder_;
    // Both members are cleared before any early return, so one placeholder is handled at most
    // once.
    placement_ = 0;
    placeholder_ = 0;
    const ak::Object* ph = page_.Find(id);
    if (!ph)
        return;
    const ak::Object saved = page_.Defaults();
    ak::Descriptor d;
    d.length = ak::kLongDescriptor;
    if (placement == 1) {
        if (!s.stamp)
            return;
        // Centred on the placeholder, the stamp's size at the zoom.
        const double cx = page_.ToViewX((ph->left + ph->right) / 2.0);
        const double cy = page_.ToViewY((ph->top + ph->bottom) / 2.0);
        const double w = s.stamp->width * page_.ZoomX(), h = s.stamp->height * page_.ZoomY();
        d.type = ak::kBitmap;
        // The box is worked out in view units from the centre outwards. A stamp 100 pixels wide at
        // a zoom of 0.5 gives w = 50, and with cx = 200 the left edge is 175.
        d.left = int32_t(std::lround(cx - w / 2));
        d.top = int32_t(std::lround(cy - h / 2));
        // A small stamp at a low zoom could round to 0, so the box keeps at least one unit each
        // way.
        d.width = std::max(1, int32_t(std::lround(w)));
        d.height = std::max(1, int32_t(std::lround(h)));
        ak::Object def = saved;
        def.bitmap = *s.stamp;
        page_.SetDefaults(def);
    } else {
        // The text with its date and time, measured in the stamp's font; the
        // engine's font sizes are image pixels.
        const ak::Font font = s.stamp_font ? *s.stamp_font : saved.font;
        const std::string text =
            orvl::markup::ExpandStampText(s.stamp_text, QDateTime::currentDateTime());
        // The box is the text's advance plus the width of the font's widest character, and one
        // line plus half the font size in height. With a line height of 18, a font height of 16
        // and a zoom of 2, h is (18 + 8) * 2 = 52.
        QFontMetricsF m(qfont(font));
        const double w =
            (m.horizontalAdvance(QString::fromStdString(text)) + m.maxWidth()) * page_.ZoomX();
        const double h = (m.height() + std::abs(font.height) / 2.0) * page_.ZoomY();
        d.type = ak::kText;
        d.left = int32_t(std::lround(page_.ToViewX((ph->left + ph->right) / 2.0) - w / 2));
        d.top = int32_t(std::lround(page_.ToViewY((ph->top + ph->bottom) / 2.0) - h / 2));
        d.width = std::max(1, int32_t(std::lround(w)));
        d.height = std::max(1, int32_t(std::lround(h)));
        ak::Object def = saved;
        def.font = font;
        def.text = text;
        def.bitmap = ak::Bitmap();
        // A colour index of 0 means none was chosen, and the text then takes the page's default
        // line colour.
        if (s.stamp_color)
            def.line_color = orvl::markup::ColorValue(s.stamp_color);
        page_.SetDefaults(def);
    }
    // Has to stand between the two SetDefaults calls, and after the last use of ph, which points
    // at the object being replaced.
    last_ = page_.Recreate(id, ak::SerializeDescriptor(d));
    // Without this reset the next EndObjectCreation would take the finished stamp for a newly
    // drawn placeholder.
    page_.SetCreationMark(id, 0);
    // Restores the defaults except for the text, which is emptied so that later text objects do
    // not begin with it.
    ak::Object back = saved;
    back.text.clear();
    page_.SetDefaults(back);
}

// Keeps the chosen tool running after an object is finished. It does nothing while the built-in
// palette is in use, without a view, or outside editing mode.
void AnnotEditLayer::InsureNextObjectCreation() {
    auto& s = ToolSettings();
    if (s.use_palette || !HasView() || !view_ ||
        AnnotLayerRegistry::UsageMode() != AnnotDefs::MODE_EDITING)
        return;
    if (s.rearm) {
        StartObject(s.armed);
        return;
    }
    ak::ObjectId id = 0;
    // Restarts only when nothing is being drawn and the view holds another type than the armed
    // one, so a drawing in progress is not cut off.
    if (view_->UnderCreation(&id) == ak::kNotCreating &&
        view_->CreatingType() != orvl::markup::ToolkitTypeOfKind(s.armed)) {
        bind(1);
        StartObject(s.armed);
    }
}

void AnnotEditLayer::ShowToolbox() {
    auto& s = ToolSettings();
    if (!s.use_palette || !view_ || !HasView())
        return;
    // An inactive layer or a mode other than editing hides the palette instead of just leaving it
    // unshown.
    if (activity_ == 0 || AnnotLayerRegistry::UsageMode() != AnnotDefs::MODE_EDITING) {
        view_->ShowPalette(false, QPoint());
        return;
    }
    // The first showing puts the palette 10 pixels right of and below the window's top left
    // corner, in screen coordinates. The position lives in the shared settings, so later showings
    // on any layer reuse it.
    if (!s.palette_placed) {
        s.palette_position = window_->mapToGlobal(QPoint(0, 0)) + QPoint(10, 10);
        s.palette_placed = true;
    }
    last_ = view_->ShowPalette(true, s.palette_position);
    for (int tool : {13, 14, 8, 15, 11})
        view_->DisableTool(tool);
}

// Stores where the palette now stands so that the next ShowToolbox opens it there; without a
// palette the stored position is kept.
void AnnotEditLayer::SaveToolboxPosition() {
    auto& s = ToolSettings();
    if (s.use_palette && view_ && view_->Palette())
        s.palette_position = view_->PalettePosition();
}

// ---- Statics ----------------------------------------------------------------------

IsrDefs::ISTAT AnnotPageData::SetColor(int32_t plane, int32_t color) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    auto& s = ToolSettings();
    const uint32_t value = orvl::markup::ColorValue(color);
    if (AnnotEditLayer* t = target()) {
        ak::Page& page = t->ToolkitPage();
        // Any plane other than the foreground counts as the fill colour, here and in the defaults
        // below.
        int32_t rc = plane == AnnotDefs::PLANE_FOREGROUND ? page.SetSelectedLineColor(value)
                                                          : page.SetSelectedFillColor(value);
        // A form layer is told after the colour is set and before the refresh; the defaults path
        // below tells the active layer in the same way.
        if (auto* form = dynamic_cast<AnnotFormLayer*>(t))
            form->AfterColorChange(plane);
        t->Refresh(nullptr);
        return selection_status(rc);
    }
    (plane == AnnotDefs::PLANE_FOREGROUND ? s.foreground : s.background) = color;
    apply_defaults_everywhere();
    if (auto* form = dynamic_cast<AnnotFormLayer*>(AnnotLayerRegistry::Active()))
        form->AfterColorChange(plane);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::GetColor(int32_t plane, int32_t* color) {
    if (!color)
        return IsrDefs::PARAMETER_ERROR;
    auto& s = ToolSettings();
    const bool fore = plane == AnnotDefs::PLANE_FOREGROUND;
    *color = fore ? s.foreground : s.background;
    if (AnnotEditLayer* t = target()) {
        // The settings' colour is already in the result and is replaced only if an object carries
        // the attribute, can be read, and its colour maps to a non-zero index.
        ak::ObjectId id = first_selected(t, fore ? ak::HasLineColor : ak::HasFillColor);
        uint32_t value = 0;
        if (id && (fore ? t->ToolkitPage().GetLineColor(id, &value)
                        : t->ToolkitPage().GetFillColor(id, &value)) == ak::kOk)
            if (int32_t index = orvl::markup::ColorIndexIgnoringLabel(value))
                *color = index;
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::SetLineStyle(int32_t style) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (AnnotEditLayer* t = target()) {
        int32_t rc = t->ToolkitPage().SetSelectedLineStyle(orvl::markup::ToolkitLineStyle(style));
        // Styles other than solid are drawn with thickness 0, set only once the style change has
        // succeeded. A change to solid leaves each object's thickness alone.
        if (rc >= 0 && style != AnnotDefs::LINE_SOLID)
            rc = t->ToolkitPage().SetSelectedThickness(0);
        t->Refresh(nullptr);
        return selection_status(rc);
    }
    // Other styles are one pixel wide; the stored thickness stays for style 1.
    ToolSettings().line_style = style;
    apply_defaults_everywhere();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::GetLineStyle(int32_t* style) {
    if (!style)
        return IsrDefs::PARAMETER_ERROR;
    *style = ToolSettings().line_style;
    if (AnnotEditLayer* t = target()) {
        uint16_t v = 0;
        ak::ObjectId id = first_selected(t, ak::HasLine);
        // The engine counts styles from 0 and the host from 1, so the engine's solid line, 0, is
        // reported as 1.
        if (id && t->ToolkitPage().GetLineStyle(id, &v) == ak::kOk)
            *style = int32_t(v) + 1;
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::SetLineThick(int32_t thickness) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (thickness < 0 || thickness > ak::kMaxThickness)
        return IsrDefs::PARAMETER_ERROR;
    auto& s = ToolSettings();
    if (AnnotEditLayer* t = target()) {
        ak::Page& page = t->ToolkitPage();
        // Recorded once before the loop, so that a single undo takes back the change on the whole
        // selection.
        page.RecordStep();
        int32_t rc = ak::kOk;
        bool any = false;
        page.Enumerate([&](ak::ObjectId id, uint16_t type) {
            uint16_t style = 0;
            if (!page.IsSelected(id) || !ak::HasLine(type))
                return true;
            // Only solid lines take a thickness; 0 makes every one a pixel.
            if (thickness == 0 || (page.GetLineStyle(id, &style) == ak::kOk && style == 0)) {
                rc = page.SetThickness(id, thickness);
                any = true;
            }
            // Stops at the first failure; objects already changed keep the new thickness, and the
            // status below reports the error.
            return rc >= 0;
        });
        // With no line object changed, the step recorded above is removed so that undo does not
        // gain an empty entry.
        if (!any)
            page.UndoStep();
        t->Refresh(nullptr);
        return selection_status(rc);
    }
    // 0 reaches the pages but is not stored. With 3 stored, a call with 0 sets the pages' defaults
    // to 0 while the setting remains 3.
    if (thickness != 0)
        s.thickness = thickness;
    // Under another line style a non-zero thickness is only stored, and ApplyDefaults uses it once
    // the style is solid again.
    if (s.line_style == AnnotDefs::LINE_SOLID || thickness == 0)
        for (AnnotEditLayer* l : AnnotLayerRegistry::Layers()) {
            ak::Object d = l->ToolkitPage().Defaults();
            d.thickness = thickness;
            l->ToolkitPage().SetDefaults(d);
        }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::GetLineThick(int32_t* thickness) {
    if (!thickness)
        return IsrDefs::PARAMETER_ERROR;
    *thickness = ToolSettings().thickness;
    if (AnnotEditLayer* t = target()) {
        ak::ObjectId id = first_selected(t, ak::HasLine);
        uint16_t style = 0;
        int32_t v = 0;
        if (id && t->ToolkitPage().GetLineStyle(id, &style) == ak::kOk)
            *thickness = style != 0                                         ? 1
                         : t->ToolkitPage().GetThickness(id, &v) == ak::kOk ? v
                                                                            : *thickness;
    }
    // The engine's 0 is a line one pixel wide, so it is reported as 1.
    if (*thickness == 0)
        *thickness = 1;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::SetArrowPrefs(int32_t style, uint16_t size) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    // The engine's style depends on the size as well as the host's style, so both are needed here.
    // The settings keep the host's values, and ApplyDefaults converts them again.
    const uint16_t engine_style = orvl::markup::ToolkitArrowStyle(style, size);
    if (AnnotEditLayer* t = target()) {
        int32_t rc = t->ToolkitPage().SetSelectedArrowHead(size, engine_style);
        t->Refresh(nullptr);
        return selection_status(rc);
    }
    auto& s = ToolSettings();
    s.head_style = style;
    s.head_size = size;
    apply_defaults_everywhere();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::GetArrowPrefs(int32_t* style, uint16_t* size) {
    if (blocked() || !style || !size)
        return IsrDefs::OK_STATUS;
    *style = ToolSettings().head_style;
    *size = ToolSettings().head_size;
    if (AnnotEditLayer* t = target()) {
        ak::ObjectId id = first_selected(t, ak::HasArrowHead);
        uint16_t st = 0, sz = 0;
        if (id && t->ToolkitPage().GetArrowHead(id, &sz, &st) == ak::kOk) {
            *style = st;
            *size = sz;
        }
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::SetFont(const ak::Font& font) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (AnnotEditLayer* t = target()) {
        int32_t rc = t->ToolkitPage().SetSelectedFont(font);
        t->Refresh(nullptr);
        return selection_status(rc);
    }
    ToolSettings().font = font;
    apply_defaults_everywhere();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::GetFont(ak::Font* font) {
    if (!font)
        return IsrDefs::PARAMETER_ERROR;
    // The first selected object with a font answers before the settings do. With neither, the
    // result is INFO_NOT_AVAILABLE and the output is not filled from the settings.
    if (AnnotEditLayer* t = target()) {
        ak::ObjectId id = first_selected(t, ak::HasFont);
        if (id && t->ToolkitPage().GetFont(id, font) == ak::kOk)
            return IsrDefs::OK_STATUS;
    }
    if (!ToolSettings().font)
        return IsrDefs::INFO_NOT_AVAILABLE;
    *font = *ToolSettings().font;
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::SetSelectedFontsColor(uint8_t red, uint8_t green, uint8_t blue) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    AnnotEditLayer* t = target();
    if (!t)
        return IsrDefs::OK_STATUS;
    // The colour is reduced to the nearest palette entry, so GetSelectedFontsColor may return
    // other values than were passed in. Text takes the line colour, hence the call below.
    const int32_t index = orvl::markup::NearestColorIndex(uint32_t(red) | uint32_t(green) << 8 |
                                                          uint32_t(blue) << 16);
    int32_t rc = t->ToolkitPage().SetSelectedLineColor(orvl::markup::ColorValue(index));
    t->Refresh(nullptr);
    return selection_status(rc);
}

IsrDefs::ISTAT AnnotPageData::GetSelectedFontsColor(uint8_t* red, uint8_t* green, uint8_t* blue) {
    AnnotEditLayer* t = target();
    ak::ObjectId id = t ? first_selected(t, ak::HasFont) : 0;
    uint32_t c = 0;
    // The order matters: a non-zero id implies a layer, so t is dereferenced only when there is
    // one. On failure the outputs are left untouched.
    if (!id || !red || !green || !blue || t->ToolkitPage().GetLineColor(id, &c) != ak::kOk)
        return IsrDefs::INFO_NOT_AVAILABLE;
    *red = uint8_t(c);
    *green = uint8_t(c >> 8);
    *blue = uint8_t(c >> 16);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::SetStamp(const QImage& bitmap) {
    if (blocked() || bitmap.isNull())
        return IsrDefs::OK_STATUS;
    std::optional<ak::Bitmap> b = to_bitmap(bitmap);
    // Null images have already returned above, so this status means a side beyond the engine's
    // limit.
    if (!b)
        return IsrDefs::PARAMETER_ERROR;
    auto& s = ToolSettings();
    if (AnnotEditLayer* t = target()) {
        ak::Page& page = t->ToolkitPage();
        page.RecordStep();
        page.Enumerate([&](ak::ObjectId id, uint16_t type) {
            if (page.IsSelected(id) && type == ak::kBitmap) {
                ak::Descriptor d;
                page.ReadDescriptor(id, d);
                // The new bitmap travels through the page defaults while the descriptor read from
                // the object carries its box; the untouched copy then restores the defaults before
                // the next object.
                ak::Object def = page.Defaults(), keep = def;
                def.bitmap = *b;
                page.SetDefaults(def);
                page.Recreate(id, ak::SerializeDescriptor(d));
                page.SetDefaults(keep);
            }
            return true;
        });
        t->Refresh(nullptr);
        return IsrDefs::OK_STATUS;
    }
    // Choosing an image ends a text stamp. SetTextStamp relies on this by calling here first and
    // setting its own flags and text afterwards.
    s.stamp_flags = 0;
    s.stamp_text.clear();
    s.stamp = std::move(b);
    s.stamp_owned = false;
    // With the stamp tool already armed it is started again, so the next drawing uses the new
    // stamp.
    if (s.armed == AnnotDefs::OBJ_STAMP)
        if (AnnotEditLayer* active = AnnotLayerRegistry::Active())
            active->StartObject(AnnotDefs::OBJ_STAMP);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::SetTextStamp(const char* text, const char* face, long height,
                                           long weight, uint8_t italic, uint8_t underline,
                                           uint8_t strikeout, uint8_t red, uint8_t green,
                                           uint8_t blue) {
    // A text stamp is only a setting for later drawings, so with objects selected the call has no
    // effect.
    if (blocked() || target())
        return IsrDefs::OK_STATUS;
    auto& s = ToolSettings();
    QImage placeholder(8, 1, QImage::Format_RGB32);
    placeholder.fill(Qt::white);
    const int32_t armed = s.armed;
    s.armed = 0; // the placeholder is set without starting the tool
    // This call clears the stamp flags and the text, so both have to be set after it.
    SetStamp(placeholder);
    s.armed = armed;
    // An armed tool was started before this text existed, so the request is made here; otherwise
    // StartObject makes it when the tool starts.
    s.stamp_flags = armed == AnnotDefs::OBJ_STAMP
                        ? orvl::markup::kTextStampChosen | orvl::markup::kTextStampRequested
                        : orvl::markup::kTextStampChosen;
    s.stamp_text = text ? text : "";
    // Without a face the text is still taken, but the earlier stamp font and colour stay and the
    // tool is not restarted.
    if (!face)
        return IsrDefs::OK_STATUS;
    ak::Font f = s.font ? *s.font : orvl::markup::DefaultFont();
    f.face = std::string(face).substr(0, ak::kMaxFace);
    // Limited while still a long, so that a large value cannot wrap when narrowed to 32 bits; the
    // sign is kept.
    f.height = int32_t(std::clamp<long>(height, -ak::kMaxCoordinate, ak::kMaxCoordinate));
    f.weight = int32_t(std::clamp<long>(weight, 0, 1000));
    f.italic = italic ? 1 : 0;
    f.underline = underline ? 1 : 0;
    f.strikeout = strikeout ? 1 : 0;
    s.stamp_font = f;
    s.stamp_color = orvl::markup::NearestColorIndex(uint32_t(red) | uint32_t(green) << 8 |
                                                    uint32_t(blue) << 16);
    if (armed == AnnotDefs::OBJ_STAMP)
        if (AnnotEditLayer* active = AnnotLayerRegistry::Active())
            active->StartObject(AnnotDefs::OBJ_STAMP);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::StartNewObject(int32_t kind) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (kind < AnnotDefs::OBJ_NONE || kind > AnnotDefs::OBJ_TEXT)
        return IsrDefs::PARAMETER_ERROR;
    AnnotEditLayer* active = AnnotLayerRegistry::Active();
    return active ? active->StartObject(kind) : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT AnnotPageData::EndObjectCreation() {
    if (blocked())
        return IsrDefs::OK_STATUS;
    AnnotEditLayer* active = AnnotLayerRegistry::Active();
    return active ? active->EndObjectCreation() : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT AnnotPageData::InsureNextObjectCreation() {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (AnnotEditLayer* active = AnnotLayerRegistry::Active())
        active->InsureNextObjectCreation();
    return IsrDefs::OK_STATUS;
}

int32_t AnnotPageData::GetCurStartedObject() {
    AnnotEditLayer* active = AnnotLayerRegistry::Active();
    // Reports the kind last started, which stays set even after a refused start has cleared the
    // armed kind.
    return active && active->HasView() ? ToolSettings().started : 0;
}

int32_t AnnotPageData::CountSelectedObjects() {
    AnnotEditLayer* t = target();
    return t ? int32_t(t->ToolkitPage().SelectedCount()) : 0;
}

IsrDefs::ISTAT AnnotPageData::AlignSelectedObjects(int32_t mode) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    AnnotEditLayer* t = target();
    if (!t)
        return IsrDefs::CALL_ERROR;
    if (mode < AnnotDefs::ALIGN_TOP || mode > AnnotDefs::ALIGN_RIGHT)
        return IsrDefs::PARAMETER_ERROR;
    ak::Page& page = t->ToolkitPage();
    t->UndoQueue().RecordOperation(AnnotUndoQueue::OPER_ALIGNMENT, nullptr);
    // All coordinates are gathered before anything moves, so the average rests on the original
    // positions. Objects whose position or size cannot be read are left out.
    std::vector<std::pair<ak::ObjectId, int64_t>> coords;
    page.Enumerate([&](ak::ObjectId id, uint16_t) {
        int32_t x = 0, y = 0, w = 0, h = 0;
        if (!page.IsSelected(id) || page.GetPosition(id, &x, &y) != ak::kOk ||
            page.GetSize(id, &w, &h) != ak::kOk)
            return true;
        // Indexed by the mode, so the entries must stay in the order of the ALIGN constants: top,
        // middle, bottom, then left, centre, right.
        const int64_t c[] = {y, y + h / 2, int64_t(y) + h, x, x + w / 2, int64_t(x) + w};
        coords.emplace_back(id, c[mode]);
        return true;
    });
    if (coords.size() > 1) {
        int64_t sum = 0;
        for (const auto& [id, c] : coords)
            sum += c;
        // The common line is the mean, not the outermost edge. Tops at 10, 20 and 33 sum to 63 and
        // average 21, giving moves of 11, 1 and -12. The division drops any fraction.
        const int64_t average = sum / int64_t(coords.size());
        for (const auto& [id, c] : coords) {
            const int32_t d = int32_t(average - c);
            if (d == 0)
                continue;
            // The modes up to ALIGN_BOTTOM compare vertical coordinates and move objects up or
            // down; the rest move them sideways.
            if (mode <= AnnotDefs::ALIGN_BOTTOM)
                page.Move(id, 0, d);
            else
                page.Move(id, d, 0);
        }
    }
    t->Refresh(nullptr);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::PopUpsMenusEnable(int flag) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    // Stored as well as sent to the present views, because ApplyDefaults passes it on to a view
    // that is attached later.
    ToolSettings().popups = flag ? 1 : 0;
    for (AnnotEditLayer* l : AnnotLayerRegistry::Layers())
        if (l->HasView() && l->View())
            l->View()->SetPopupMenus(flag ? 1 : 0);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::UseInternalToolbox(int flag) {
    // Only stores the choice, even while changes are blocked; the palette itself appears or hides
    // through ShowToolbox.
    ToolSettings().use_palette = flag ? 1 : 0;
    return IsrDefs::OK_STATUS;
}
