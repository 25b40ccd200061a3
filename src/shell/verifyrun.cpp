/*
 * Compares signed PDF records with the hashes held by whichever databases answer, prints one line
 * of verdict per record, and turns the tallies into an exit code. The settings are read first,
 * then the sources are gathered, and only then are the paths walked, because each check needs the
 * folders, the trust and the full source list. A database that fails to open costs a source and
 * leaves a note, and the run goes on. The report lambda is where verdicts are counted and printed,
 * while missing records are counted apart.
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
#include "signoff/seal.h"

namespace {

// Sets the reason alone, so RecordCheck's own default verdict decides how the result is printed
// and counted.
RecordCheck unknown(const QString &reason) {
    RecordCheck check;
    check.reason = reason;
    return check;
}

// The PDF files under folder, in a stable order.
QStringList pdfFilesUnder(const QString &folder) {
    QStringList found;
    // Hidden files are listed too, and linked folders are not entered, since FollowSymlinks is not
    // given.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) found.append(path);
    }
    // The iterator promises no order. The sort is case-sensitive, so "B.pdf" comes before "a.pdf".
    found.sort();
    return found;
}

QString firstLine(const std::exception &error) {
    // Notes are joined into a record's single output line, so a message "a\nb" is cut to "a".
    return errorText(error).section(QLatin1Char('\n'), 0, 0);
}

// Whose seals count as the plant's here; a trust file refused is said before any record,
// which is then checked as without it.
SealTrust trustHere(QTextStream &out) {
    QStringList problems;
    SealTrust trust = plantTrust(&problems);
    for (const QString &problem : problems) out << "note: " << problem << Qt::endl;
    return trust;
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
    // Where records are filed says which number a file's name must be.
    readFolderSettings();
    const SaveFolders folders{gsSaveDir, gsGlobalSaveDir};
    const SealTrust trust = trustHere(out);
    auto dataModule = std::make_unique<TdmMain>();
    QList<HashSource> sources;
    QStringList notes;
    try {
        dataModule->DataModuleCreate();
        // Reached only if DataModuleCreate did not throw, so a source in the list is one that
        // opened.
        sources.append({gsConnection, QStringLiteral("the working database")});
    } catch (const std::exception &error) {
        notes.append(QStringLiteral("the working database could not be opened: ") +
                     firstLine(error));
    }
    bool central = false;
    // An empty setting is told apart from a failed connection, so the note gives the right cause.
    if (IniFile::read(gsIniFile, QStringLiteral("database_global"), QStringLiteral("Employee"))
            .isEmpty()) {
        notes.append(QStringLiteral("no central database is set up (database_global/Employee)"));
    } else
        try {
            centralsync::connectCentral(QStringLiteral("Employee"));
            sources.append(
                {QString::fromLatin1(kConnGlobal), QStringLiteral("the central database"), true});
            central = true;
        } catch (const std::exception &error) {
            notes.append(QStringLiteral("the central database could not be reached: ") +
                         firstLine(error));
        }

    int counts[3] = {0, 0, 0};
    int missing = 0;
    const auto report = [&](const QString &path, const RecordCheck &check) {
        // The verdict's integer value is the index, and the summary reads 0 as ok, 1 as changed
        // and 2 as unknown; RecordVerdict must keep that order.
        ++counts[int(check.verdict)];
        QString reason = check.reason;
        // A database that could not be asked may be why a record is unknown, so only that verdict
        // carries the notes.
        if (check.verdict == RecordVerdict::Unknown && !notes.isEmpty())
            reason += QStringLiteral("; ") + notes.join(QStringLiteral("; "));
        out << verdictText(check) << ": " << QDir::toNativeSeparators(path) << ": " << reason
            << Qt::endl;
    };
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            const QStringList files = pdfFilesUnder(path);
            QList<QPair<QString, RecordCheck>> checked;
            for (const QString &file : files) {
                // The results are kept as well as printed, because missingRecords compares them
                // with what was filed.
                checked.append({file, checkRecord(file, sources, folders, trust)});
                report(file, checked.back().second);
            }
            // A save folder, or an employee's folder in one, is also checked for what it lacks.
            QStringList unreachable;
            const QList<MissingRecord> gone =
                missingRecords(path, checked, sources, folders, &unreachable);
            for (const MissingRecord &record : gone)
                out << "missing: " << QDir::toNativeSeparators(record.path) << ": " << record.reason
                    << Qt::endl;
            missing += int(gone.size());
            for (const QString &why : unreachable)
                out << "not listed: " << QDir::toNativeSeparators(path)
                    << ": the records filed there could not be listed: " << why << Qt::endl;
            // An empty folder with nothing missing counts as one unknown, so it cannot end in exit
            // code 0.
            if (files.isEmpty() && gone.isEmpty())
                report(path, unknown(QStringLiteral("the folder holds no PDF file")));
        } else if (info.exists()) {
            // A file named directly is checked whatever its extension.
            report(path, checkRecord(path, sources, folders, trust));
        } else {
            report(path, unknown(QStringLiteral("no such file or folder")));
        }
    }
    if (sources.isEmpty())
        out << "note: no database could be asked: " << notes.join(QStringLiteral("; ")) << Qt::endl;
    else if (!central)
        out << "note: only this workstation's database could be asked: "
            << notes.join(QStringLiteral("; ")) << Qt::endl;
    // With 3 ok, 1 unknown and 1 missing the total is 5; as 3 is not 5, the run returns 1.
    const int total = counts[0] + counts[1] + counts[2] + missing;
    out << total << (total == 1 ? " record: " : " records: ") << counts[0] << " ok, " << counts[1]
        << " changed, " << counts[2] << " unknown";
    if (missing > 0) out << ", " << missing << " missing";
    out << Qt::endl;
    // Runs whether or not the central database was reached, and before the data module is freed.
    centralsync::closeCentral();
    dataModule.reset();
    return total > 0 && counts[0] == total ? 0 : 1;
}
