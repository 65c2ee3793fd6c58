// Form labels on the test host: the packed blocks, templates that are not
// valid, placing labels by colour number with the text tool, recolouring
// label objects, filled forms, many labels, revert, and burns that leave
// labels out.
#include "markup_fixture.h"

#include "markup/annot_form_layer.h"

#include <QCoreApplication>
#include <QTest>
#include <cstring>

using namespace markuptest;
using orvl::annothost::AnnotHost;
using orvl::annothost::HostPageData;

namespace {

// Copies the block, so the result outlives the release of the original.
std::vector<uint8_t> bytes(const void* block, long length) {
    const auto* p = static_cast<const uint8_t*>(block);
    return std::vector<uint8_t>(p, p + length);
}

// Builds a block with the converter itself, so tests can take a valid one and spoil single bytes.
std::vector<uint8_t> packed(const std::vector<std::string>& texts) {
    void* block = nullptr;
    long length = 0;
    EXPECT_EQ(
        AnnotFormDataConvert::LabelsToRawData(texts.data(), long(texts.size()), &block, &length),
        1);
    // The copy must come before ReleaseRawData, which also sets the pointer to null.
    std::vector<uint8_t> out = bytes(block, length);
    AnnotFormDataConvert::ReleaseRawData(&block);
    EXPECT_EQ(block, nullptr);
    return out;
}

// A text object with a label colour (red carrying `number`).
ak::ObjectId label_object(ak::Page& page, int number, const std::string& text, int y) {
    ak::ObjectId id = add(page, ak::kText, 20, y, 200, y + 30);
    EXPECT_EQ(page.SetText(id, text), ak::kOk);
    // Red carries n as 255 - n, so label 2 is 0x0000FD. This number ties the object to its label
    // whatever its text says.
    EXPECT_EQ(page.SetLineColor(id, orvl::markup::ColorValue(IsrDefs::COLOR_RED, uint8_t(number))),
              ak::kOk);
    return id;
}

// Lists the texts in the page's visiting order, which the expectations rely on; returning true
// keeps the visit going.
std::vector<std::string> texts_of(const ak::Page& page) {
    std::vector<std::string> out;
    page.Visit([&](ak::ObjectId, const ak::Object& o) {
        out.push_back(o.text);
        return true;
    });
    return out;
}

} // namespace

class FormTest : public MarkupTest {
protected:
    // A one-page document whose page carries the template (and the fill)
    // blocks given, with annotations made by `annotate`.
    std::string form(const std::vector<uint8_t>& templ, const std::vector<uint8_t>& fill = {},
                     const std::function<void(ak::Page&)>& annotate = {}) {
        // The running number gives each document of a test its own file name.
        std::string qcd = make_document("form" + std::to_string(++made) + ".qcd", 1);
        if (annotate) {
            // The page data lives in this block alone, so it is saved and destroyed before the
            // file is opened for editing below.
            HostPageData data(nullptr, nullptr, 400, 300, qcd.c_str(), 0, 1.0, 200, 1, 1);
            annotate(data.PrimaryLayer()->ToolkitPage());
            EXPECT_EQ(data.Save(qcd.c_str(), 0), IsrDefs::OK_STATUS);
        }
        FolioEdit doc;
        EXPECT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
        // The bytes go in as given, with the item's size taken from the vector, so a block whose
        // own length field is wrong can be stored too.
        EXPECT_EQ(doc.InsertPageItemData(FolioDefs::ITEM_FORM_TEMPLATE, 0, templ.data(),
                                         long(templ.size())),
                  IsrDefs::OK_STATUS);
        // An empty fill means no fill item at all, which differs from a fill without texts.
        if (!fill.empty())
            EXPECT_EQ(doc.InsertPageItemData(FolioDefs::ITEM_FORM_FILL, 0, fill.data(),
                                             long(fill.size())),
                      IsrDefs::OK_STATUS);
        // Closed here so that the tests can open the finished file for themselves.
        EXPECT_EQ(doc.Close(), IsrDefs::OK_STATUS);
        return qcd;
    }
    int made = 0;
};

TEST_F(FormTest, LabelsPackIntoTheBlockLayout) {
    // The block starts with its whole length and the count, four bytes each with the low byte
    // first, then the texts with their NULs: 4 + 4 + 2 + 3 = 13, or 0x0D.
    EXPECT_EQ(packed({"A", "BC"}),
              (std::vector<uint8_t>{0x0D, 0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0x42, 0x43, 0}));
    // Starting values other than null and 0 show that a failing call clears both outputs.
    void* block = reinterpret_cast<void*>(1);
    long length = 7;
    const std::string one[] = {"x"};
    EXPECT_EQ(AnnotFormDataConvert::FillTextToRawData(one, 0, &block, &length), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(AnnotFormDataConvert::FillTextToRawData(nullptr, 1, &block, &length), 0);
    EXPECT_EQ(AnnotFormDataConvert::LabelsToRawData(one, -1, &block, &length), 0);
    std::vector<std::string> many(300, "label");
    // Each "label" takes 6 bytes with its NUL, giving 1808 in all, so the length no longer fits
    // one byte.
    EXPECT_EQ(packed(many).size(), 8u + 300 * 6);
}

TEST_F(FormTest, TemplatesThatAreNotValidOpenWithoutLabels) {
    // Byte 4 is the low byte of the count, after the four length bytes.
    std::vector<uint8_t> short_count = packed({"A", "B"});
    short_count[4] = 3; // three counted, two held
    std::vector<uint8_t> no_nul = packed({"AB"});
    // Overwrites the last NUL, so the final text would run past the end of the block.
    no_nul.back() = 'C';
    std::vector<uint8_t> zero_count = packed({"A"});
    zero_count[4] = 0;
    std::vector<uint8_t> too_long = packed({"A", "B"});
    too_long[0] = 40; // more than the item holds
    // The last two are shorter than the 8-byte header: one has a length field that agrees with its
    // 6 bytes but half a count, the other not even a whole length.
    const std::vector<uint8_t> cases[] = {short_count,        no_nul,   zero_count, too_long,
                                          {6, 0, 0, 0, 1, 0}, {1, 2, 3}};
    for (const auto& templ : cases) {
        std::string qcd = form(templ);
        FolioAccess doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 1), IsrDefs::OK_STATUS);
        AnnotHost host(400, 300);
        host.Open(doc, 0);
        EXPECT_EQ(host.Data()->IsFormDesigner(), 0) << templ.size();
        EXPECT_EQ(host.Data()->GetNumofFormLables(), 0);
        EXPECT_EQ(host.Data()->GetFormLablesMaxSize(), 0);
        // Set to a real string first, so the null below proves that the failing call cleared it.
        const char* text = "x";
        EXPECT_EQ(host.Data()->GetFormLableText(0, &text), IsrDefs::CALL_ERROR);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(host.Data()->EnabledFormLabel(0), 0);
        EXPECT_EQ(doc.GetStatus(), IsrDefs::OK_STATUS); // the document is still usable
        host.Close();
        doc.Close();
    }
}

TEST_F(FormTest, ALabelFoundOnlyByColourIsReplacedWhenPlaced) {
    std::string qcd = form(packed({"Name", "Fax", "Date"}), {}, [](ak::Page& page) {
        label_object(page, 1, "typed over", 20); // label 1 by colour only
        label_object(page, 2, "Fax...", 80);     // label 2 by text and colour
    });
    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 1), IsrDefs::OK_STATUS);
    // The mode is set through a static call, not on one page, so it is in place before the host
    // opens the document.
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    AnnotHost host(400, 300);
    host.show();
    host.Open(doc, 0);
    auto& data = *host.Data();
    ASSERT_EQ(data.IsFormDesigner(), 1);
    EXPECT_EQ(AnnotPageData::FormDesignerIsActive(), 1);
    EXPECT_EQ(data.GetNumofFormLables(), 3);
    // The longest labels, "Name" and "Date", have 4 characters; the NUL is not counted.
    EXPECT_EQ(AnnotPageData::GetActiveFormLablesMaxSize(), 4);
    const char* text = nullptr;
    ASSERT_EQ(AnnotPageData::GetActiveFormLableText(1, &text), IsrDefs::OK_STATUS);
    EXPECT_STREQ(text, "Fax");
    // Indexes start at 0, so with three labels 3 is the first one past the end.
    EXPECT_EQ(data.GetFormLableText(3, &text), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(data.GetFormLableText(-1, &text), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(data.GetFormLableBitmap(0), nullptr);
    // Label 0 stays enabled because its object matches by colour but not by text. Label 1 matches
    // in both and counts as placed, label 2 has no object, and index 3 is past the end.
    EXPECT_EQ((std::array<int, 4>{AnnotPageData::EnabledActiveFormLabel(0),
                                  AnnotPageData::EnabledActiveFormLabel(1),
                                  AnnotPageData::EnabledActiveFormLabel(2),
                                  AnnotPageData::EnabledActiveFormLabel(3)}),
              (std::array<int, 4>{1, 0, 1, 0}));

    // Using label 0 deletes the object that carried its number and loads the page defaults, from
    // which the text tool makes the next object.
    ASSERT_EQ(AnnotPageData::UseActiveFormLable(0), IsrDefs::OK_STATUS);
    ak::Page& page = host.EnginePage();
    EXPECT_EQ(texts_of(page), (std::vector<std::string>{"Fax..."})); // the old one went
    EXPECT_EQ(page.Defaults().text, "Name...");
    // Red with label number 1: 255 - 1 = 254, or 0xFE.
    EXPECT_EQ(page.Defaults().line_color, 0x0000FEu);
    EXPECT_EQ(AnnotPageData::EnabledActiveFormLabel(0), 0); // being placed
    // The drag draws the text box, and the new object takes its text and colour from the defaults.
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(50, 150));
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(200, 190));
    // Delivers the events still queued after the release, so the checks below see the placement
    // finished.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(texts_of(page), (std::vector<std::string>{"Fax...", "Name..."}));
    EXPECT_EQ(AnnotPageData::EnabledActiveFormLabel(0), 0); // placed
    EXPECT_EQ(AnnotPageData::EnabledActiveFormLabel(2), 1);
    // The placement ended: the tool stopped, the defaults are plain again.
    EXPECT_EQ(AnnotPageData::GetCurStartedObject(), 0);
    EXPECT_EQ(page.Defaults().text, "");
    // Plain red again, without a number; otherwise the next text drawn would pass for label 1.
    EXPECT_EQ(page.Defaults().line_color, 0x0000FFu);

    // A text typed over a placed label is remembered and the label put back
    // at the next save; typed again the same, it stays.
    ak::ObjectId name = 0;
    // The object was made by the mouse, so its id has to be looked up by its text.
    page.Visit([&](ak::ObjectId id, const ak::Object& o) {
        if (o.text == "Name...")
            name = id;
        return true;
    });
    ASSERT_EQ(page.SetText(name, "Ann Smith"), ak::kOk);
    // The document is closed first because the save writes to the same file.
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    ASSERT_EQ(data.Save(qcd.c_str(), 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(texts_of(page), (std::vector<std::string>{"Fax...", "Name..."}));
    ASSERT_EQ(page.SetText(name, "Ann Smith"), ak::kOk);
    ASSERT_EQ(data.Save(qcd.c_str(), 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(texts_of(page), (std::vector<std::string>{"Fax...", "Ann Smith"}));
    host.Close();
    doc.Close();
}

TEST_F(FormTest, RecolouredLabelObjectsKeepTheirNumbers) {
    ak::ObjectId fax = 0, plain = 0;
    std::string qcd = form(packed({"Name", "Fax"}), {}, [&](ak::Page& page) {
        fax = label_object(page, 2, "Fax...", 80);
        plain = add(page, ak::kArrow, 250, 10, 350, 60);
    });
    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 1), IsrDefs::OK_STATUS);
    AnnotHost host(400, 300);
    host.Open(doc, 0);
    ak::Page& page = host.EnginePage();
    std::vector<ak::ObjectId> ids;
    // The ids are read from the opened page, since that is the page being recoloured. Both objects
    // are selected on the way, as SetColor is to act on the selection.
    page.Enumerate([&](ak::ObjectId id, uint16_t) {
        ids.push_back(id);
        page.Select(id, true);
        return true;
    });
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(AnnotPageData::SetColor(AnnotDefs::PLANE_FOREGROUND, IsrDefs::COLOR_RED),
              IsrDefs::OK_STATUS);
    // A plain red would be 0x0000FF and lose the label; the number 2 has to survive as 255 - 2 =
    // 253.
    EXPECT_EQ(page.Find(ids[0])->line_color, 0x0000FDu); // red byte 253: label 2
    EXPECT_EQ(page.Find(ids[1])->line_color, 0x0000FFu);
    ASSERT_EQ(AnnotPageData::SetColor(AnnotDefs::PLANE_FOREGROUND, IsrDefs::COLOR_BLUE),
              IsrDefs::OK_STATUS);
    // Blue has no red of its own, so the number stands in the red byte directly, as 0x02.
    EXPECT_EQ(page.Find(ids[0])->line_color, 0xFF0002u);
    EXPECT_EQ(orvl::markup::LabelNumber(0xFF0002u), 2);
    // Plain red reads as 255 - 255 = 0, which means no label.
    EXPECT_EQ(orvl::markup::LabelNumber(0x0000FFu), 0);
    // The old number 2 is replaced and the colour kept: 255 - 5 = 250, or 0xFA.
    EXPECT_EQ(orvl::markup::WithLabelNumber(0x0000FDu, 5), 0x0000FAu);

    // A burn leaves the label objects out; the arrow burns.
    page.DeselectAll();
    QImage image(400, 300, QImage::Format_RGB888);
    image.fill(Qt::white);
    ASSERT_EQ(host.Data()->BurnInAnnotation(&image, 0, 1.0f, AnnotDefs::REF_PRIMARY),
              IsrDefs::OK_STATUS);
    // Scans the box of the "Fax..." object, 20 to 200 by 80 to 110; one pixel that is not white
    // would mean the label was burnt.
    bool text_burnt = false;
    for (int y = 80; y < 110; ++y)
        for (int x = 20; x < 200; ++x)
            text_burnt |= image.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_FALSE(text_burnt);
    // The middle of the arrow's box, 250 to 350 by 10 to 60, which the shaft crosses.
    EXPECT_NE(image.pixelColor(300, 35), QColor(Qt::white));
    // Revert keeps the page a form page.
    ASSERT_EQ(host.Data()->Revert(doc, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(host.Data()->IsFormDesigner(), 1);
    host.Close();
    doc.Close();
}

TEST_F(FormTest, AShortFillFillsTheFirstLabelsAndEndsTheDesigner) {
    // Two fill texts for three labels: the first two objects take them in order and the third has
    // none to take.
    std::string qcd =
        form(packed({"Name", "Fax", "Date"}), packed({"Ann", "555"}), [](ak::Page& page) {
            label_object(page, 1, "Name...", 20);
            label_object(page, 2, "Fax...", 80);
            label_object(page, 3, "Da\r\nte...", 140);
        });
    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 1), IsrDefs::OK_STATUS);
    AnnotHost host(400, 300);
    host.Open(doc, 0);
    // A page with a fill is no longer offered for label placement, so it reports no labels
    // although its template has three.
    EXPECT_EQ(host.Data()->IsFormDesigner(), 0);
    EXPECT_EQ(host.Data()->GetNumofFormLables(), 0);
    // The unfilled object keeps its text unchanged, line break included.
    EXPECT_EQ(texts_of(host.EnginePage()), (std::vector<std::string>{"Ann", "555", "Da\r\nte..."}));
    // The filled objects keep their label colours.
    std::vector<int32_t> numbers;
    // Filling replaces the text alone, so the numbers can still be read from the colours.
    host.EnginePage().Visit([&](ak::ObjectId, const ak::Object& o) {
        numbers.push_back(orvl::markup::LabelNumber(o.line_color));
        return true;
    });
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3}));
    host.Close();
    doc.Close();
}

TEST_F(FormTest, LabelsBeyondTheHundredAndTwentySeventhAreNeverEnabled) {
    // 128 is the first count past the limit; 300 also exceeds what a single byte can number.
    for (int n : {128, 300}) {
        std::vector<std::string> labels;
        for (int i = 0; i < n; ++i)
            labels.push_back("L" + std::to_string(i));
        std::string qcd = form(packed(labels));
        FolioAccess doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 1), IsrDefs::OK_STATUS);
        AnnotHost host(400, 300);
        host.Open(doc, 0);
        // The limit does not shorten the list: labels past it are still counted.
        EXPECT_EQ(host.Data()->GetNumofFormLables(), n);
        // Index 126 is label number 127, the last usable one. A number shares the red byte with
        // the colour, as n or as 255 - n, and from 128 on the two ranges would overlap: red with
        // 128 gives 127, the same byte as black with 127.
        EXPECT_EQ(host.Data()->EnabledFormLabel(126), 1) << n;
        EXPECT_EQ(host.Data()->EnabledFormLabel(127), 0) << n;
        EXPECT_EQ(host.Data()->EnabledFormLabel(n - 1), 0) << n;
        // The call reports success, but the empty default text shows that no placement was
        // started.
        EXPECT_EQ(AnnotPageData::UseActiveFormLable(127), IsrDefs::OK_STATUS);
        EXPECT_EQ(host.EnginePage().Defaults().text, "");
        host.Close();
        doc.Close();
    }
}
