#pragma once

#include <QString>
#include <optional>

#include "data/signedtraining.h"

// Reads the procedure at path once, into training: its bytes are what the sign-off shows and
// what every record of the training is joined from, whatever becomes of the file meanwhile.
// False, with the reason in words for the person, when it does not open as a PDF document.
bool loadProcedure(const QString &path, SignedTraining *training, QString *why);

// The same for bytes taken from elsewhere (the procedure part of an earlier record).
bool takeProcedure(const QByteArray &bytes, const QString &fileName, SignedTraining *training,
                   QString *why);

// The procedure the earlier record in record was signed on, for the other signers of a group on
// it: the bytes before its first acknowledgement page, where the hash kept of that record (in
// the working database) says how many and their hash matches. None when that cannot be told.
std::optional<SignedTraining> procedureOfRecord(const SignedTraining &record);
