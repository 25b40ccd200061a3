#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Procedure PDFs of known shapes for the sign-off's tests, and what poppler and qpdf read of a
// PDF.

// How a procedure PDF is laid out in its file.
struct ProcedureShape {
    QByteArray lineEnd = "\n";
    bool finalLineEnd = true;  // a line end after the last %%EOF
    bool kidsObject = false;   // the page tree's /Kids array as an object of its own
    bool nested = false;       // pages under intermediate page tree nodes
    int revisions = 1;         // incremental updates after the first
    QByteArray trailing;       // bytes after the last %%EOF
    QByteArray rootKeys;       // more keys of the page tree's root, inherited by every page
};

// A procedure of that many pages ("Procedure page n"), written object by object with a classic
// cross-reference table in the given shape.
QByteArray buildProcedure(int pages, const ProcedureShape &shape);

// The procedure written object by object (its page texts readable in its bytes, an information
// dictionary of its own titled "Revision 2"), then, when asked, rewritten by qpdf with those
// arguments.
bool writeBuiltProcedure(const QString &path, const QStringList &qpdfArguments = {});

// The page count poppler reads, or -1.
int pdfPages(const QString &pdf);

// Text of one page (1-based) as poppler extracts it.
QString pdfPageText(const QString &pdf, int page);

// The qpdf command line ran and exited with 0.
bool runQpdf(const QStringList &arguments);

// SHA-256 of the bytes, in lower-case hex.
QString sha256(const QByteArray &bytes);
