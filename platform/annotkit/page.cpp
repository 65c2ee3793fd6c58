// The object model of one annotation page: objects kept in creation order.
#include "annotkit/annotkit.h"

#include <algorithm>

#include "boundary/boundary.h"

namespace orvl::annotkit {

using boundary::guarded;

// Type numbers 0, 8, 11 and everything from 13 up are refused. Decoding goes through this check
// too, so a number added here also becomes loadable from a stored page.
bool IsKnownType(uint16_t type) {
    return (type >= 1 && type <= 7) || type == 9 || type == 10 || type == 12;
}

bool HasText(uint16_t type) {
    return type == kText || type == kBoxedText;
}

namespace {

bool coordinate_ok(int32_t v) {
    return v >= -kMaxCoordinate && v <= kMaxCoordinate;
}

} // namespace

// Create and read_object share this check, so an object read from a file meets the same limits as
// one made by a caller.
bool IsValidObject(const Object& o) {
    if (!IsKnownType(o.type) || !coordinate_ok(o.left) || !coordinate_ok(o.top) ||
        !coordinate_ok(o.right) || !coordinate_ok(o.bottom) || o.line_color > 0xFFFFFF ||
        o.fill_color > 0xFFFFFF || o.thickness < 0 || o.thickness > kMaxThickness ||
        o.line_style > 4 || !coordinate_ok(o.font.height) || o.font.weight < 0 ||
        o.font.weight > 1000 || o.font.italic > 1 || o.font.underline > 1 || o.font.strikeout > 1 ||
        o.font.face.size() > kMaxFace || o.text.size() > kMaxText ||
        (!o.text.empty() && !HasText(o.type)))
        return false;
    // Width and height are both zero or both nonzero, and the product is taken in 64 bits so it
    // cannot wrap. A 2 by 2 bitmap needs exactly 4 pixels; no bitmap means 0 by 0 with an empty
    // pixel list.
    const Bitmap& b = o.bitmap;
    if (b.width > kMaxBitmapSide || b.height > kMaxBitmapSide ||
        (b.width == 0) != (b.height == 0) || (b.width != 0 && o.type != kBitmap) ||
        uint64_t(b.width) * b.height != b.pixels.size())
        return false;
    for (ColorRef p : b.pixels)
        if (p > 0xFFFFFF)
            return false;
    return true;
}

int32_t Page::Create(const Object& object, ObjectId* id) {
    if (!id)
        return kBadArgument;
    *id = 0;
    if (!IsValidObject(object))
        return kBadArgument;
    // Tested before the increment below, so next_id_ cannot overflow and INT32_MAX is never handed
    // out.
    if (next_id_ == INT32_MAX || objects_.size() >= kMaxObjects)
        return kNoMemory;
    return guarded(
        [&]() -> int32_t {
            // The entry goes in first: if copying the object throws, neither next_id_ nor *id has
            // moved.
            objects_.push_back(Entry{next_id_, object});
            *id = next_id_++;
            return kOk;
        },
        [] { return kNoMemory; });
}

int32_t Page::Destroy(ObjectId id) {
    auto it =
        std::find_if(objects_.begin(), objects_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == objects_.end())
        return kNoObject;
    // The id is not given out again, since next_id_ only moves forward in Create.
    objects_.erase(it);
    return kOk;
}

// An empty page answers kNoObjects even when the visitor is missing. A walk the visitor cuts short
// still counts as kOk.
int32_t Page::Enumerate(const std::function<bool(ObjectId, uint16_t)>& visit) const {
    if (objects_.empty())
        return kNoObjects;
    if (!visit)
        return kBadArgument;
    for (const Entry& e : objects_)
        if (!visit(e.id, e.object.type))
            break;
    return kOk;
}

int32_t Page::Visit(const std::function<bool(ObjectId, const Object&)>& visit) const {
    if (objects_.empty())
        return kNoObjects;
    if (!visit)
        return kBadArgument;
    for (const Entry& e : objects_)
        if (!visit(e.id, e.object))
            break;
    return kOk;
}

void Page::VisitShown(const std::function<bool(ObjectId, const Object&, bool)>& visit) const {
    // The order of the two tests matters: a hidden object is skipped without calling the visitor
    // and does not end the walk.
    for (const Entry& e : objects_)
        if (!e.hidden && !visit(e.id, e.object, e.selected))
            break;
}

// The pointer leads into the page's own entry, so it must not be used after that object is
// destroyed.
const Object* Page::Find(ObjectId id) const {
    for (const Entry& e : objects_)
        if (e.id == id)
            return &e.object;
    return nullptr;
}

int32_t Page::GetText(ObjectId id, const std::string** text) const {
    if (!text)
        return kBadArgument;
    *text = nullptr;
    const Object* o = Find(id);
    if (!o)
        return kNoObject;
    // A text object with an empty string passes and yields a pointer to that string; only the type
    // decides.
    if (!HasText(o->type))
        return kNotApplicable;
    *text = &o->text;
    return kOk;
}

} // namespace orvl::annotkit
