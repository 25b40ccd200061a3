#pragma once

#include <QString>

class QImage;

// The signature image files in the program folder. Each signer's image has one name, used by
// the writer and the reader alike, so the record finds it on a case-sensitive file system:
// "tempMan.bmp" (trainer), "tempTrans.bmp" (translator), "temp-" + staff number + ".bmp",
// which no staff number can turn into one of the other two.
inline constexpr char kCapturedImage[] = "temp.bmp";

// tsType as the sign-off passes it: "man", "trans" or "queue" (compared ignoring case).
QString signerImageName(const QString &tsType, const QString &staffNo = QString());
QString signerImagePath(const QString &tsType, const QString &staffNo = QString());

// Removes every signature image ("temp*.bmp") and the last page ("sign.pdf") from the program
// folder, so that no record can ever be composed from a signature of an earlier sign-off.
void removeSignatureScratch();

// What both capture windows ask before they take a signature: something drawn and a name
// typed. False, the person told which is missing, when not.
bool signatureComplete(bool drawn, const QString &typedName);
// The captured signature saved where the sign-off reads it (kCapturedImage); throws
// QuilletError when it cannot be.
void saveCapturedImage(const QImage &image);
