#pragma once

#include <QMap>
#include <QString>

// Writes a small real PDF of that many pages, each saying "Procedure page n".
void writeSamplePdf(const QString &path, int pages);

// The text of a PDF as poppler lays it out (pdftotext -layout), from page firstPage (1-based)
// on when one is given.
QString pdfText(const QString &pdf, int firstPage = 0);

// The document information of a PDF as poppler reads it (pdfinfo -custom), standard and custom
// keys.
QMap<QString, QString> pdfInfo(const QString &pdf);
