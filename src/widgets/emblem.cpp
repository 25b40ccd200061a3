/*
 * Paints a rounded square badge with a white letter, centred on the given background and scaled to
 * the image size.
 */
#include "widgets/emblem.h"

#include <QFont>
#include <QPainter>

QImage emblemPicture(QSize size, QColor background) {
    QImage image(size, background.alpha() < 255 ? QImage::Format_ARGB32_Premultiplied
                                                : QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The badge takes 92% of the shorter side: in a 200 x 100 image, side is 92 and the badge
    // starts at (54, 4).
    const qreal side = qMin(size.width(), size.height()) * 0.92;
    const QRectF badge((size.width() - side) / 2, (size.height() - side) / 2, side, side);
    painter.setBrush(QColor(0x1f, 0x3b, 0x5c));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(badge, side * 0.15, side * 0.15);
    painter.setPen(Qt::white);
    QFont font(QStringLiteral("Liberation Serif"));
    // A pixel size ties the letter to the badge, 62 for a side of 92, whatever the screen's DPI.
    font.setPixelSize(int(side * 0.68));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, QStringLiteral("Q"));
    return image;
}
