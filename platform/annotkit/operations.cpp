// The toolkit operations on a page's objects: descriptors, place and size in
// view pixels, attributes and defaults, selection, mirror and rotate, and the
// undo history of annotation steps.
#include "annotkit/annotkit.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "boundary/boundary.h"

namespace orvl::annotkit {

using boundary::guarded;

namespace {

// Reads and changes the objects of a page, whose coordinates are stored in image pixels while
// callers speak in view pixels; ToImageX, ToViewX and their Y twins convert between the two.
// Changes to one object mostly go through change and changes to the selection through
// change_selected; both work on a copy and store it only if the result is valid. Undo rests on
// RecordStep, which copies the whole object list and must run before the list is altered. Moving,
// deleting, changing the selected objects' attributes, mirroring and rotating record such a step;
// the setters that take an id do not.
constexpr auto no_memory = [] { return kNoMemory; };

// Little-endian fields; corekit's byte order lies above the platform layer.
uint32_t get_u32(std::span<const uint8_t> b, size_t at) {
    // There is no bounds check: the caller has to make sure that four bytes exist from `at` on.
    // Each byte is widened before its shift so that the top one does not run into the sign bit of
    // an int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Writes the lowest byte first: 0x12345678 goes out as 78 56 34 12.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Infinity and NaN become 0. Halves round away from zero, 2.5 to 3 and -2.5 to -3, before the
// limits are applied; the limits are cast to long because clamp needs all its arguments in the
// type lround returns.
int32_t clamp_coordinate(double v) {
    if (!std::isfinite(v))
        return 0;
    return int32_t(std::clamp(std::lround(v), long(-kMaxCoordinate), long(kMaxCoordinate)));
}

} // namespace

// Reads a packed record without padding: a four-byte length, a two-byte type, then four-byte
// fields from offset 6. The rectangle ends at byte 21 and the extra fields of the long form at
// byte 33. d is reset first, so a refused record leaves it at its defaults.
int32_t ParseDescriptor(std::span<const uint8_t> b, Descriptor& d) {
    d = Descriptor();
    if (b.size() < 4)
        return kBadArgument;
    uint32_t length = get_u32(b, 0);
    // The length must be one of the two known forms and fit in the bytes given. Bytes beyond it
    // are allowed and ignored.
    if ((length != kShortDescriptor && length != kLongDescriptor) || b.size() < length)
        return kBadArgument;
    d.length = length;
    d.type = uint16_t(b[4] | b[5] << 8);
    d.left = int32_t(get_u32(b, 6));
    d.top = int32_t(get_u32(b, 10));
    d.right = int32_t(get_u32(b, 14));
    d.bottom = int32_t(get_u32(b, 18));
    if (length == kLongDescriptor) {
        d.flags = int32_t(get_u32(b, 22));
        d.width = int32_t(get_u32(b, 26));
        d.height = int32_t(get_u32(b, 30));
    }
    return kOk;
}

std::vector<uint8_t> SerializeDescriptor(const Descriptor& d) {
    std::vector<uint8_t> out;
    // A length other than the long one is written as the short form, so the length field agrees
    // with the fields that follow it.
    bool long_form = d.length == kLongDescriptor;
    put_u32(out, long_form ? kLongDescriptor : kShortDescriptor);
    out.push_back(uint8_t(d.type));
    out.push_back(uint8_t(d.type >> 8));
    for (int32_t v : {d.left, d.top, d.right, d.bottom})
        put_u32(out, uint32_t(v));
    if (long_form)
        for (int32_t v : {d.flags, d.width, d.height})
            put_u32(out, uint32_t(v));
    return out;
}

// Text counts here because its letters are drawn in the line colour, although HasLine leaves it
// out for having no line style or thickness.
bool HasLineColor(uint16_t t) {
    return IsKnownType(t) && t != kFilledRect && t != kBitmap;
}
bool HasFillColor(uint16_t t) {
    return t == kShape5 || t == kBoxedText || t == kShape7 || t == kFilledRect;
}
bool HasLine(uint16_t t) {
    return IsKnownType(t) && t != kText && t != kFilledRect && t != kBitmap;
}
bool HasFont(uint16_t t) {
    return HasText(t);
}
bool HasArrowHead(uint16_t t) {
    return t == kArrow;
}

// ---- View geometry ---------------------------------------------------------

double Page::ZoomX() const {
    // A page 1728 pixels wide shown 864 wide has a zoom of 0.5. Missing sizes give 1.0, so the
    // result is above zero and the conversions can divide by it.
    return width > 0 && shown_width > 0 ? double(shown_width) / width : 1.0;
}
double Page::ZoomY() const {
    return height > 0 && shown_height > 0 ? double(shown_height) / height : 1.0;
}
int32_t Page::ToImageX(double v) const {
    // Takes off the offset before dividing, the reverse of ToViewX: with an offset of -7 and a
    // zoom of 0.5, view position 93 is image pixel (93 + 7) / 0.5 = 200, and 200 * 0.5 - 7 is 93
    // again.
    return clamp_coordinate((v - offset_x) / ZoomX());
}
int32_t Page::ToImageY(double v) const {
    return clamp_coordinate((v - offset_y) / ZoomY());
}
double Page::ToViewX(double i) const {
    // Returns an unrounded value, so that callers can go on calculating and round once at the end.
    return i * ZoomX() + offset_x;
}
double Page::ToViewY(double i) const {
    return i * ZoomY() + offset_y;
}

// ---- Entries ---------------------------------------------------------------

Page::Entry* Page::entry(ObjectId id) {
    // A linear search that returns a pointer into objects_. The pointer must not be used after the
    // list is replaced or entries are erased, as UndoStep and DeleteSelected do.
    for (Entry& e : objects_)
        if (e.id == id)
            return &e;
    return nullptr;
}

const Page::Entry* Page::entry(ObjectId id) const {
    for (const Entry& e : objects_)
        if (e.id == id)
            return &e;
    return nullptr;
}

int32_t Page::change(ObjectId id, const std::function<void(Object&)>& f) {
    return guarded(
        [&]() -> int32_t {
            Entry* e = entry(id);
            if (!e)
                return kNoObject;
            // f works on a copy, so an attribute that makes the object invalid, or a failure while
            // copying, leaves the stored object as it was. No undo step is recorded here.
            Object changed = e->object;
            f(changed);
            if (!IsValidObject(changed))
                return kBadArgument;
            e->object = std::move(changed);
            return kOk;
        },
        no_memory);
}

void Page::place(Object& o, const Descriptor& d) const {
    o.type = d.type;
    o.left = ToImageX(d.left);
    o.top = ToImageY(d.top);
    // The long form gives its size as width and height, and these win over right and bottom when
    // both are positive. At zoom 0.5 with no offset, left 10 and width 20 become 20 and 60 in the
    // image. The sum is made in double because two large int32 values could overflow.
    if (d.length == kLongDescriptor && d.width > 0 && d.height > 0) {
        o.right = ToImageX(double(d.left) + d.width);
        o.bottom = ToImageY(double(d.top) + d.height);
    } else {
        o.right = ToImageX(d.right);
        o.bottom = ToImageY(d.bottom);
    }
}

namespace {

// The defaults' attributes as a new object of `type` takes them: text only
// on text types, a bitmap only on a stamp.
Object from_defaults(const Object& defaults, uint16_t type) {
    Object o = defaults;
    o.type = type;
    if (!HasText(type))
        o.text.clear();
    if (type != kBitmap)
        o.bitmap = Bitmap();
    return o;
}

} // namespace

int32_t Page::Create(std::span<const uint8_t> bytes, ObjectId* id) {
    return guarded(
        [&]() -> int32_t {
            // Cleared before parsing, so that a caller who gets an error finds 0 and not a stale
            // id.
            if (id)
                *id = 0;
            Descriptor d;
            if (int32_t rc = ParseDescriptor(bytes, d))
                return rc;
            Object o = from_defaults(defaults_, d.type);
            // place needs the page's zoom and offset as they are now; later changes of the view do
            // not move the stored object.
            place(o, d);
            return Create(o, id);
        },
        no_memory);
}

// Rebuilds an object from the defaults and a new descriptor, so its former attributes and text are
// dropped. The entry itself stays, and with it the id, the creation mark, the selection, the
// hidden flag and the place in the list.
int32_t Page::Recreate(ObjectId id, std::span<const uint8_t> bytes) {
    return guarded(
        [&]() -> int32_t {
            Descriptor d;
            if (int32_t rc = ParseDescriptor(bytes, d))
                return rc;
            Entry* e = entry(id);
            if (!e)
                return kNoObject;
            Object o = from_defaults(defaults_, d.type);
            place(o, d);
            // The object is stored directly and not through Create or change, so it has to be
            // validated here.
            if (!IsValidObject(o))
                return kBadArgument;
            e->object = std::move(o);
            return kOk;
        },
        no_memory);
}

// Gives the corners in their stored order, which may be reversed for a line or an arrow;
// GetPosition returns the smaller ones instead. Only the type and rectangle are filled in, the
// other fields keep their defaults.
int32_t Page::ReadDescriptor(ObjectId id, Descriptor& d) const {
    d = Descriptor();
    const Entry* e = entry(id);
    if (!e)
        return kNoObject;
    d.type = e->object.type;
    d.left = clamp_coordinate(ToViewX(e->object.left));
    d.top = clamp_coordinate(ToViewY(e->object.top));
    d.right = clamp_coordinate(ToViewX(e->object.right));
    d.bottom = clamp_coordinate(ToViewY(e->object.bottom));
    return kOk;
}

// ---- Place and size ----------------------------------------------------------

int32_t Page::Move(ObjectId id, int32_t dx, int32_t dy) {
    return guarded(
        [&]() -> int32_t {
            const Entry* e = entry(id);
            if (!e)
                return kNoObject;
            // The distance is divided by the zoom without the offset, because an offset cancels
            // out in a difference: 5 view pixels at zoom 0.5 are 10 image pixels. Rounding once
            // and adding the same amount to both edges keeps the object's size exact.
            int32_t ix = clamp_coordinate(dx / ZoomX()), iy = clamp_coordinate(dy / ZoomY());
            Object moved = e->object;
            moved.left += ix;
            moved.right += ix;
            moved.top += iy;
            moved.bottom += iy;
            if (!IsValidObject(moved))
                return kBadArgument;
            // Recorded only after the checks, so a refused move adds nothing to the history. The
            // entry is then looked up again because e points to const.
            RecordStep();
            entry(id)->object = std::move(moved);
            return kOk;
        },
        no_memory);
}

int32_t Page::GetPosition(ObjectId id, int32_t* x, int32_t* y) const {
    const Entry* e = entry(id);
    // A missing object is reported ahead of a missing pointer, and both outputs are required here,
    // whereas the attribute getters accept null.
    if (!e || !x || !y)
        return e ? kBadArgument : kNoObject;
    *x = clamp_coordinate(ToViewX(std::min(e->object.left, e->object.right)));
    *y = clamp_coordinate(ToViewY(std::min(e->object.top, e->object.bottom)));
    return kOk;
}

// Measures the distance between the edges, so reversed corners still give a positive size; the
// offset plays no part.
int32_t Page::GetSize(ObjectId id, int32_t* w, int32_t* h) const {
    const Entry* e = entry(id);
    if (!e || !w || !h)
        return e ? kBadArgument : kNoObject;
    *w = clamp_coordinate(std::abs(e->object.right - e->object.left) * ZoomX());
    *h = clamp_coordinate(std::abs(e->object.bottom - e->object.top) * ZoomY());
    return kOk;
}

int32_t Page::SetSize(ObjectId id, int32_t w, int32_t h) {
    if (w < 1 || h < 1)
        return kBadArgument;
    int32_t iw = clamp_coordinate(w / ZoomX()), ih = clamp_coordinate(h / ZoomY());
    // The left/top corner stays fixed and the other one keeps its side, so an arrow that points
    // left goes on pointing left: left 100 and right 40 with a new width of 30 give right 70.
    return change(id, [&](Object& o) {
        o.right = o.right >= o.left ? o.left + iw : o.left - iw;
        o.bottom = o.bottom >= o.top ? o.top + ih : o.top - ih;
    });
}

// ---- Attributes --------------------------------------------------------------

#define ORVL_GET(check, expr)                                                                      \
    const Entry* e = entry(id);                                                                    \
    if (!e)                                                                                        \
        return kNoObject;                                                                          \
    if (!check(e->object.type))                                                                    \
        return kNotApplicable;                                                                     \
    expr;                                                                                          \
    return kOk

// Answers a missing object and an unsuitable type separately before change is called. The body
// runs on change's copy as `o` and may hold several statements, as SetArrowHead does with its two
// fields.
#define ORVL_SET(check, body)                                                                      \
    const Entry* e = entry(id);                                                                    \
    if (!e)                                                                                        \
        return kNoObject;                                                                          \
    if (!check(e->object.type))                                                                    \
        return kNotApplicable;                                                                     \
    return change(id, [&](Object& o) { body; })

int32_t Page::GetType(ObjectId id, uint16_t* type) const {
    // A null pointer is allowed in these getters and skips only the copy, so a caller can ask
    // whether an attribute applies without fetching it.
    ORVL_GET(IsKnownType, if (type)* type = e->object.type);
}
int32_t Page::GetLineColor(ObjectId id, ColorRef* c) const {
    ORVL_GET(HasLineColor, if (c)* c = e->object.line_color);
}
int32_t Page::SetLineColor(ObjectId id, ColorRef c) {
    ORVL_SET(HasLineColor, o.line_color = c);
}
int32_t Page::GetFillColor(ObjectId id, ColorRef* c) const {
    ORVL_GET(HasFillColor, if (c)* c = e->object.fill_color);
}
int32_t Page::SetFillColor(ObjectId id, ColorRef c) {
    ORVL_SET(HasFillColor, o.fill_color = c);
}
int32_t Page::GetLineStyle(ObjectId id, uint16_t* s) const {
    ORVL_GET(HasLine, if (s)* s = e->object.line_style);
}
int32_t Page::SetLineStyle(ObjectId id, uint16_t s) {
    ORVL_SET(HasLine, o.line_style = s);
}
int32_t Page::GetThickness(ObjectId id, int32_t* t) const {
    ORVL_GET(HasLine, if (t)* t = e->object.thickness);
}
int32_t Page::SetThickness(ObjectId id, int32_t t) {
    ORVL_SET(HasLine, o.thickness = t);
}
int32_t Page::GetFont(ObjectId id, Font* f) const {
    // Guarded, unlike the getters for plain numbers, because the font holds a string and copying
    // it may need memory. The returns inside the macro leave the lambda, whose result guarded
    // passes on.
    return guarded([&]() -> int32_t { ORVL_GET(HasFont, if (f)* f = e->object.font); }, no_memory);
}
int32_t Page::SetFont(ObjectId id, const Font& f) {
    ORVL_SET(HasFont, o.font = f);
}
int32_t Page::SetText(ObjectId id, const std::string& t) {
    ORVL_SET(HasText, o.text = t);
}
int32_t Page::GetArrowHead(ObjectId id, uint16_t* size, uint16_t* style) const {
    ORVL_GET(HasArrowHead, if (size)* size = e->object.arrow_size;
             if (style)* style = e->object.arrow_style);
}
int32_t Page::SetArrowHead(ObjectId id, uint16_t size, uint16_t style) {
    ORVL_SET(HasArrowHead, o.arrow_size = size; o.arrow_style = style);
}

#undef ORVL_GET
#undef ORVL_SET

int32_t Page::GetCreationMark(ObjectId id, uint16_t* mark) const {
    const Entry* e = entry(id);
    if (!e)
        return kNoObject;
    // The mark belongs to the entry and not to the object, which is why replacing the object
    // leaves it alone.
    if (mark)
        *mark = e->mark;
    return kOk;
}

int32_t Page::SetCreationMark(ObjectId id, uint16_t mark) {
    Entry* e = entry(id);
    if (!e)
        return kNoObject;
    e->mark = mark;
    return kOk;
}

int32_t Page::SetDefaults(const Object& d) {
    return guarded(
        [&]() -> int32_t {
            // The attributes are tested on a neutral copy: a rectangle at zero without text or
            // bitmap. The defaults may carry both a text and a stamp for later objects of
            // different types, so these two are checked on their own.
            Object check = d;
            check.type = kShape1;
            check.left = check.top = check.right = check.bottom = 0;
            check.text.clear();
            check.bitmap = Bitmap();
            if (!IsValidObject(check) || d.text.size() > kMaxText)
                return kBadArgument;
            Bitmap stamp = d.bitmap;
            // The pixel count must match the sides exactly; the product is taken in 64 bits
            // because two 32-bit sides could wrap around. An empty stamp with no pixels passes.
            if (stamp.width > kMaxBitmapSide || stamp.height > kMaxBitmapSide ||
                uint64_t(stamp.width) * stamp.height != stamp.pixels.size())
                return kBadArgument;
            Object kept = d; // copied whole before the defaults change
            defaults_ = std::move(kept);
            return kOk;
        },
        no_memory);
}

// ---- Selection ---------------------------------------------------------------

int32_t Page::Select(ObjectId id, bool selected) {
    Entry* e = entry(id);
    if (!e)
        return kNoObject;
    e->selected = selected;
    return kOk;
}

bool Page::IsSelected(ObjectId id) const {
    const Entry* e = entry(id);
    return e && e->selected;
}

size_t Page::SelectedCount() const {
    return size_t(
        std::count_if(objects_.begin(), objects_.end(), [](const Entry& e) { return e.selected; }));
}

// Reports kNoSelection when nothing was selected, so a caller can tell whether the call changed
// anything.
int32_t Page::DeselectAll() {
    bool any = false;
    for (Entry& e : objects_) {
        any = any || e.selected;
        e.selected = false;
    }
    return any ? kOk : kNoSelection;
}

namespace {

// Projects the point onto the line and limits t to the segment, so that beyond an end the distance
// to that end counts. For the segment (0,0) to (10,0), the point (5,3) gives 3 and (13,4) gives
// hypot(3, 4) = 5. A segment of zero length is treated as a point.
double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

} // namespace

ObjectId Page::HitTest(double x, double y, double slack) const {
    // Searches from the end of the list, so where objects overlap the later one is found.
    // Coordinates and slack are in view pixels, and 0 means that nothing was hit.
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
        const Object& o = it->object;
        double l = ToViewX(o.left), t = ToViewY(o.top), r = ToViewX(o.right), b = ToViewY(o.bottom);
        // Lines are tested by their distance from the point, since the rectangle around a slanting
        // line is mostly empty. The continue keeps them from also being tested as a box.
        if (o.type == kArrow || o.type == kShape9) {
            if (distance_to_segment(x, y, l, t, r, b) <= slack + o.thickness)
                return it->id;
            continue;
        }
        if (x >= std::min(l, r) - slack && x <= std::max(l, r) + slack &&
            y >= std::min(t, b) - slack && y <= std::max(t, b) + slack)
            return it->id;
    }
    return 0;
}

int32_t Page::HideSelected() {
    bool any = false;
    for (Entry& e : objects_)
        if (e.selected)
            any = e.hidden = true;
    return any ? kOk : kNoSelection;
}

void Page::ShowHidden() {
    for (Entry& e : objects_)
        e.hidden = false;
}

bool Page::IsHidden(ObjectId id) const {
    const Entry* e = entry(id);
    return e && e->hidden;
}

int32_t Page::Delete(ObjectId id) {
    if (!entry(id))
        return kNoObject;
    // The id is checked first, so a failed call leaves no step in the history that would undo
    // nothing.
    RecordStep();
    return Destroy(id);
}

int32_t Page::DeleteSelected() {
    if (SelectedCount() == 0)
        return kNoSelection;
    RecordStep();
    std::erase_if(objects_, [](const Entry& e) { return e.selected; });
    return kOk;
}

// Applies one attribute to the selected objects that can have it and passes over the others. It is
// all or nothing: a single invalid result drops the whole copy. With no selection the answer is
// kNoSelection, with no suitable object in it kNotApplicable.
int32_t Page::change_selected(bool (*applies)(uint16_t), const std::function<void(Object&)>& f) {
    return guarded(
        [&]() -> int32_t {
            if (SelectedCount() == 0)
                return kNoSelection;
            std::vector<Entry> changed = objects_;
            bool any = false;
            for (Entry& e : changed) {
                if (!e.selected || !applies(e.object.type))
                    continue;
                f(e.object);
                if (!IsValidObject(e.object))
                    return kBadArgument;
                any = true;
            }
            if (!any)
                return kNotApplicable;
            // Recorded once, after all objects have passed, so one undo takes back the change for
            // the whole selection.
            RecordStep();
            objects_ = std::move(changed);
            return kOk;
        },
        no_memory);
}

int32_t Page::SetSelectedLineColor(ColorRef c) {
    return change_selected(HasLineColor, [&](Object& o) { o.line_color = c; });
}
int32_t Page::SetSelectedFillColor(ColorRef c) {
    return change_selected(HasFillColor, [&](Object& o) { o.fill_color = c; });
}
int32_t Page::SetSelectedLineStyle(uint16_t s) {
    return change_selected(HasLine, [&](Object& o) { o.line_style = s; });
}
int32_t Page::SetSelectedThickness(int32_t t) {
    if (t != 0)
        return kBadArgument;
    return change_selected(HasLine, [&](Object& o) { o.thickness = 1; });
}
int32_t Page::SetSelectedFont(const Font& f) {
    return change_selected(HasFont, [&](Object& o) { o.font = f; });
}
int32_t Page::SetSelectedArrowHead(uint16_t size, uint16_t style) {
    return change_selected(HasArrowHead, [&](Object& o) {
        o.arrow_size = size;
        o.arrow_style = style;
    });
}

// ---- Mirror and rotate ---------------------------------------------------------

int32_t Page::MirrorHorizontal() {
    // Mirrors all objects about the page's vertical middle: on a page 100 wide, edges 10 and 30
    // become 90 and 70, and the swap puts them back in order as 70 and 90. Arrows and straight
    // lines are not swapped, as that would exchange their ends.
    RecordStep();
    for (Entry& e : objects_) {
        e.object.left = int32_t(width) - e.object.left;
        e.object.right = int32_t(width) - e.object.right;
        if (e.object.type != kArrow && e.object.type != kShape9)
            std::swap(e.object.left, e.object.right);
    }
    return kOk;
}

int32_t Page::MirrorVertical() {
    RecordStep();
    for (Entry& e : objects_) {
        e.object.top = int32_t(height) - e.object.top;
        e.object.bottom = int32_t(height) - e.object.bottom;
        if (e.object.type != kArrow && e.object.type != kShape9)
            std::swap(e.object.top, e.object.bottom);
    }
    return kOk;
}

// Turns the objects about the page's centre and resizes the page to hold the turned sheet. With y
// pointing down, positive angles turn clockwise. The angle and the new size are checked before the
// undo step is recorded.
int32_t Page::Rotate(double degrees) {
    if (!std::isfinite(degrees))
        return kBadArgument;
    double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // Exact quarter turns keep whole pixels.
    double q = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    // The angle is first brought into 0 to 360, so -90 becomes 270 and k is 3. The remainder by 4
    // maps an angle just below 360, which rounds to 4, back to 0. Without the exact values, the
    // tiny error in cos(90 degrees) could tip a rounding.
    if (std::abs(q - std::round(q / 90) * 90) < 1e-9) {
        int k = int(std::lround(q / 90)) % 4;
        c = k == 0 ? 1 : k == 2 ? -1 : 0;
        s = k == 1 ? 1 : k == 3 ? -1 : 0;
    }
    double w = width, h = height;
    // The size of the box around the turned page: a quarter turn makes 1728 by 2200 into 2200 by
    // 1728.
    double nw = std::abs(w * c) + std::abs(h * s), nh = std::abs(w * s) + std::abs(h * c);
    if (nw > kMaxCoordinate || nh > kMaxCoordinate)
        return kBadArgument;
    // Moves the old centre to the origin, rotates, then moves it to the new centre. For a quarter
    // turn of a 1728 by 2200 page, (0, 0) becomes (-864, -1100), then (1100, -864), and ends at
    // (2200, 0), the new top right corner.
    auto turn = [&](double x, double y, int32_t& ox, int32_t& oy) {
        double dx = x - w / 2, dy = y - h / 2;
        ox = clamp_coordinate(dx * c - dy * s + nw / 2);
        oy = clamp_coordinate(dx * s + dy * c + nh / 2);
    };
    RecordStep();
    for (Entry& e : objects_) {
        Object& o = e.object;
        if (o.type == kArrow || o.type == kShape9) {
            // The inputs are passed by value and the outputs by reference, so the same fields can
            // serve as both: writing left does not disturb the calculation of top.
            turn(o.left, o.top, o.left, o.top);
            turn(o.right, o.bottom, o.right, o.bottom);
            continue;
        }
        // Boxes stay upright, so all four corners are turned and the rectangle around them is
        // kept. At angles other than quarter turns the box grows: a square of side 100 turned by
        // 45 degrees becomes about 141 wide.
        int32_t xs[4], ys[4];
        turn(o.left, o.top, xs[0], ys[0]);
        turn(o.right, o.top, xs[1], ys[1]);
        turn(o.left, o.bottom, xs[2], ys[2]);
        turn(o.right, o.bottom, xs[3], ys[3]);
        o.left = *std::min_element(xs, xs + 4);
        o.right = *std::max_element(xs, xs + 4);
        o.top = *std::min_element(ys, ys + 4);
        o.bottom = *std::max_element(ys, ys + 4);
    }
    width = uint32_t(std::lround(nw));
    height = uint32_t(std::lround(nh));
    return kOk;
}

int32_t Page::ScaleObjects(double fx, double fy) {
    return guarded(
        [&]() -> int32_t {
            // Factors must be above zero: zero would collapse the objects and a negative one would
            // reverse their corners.
            if (!std::isfinite(fx) || !std::isfinite(fy) || fx <= 0 || fy <= 0)
                return kBadArgument;
            std::vector<Entry> scaled = objects_;
            for (Entry& e : scaled) {
                Object& o = e.object;
                // Only the coordinates are scaled; thickness, font and arrow size keep their
                // values, and so do the page's width and height.
                o.left = clamp_coordinate(o.left * fx);
                o.right = clamp_coordinate(o.right * fx);
                o.top = clamp_coordinate(o.top * fy);
                o.bottom = clamp_coordinate(o.bottom * fy);
            }
            objects_ = std::move(scaled);
            return kOk;
        },
        no_memory);
}

// ---- Undo ----------------------------------------------------------------------

// Out of memory is its own answer here, not the call's: a step that cannot
// be kept is not undoable, and the change it comes before still stands.
void Page::RecordStep() {
    // A step is a copy of all entries, including texts, stamps, selection, hidden flags and marks.
    // The history holds at most kMaxUndoSteps of them, and the oldest gives way to a new one.
    try {
        std::vector<Entry> step = objects_; // made before the oldest step goes
        if (history_.size() >= kMaxUndoSteps)
            history_.pop_front();
        history_.push_back(std::move(step));
    } catch (const std::bad_alloc&) {
    }
}

int32_t Page::UndoStep() {
    if (history_.empty())
        return kEmptyHistory;
    // The whole list is replaced, so everything changed since the step was recorded goes back
    // together, including selection and attributes set without a step of their own. The state
    // being left is not kept, so there is no redo.
    objects_ = std::move(history_.back());
    history_.pop_back();
    return kOk;
}

} // namespace orvl::annotkit
