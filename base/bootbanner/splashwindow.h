// Dialog 101: the splash window.
#pragma once

#include <QFont>
#include <QImage>
#include <QWidget>

namespace orvl::bootbanner {

class SplashWindow : public QWidget {
public:
    explicit SplashWindow(QWidget* parent);
    // The picture with the two lines drawn on it, as the window shows it.
    QImage composed() const;
    const QFont& text_font() const { return font_; }
    int font_height() const { return font_height_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage bitmap_;
    QFont font_;
    int font_height_ = 0;
};

} // namespace orvl::bootbanner
