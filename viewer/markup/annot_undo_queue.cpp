// The undo queue of one annotation layer: marks for host operations,
// entries for layer operations with their reverse actions.
#include "markup/annot_undo_queue.h"

#include "annotkit/annotkit.h"
#include "markup/annot_layer.h"

namespace ak = orvl::annotkit;

// Each factory sets its kind and the fields Apply reads for that kind; the other fields keep their
// defaults and mean nothing for it.
std::unique_ptr<AnnotReverseAction>
AnnotReverseAction::RestoreColors(std::vector<std::pair<int32_t, uint32_t>> colors) {
    auto a = std::make_unique<AnnotReverseAction>();
    a->kind_ = Kind::RestoreColors;
    a->colors_ = std::move(colors);
    return a;
}

std::unique_ptr<AnnotReverseAction> AnnotReverseAction::ScaleBack(double fx, double fy,
                                                                  uint16_t dpi) {
    auto a = std::make_unique<AnnotReverseAction>();
    a->kind_ = Kind::ScaleBack;
    a->fx_ = fx;
    a->fy_ = fy;
    a->dpi_ = dpi;
    return a;
}

std::unique_ptr<AnnotReverseAction> AnnotReverseAction::RestorePageSize(int32_t width,
                                                                        int32_t height) {
    auto a = std::make_unique<AnnotReverseAction>();
    a->kind_ = Kind::RestorePageSize;
    a->width_ = width;
    a->height_ = height;
    return a;
}

// Runs after the engine steps of the operation are taken back; undo_last then drops the action, so
// it is applied once.
void AnnotReverseAction::Apply(AnnotLayer& layer) const {
    switch (kind_) {
    case Kind::RestoreColors:
        for (const auto& [object, color] : colors_)
            layer.ToolkitPage().SetLineColor(object, color);
        layer.ForgetBurnColors();
        break;
    case Kind::ScaleBack:
        // Positions, sizes, font heights, line widths and the image size.
        layer.Scale(fx_, fy_, dpi_);
        break;
    case Kind::RestorePageSize:
        layer.SetImageSize(width_, height_);
        break;
    }
}

// A mark (no kind) or an operation entry.
struct AnnotUndoQueue::Entry {
    bool operation = false;
    int32_t base = 0;
    int32_t counter = 0;
    uint16_t level = 0;
    int32_t steps = 0;
    int32_t kind = OPER_LAYER;
    std::unique_ptr<AnnotReverseAction> reverse;
};

AnnotUndoQueue::AnnotUndoQueue(ak::Page& page, AnnotLayer& owner) : page_(page), owner_(owner) {
    PushMark();
}

// Defined here, where Entry is complete, because the vector of unique_ptr<Entry> cannot be
// destroyed with the forward declaration in the header.
AnnotUndoQueue::~AnnotUndoQueue() = default;

// Adds a mark only when the last entry cannot take the new host operation. A mark stands for
// counter - base + 1 operations: pushed at 1 and hit again at the same undo level, it holds base 1
// and counter 2, so two undos go to the host.
void AnnotUndoQueue::PushMark() {
    ++counter_;
    if (!entries_.empty()) {
        Entry& last = *entries_.back();
        if (!last.operation && last.level == page_.UndoLevel()) {
            ++last.counter; // the mark stands for one more host operation
            return;
        }
        // The first mark after RecordOperation closes that entry instead of adding one. With level
        // 4 at the recording and 7 now, steps becomes 3, which is how undo_last tells the
        // operation's own steps from later ones.
        if (last.operation && last.steps == 0) {
            last.steps = int32_t(page_.UndoLevel()) - last.level;
            last.base = last.counter = last.base + 1;
            return;
        }
    }
    auto mark = std::make_unique<Entry>();
    mark->base = mark->counter = counter_;
    mark->level = page_.UndoLevel();
    entries_.push_back(std::move(mark));
}

// Must be called before the operation touches the page: level is the point undo returns to, and
// steps stays 0 until PushMark measures the growth.
void AnnotUndoQueue::RecordOperation(int32_t kind, std::unique_ptr<AnnotReverseAction> reverse) {
    auto e = std::make_unique<Entry>();
    e->operation = true;
    e->base = e->counter = counter_;
    e->level = page_.UndoLevel();
    e->kind = kind;
    e->reverse = std::move(reverse);
    entries_.push_back(std::move(e));
}

// 0 a host operation of a mark, 1 an annotation step, 2 a layer operation
// that the host follows with its own undo, 3 nothing left in this entry.
int32_t AnnotUndoQueue::undo_last(Entry& e) {
    int32_t level = page_.UndoLevel();
    if (!e.operation) {
        // Steps above the mark's level were made after it, so they go first, one per call.
        if (level > e.level) {
            page_.UndoStep();
            return 1;
        }
        if (e.counter < e.base)
            return 3;
        --e.counter;
        return 0;
    }
    if (e.steps > 0) {
        // Anything above level + steps was drawn after the operation and is undone singly before
        // the operation itself.
        if (level > e.level + e.steps) {
            page_.UndoStep();
            return 1;
        }
        // The operation's steps go back as one. A failing UndoStep ends the loop, so it cannot
        // spin.
        while (page_.UndoLevel() > e.level && page_.UndoStep() == ak::kOk) {
        }
        if (e.reverse) {
            e.reverse->Apply(owner_);
            e.reverse.reset();
        }
        // With steps 0 and no reverse left, the next call reports 3 and the entry can be dropped.
        e.steps = 0;
        return e.kind == OPER_LAYER ? 2 : 1;
    }
    // No steps were counted for this entry, so the reverse action alone undoes it.
    if (e.reverse) {
        e.reverse->Apply(owner_);
        e.reverse.reset();
        return 2;
    }
    return 3;
}

IsrDefs::ISTAT AnnotUndoQueue::UndoOne(int* host_must_undo) {
    int unused = 0;
    int& out = host_must_undo ? *host_must_undo : unused;
    out = 1;
    if (entries_.empty())
        return IsrDefs::CALL_ERROR;
    int32_t report = undo_last(*entries_.back());
    // A spent entry is dropped and the one before it asked, once per call. The oldest entry is
    // never popped.
    if (report == 3 && entries_.size() > 1) {
        entries_.pop_back();
        report = undo_last(*entries_.back());
    }
    switch (report) {
    case 1:
        out = 0;
        return IsrDefs::OK_STATUS;
    case 0:
    case 2:
        // Reports 0 and 2 leave the host an operation to undo, so the count of host operations
        // falls with it; annotation steps do not touch it.
        --counter_;
        return IsrDefs::OK_STATUS;
    default:
        return IsrDefs::CALL_ERROR;
    }
}

void AnnotUndoQueue::UpdateLast() {
    if (entries_.empty())
        return;
    Entry& last = *entries_.back();
    // Steps added since the count are folded into the operation: level 4 with 3 steps and the
    // engine now at 9 gives 5. An entry not yet counted is left to PushMark.
    if (last.operation && last.steps > 0)
        last.steps = int32_t(page_.UndoLevel()) - last.level;
}

void AnnotUndoQueue::Reset() {
    entries_.clear();
    counter_ = 0;
    // The engine's history is cleared before the mark is pushed, so that the mark records the
    // emptied level; counter_ ends at 1.
    page_.ClearUndo();
    PushMark();
}
