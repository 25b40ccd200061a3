#pragma once

#include <QObject>

#include "signoff/ackpage.h"

// The record composer: holds the acknowledgement page of one record and files the record.
// Never shown.
class TfrmPDFSign : public QObject {
    Q_OBJECT
public:
    explicit TfrmPDFSign(QObject *parent = nullptr);

    AckPage page;
    QString psfile;             // the procedure PDF the page is appended to
    bool plfilecreate = false;  // the record file exists
    int recordNumber = 0;       // n of n.pdf once filed

    // Writes sign.pdf, joins the procedure and the page into the employee's next free n.pdf
    // and writes the training row for it.
    void cmdCreatePDFClick();
};

// The procedure file's name cut before its first "." ("Hand.wash.pdf" gives "Hand").
QString courseNameOf(const QString &procedurePath);
