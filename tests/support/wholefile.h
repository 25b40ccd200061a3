#pragma once

#include <QByteArray>
#include <QString>

// What a file holds; ifUnreadable when it cannot be read (missing, say).
QByteArray readWholeFile(const QString &path, const QByteArray &ifUnreadable = QByteArray());

// Makes the file's folder when it is missing and writes the file anew with the bytes; false when
// any of it fails.
bool writeWholeFile(const QString &path, const QByteArray &bytes);
