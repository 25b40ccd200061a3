#pragma once

#include <QString>

// Joins PDFs in this process: all pages of first, then all pages of second, written to output.
// The result is written under a temporary name beside output and renamed when complete, so no
// reader ever sees half a file. Returns false, with a reason, when either input cannot be read
// as a PDF or the output cannot be written; nothing is left at output then.
bool joinPdfs(const QString &first, const QString &second, const QString &output,
              QString *reason = nullptr);
