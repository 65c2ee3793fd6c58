// AnnotUndoQueue: interleaves the host's own operations with the annotation
// engine's undo steps, so that one undo command takes back whichever came
// last, and tells the host when that was its own operation.
#pragma once

#include "isrdefs/isrdefs.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QWidget;
class AnnotLayer;

namespace orvl::annotkit {
class Page;
}

// What undoing a layer operation must restore besides the engine's steps.
class AnnotReverseAction {
public:
    enum class Kind { RestoreColors, ScaleBack, RestorePageSize };
    static std::unique_ptr<AnnotReverseAction>
    RestoreColors(std::vector<std::pair<int32_t, uint32_t>> colors);
    static std::unique_ptr<AnnotReverseAction> ScaleBack(double fx, double fy, uint16_t dpi);
    static std::unique_ptr<AnnotReverseAction> RestorePageSize(int32_t width, int32_t height);
    void Apply(AnnotLayer& layer) const;
    Kind GetKind() const { return kind_; }

private:
    Kind kind_ = Kind::RestorePageSize;
    std::vector<std::pair<int32_t, uint32_t>> colors_;
    double fx_ = 1.0, fy_ = 1.0;
    uint16_t dpi_ = 0;
    int32_t width_ = 0, height_ = 0;
};

class AnnotUndoQueue {
public:
    // Operation kinds: alignment, any other layer operation.
    enum : int32_t { OPER_ALIGNMENT = 0, OPER_LAYER = 1 };

    // Pushes the first mark at once.
    AnnotUndoQueue(orvl::annotkit::Page& page, AnnotLayer& owner);
    ~AnnotUndoQueue();
    AnnotUndoQueue(const AnnotUndoQueue&) = delete;
    AnnotUndoQueue& operator=(const AnnotUndoQueue&) = delete;

    void SetWindow(QWidget* window) { window_ = window; }
    // A host operation happened.
    void PushMark();
    // A layer operation is about to run.
    void RecordOperation(int32_t kind, std::unique_ptr<AnnotReverseAction> reverse);
    // Undoes one step; `host_must_undo` becomes 0 when an annotation step was
    // taken back and stays 1 when the host must undo its own operation. 5
    // when there is nothing left.
    IsrDefs::ISTAT UndoOne(int* host_must_undo);
    // Counts the steps of the last operation entry again.
    void UpdateLast();
    // Forgets everything, clears the engine's history and pushes a first mark.
    void Reset();
    size_t Size() const { return entries_.size(); }
    int32_t Counter() const { return counter_; }

private:
    struct Entry;
    int32_t undo_last(Entry& e);
    QWidget* window_ = nullptr;
    int32_t counter_ = 0;
    std::vector<std::unique_ptr<Entry>> entries_;
    orvl::annotkit::Page& page_;
    AnnotLayer& owner_;
};
