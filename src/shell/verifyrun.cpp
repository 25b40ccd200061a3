/*
 * Checks each named record against the databases that can be opened and prints a verdict per
 * record, then a summary. Databases that open go into a source list handed to every check; those
 * that don't leave a note, and the run continues without them. Verdicts pass through one local
 * function that both counts and prints, so the summary and exit code agree with the lines above
 * them.
 */
#include "shell/verifyrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <memory>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/synchronisation.h"
#include "signoff/recordproof.h"

namespace {

// The PDF files under folder, in a stable order.
QStringList pdfFilesUnder(const QString &folder) {
    QStringList found;
    // Hidden files count too, and links to folders are not followed, so a link back to a parent
    // cannot cause an endless walk.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) found.append(path);
    }
    // Directory order depends on the file system; sorting makes two runs over the same files
    // comparable.
    found.sort();
    return found;
}

// Notes end up inside a record's single output line, so later lines of an error are dropped.
QString firstLine(const std::exception &error) {
    return errorText(error).section(QLatin1Char('\n'), 0, 0);
}

}  // namespace

bool isVerifyArgument(const QString &argument1) {
    return argument1.compare(QLatin1String("--verify"), Qt::CaseInsensitive) == 0;
}

int runVerify(const QStringList &arguments) {
    QTextStream out(stdout);
    // Skips the program name and the switch: "quillet --verify a.pdf" leaves just "a.pdf".
    const QStringList paths = arguments.mid(2);
    if (paths.isEmpty()) {
        std::fprintf(stderr, "Usage: quillet --verify PATH... (record files or folders)\n");
        return 2;
    }
    gsIniFile = programFile(QStringLiteral("config.ini"));
    auto dataModule = std::make_unique<TdmMain>();
    QList<HashSource> sources;
    QStringList notes;
    try {
        dataModule->DataModuleCreate();
        // Reached only when the data module opened without throwing, so a failed database is never
        // searched.
        sources.append({gsConnection, QStringLiteral("the working database")});
    } catch (const std::exception &error) {
        notes.append(QStringLiteral("the working database could not be opened: ") +
                     firstLine(error));
    }
    if (IniFile::read(gsIniFile, QStringLiteral("database_global"), QStringLiteral("Employee"))
            .isEmpty()) {
        notes.append(QStringLiteral("no central database is set up (database_global/Employee)"));
    } else
        try {
            offline::connectCentral(QStringLiteral("Employee"));
            sources.append(
                {QString::fromLatin1(kConnGlobal), QStringLiteral("the central database")});
        } catch (const std::exception &error) {
            notes.append(QStringLiteral("the central database could not be reached: ") +
                         firstLine(error));
        }

    int counts[3] = {0, 0, 0};
    const auto report = [&](const QString &path, const RecordCheck &check) {
        // The verdict's value is the index, and the summary reads 0 as ok, 1 as changed and 2 as
        // unknown; the enumerators must keep that order.
        ++counts[int(check.verdict)];
        QString reason = check.reason;
        // An unknown record may be known to a database that was not available, so the notes are
        // added to its reason.
        if (check.verdict == RecordVerdict::Unknown && !notes.isEmpty())
            reason += QStringLiteral("; ") + notes.join(QStringLiteral("; "));
        out << verdictText(check.verdict) << ": " << QDir::toNativeSeparators(path) << ": "
            << reason << Qt::endl;
    };
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            const QStringList files = pdfFilesUnder(path);
            if (files.isEmpty())
                report(path,
                       {RecordVerdict::Unknown, QStringLiteral("the folder holds no PDF file")});
            for (const QString &file : files) report(file, checkRecord(file, sources));
        } else if (info.exists()) {
            report(path, checkRecord(path, sources));
        } else {
            report(path, {RecordVerdict::Unknown, QStringLiteral("no such file or folder")});
        }
    }
    const int total = counts[0] + counts[1] + counts[2];
    out << total << (total == 1 ? " record: " : " records: ") << counts[0] << " ok, " << counts[1]
        << " changed, " << counts[2] << " unknown" << Qt::endl;
    // The central connection is closed while the data module still exists.
    offline::closeCentral();
    dataModule.reset();
    // With two records ok and one unknown, total is 3 and counts[0] is 2, so the result is 1.
    return total > 0 && counts[0] == total ? 0 : 1;
}
