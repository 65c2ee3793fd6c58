// The toolkit operations: descriptors, view geometry, attributes and their
// applicability, defaults, selection, mirror, rotate and the undo history;
// and stored pages with hostile counts and lengths.
#include "annotkit/annotkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orvl::annotkit;

namespace {

// Leaves the length at its default, the short form, so l, t, r and b are four edges and not a
// corner with a width and height.
std::vector<uint8_t> desc(uint16_t type, int l, int t, int r, int b) {
    Descriptor d;
    d.type = type;
    d.left = l, d.top = t, d.right = r, d.bottom = b;
    return SerializeDescriptor(d);
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. A
// refused Create shows up as a failed expectation, and the test goes on with the returned id.
ObjectId add(Page& page, uint16_t type, int l, int t, int r, int b) {
    ObjectId id = 0;
    EXPECT_EQ(page.Create(desc(type, l, t, r, b), &id), kOk);
    return id;
}

// At zoom 2 with this offset, an image point (x, y) is shown at (2x + 10, 2y + 20). The differing
// offsets would expose a mix-up of the two axes.
Page zoomed_page() {
    Page page;
    page.width = 1000;
    page.height = 500;
    page.shown_width = 2000; // zoom 2
    page.shown_height = 1000;
    page.offset_x = 10;
    page.offset_y = 20;
    return page;
}

} // namespace

TEST(AnnotOperationsTest, DescriptorsReadFieldByFieldInBothLengths) {
    // Short form: bytes as another program writes them.
    const uint8_t short_form[22] = {22, 0, 0, 0,    3,    0,    1,    0, 0, 0, 2,
                                    0,  0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 4, 1, 0, 0};
    Descriptor d;
    // All fields are little-endian and packed: length in bytes 0-3, type in 4-5, then left, top,
    // right and bottom in four bytes each. Right is FD FF FF FF, which reads as -3 only if the
    // sign is kept. Bottom is 04 01 00 00, so 4 + 256 = 260.
    ASSERT_EQ(ParseDescriptor(short_form, d), kOk);
    EXPECT_EQ(d.type, kArrow);
    EXPECT_EQ(d.left, 1);
    EXPECT_EQ(d.top, 2);
    EXPECT_EQ(d.right, -3);
    EXPECT_EQ(d.bottom, 260);
    EXPECT_EQ(SerializeDescriptor(d), std::vector<uint8_t>(short_form, short_form + 22));

    Descriptor l;
    l.length = kLongDescriptor;
    l.type = kBitmap;
    l.left = 5, l.top = 6, l.width = 70, l.height = 80;
    std::vector<uint8_t> bytes = SerializeDescriptor(l);
    ASSERT_EQ(bytes.size(), 34u);
    Descriptor back;
    ASSERT_EQ(ParseDescriptor(bytes, back), kOk);
    EXPECT_EQ(back.width, 70);
    EXPECT_EQ(back.height, 80);

    // Lengths other than 22 and 34, and fewer bytes than the length says.
    for (uint32_t bad : {0u, 4u, 21u, 23u, 33u, 35u, 0x80000000u, 0xFFFFFFFFu}) {
        // Padding to 40 bytes gives more than either valid form needs, so small bad lengths such
        // as 21 or 35 must be refused for their value and not for missing bytes.
        std::vector<uint8_t> b = desc(kArrow, 0, 0, 1, 1);
        b.resize(40, 0);
        // Overwrites only the length field, low byte first, and leaves the rest of the descriptor
        // valid.
        for (int i = 0; i < 4; ++i)
            b[i] = uint8_t(bad >> (8 * i));
        EXPECT_EQ(ParseDescriptor(b, d), kBadArgument) << bad;
    }
    // The length field still says 34 while only 30 bytes are present.
    std::vector<uint8_t> cut = bytes;
    cut.resize(30);
    EXPECT_EQ(ParseDescriptor(cut, d), kBadArgument);
    EXPECT_EQ(ParseDescriptor(std::span<const uint8_t>(), d), kBadArgument);
    Page page;
    // Starts at a nonzero value so that the check for 0 proves that a refused Create resets the
    // id.
    ObjectId id = 5;
    EXPECT_EQ(page.Create(cut, &id), kBadArgument);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(page.Create(desc(8, 0, 0, 1, 1), &id), kBadArgument); // unknown type
    EXPECT_EQ(page.Count(), 0u);
}

TEST(AnnotOperationsTest, DescriptorsAreViewPixelsAndTakeTheDefaults) {
    Page page = zoomed_page();
    Object defaults;
    defaults.line_color = 0x00FF00;
    defaults.thickness = 3;
    defaults.text = "new text";
    ASSERT_EQ(page.SetDefaults(defaults), kOk);
    // With the offset taken off and the zoom divided out, left is (30 - 10) / 2 = 10, top (60 -
    // 20) / 2 = 20, right (230 - 10) / 2 = 110 and bottom (260 - 20) / 2 = 120.
    ObjectId arrow = add(page, kArrow, 30, 60, 230, 260);
    const Object* o = page.Find(arrow);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->left, 10);
    EXPECT_EQ(o->top, 20);
    EXPECT_EQ(o->right, 110);
    EXPECT_EQ(o->bottom, 120);
    EXPECT_EQ(o->line_color, 0x00FF00u);
    EXPECT_EQ(o->thickness, 3);
    EXPECT_TRUE(o->text.empty()); // the default text is for text objects only
    // Reading back applies the view geometry the other way: left is 10 * 2 + 10 = 30 and bottom is
    // 120 * 2 + 20 = 260.
    Descriptor d;
    ASSERT_EQ(page.ReadDescriptor(arrow, d), kOk);
    EXPECT_EQ(d.left, 30);
    EXPECT_EQ(d.bottom, 260);

    // A long descriptor gives the extent as width and height.
    Descriptor l;
    l.length = kLongDescriptor;
    l.type = kText;
    // The corner (10, 20) equals the page offset, so it maps to image (0, 0). The extent is only
    // divided by the zoom: 100 / 2 = 50 and 40 / 2 = 20.
    l.left = 10, l.top = 20, l.width = 100, l.height = 40;
    ObjectId text = 0;
    ASSERT_EQ(page.Create(SerializeDescriptor(l), &text), kOk);
    EXPECT_EQ(page.Find(text)->right, 50);
    EXPECT_EQ(page.Find(text)->bottom, 20);
    EXPECT_EQ(page.Find(text)->text, "new text");

    // Re-creation keeps the id and the place in the order.
    defaults.fill_color = 0x123456;
    // Set after the arrow was made, so the fill checked below can only come from Recreate applying
    // the defaults in force at that time.
    ASSERT_EQ(page.SetDefaults(defaults), kOk);
    ASSERT_EQ(page.Recreate(arrow, desc(kFilledRect, 10, 20, 50, 60)), kOk);
    EXPECT_EQ(page.Find(arrow)->type, kFilledRect);
    EXPECT_EQ(page.Find(arrow)->fill_color, 0x123456u);
    std::vector<ObjectId> order;
    // The callback returns true to go on to the next object. The arrow must still come before the
    // text although it was rebuilt later.
    page.Enumerate([&](ObjectId id, uint16_t) {
        order.push_back(id);
        return true;
    });
    EXPECT_EQ(order, (std::vector<ObjectId>{arrow, text}));
    EXPECT_EQ(page.Recreate(999, desc(kFilledRect, 0, 0, 1, 1)), kNoObject);

    int32_t x = 0, y = 0, w = 0, h = 0;
    // Position and size are in view pixels too. The rebuilt rectangle covers image (0, 0)-(20,
    // 20), which is shown at (10, 20) with a size of 40 by 40.
    ASSERT_EQ(page.GetPosition(arrow, &x, &y), kOk);
    ASSERT_EQ(page.GetSize(arrow, &w, &h), kOk);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 40);
    ASSERT_EQ(page.SetSize(arrow, 100, 60), kOk);
    ASSERT_EQ(page.GetSize(arrow, &w, &h), kOk);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 60);
    // One zero extent is enough for a refusal, even with a valid height beside it.
    EXPECT_EQ(page.SetSize(arrow, 0, 5), kBadArgument);
}

TEST(AnnotOperationsTest, AttributesOutsideTheTypeAreNotApplicable) {
    Page page;
    page.width = page.height = 100;
    ObjectId text = add(page, kText, 0, 0, 10, 10);
    ObjectId arrow = add(page, kArrow, 0, 0, 10, 10);
    ObjectId high = add(page, kFilledRect, 0, 0, 10, 10);
    ColorRef c = 0;
    uint16_t u = 0;
    int32_t t = 0;
    Font f;
    // rc holds the answer of a call that has already run: the calls are made while the array is
    // built, in the order listed, and the loop below only compares the results.
    struct Case {
        const char* what;
        int32_t rc;
        int32_t expected;
    };
    const Case cases[] = {
        {"fill of an arrow", page.GetFillColor(arrow, &c), kNotApplicable},
        {"line colour of a highlighter", page.GetLineColor(high, &c), kNotApplicable},
        {"style of a text", page.GetLineStyle(text, &u), kNotApplicable},
        {"thickness of a highlighter", page.GetThickness(high, &t), kNotApplicable},
        {"font of an arrow", page.GetFont(arrow, &f), kNotApplicable},
        {"text on an arrow", page.SetText(arrow, "x"), kNotApplicable},
        {"arrow head of a text", page.SetArrowHead(text, 5, 1), kNotApplicable},
        {"fill of a highlighter", page.SetFillColor(high, 0x00FFFF), kOk},
        {"line colour of a text", page.SetLineColor(text, 0xFF0000), kOk},
        {"colour above 24 bits", page.SetLineColor(text, 0x1000000), kBadArgument},
        {"unknown object", page.GetLineColor(999, &c), kNoObject},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.rc, k.expected) << k.what;
    // The colour limit is 0xFFFFFF, and the table tried 0x1000000 after the valid 0xFF0000.
    // Reading 0xFF0000 here shows that the refused call left the earlier colour in place.
    ASSERT_EQ(page.GetLineColor(text, &c), kOk);
    EXPECT_EQ(c, 0xFF0000u);
    // Attribute changes by the host are not undo steps.
    EXPECT_EQ(page.UndoLevel(), 0);
}

TEST(AnnotOperationsTest, SelectionDeleteAndUndoSteps) {
    Page page;
    // No shown size or offset is set, so view and image pixels coincide here, and the descriptor
    // values can be compared directly with the stored ones.
    page.width = page.height = 200;
    ObjectId a = add(page, kShape1, 0, 0, 10, 10);
    ObjectId b = add(page, kArrow, 50, 50, 100, 100);
    ObjectId c = add(page, kText, 150, 150, 190, 190);
    EXPECT_EQ(page.DeselectAll(), kNoSelection);
    EXPECT_EQ(page.DeleteSelected(), kNoSelection);
    EXPECT_EQ(page.SetSelectedLineColor(0xFF), kNoSelection);
    // The arrow runs along the diagonal from (50, 50) to (100, 100). The point (60, 90) lies
    // inside its bounding box but about 21 pixels from the line, far beyond the tolerance of 2, so
    // a plain box test would fail here.
    EXPECT_EQ(page.HitTest(75, 75, 2), b); // on the arrow's line
    EXPECT_EQ(page.HitTest(60, 90, 2), 0); // beside it
    EXPECT_EQ(page.HitTest(5, 5, 0), a);
    ASSERT_EQ(page.Select(b, true), kOk);
    ASSERT_EQ(page.Select(c, true), kOk);
    EXPECT_EQ(page.SelectedCount(), 2u);
    EXPECT_EQ(page.SetSelectedThickness(4), kBadArgument);
    EXPECT_EQ(page.SetSelectedArrowHead(30, 0), kOk); // the text is passed over
    EXPECT_EQ(page.Find(b)->arrow_size, 30);
    // Only the arrow head change counts. The three creations, the selections and the refused
    // thickness left no step.
    EXPECT_EQ(page.UndoLevel(), 1);
    ASSERT_EQ(page.Move(b, 5, -5), kOk);
    EXPECT_EQ(page.Find(b)->left, 55);
    EXPECT_EQ(page.UndoLevel(), 2);
    // Both selected objects go in one step: the count falls from 3 to 1 while the level rises only
    // from 2 to 3, and a single UndoStep brings both back.
    ASSERT_EQ(page.DeleteSelected(), kOk);
    EXPECT_EQ(page.Count(), 1u);
    EXPECT_EQ(page.UndoLevel(), 3);
    ASSERT_EQ(page.UndoStep(), kOk); // the deletion
    EXPECT_EQ(page.Count(), 3u);
    ASSERT_EQ(page.UndoStep(), kOk); // the move
    EXPECT_EQ(page.Find(b)->left, 50);
    ASSERT_EQ(page.UndoStep(), kOk); // the arrow head
    EXPECT_EQ(page.Find(b)->arrow_size, 20);
    // Three steps were kept and three undone. The creations were never steps, so the objects
    // themselves remain.
    EXPECT_EQ(page.UndoStep(), kEmptyHistory);
    ASSERT_EQ(page.Delete(a), kOk);
    page.ClearUndo();
    EXPECT_EQ(page.UndoLevel(), 0);
    EXPECT_EQ(page.UndoStep(), kEmptyHistory);
}

TEST(AnnotOperationsTest, UndoHistoryKeepsItsNewestStepsOnly) {
    Page page;
    page.width = page.height = 100;
    ObjectId a = add(page, kShape1, 0, 0, 10, 10);
    // Must run more often than the history has room for, or no old step would be dropped. Each
    // move adds 1 to left, so left tells how many moves are in effect.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(page.Move(a, 1, 0), kOk);
    EXPECT_EQ(page.UndoLevel(), Page::kMaxUndoSteps);
    size_t undone = 0;
    while (page.UndoStep() == kOk)
        ++undone;
    EXPECT_EQ(undone, Page::kMaxUndoSteps);
    // The dropped moves can no longer be undone. If the limit were 100, left would go from 10000
    // back to 9900 and stay there.
    EXPECT_EQ(page.Find(a)->left, int(10000 - Page::kMaxUndoSteps));
}

TEST(AnnotOperationsTest, MirrorAndRotateTurnObjectsWithTheImage) {
    Page page;
    page.width = 100;
    page.height = 50;
    ObjectId r = add(page, kShape1, 10, 20, 30, 40);
    ObjectId arrow = add(page, kArrow, 10, 20, 90, 40);
    // Each x becomes 100 - x. The shape's edges 10 and 30 become 90 and 70 and are put back in
    // order as 70 to 90. The arrow's ends are not reordered, since their order holds its
    // direction.
    ASSERT_EQ(page.MirrorHorizontal(), kOk);
    EXPECT_EQ(page.Find(r)->left, 70);
    EXPECT_EQ(page.Find(r)->right, 90);
    EXPECT_EQ(page.Find(arrow)->left, 90); // the tail stays the tail
    EXPECT_EQ(page.Find(arrow)->right, 10);
    ASSERT_EQ(page.MirrorVertical(), kOk);
    EXPECT_EQ(page.Find(r)->top, 10);
    EXPECT_EQ(page.Find(r)->bottom, 30);
    // Takes back both mirrors, newest first, so the rotation below starts from the original
    // coordinates and an empty history.
    ASSERT_EQ(page.UndoStep(), kOk);
    ASSERT_EQ(page.UndoStep(), kOk);
    EXPECT_EQ(page.Find(r)->left, 10);

    // A quarter turn clockwise: (x, y) goes to (height - y, x).
    ASSERT_EQ(page.Rotate(90), kOk);
    EXPECT_EQ(page.width, 50u);
    EXPECT_EQ(page.height, 100u);
    EXPECT_EQ(page.Find(r)->left, 10);
    EXPECT_EQ(page.Find(r)->top, 10);
    EXPECT_EQ(page.Find(r)->right, 30);
    EXPECT_EQ(page.Find(r)->bottom, 30);
    EXPECT_EQ(page.Find(arrow)->left, 30); // tail (10, 20)
    EXPECT_EQ(page.Find(arrow)->top, 10);
    ASSERT_EQ(page.Rotate(-90), kOk);
    EXPECT_EQ(page.width, 100u);
    EXPECT_EQ(page.Find(r)->left, 10);
    EXPECT_EQ(page.Find(r)->top, 20);
    EXPECT_EQ(page.Rotate(std::nan("")), kBadArgument);
    // Turning back is a step of its own and does not remove the first one. The refused angle adds
    // none.
    EXPECT_EQ(page.UndoLevel(), 2);
}

TEST(AnnotOperationsTest, StoredPagesWithHostileCountsAndLengthsAreRefused) {
    Page one;
    Object o;
    o.type = kShape1;
    ObjectId id = 0;
    ASSERT_EQ(one.Create(o, &id), kOk);
    std::vector<uint8_t> good;
    ASSERT_EQ(EncodePage(one, good), kOk);
    // Overwrites four bytes at a fixed offset, low byte first. The object count is at offset 20
    // and the first record's length at 24, so a change to the stored layout must be carried over
    // here.
    auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    std::vector<uint8_t> length = good;
    put(length, 24, 0x80000000u); // record length 2^31
    std::vector<uint8_t> count = good;
    // One more than kMaxObjects, while the data holds a single record.
    put(count, 20, 100001);
    // Claims no objects although one record still follows the count.
    std::vector<uint8_t> zero_count = good;
    put(zero_count, 20, 0);
    for (auto* bad : {&length, &count, &zero_count}) {
        // A new page for each case, so the count below shows that a refused decode added nothing.
        Page page;
        EXPECT_EQ(DecodePage(*bad, page), kBadFormat);
        EXPECT_EQ(page.Count(), 0u);
    }
    // 100,000 objects load; a page refuses the 100,001st.
    Page full;
    for (size_t i = 0; i < kMaxObjects; ++i)
        ASSERT_EQ(full.Create(o, &id), kOk);
    // The object limit is answered with kNoMemory, the same code as a failed allocation.
    EXPECT_EQ(full.Create(o, &id), kNoMemory);
    std::vector<uint8_t> big;
    ASSERT_EQ(EncodePage(full, big), kOk);
    Page loaded;
    ASSERT_EQ(DecodePage(big, loaded), kOk);
    EXPECT_EQ(loaded.Count(), kMaxObjects);
}

TEST(AnnotOperationsTest, HiddenObjectsAreLeftOutOfABurnUntilShownAgain) {
    Page page;
    page.width = 40;
    page.height = 20;
    // Two squares side by side fill the 40 by 20 page, so each half of the burned raster belongs
    // to one object.
    ObjectId left = add(page, kShape5, 0, 0, 20, 20);
    ObjectId right = add(page, kShape5, 20, 0, 40, 20);
    ASSERT_EQ(page.SetFillColor(left, 0x0000FF), kOk);  // red
    ASSERT_EQ(page.SetFillColor(right, 0xFF0000), kOk); // blue
    EXPECT_EQ(page.HideSelected(), kNoSelection);
    ASSERT_EQ(page.Select(left, true), kOk);
    ASSERT_EQ(page.HideSelected(), kOk);
    EXPECT_TRUE(page.IsHidden(left));
    EXPECT_FALSE(page.IsHidden(right));
    // Burns into a new raster each time, so no earlier result can show through. The samples are
    // (10, 10) and (30, 10), the centres of the squares; the right one starts at byte (10 * 40 +
    // 30) * 3 = 1290. Testing a second channel keeps a white pixel from passing as red or blue.
    auto burned = [&] {
        Raster r;
        EXPECT_EQ(r.Allocate(Raster::kRgb, 40, 20), kOk);
        EXPECT_EQ(BurnPage(page, r), kOk);
        const uint8_t* at_left = &r.data[(10 * 40 + 10) * 3];
        const uint8_t* at_right = &r.data[(10 * 40 + 30) * 3];
        return std::make_pair(at_left[0] == 255 && at_left[2] < 50,
                              at_right[2] == 255 && at_right[0] < 50);
    };
    EXPECT_EQ(burned(), std::make_pair(false, true));
    page.ShowHidden();
    EXPECT_FALSE(page.IsHidden(left));
    EXPECT_EQ(burned(), std::make_pair(true, true));
    // Hidden objects still count and are still stored.
    EXPECT_EQ(page.Count(), 2u);
}
