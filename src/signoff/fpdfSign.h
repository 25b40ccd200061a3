#pragma once

#include <QObject>

#include "data/signedtraining.h"
#include "signoff/ackpage.h"
#include "signoff/pdfjoin.h"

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

    // Writes sign.pdf, joins the procedure as shown and the page into the employee's next free
    // n.pdf and writes the training row for it, with the record's hash beside it. The row's key
    // is taken first: the record names it.
    void cmdCreatePDFClick();
};

// The procedure file's name cut before its first "." ("Hand.wash.pdf" gives "Hand").
QString courseNameOf(const QString &procedurePath);
