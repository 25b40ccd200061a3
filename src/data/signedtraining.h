#pragma once

#include <QByteArray>
#include <QString>

// The catalogue's details of the document a training is on, as the workspace had them when the
// training was started.
struct DocumentDetails {
    QString file;  // the procedure's file name ("Hand.wash.pdf")
    QString course;
    QString area;
    QString section;
    QString approved;
    QString revision;
    QString issued;
};

// Someone taking part in a training: staff number and name as given.
struct Participant {
    QString staffNo;
    QString name;
    bool operator==(const Participant &other) const {
        return staffNo == other.staffNo && name == other.name;
    }
};

// One training being signed, as one value: what was shown, who took part and how it went. The
// workspace builds it at Start; each signer of a group gets a copy of their own, and the page,
// the join, the record's information, the hash and the training row are made from that copy
// alone.
struct SignedTraining {
    DocumentDetails document;
    QString procedurePath;       // where the procedure was read at Start (for messages)
    QByteArray procedureBytes;   // exactly the bytes shown, and joined into the record
    QByteArray procedureSha256;  // hex, of procedureBytes
    int procedurePages = 0;
    // Staff number whose earlier signed record is the document (a follow-up whose course is no
    // longer catalogued); empty for a procedure from the documents folder.
    QString earlierRecordOf;

    Participant employee;
    Participant trainer;
    Participant translator;  // empty when nobody translated
    QString courseType;
    QString assessment;
    int durationMinutes = 0;
};
