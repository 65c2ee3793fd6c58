// Form labels: the packing of label and fill texts, and the form layer, the
// primary layer of a compound document page that carries a form template.
// A placed label is a text object whose line colour carries the label's
// number in its red byte.
#pragma once

#include "markup/annot_layer.h"

#include <string>
#include <vector>

class AnnotFormDataConvert {
public:
    // Pack the texts into a new block (u32 total length, u32 count, the
    // NUL-terminated texts); 1, or 0 with no block and length 0.
    static int LabelsToRawData(const std::string* texts, long count, void** block, long* length);
    static int FillTextToRawData(const std::string* texts, long count, void** block, long* length);
    static void ReleaseRawData(void** block);
};

namespace orvl::markup {
// The label number a colour carries in its red byte (0: none).
int32_t LabelNumber(uint32_t color);
// The colour with its label number replaced by `number`.
uint32_t WithLabelNumber(uint32_t color, int32_t number);
// Labels that can carry a number: 1 to 127.
inline constexpr long kMaxLabels = 127;
// Forgets the texts typed over placed labels (process-wide).
void ForgetTypedLabelTexts();
} // namespace orvl::markup

class AnnotFormLayer : public AnnotEditLayer {
public:
    AnnotFormLayer(QWidget* window, const QImage* data, FolioAccess& document, long page,
                   const AnnotGeometry& geometry);
    ~AnnotFormLayer() override;

    IsrDefs::ISTAT Save(FolioAccess& document, long page) override;
    IsrDefs::ISTAT Save(const char* path, long page) override;
    IsrDefs::ISTAT Refresh(QPainter* painter) override;
    IsrDefs::ISTAT PrepareBurn(int recolour, float vertical_scale) override;
    IsrDefs::ISTAT EndObjectCreation() override;
    bool CanCreateObject() override;

    bool IsFormDesigner() const { return !labels_.empty(); }
    long LabelCount() const { return long(labels_.size()); }
    long LabelsMaxSize() const { return IsFormDesigner() ? max_length_ : 0; }
    IsrDefs::ISTAT LabelText(long index, const char** text) const;
    bool LabelEnabled(long index) const;
    // Places label `index` (when enabled): its old object goes, the text
    // tool starts with the label's text and colour.
    IsrDefs::ISTAT UseLabel(long index);
    // Gives the selected label objects their numbers back after a colour
    // change; the default line colour carries the active label's number.
    void AfterColorChange(int32_t plane);
    void SyncLabelTexts();
    orvl::annotkit::ObjectId LabelObject(long index) const { return objects_[size_t(index)]; }

private:
    void load(FolioAccess& document, long page);
    void find_by_text();
    void find_by_colour();
    void fill(long index, const std::string& text);
    bool label_default_ = false;
    std::vector<std::string> labels_, display_;
    std::vector<orvl::annotkit::ObjectId> objects_;
    long active_ = -1;
    long max_length_ = 0;
    bool placing_ = false;
};
