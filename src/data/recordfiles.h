#pragma once

#include <QString>

// Signed record files: n.pdf in a folder named by the employee's staff number, inside a save
// folder. The staff number becomes a folder name, so it must be one safe path component.

// Empty, ".", "..", a path separator, a character Windows refuses in names (<>:"|?* and control
// characters), a trailing blank or dot, or a Windows device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, with or without an extension) make a staff number unusable as a folder name.
bool isSafeFolderName(const QString &name);

// What the trainer is told when a staff number cannot name a folder or file.
QString unsafeStaffNumberMessage(const QString &staffNo);

// saveDir/staffNo; throws QuilletError with that message when the staff number is unsafe.
QString employeeFolder(const QString &saveDir, const QString &staffNo);

// saveDir/staffNo/level.pdf (same check).
QString recordFilePath(const QString &saveDir, const QString &staffNo, int level);

// The lowest n from 1 for which n.pdf does not exist in folder.
int lowestFreeRecordNumber(const QString &folder);

// The employee's next record file: saveDir/staffNo/n.pdf with the lowest free n, the folder
// (and any missing folder above it) created. Throws QuilletError when the staff number is unsafe
// or the folder cannot be created.
struct NextRecord {
    QString path;
    int number = 0;
};
NextRecord nextRecordFile(const QString &saveDir, const QString &staffNo);

// Copies source under a temporary name beside target and gives it target's name only when
// complete and on disk, never over an existing file, in one step: a reader sees the whole file
// or none, and of two copies to one name only one wins (Taken for the other). why: the reason
// when Failed. The copy is readable by others, as records and documents are.
enum class CopyResult { Filed, Taken, Failed };
CopyResult copyWithoutReplacing(const QString &source, const QString &target, QString *why);

// Files a copy of source as the record file record (folder/n.pdf): written under a temporary
// name beside it and renamed when complete, so the record is whole or absent, never half a
// file, and an existing record is never overwritten. Throws QuilletError naming both files when
// it cannot; nothing is left behind then.
void fileRecordCopy(const QString &source, const QString &record);
