// CDocIconView: the document pane's thumbnail view. One CDocItem per
// document at the position the user gave it (kept per user on the server),
// documents without a position placed after the others, arranging into a
// grid, selecting (Ctrl for several), moving an item by dragging it,
// dropping one document on another to insert its pages, scrolling while
// dragging near an edge, and handing other drags to the drag manager.
#pragma once

#include "hubview/docitem.h"
#include "hubview/thumbnail.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <functional>
#include <vector>

class QMenu;
class QTimer;

namespace orvl::hubview {

class CManagerView;

class CDocIconView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The thumbnail size and the line and page steps of scrolling.
    static constexpr int kThumbSize = 75;
    static constexpr int kLine = 16;
    static constexpr int kPage = 128;
    static constexpr int kAutoScrollMs = 200;

    explicit CDocIconView(CManagerView* pane);
    ~CDocIconView() override;

    CManagerView* pane() const { return pane_; }
    // The height of the dialog base unit: the caption's height and the
    // width of the edge zones.
    int U() const { return unit_; }
    int W() const { return kThumbSize * 100 / 100; }
    int H() const { return kThumbSize * 123 / 100; }

    // Makes an item per entry of the pane (nothing when already built).
    void Build();
    // Destroys every item; the view scrolls back to the origin.
    void Clear();
    bool Built() const { return built_; }
    // Selects the items whose documents the pane has selected.
    void ApplySelection();
    // An item for a new entry (a duplicate), in front of the others.
    void AddItem(const DocumentEntry& entry);
    void RemoveItem(std::uint32_t id);
    CDocItem* Item(std::uint32_t id) const;
    const std::vector<CDocItem*>& Items() const { return items_; }
    void Arrange();
    // Recomputes the content extent and the scroll bars.
    void UpdateExtent();
    QPoint ScrollPosition() const { return {scroll_x_, scroll_y_}; }
    bool SeveralSelected() const { return several_; }

    // The pane's enabling helpers for Remove page and Split.
    bool CanRemovePage() const;
    bool CanSplit() const;

    // From an item's thumbnail: a left press at a content point.
    void ItemClick(CDocItem* item, const QPoint& content, Qt::KeyboardModifiers modifiers);
    // Mouse moves and the release of a drag begun on an item (client
    // coordinates of the view's surface).
    void DragMove(const QPoint& client);
    void DragRelease(const QPoint& client);
    bool Dragging() const { return dragging_; }
    // Whether the auto-scroll timer of a drag near an edge runs.
    bool AutoScrolling() const;
    CDocItem* DropTargetItem() const { return target_; }

    // Reads the thumbnail of an item's shown page off the user-interface
    // thread.
    ThumbnailLoader& Loader() { return loader_; }

    // The edge zone of a client point: 1 top, 3 left, 2 bottom, 4 right, 0.
    int EdgeZone(const QPoint& client) const;

    // Opens a context menu of the view or an item at a screen point.
    static void ShowContextMenu(QMenu* menu, const QPoint& global);
    // Tests: called with each context menu instead of opening it.
    static std::function<void(QMenu*)> testhooks_menu;
    // Tests: item makings left before the next one runs out of memory
    // (negative: never).
    static int testhooks_items_until_no_memory;

signals:
    // A document was dropped on another and its pages inserted.
    void documentInserted(std::uint32_t source, std::uint32_t target);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // Where an unplaced item goes after the reference item.
    QPoint placeAfter(const CDocItem* reference) const;
    // A new item, or null after error box 61415 when memory ran out.
    CDocItem* MakeItem(int x, int y, const DocumentEntry& entry);
    void deselectAll();
    void handToDragManager();
    void autoScroll();
    void drawOutline();

    CManagerView* pane_;
    int unit_ = 16;
    int scroll_x_ = 0, scroll_y_ = 0;
    QRect extent_;
    std::vector<CDocItem*> items_;
    bool built_ = false;
    bool several_ = false;
    bool syncing_ = false;
    // Drag state.
    bool dragging_ = false;
    CDocItem* dragged_ = nullptr;
    CDocItem* target_ = nullptr;
    QPoint start_, last_;
    QRect outline_;
    QPoint offset_;
    QWidget* outline_widget_ = nullptr;
    QTimer* scroll_timer_ = nullptr;
    ThumbnailLoader loader_;
};

} // namespace orvl::hubview
