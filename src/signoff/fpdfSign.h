#pragma once

#include <QObject>
#include <memory>

#include "data/recordhashes.h"
#include "data/signedtraining.h"
#include "signoff/ackpage.h"
#include "signoff/pdfjoin.h"

class RecordSeal;

// The record composer: holds the acknowledgement page of one record and files the record.
// Never shown.
class TfrmPDFSign : public QObject {
    Q_OBJECT
public:
    explicit TfrmPDFSign(QObject *parent = nullptr);

    AckPage page;
    QString psfile;             // the procedure's path as read at Start (for messages)
    bool plfilecreate = false;  // the record file exists
    int recordNumber = 0;       // n of n.pdf once filed
    SignedTraining training;    // this signer's training: the record and its row are made of it
    DocumentInfo info;          // about the signing, written into the record (recordinfo.h)
    JoinOutcome joined;         // how the record was joined, its hashes
    QString failure;            // why no record was made, when it was not
    // The plant's seal, loaded at Start; null when records are not sealed.
    std::shared_ptr<const RecordSeal> seal;

    // Writes sign.pdf, joins the procedure as shown and the page into the employee's next free
    // n.pdf and writes the training row for it, with the record's hash beside it. The row's key
    // is taken first: the record names it.
    void cmdCreatePDFClick();
};

// The page of a record made and written as sign, its scratch copy; what is joined is what this
// returns. Throws QuilletError when sign cannot be written.
QByteArray writeSignPage(const AckPage &page, const QString &sign);

// The record of one signer as Finish makes it, the database aside (sealed when seal is given):
// pageBytes (written as sign) joined behind the procedure shown since Start, with info, into
// record; joined tells how and kept gets what is stored beside the training row, its hash and
// digests as they are of the file (the caller adds whose it is). False, with the reason in failure
// and no file left, when no record was made.
bool joinRecord(const QByteArray &pageBytes, const QString &sign, const SignedTraining &training,
                const DocumentInfo &info, const QString &record, JoinOutcome *joined,
                centralsync::RecordHash *kept, QString *failure, const RecordSeal *seal = nullptr);

// The procedure file's name cut before its first "." ("Hand.wash.pdf" gives "Hand").
QString courseNameOf(const QString &procedurePath);
