#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QPDF;

// Digests kept beside a record's hash so that a later check can say what differs: of the
// record's first procedurePages pages (all of them when negative), of the pages after them, and
// of the record's own document information (its /Quillet keys), as filed. The pages' digest is
// of what they show, not of how the file lays them out: the same after a rewrite, a
// linearization or another compression. Empty strings when the bytes cannot be read as a PDF.
struct RecordDigests {
    QString pages;  // "v1:<pages in procedure>:<pages after>:<procedure digest>:<rest digest>"
    QString info;   // hex SHA-256
};

// A file's page digests and information digest, read once for every comparison.
struct DigestedFile {
    bool read = false;
    std::vector<QByteArray> pages;
    QString info;

    int pageCount() const { return int(pages.size()); }
    QString procedurePart(int procedurePages) const;
    QString restPart(int procedurePages) const;
    QString pagesDigest(int procedurePages) const;
    RecordDigests digests(int procedurePages) const;

private:
    size_t split(int procedurePages) const;
};

// The bytes read as a PDF on their own and digested; not read when they cannot be, or when
// their structure is beyond what a reader should walk.
DigestedFile digestFile(const QByteArray &bytes);

// The pages of a procedure digested once, for every record that holds them unchanged: what each
// page's digest came to, and what it was drawn from (the objects read, the pages among them,
// the tree nodes that gave a page an attribute), so that a record whose update wrote none of
// them digests them the same.
// An indirect object by its number and generation.
using ObjectId = std::pair<int, int>;

struct ProcedurePages {
    std::vector<QByteArray> pages;
    std::set<ObjectId> drawnFrom;
    qint64 decodeLeft = 0;  // what the pages left of the budget for decoding streams
};

// The pages of bytes digested as digestFile digests them; none when digestFile would not read
// them, or when reading them met anything that a record's reading might meet otherwise (damage
// that qpdf repairs, a stream that fails to decode).
std::shared_ptr<const ProcedurePages> digestProcedurePages(const QByteArray &bytes);

// What an update wrote over a procedure: the objects it wrote anew and those it added.
struct UpdateWritten {
    std::set<ObjectId> changed;
    std::set<ObjectId> added;
};

// The digests of a record made of a procedure and an update appended to it, from the record as
// already read (record, parsed from its bytes with nothing else read before but its pages): the
// procedure's pages taken from procedure where the update wrote nothing they were drawn from
// and the pages after them draw on what the update added alone, so they come out as digestFile
// would give them. Otherwise, or without procedure, the record's bytes (from bytes) are digested
// afresh by digestFile. appendedWithinLimits: the pages after the procedure's passed the
// structure checks on their own and carry their own media box and resources.
RecordDigests joinedRecordDigests(QPDF &record, const std::function<QByteArray()> &bytes,
                                  int procedurePages, const ProcedurePages *procedure,
                                  const UpdateWritten &update, bool appendedWithinLimits);
