#pragma once

#include <QString>

// Writes a small real PDF of that many pages, each saying "Procedure page n".
void writeSamplePdf(const QString &path, int pages);
