// The view of one document frame: the page shown with its annotations
// (drawn by the annotation classes over the page image) and the hit marks.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>

class AnnotPageData;

namespace orvl::pixeditor {

class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(QWidget* parent = nullptr);
    ~PageView() override;

    // Loads the page of the compound document; false when it can not be read.
    bool ShowPage(const std::string& path, long page);
    long Page() const { return page_; }
    AnnotPageData* Data() const { return data_.get(); }
    QImage& Image() { return image_; }
    void SetShowAnnotations(bool show);
    // The page of the active frame takes the Annotate tools' drawing.
    void SetActive(bool active);
    void SetBackground(QColor colour);
    // Burns the page's annotations into the shown image.
    bool MergeShown();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    std::unique_ptr<AnnotPageData> data_;
    long page_ = -1;
    bool show_annotations_ = true;
    bool active_ = true;
    QColor background_{Qt::darkGray};
};

} // namespace orvl::pixeditor
