#pragma once

#include <QString>

// Writes a small real PDF of that many pages, each saying "Procedure page n".
void writeSamplePdf(const QString &path, int pages);

// The text of a PDF as poppler lays it out (pdftotext -layout), from page firstPage (1-based)
// on when one is given.
QString pdfText(const QString &pdf, int firstPage = 0);
