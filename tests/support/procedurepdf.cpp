/*
 * Composes PDF bytes by hand in a layout the caller picks, and reads PDFs back through
 * command-line tools. buildProcedure appends numbered objects to one byte array and notes where
 * each begins, then writes the cross-reference table from those offsets, so nothing may be
 * inserted ahead of an object once it is written. writeBuiltProcedure puts such bytes on disk and
 * can pass them through qpdf. The readers run pdfinfo or pdftotext to the end and parse what it
 * printed, so the tools must be on the search path.
 */
#include "procedurepdf.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QProcess>

#include "wholefile.h"

QByteArray buildProcedure(int pages, const ProcedureShape &shape) {
    const QByteArray &eol = shape.lineEnd;
    QByteArray out = "%PDF-1.4" + eol + "%\xE2\xE3\xCF\xD3" + eol;
    QMap<int, qint64> offsets;
    // The offset is taken before anything is appended, so it points at the first digit of the
    // object number, where a cross-reference entry has to point.
    auto object = [&](int number, const QByteArray &body) {
        offsets[number] = out.size();
        out += QByteArray::number(number) + " 0 obj" + eol + body + eol + "endobj" + eol;
    };
    // Numbers: 1 catalogue, 2 page tree root, 3 kids array or first inner node, 4 second inner
    // node, 5 font, then page and content pairs.
    const int font = 5;
    // Page i (from 0) is object 6 + 2i and its content stream the number after it: three pages
    // take 6 to 11.
    auto pageNumber = [](int i) { return 6 + 2 * i; };
    // Rounded up, so with an odd count the first inner node holds the extra page: of three pages,
    // two go under object 3 and one under object 4.
    const int half = (pages + 1) / 2;
    auto parentOf = [&](int i) { return shape.nested ? (i < half ? 3 : 4) : 2; };
    auto refs = [&](int from, int to) {
        QByteArray list;
        for (int i = from; i < to; ++i) list += QByteArray::number(pageNumber(i)) + " 0 R ";
        return "[ " + list + "]";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The shapes exclude each other: nested wins over kidsObject, and rootKeys is written only in
    // the flat layout of the last branch.
    if (shape.nested) {
        object(2,
               "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count " + QByteArray::number(pages) + " >>");
        object(3, "<< /Type /Pages /Parent 2 0 R /Kids " + refs(0, half) + " /Count " +
                      QByteArray::number(half) + " >>");
        object(4, "<< /Type /Pages /Parent 2 0 R /Kids " + refs(half, pages) + " /Count " +
                      QByteArray::number(pages - half) + " >>");
    } else if (shape.kidsObject) {
        object(2, "<< /Type /Pages /Kids 3 0 R /Count " + QByteArray::number(pages) + " >>");
        object(3, refs(0, pages));
    } else {
        object(2, "<< /Type /Pages /Kids " + refs(0, pages) + " /Count " +
                      QByteArray::number(pages) + " " + shape.rootKeys + " >>");
    }
    object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        const QByteArray text =
            "BT /F1 18 Tf 50 700 Td (Procedure page " + QByteArray::number(i + 1) + ") Tj ET";
        object(pageNumber(i), "<< /Type /Page /Parent " + QByteArray::number(parentOf(i)) +
                                  " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                                  QByteArray::number(font) + " 0 R >> >> /Contents " +
                                  QByteArray::number(pageNumber(i) + 1) + " 0 R >>");
        // /Length counts the text alone; the line end before "endstream" is not part of the
        // stream's data.
        object(pageNumber(i) + 1, "<< /Length " + QByteArray::number(text.size()) + " >>" + eol +
                                      "stream" + eol + text + eol + "endstream");
    }
    // Cross-reference entries are 20 bytes: the line end takes two, a blank pads a lone LF.
    const QByteArray entryEnd = eol.size() == 2 ? eol : " " + eol;
    // Ten digits, " 00000 n" and a two-byte end make the 20 bytes. With a lone LF the header takes
    // 15 bytes, so object 1 gets "0000000015 00000 n".
    auto entry = [&](qint64 offset) {
        return QByteArray::number(offset).rightJustified(10, '0') + " 00000 n" + entryEnd;
    };
    // One more than the highest object number, as /Size requires: 12 for three pages, whose last
    // object is 11.
    int size = pageNumber(pages);
    qint64 xref = out.size();
    out += "xref" + eol + "0 " + QByteArray::number(size) + eol + "0000000000 65535 f" + entryEnd;
    // The table must have an entry for each number below size. Numbers the shape left out, such as
    // 3 and 4 in the flat layout, are marked free.
    for (int n = 1; n < size; ++n)
        out +=
            offsets.contains(n) ? entry(offsets[n]) : QByteArray("0000000000 65535 f") + entryEnd;
    out += "trailer" + eol + "<< /Size " + QByteArray::number(size) + " /Root 1 0 R >>" + eol +
           "startxref" + eol + QByteArray::number(xref) + eol + "%%EOF";
    // Each further revision only appends: one new information dictionary, a table section with
    // that single entry, and a trailer whose /Prev leads back to the previous table. For three
    // pages, revision 2 adds object 12 and raises /Size to 13.
    for (int revision = 2; revision <= shape.revisions; ++revision) {
        // The previous %%EOF was written without a line end, so one comes first, before the new
        // object's offset is measured.
        out += eol;
        const int info = size;
        const qint64 at = out.size();
        out += QByteArray::number(info) + " 0 obj" + eol + "<< /Title (Revision " +
               QByteArray::number(revision) + ") >>" + eol + "endobj" + eol;
        const qint64 next = out.size();
        out += "xref" + eol + QByteArray::number(info) + " 1" + eol + entry(at) + "trailer" + eol +
               "<< /Size " + QByteArray::number(info + 1) + " /Root 1 0 R /Info " +
               QByteArray::number(info) + " 0 R /Prev " + QByteArray::number(xref) + " >>" + eol +
               "startxref" + eol + QByteArray::number(next) + eol + "%%EOF";
        // The next revision's /Prev and object number build on this one.
        xref = next;
        size = info + 1;
    }
    if (shape.finalLineEnd) out += eol;
    return out + shape.trailing;
}

// With arguments, the plain file is written beside the target and qpdf gets it as input and path
// as output. The chain stops at the first failure, so the ".plain" file stays behind when qpdf
// does not exit with 0.
bool writeBuiltProcedure(const QString &path, const QStringList &qpdfArguments) {
    ProcedureShape shape;
    shape.revisions = 2;  // an information dictionary of its own ("Revision 2")
    if (qpdfArguments.isEmpty()) return writeWholeFile(path, buildProcedure(3, shape));
    const QString plain = path + QStringLiteral(".plain");
    return writeWholeFile(plain, buildProcedure(3, shape)) &&
           QProcess::execute(QStringLiteral("qpdf"), qpdfArguments + QStringList{plain, path}) ==
               0 &&
           QFile::remove(plain);
}

int pdfPages(const QString &pdf) {
    QProcess tool;
    tool.start(QStringLiteral("pdfinfo"), {pdf});
    tool.waitForFinished();
    // "Pages:" is six characters long, so mid(6) leaves the padded number. When pdfinfo prints no
    // such line, the loop falls through to -1.
    for (const QString &line : QString::fromUtf8(tool.readAllStandardOutput()).split('\n'))
        if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
    return -1;
}

QString pdfPageText(const QString &pdf, int page) {
    QProcess tool;
    const QString n = QString::number(page);
    // The same first and last page limits the output to one page, and the final "-" sends it to
    // standard output instead of a file.
    tool.start(QStringLiteral("pdftotext"), {"-f", n, "-l", n, pdf, "-"});
    tool.waitForFinished();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool runQpdf(const QStringList &arguments) {
    // execute() gives a negative value when the program cannot start or crashes, so those cases
    // are false too.
    return QProcess::execute(QStringLiteral("qpdf"), arguments) == 0;
}

QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
