#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

// The program's emblem, drawn so that no picture file is needed: the login picture and the
// header picture of the acknowledgement page. A transparent background gives an image with
// alpha; any other colour an opaque one.
QImage emblemPicture(QSize size, QColor background = Qt::transparent);
