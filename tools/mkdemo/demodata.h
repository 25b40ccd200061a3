#pragma once

#include <QDate>
#include <QString>

// Lays out a demo program folder: config.ini, an embedded working database and its central and
// HR counterparts, procedure PDFs with their catalogue, and signed records for the demo rows.
// Dates are placed around `today`, so expiries are past, near and future whenever it is built.
void makeDemoFolder(const QString &folder, const QDate &today);
