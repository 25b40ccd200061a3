#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the 8-bit code page of the workstations' existing text files. Own table, so that
// reading and writing those files does not depend on the platform's codec support.
namespace cp1252 {

QString decode(const QByteArray &bytes);
// True when every character of text has a Windows-1252 byte.
bool canEncode(const QString &text);
// Characters without a byte become '?'; check canEncode first where that matters.
QByteArray encode(const QString &text);

}  // namespace cp1252
