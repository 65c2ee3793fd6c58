// Bitmap 105 (drawn here, not loaded) and strings 201 and 202.
#include "bootbanner/bootbanner.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// Paints the start-up picture in code on a fixed 420x260 canvas, from the background gradient up
// to the title, and supplies the two notice texts by number. Callers get a fresh image without
// those texts, which the splash window adds itself.
QImage BootBannerBitmap() {
    QImage img(420, 260, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, img.height());
    sky.setColorAt(0, QColor(18, 42, 84));
    sky.setColorAt(1, QColor(10, 110, 130));
    p.fillRect(img.rect(), sky);

    // A sheet of paper leaving a machine, and a signal wave beside it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 240, 245));
    p.drawRect(40, 40, 70, 92);
    p.setBrush(QColor(200, 210, 220));
    p.drawRoundedRect(28, 112, 94, 34, 6, 6);
    p.setPen(QPen(QColor(120, 130, 140), 2));
    // Five text lines, at y = 56, 68, 80, 92 and 104.
    for (int y = 56; y < 108; y += 12)
        p.drawLine(50, y, 100, y);
    QPainterPath wave;
    wave.moveTo(130, 90);
    // Seven arcs that join on y = 90. The parity of x / 10 flips the control point: 130 gives 70,
    // an arc upwards, and 140 gives 110, one downwards.
    for (int x = 130; x <= 190; x += 10)
        wave.quadTo(x + 5, (x / 10) % 2 ? 70 : 110, x + 10, 90);
    p.setPen(QPen(QColor(250, 200, 80), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setStyleHint(QFont::SansSerif);
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(200, 60, 210, 60), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Orvella"));
    return img;
}

const char* BootBannerString(int id) {
    switch (id) {
    case BOOTBANNER_IDS_LINE1:
        return "Orvella document, fax and print server for Linux";
    case BOOTBANNER_IDS_LINE2:
        return "Starting, please wait...";
    default:
        return "";
    }
}
