// CDocItem: one document of the icon view: its name as an editable caption,
// the thumbnail of the page it shows and, for several pages, the page
// indicator, the previous and next page buttons and the page bar. The item
// owns child widgets of the icon view's surface; it is no widget itself.
#pragma once

#include "hubview/docmodel.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRect>

#include <cstdint>
#include <vector>

namespace orvl::hubview {

class CDocIconView;
class CDocItem;

// The thumbnail of the shown page, with the selection frame and the
// drop-target highlight.
class CThumbnailWnd : public QFrame {
    Q_OBJECT
public:
    CThumbnailWnd(CDocItem* item, QWidget* parent);
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }
    // Where the picture is drawn inside the box (empty without one).
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CDocItem* item_;
    QImage image_;
};

// The caption: the document's name, renamed in place on Enter or when the
// focus leaves it.
class CCaptionEdit : public QLineEdit {
    Q_OBJECT
public:
    CCaptionEdit(CDocItem* item, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CDocItem* item_;
};

// The thin bar beside the thumbnail: its place tells the shown page; it is
// dragged to choose another.
class CPageBar : public QWidget {
    Q_OBJECT
public:
    CPageBar(CDocItem* item, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CDocItem* item_;
    bool captured_ = false;
};

class CDocItem : public QObject {
    Q_OBJECT

public:
    CDocItem(CDocIconView* view, int x, int y, const DocumentEntry& entry);
    ~CDocItem() override;

    std::uint32_t id() const { return entry_.id; }
    const DocumentEntry& entry() const { return entry_; }
    int x() const { return x_; }
    int y() const { return y_; }
    int ShownPage() const { return shown_page_; }
    int PageCount() const { return pages_; }
    bool Selected() const { return selected_; }
    bool DropTarget() const { return drop_target_; }
    bool MayModify() const { return entry_.may_modify; }

    // Re-places the child widgets at (x, y); `store` keeps the position on
    // the server. False when storing failed.
    bool MoveTo(int x, int y, bool store = true);
    bool MoveBy(int dx, int dy) { return MoveTo(x_ + dx, y_ + dy); }
    // Re-places the child widgets after the view scrolled.
    void Place();
    void BringToTop();
    // Hides the child widgets (before the item is deleted).
    void Hide();
    void Select(bool on);
    void SetDropTarget(bool on);
    // Takes the entry's name and page count; a shown page beyond the count
    // becomes the last; the thumbnail is read again.
    void Refresh(const DocumentEntry& entry);
    // The item rectangle in content coordinates.
    QRect Rect() const;
    // Shows page `page` (1-based) and reads its thumbnail.
    void ShowPage(int page);
    // The page the bar points at while it is dragged (no thumbnail read).
    void TrackPage(int page);
    // Commits the caption's text as the document's name.
    void CommitName();

    CDocIconView* view() const { return view_; }
    CThumbnailWnd* thumbnail() const { return thumb_; }
    CCaptionEdit* caption() const { return caption_; }
    QPushButton* prevButton() const { return prev_; }
    QPushButton* nextButton() const { return next_; }
    QLabel* indicator() const { return indicator_; }
    CPageBar* pageBar() const { return bar_; }
    // True once the thumbnail of the shown page was answered (read or not).
    bool ThumbnailAnswered() const { return answered_; }

private:
    std::vector<QWidget*> widgets() const;
    void placePageControls();
    void updateButtons();
    void loadThumbnail(bool examined);

    CDocIconView* view_;
    DocumentEntry entry_;
    int x_ = 0, y_ = 0;
    int shown_page_ = 1;
    int pages_ = 1;
    bool selected_ = false;
    bool drop_target_ = false;
    bool answered_ = false;
    int request_ = 0;
    QPointer<CThumbnailWnd> thumb_;
    QPointer<CCaptionEdit> caption_;
    QPointer<QPushButton> prev_;
    QPointer<QPushButton> next_;
    QPointer<QLabel> indicator_;
    QPointer<CPageBar> bar_;
};

} // namespace orvl::hubview
