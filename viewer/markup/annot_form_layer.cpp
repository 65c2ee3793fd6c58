// The form layer: labels of a form template placed as text objects that
// carry their number in their colour, filled forms, and the packing of the
// label and fill blocks (the compound document's own packing).
#include "markup/annot_form_layer.h"

#include "annotkit/view.h"
#include "folio/folio_access.h"
#include "folio/form_data_convert.h"
#include "markup/annot_tools.h"

#include <array>
#include <cstdlib>

namespace ak = orvl::annotkit;

namespace {

// Texts typed over placed labels, one slot per label index below 20.
std::array<std::string, 20>& remembered() {
    // One set for the whole process: the texts outlive the layer that noted them, and the slot
    // depends on the label's index alone, not on the document.
    static std::array<std::string, 20> typed;
    return typed;
}

// Drops the characters 10 to 13, line feed and carriage return among them, so that two texts
// compare equal however their lines are broken.
std::string without_breaks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c < 10 || c > 13)
            out += c;
    return out;
}

// The texts of a block, or none when it is not complete.
std::vector<std::string> unpack(const void* block) {
    std::vector<std::string> out;
    char** texts = nullptr;
    long count = 0;
    if (!block || !FormDataConvert::RawDataToFillText(block, &texts, &count))
        return out;
    for (long i = 0; i < count; ++i)
        out.emplace_back(texts[i]);
    // The strings were copied into the result above, so only the pointer array goes here. The
    // block stays with the caller, who may release it once this returns.
    std::free(texts);
    return out;
}

// The outputs are cleared before the checks, so a refused call leaves a null block and length 0.
// The pointers borrow from the caller's strings and serve only during the call.
int pack(const std::string* texts, long count, void** block, long* length) {
    if (block)
        *block = nullptr;
    if (length)
        *length = 0;
    if (!texts || count <= 0 || !block || !length)
        return 0;
    std::vector<const char*> pointers;
    for (long i = 0; i < count; ++i)
        pointers.push_back(texts[i].c_str());
    return FormDataConvert::LabelsToRawData(pointers.data(), count, block, length);
}

} // namespace

int AnnotFormDataConvert::LabelsToRawData(const std::string* texts, long count, void** block,
                                          long* length) {
    return pack(texts, count, block, length);
}

int AnnotFormDataConvert::FillTextToRawData(const std::string* texts, long count, void** block,
                                            long* length) {
    return pack(texts, count, block, length);
}

void AnnotFormDataConvert::ReleaseRawData(void** block) {
    FormDataConvert::ReleaseRawData(block);
}

namespace orvl::markup {

// Pure red bytes 0 and 255 mean no label. The lower half holds the number itself, the upper half
// its distance from 255: 5 and 250 both give label 5, 128 gives 127.
int32_t LabelNumber(uint32_t color) {
    const uint32_t r = color & 0xFF;
    if (r == 0 || r == 255)
        return 0;
    return r >= 128 ? int32_t(255 - r) : int32_t(r);
}

void ForgetTypedLabelTexts() {
    remembered().fill(std::string());
}

// The half in which the red byte lies tells the pure colour, and the new number is counted from
// that end: 0x0000FA with number 3 becomes 0x0000FC. Number 0 gives the pure red byte back.
uint32_t WithLabelNumber(uint32_t color, int32_t number) {
    uint32_t r = color & 0xFF;
    r = r >= 128 ? 255 : 0;
    r = r == 255 ? 255 - uint32_t(number) : uint32_t(number);
    return (color & 0xFFFF00) | (r & 0xFF);
}

} // namespace orvl::markup

// ---- AnnotFormLayer ----------------------------------------------------------------

AnnotFormLayer::AnnotFormLayer(QWidget* window, const QImage* data, FolioAccess& document,
                               long page, const AnnotGeometry& geometry)
    : AnnotEditLayer(window, data, AnnotSource{&document, nullptr, page}, geometry) {
    // A template or fill that cannot be read only leaves the page without
    // labels: the caller's document keeps no error of ours.
    const bool was_ok = document.GetStatus() == IsrDefs::OK_STATUS;
    load(document, page);
    // Only an error that arose during load is cleared; one the document already had stays for the
    // caller to see.
    if (was_ok && document.GetStatus() != IsrDefs::OK_STATUS)
        document.ResetStatus();
}

AnnotFormLayer::~AnnotFormLayer() {
    SyncLabelTexts();
}

// Fills three parallel lists, where position i belongs to label number i + 1 and an object id of
// -1 means not placed. With a template but no fills the page is a form designer; without a
// template, or once filled, the lists end empty and the layer acts as a plain edit layer.
void AnnotFormLayer::load(FolioAccess& document, long page) {
    labels_.clear();
    display_.clear();
    objects_.clear();
    active_ = -1;
    max_length_ = 0;
    const void* block = nullptr;
    if (document.GetPageFormTemplate(page, &block) != IsrDefs::OK_STATUS || !block)
        return;
    std::vector<std::string> texts = unpack(block);
    FolioAccess::ReleaseFormData(&block);
    if (texts.empty())
        return; // not a valid template: an ordinary page
    labels_ = texts;
    for (const std::string& t : labels_)
        display_.push_back(t + "...");
    objects_.assign(labels_.size(), -1);
    int filled = 0;
    std::vector<std::string> fills;
    if (document.IsFormUsagePage(&filled, page, nullptr, FolioDefs::SHARE_DENY_NONE) ==
            IsrDefs::OK_STATUS &&
        filled && document.GetPageFormFill(page, &block) == IsrDefs::OK_STATUS && block) {
        fills = unpack(block);
        FolioAccess::ReleaseFormData(&block);
    }
    // Must come before the fills are applied: they go to the object ids found here, and filling
    // replaces the texts by which the labels are recognised.
    find_by_text();
    if (!fills.empty()) {
        // A filled form: each placed label gets its text, then it is an
        // ordinary page.
        for (size_t i = 0; i < labels_.size() && i < fills.size(); ++i)
            if (objects_[i] > 0)
                fill(long(i), fills[i]);
        // Empty labels make IsFormDesigner() false, which switches off the label handling in the
        // other methods.
        labels_.clear();
        display_.clear();
        objects_.clear();
        return;
    }
    for (const std::string& t : labels_)
        max_length_ = std::max(max_length_, long(t.size()));
}

// The colour only tells that an object is a label; its text decides which one. An object takes the
// first free slot with that text, so labels of the same wording are spread over their slots in
// visiting order.
void AnnotFormLayer::find_by_text() {
    std::fill(objects_.begin(), objects_.end(), -1);
    page_.Visit([&](ak::ObjectId id, const ak::Object& o) {
        if (o.type != ak::kText || orvl::markup::LabelNumber(o.line_color) == 0)
            return true;
        const std::string text = without_breaks(o.text);
        for (size_t i = 0; i < display_.size(); ++i)
            if (objects_[i] < 0 && without_breaks(display_[i]) == text) {
                objects_[i] = id;
                break;
            }
        return true;
    });
}

// Here the number in the colour decides, so a label is found even after its text was typed over.
// When two text objects carry the same number, the one visited last is kept.
void AnnotFormLayer::find_by_colour() {
    std::fill(objects_.begin(), objects_.end(), -1);
    page_.Visit([&](ak::ObjectId id, const ak::Object& o) {
        const int32_t n = orvl::markup::LabelNumber(o.line_color);
        if (o.type == ak::kText && n >= 1 && n <= long(objects_.size()))
            objects_[size_t(n - 1)] = id;
        return true;
    });
}

void AnnotFormLayer::fill(long index, const std::string& text) {
    const ak::ObjectId id = objects_[size_t(index)];
    const ak::Object* o = page_.Find(id);
    ak::Descriptor d;
    if (!o || page_.ReadDescriptor(id, d) != ak::kOk)
        return;
    // Text, colour and font are handed to the recreated object through the page's defaults. They
    // are copied from the old object before Recreate replaces it, and the saved defaults are put
    // back so that later objects do not inherit them.
    const ak::Object saved = page_.Defaults();
    ak::Object def = saved;
    def.line_color = o->line_color;
    def.font = o->font;
    def.text = text.substr(0, ak::kMaxText);
    page_.SetDefaults(def);
    d.type = ak::kText;
    last_ = page_.Recreate(id, ak::SerializeDescriptor(d));
    page_.SetDefaults(saved);
}

// The output is nulled before the checks, so it never keeps an old pointer after an error. On
// success it points into this layer's own list, and the caller must not keep it longer than the
// layer.
IsrDefs::ISTAT AnnotFormLayer::LabelText(long index, const char** text) const {
    if (text)
        *text = nullptr;
    if (!IsFormDesigner())
        return IsrDefs::CALL_ERROR;
    if (index < 0 || index >= LabelCount() || !text)
        return IsrDefs::PARAMETER_ERROR;
    *text = labels_[size_t(index)].c_str();
    return IsrDefs::OK_STATUS;
}

bool AnnotFormLayer::LabelEnabled(long index) const {
    // Only labels 1 to 127 can carry their number in a colour.
    return IsFormDesigner() && index >= 0 && index < LabelCount() &&
           index < orvl::markup::kMaxLabels && objects_[size_t(index)] < 0 && index != active_;
}

// A label that is not enabled is passed over with OK_STATUS. label_default_ is set only around
// StartObject, so that a CanCreateObject call made meanwhile prepares the label's text and colour,
// and a later one an ordinary text.
IsrDefs::ISTAT AnnotFormLayer::UseLabel(long index) {
    if (!LabelEnabled(index))
        return IsrDefs::OK_STATUS;
    // A label object found only by its colour is placed anew.
    find_by_colour();
    if (objects_[size_t(index)] > 0) {
        page_.Destroy(objects_[size_t(index)]);
        objects_[size_t(index)] = -1;
    }
    label_default_ = true;
    active_ = index;
    IsrDefs::ISTAT st = StartObject(AnnotDefs::OBJ_TEXT);
    placing_ = st == IsrDefs::OK_STATUS;
    label_default_ = false;
    Refresh(nullptr);
    return st;
}

// Prepares the defaults for the next object. For index 4 with a red foreground the line colour
// becomes 0x0000FA, label number 5. An ordinary object clears the text and gives up the active
// label.
bool AnnotFormLayer::CanCreateObject() {
    auto& s = orvl::markup::ToolSettings();
    ak::Object d = page_.Defaults();
    if (label_default_ && active_ >= 0 && active_ < LabelCount()) {
        d.text = display_[size_t(active_)];
        d.line_color = orvl::markup::ColorValue(s.foreground, uint8_t(active_ + 1));
    } else {
        active_ = -1;
        d.text.clear();
        d.line_color = orvl::markup::ColorValue(s.foreground);
    }
    page_.SetDefaults(d);
    return true;
}

IsrDefs::ISTAT AnnotFormLayer::EndObjectCreation() {
    IsrDefs::ISTAT st = AnnotEditLayer::EndObjectCreation();
    if (!IsFormDesigner())
        return st;
    // The new object's id is not in objects_ yet, so the search by colour has to run before the
    // texts are synchronised.
    find_by_colour();
    SyncLabelTexts();
    if (placing_) {
        // Cleared before StartObject, so that the tool is put down once for each placed label,
        // even if that call leads back here.
        placing_ = false;
        StartObject(AnnotDefs::OBJ_NONE);
    }
    return st;
}

void AnnotFormLayer::SyncLabelTexts() {
    if (!IsFormDesigner())
        return;
    auto& typed = remembered();
    // Bounded by both lists: only labels that have a slot for a typed text are handled.
    for (size_t i = 0; i < objects_.size() && i < typed.size(); ++i) {
        const std::string* text = nullptr;
        if (objects_[i] <= 0 || page_.GetText(objects_[i], &text) != ak::kOk ||
            *text == display_[i])
            continue;
        if (*text != typed[i]) {
            // A text typed over a label is remembered, the label put back.
            typed[i] = *text;
            page_.SetText(objects_[i], display_[i]);
        }
    }
}

void AnnotFormLayer::AfterColorChange(int32_t plane) {
    if (!IsFormDesigner())
        return;
    if (plane == AnnotDefs::PLANE_FOREGROUND) {
        // A colour change can wipe the number out of the red byte, so the slot position is the
        // source here. Searching by colour first would lose the very objects that need their
        // number back.
        for (size_t i = 0; i < objects_.size(); ++i) {
            const ak::ObjectId id = objects_[i];
            uint32_t c = 0;
            if (id > 0 && page_.IsSelected(id) && page_.GetLineColor(id, &c) == ak::kOk &&
                orvl::markup::LabelNumber(c) != int32_t(i + 1))
                page_.SetLineColor(id, orvl::markup::WithLabelNumber(c, int32_t(i + 1)));
        }
        // The default colour is treated likewise, or a label still to be placed would be created
        // without its number and not be found by colour.
        if (active_ >= 0) {
            ak::Object d = page_.Defaults();
            d.line_color = orvl::markup::WithLabelNumber(d.line_color, int32_t(active_ + 1));
            page_.SetDefaults(d);
        }
    }
}

IsrDefs::ISTAT AnnotFormLayer::Save(FolioAccess& document, long page) {
    SyncLabelTexts();
    return AnnotEditLayer::Save(document, page);
}

IsrDefs::ISTAT AnnotFormLayer::Save(const char* path, long page) {
    SyncLabelTexts();
    return AnnotEditLayer::Save(path, page);
}

IsrDefs::ISTAT AnnotFormLayer::Refresh(QPainter* painter) {
    if (IsFormDesigner() && painter) {
        find_by_colour();
        if (Activity() != 0)
            SyncLabelTexts();
    }
    return AnnotEditLayer::Refresh(painter);
}

IsrDefs::ISTAT AnnotFormLayer::PrepareBurn(int recolour, float vertical_scale) {
    if (!IsFormDesigner())
        return AnnotEditLayer::PrepareBurn(recolour, vertical_scale);
    // The tool is put down and the slots are refreshed first, so that a label just placed is
    // hidden as well.
    StartObject(AnnotDefs::OBJ_NONE);
    find_by_colour();
    // Label objects are never burned.
    std::vector<ak::ObjectId> selected;
    // Hiding works on the selection, so the user's selection is noted, replaced by the label
    // objects and then restored. The base class needs it afterwards, since it burns only the
    // selected objects when there are any.
    page_.Enumerate([&](ak::ObjectId id, uint16_t) {
        if (page_.IsSelected(id))
            selected.push_back(id);
        return true;
    });
    page_.DeselectAll();
    bool any = false;
    for (ak::ObjectId id : objects_)
        if (id > 0) {
            page_.Select(id, true);
            any = true;
        }
    if (any) {
        page_.HideSelected();
        pending_burn_ = true;
    }
    page_.DeselectAll();
    // Hidden labels are left out, so a selection made of labels alone counts as no selection for
    // the base class.
    for (ak::ObjectId id : selected)
        if (!page_.IsHidden(id))
            page_.Select(id, true);
    return AnnotEditLayer::PrepareBurn(recolour, vertical_scale);
}
