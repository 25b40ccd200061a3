#pragma once

#include <QString>

// Joins PDFs in this process: all pages of first, then all pages of second, written to output.
// The result is written under a temporary name beside output and renamed when complete, so no
// reader ever sees half a file. Returns false, with a reason, when either input cannot be read
// as a PDF or the output cannot be written; nothing is left at output then.
bool joinPdfs(const QString &first, const QString &second, const QString &output,
              QString *reason = nullptr);

// Pages of the PDF at path as libqpdf reads it; -1 when it cannot be read as a PDF.
int pdfPageCount(const QString &path);

// The file opens as a PDF with at least one page, both for showing and for joining; false with
// the reason, in words for the person, when it does not.
bool opensAsPdf(const QString &path);
bool opensAsPdf(const QString &path, QString *why);
