#pragma once

#include <QString>
#include <QStringList>

class QFile;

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

// Opens path for reading only when it is a regular file itself, not a symbolic link: the name
// is looked at without following it, and what was opened must be what was looked at, so a link
// or another file put in its place meanwhile is not read either. Otherwise false, with the
// reason in why. mode: its permission bits (st_mode & 0777).
bool openRegularFile(QFile &file, const QString &path, QString *why, int *mode = nullptr);

// The reasons openRegularFile gives for a link and for anything else that is no plain file.
QString symbolicLinkReason();
QString notRegularFileReason();

// Copies source under a temporary name beside target and gives it target's name only when
// complete and on disk, never over an existing file, in one step: a reader sees the whole file
// or none, and of two copies to one name only one wins (Taken for the other). why: the reason
// when Failed. Only a regular file is copied, never through a symbolic link (openRegularFile).
// The copy is no more readable than its source, and at most rw-rw-r-- (the group shares the
// folders; nothing copied is a program).
// The copy and the folder's entry for it are on disk before this returns Filed. Where the
// folder takes no hard links the name is given by a rename that refuses an existing one, else
// by a file made only where none is.
enum class CopyResult { Filed, Taken, Failed };
CopyResult copyWithoutReplacing(const QString &source, const QString &target, QString *why);
// What names this workstation's unfinished copies ("n.pdf.<tag>.XXXXXX.part"): its host and
// working database.
QString partFileTag();
// Removes this workstation's unfinished copies in folder, left by a run that was stopped; the
// others' copies may be under way and stay. Returns the files removed.
QStringList removeLeftoverParts(const QString &folder);
// Tests take the way of folders without hard links.
void fileWithoutLinksForTesting(bool withoutLinks);

// Files a copy of source as the record file record (folder/n.pdf): written under a temporary
// name beside it and renamed when complete, so the record is whole or absent, never half a
// file, and an existing record is never overwritten. Throws QuilletError naming both files when
// it cannot; nothing is left behind then.
void fileRecordCopy(const QString &source, const QString &record);
