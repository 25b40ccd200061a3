#pragma once

#include <QString>
#include <QStringList>

// "quillet --verify PATH...": checks signed records against the hashes kept when they were
// filed, in the working database and, when it can be reached, the central one. No window: it
// runs where there is no display.

// "--verify" in any letter case, as the whole argument.
bool isVerifyArgument(const QString &argument1);

// Checks every record named (files, or folders searched for PDF files below them) and writes a
// line for each and a summary to standard output; a save folder, or an employee's folder in
// one, also gets a line for each record filed there whose file is missing. 0 only when there
// was at least one record and every one is ok (none missing); 2 when no path was given.
int runVerify(const QStringList &arguments);
