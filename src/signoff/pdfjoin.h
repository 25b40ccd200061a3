#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <map>
#include <utility>

#include "signoff/recorddigests.h"
#include "signoff/sha256.h"

// Joins PDFs in this process: all pages of first, then all pages of second, written to output.
// The result is written under a temporary name beside output and renamed when complete, so no
// reader ever sees half a file. Returns false, with a reason, when either input cannot be read
// as a PDF or the output cannot be written; nothing is left at output then.
bool joinPdfs(const QString &first, const QString &second, const QString &output,
              QString *reason = nullptr);

// Document information a record carries about its signing: keys (PDF names, "/Quillet...")
// and their text, in the order written. Not on any page: readers show it as properties.
using DocumentInfo = QList<QPair<QByteArray, QString>>;

// The key under which the join itself writes the SHA-256 (hex) of the first file as joined.
inline constexpr char kInfoProcedureSha256[] = "/QuilletProcedureSHA256";

// What a join with document information did.
struct JoinOutcome {
    bool incremental = false;    // the record opens with the first file's bytes unchanged
    qint64 procedureSize = 0;    // their count, when incremental
    QByteArray procedureSha256;  // hex, of the first file as joined (empty without info)
    QByteArray recordSha256;     // hex, of the record as filed (after its last write; ditto)
    qint64 recordSize = 0;       // its bytes
    QByteArray recordBytes;      // the bytes written, for a check of the file against them
    // Its digests as recordDigests gives them of its bytes, the first file's pages as the
    // procedure's (ditto), taken from the join's own reading of what it wrote.
    RecordDigests digests;
};

// joinPdfs, the record also carrying info (the first file's own information kept beside it)
// and kInfoProcedureSha256; outcome tells how it was joined and the hashes.
bool joinPdfs(const QString &first, const QString &second, const QString &output,
              const DocumentInfo &info, JoinOutcome *outcome, QString *reason = nullptr);

// The same with the first file's bytes as read before (firstName names them in reasons): the
// record holds exactly those bytes' pages, whatever the file holds by now.
bool joinPdfs(const QByteArray &firstBytes, const QString &firstName, const QString &second,
              const QString &output, const DocumentInfo &info, JoinOutcome *outcome,
              QString *reason = nullptr);
// The same with the second file's bytes too (secondName names them in reasons).
bool joinPdfs(const QByteArray &firstBytes, const QString &firstName, const QByteArray &secondBytes,
              const QString &secondName, const QString &output, const DocumentInfo &info,
              JoinOutcome *outcome, QString *reason = nullptr);

class RecordSeal;
struct SealText;

// A record sealed as it is joined: by seal, saying text.
struct RecordSealing {
    const RecordSeal *seal = nullptr;
    const SealText *text = nullptr;
};

// The same, the record sealed as its last update when sealing names a seal: its hash, digests
// and bytes are then of the sealed record.
bool joinPdfs(const QByteArray &firstBytes, const QString &firstName, const QByteArray &secondBytes,
              const QString &secondName, const QString &output, const DocumentInfo &info,
              const RecordSealing &sealing, JoinOutcome *outcome, QString *reason = nullptr);

// Whether first and second join into a record that reads back whole, tried in memory: what a
// sign-off's Finish needs, checked before anyone signs. False with the reason otherwise. base,
// when given, gets what the record's update went over: first itself, or first rewritten so that
// it takes one; empty when the record had to be rewritten whole.
bool joinsIntoARecord(const QByteArray &first, const QByteArray &second, QString *reason,
                      QByteArray *base = nullptr);

// The document information of the PDF at path as text, keys without their slash; empty when
// it cannot be read or has none.
QMap<QString, QString> readDocumentInfo(const QString &path);
// The same of bytes read before.
QMap<QString, QString> readDocumentInfo(const QByteArray &bytes);

// SHA-256, in lower-case hex, of bytes.
QByteArray sha256Hex(const QByteArray &bytes);

// Bytes taken as a procedure (takeProcedure): they open, lie within the limits, join into a
// record, hashed is the hash state after them and base what joinsIntoARecord gave. The last
// few so taken are remembered, as they are shared, so that a record joined from them neither
// checks nor hashes them again, nor rewrites them, nor digests their pages again.
void rememberProcedure(const QByteArray &bytes, const Sha256 &hashed, const QByteArray &base);
// Lets go of what is remembered of those bytes (their rewrite and page digests included), once
// the sign-off on them is over.
void forgetProcedure(const QByteArray &bytes);

// Pages of the PDF at path as libqpdf reads it; -1 when it cannot be read as a PDF.
int pdfPageCount(const QString &path);

// The file opens as a PDF with at least one page, both for showing and for joining; false with
// the reason, in words for the person, when it does not.
bool opensAsPdf(const QString &path);
bool opensAsPdf(const QString &path, QString *why);
// The same for bytes read before; pages, when given, gets their page count.
bool opensAsPdf(const QByteArray &bytes, QString *why, int *pages = nullptr);

// For updates written over a PDF: the offset of its last cross-reference section (-1 when its
// end names none), and the end of an update whose objects lie at offsets (number -> offset,
// generation): its cross-reference section and trailer (/Size size, /Prev prev, then
// trailerKeys), a table or, after a section that is a stream, a stream; then startxref and the
// end-of-file mark. position: where update starts in the file. Returns the number of the
// cross-reference stream, or 0 for a table.
qint64 lastCrossReference(const QByteArray &pdf);
int endUpdate(QByteArray &update, qint64 position, std::map<int, std::pair<qint64, int>> offsets,
              int size, qint64 prev, bool stream, const QByteArray &trailerKeys);
