#include "data/documentrefresh.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/progresssink.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/recordfiles.h"

namespace centralsync {

namespace {

constexpr char kCatalogue[] = "training.ini";
// The keys of a document's catalogue entry, in the order the catalogue writes them.
const QStringList &catalogueKeys() {
    static const QStringList keys = {"version", "course", "area", "section", "approved", "date"};
    return keys;
}

// What the documents folder is for: procedures, and the catalogue the workspace reads beside
// them (training.ini, and training_test.ini).
bool isDocumentFile(const QString &name) {
    return name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ||
           name.compare(QLatin1String(kCatalogue), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("training_test.ini"), Qt::CaseInsensitive) == 0;
}

void notePassedOver(const QFileInfo &entry, const QString &why) {
    uiseam::note(QStringLiteral("Getting files: %1 in the shared documents folder was not "
                                "copied: %2.")
                     .arg(QDir::toNativeSeparators(entry.filePath()), why));
}

// A file's bytes, read without following a link; none when it cannot be read so.
std::optional<QByteArray> regularFileBytes(const QString &path) {
    QFile file;
    if (!openRegularFile(file, path, nullptr)) return std::nullopt;
    return file.readAll();
}

// The shared catalogue as it stands, read through a private copy: the shared folder is open
// to the whole group, so a link there is never followed.
class SharedCatalogue {
public:
    explicit SharedCatalogue(const QString &sharedFolder) {
        const QString shared = QDir(sharedFolder).filePath(QLatin1String(kCatalogue));
        if (!QFileInfo::exists(shared) || !m_folder.isValid()) return;
        const QString copy = m_folder.filePath(QLatin1String(kCatalogue));
        if (copyWithoutReplacing(shared, copy, nullptr) == CopyResult::Filed)
            m_catalogue.emplace(copy);
    }
    // The document's entry there; none when the catalogue has no section for it.
    std::optional<QStringList> entry(const QString &file) const {
        if (!m_catalogue || !m_catalogue->sections().contains(file, Qt::CaseInsensitive))
            return std::nullopt;
        return m_catalogue->readStrings(file, catalogueKeys());
    }

private:
    QTemporaryDir m_folder;
    std::optional<IniFile> m_catalogue;
};

// Whether the shared document is a revision made elsewhere that this workstation lacks: its
// shared entry gives another version, the file itself differs, and it was written after the
// one here. Other details changed here stay; so does a revision made here whose copy to the
// shared folder failed (the person was told to revise again), which is the newer file.
bool revisedElsewhere(const QFileInfo &shared, const QString &local, const QStringList &theirs,
                      const IniFile &catalogueHere) {
    if (theirs[0] == catalogueHere.readString(shared.fileName(), catalogueKeys()[0])) return false;
    if (shared.lastModified() <= QFileInfo(local).lastModified()) return false;
    const std::optional<QByteArray> there = regularFileBytes(shared.filePath());
    const std::optional<QByteArray> here = regularFileBytes(local);
    return there && here && *there != *here;
}

bool renamed(const QString &from, const QString &to) {
    // One step, replacing what has the name: the document is there throughout, old or new.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The shared revision takes the local document's place with its entry, or neither does: the
// new file is copied beside the old one, the old one kept aside until the entry is written.
bool takeRevision(const QFileInfo &shared, const QString &local, IniFile &catalogueHere,
                  const QStringList &theirs, QString *why) {
    const QString incoming = local + QStringLiteral(".incoming");
    const QString previous = local + QStringLiteral(".previous");
    QFile::remove(incoming);
    QFile::remove(previous);
    if (copyWithoutReplacing(shared.filePath(), incoming, why) != CopyResult::Filed) return false;
    if (!QFile::copy(local, previous) || !renamed(incoming, local)) {
        *why = QStringLiteral("it could not take the place of the document here");
        QFile::remove(incoming);
        QFile::remove(previous);
        return false;
    }
    try {
        IniFile updated = catalogueHere;
        for (int i = 0; i < catalogueKeys().size(); ++i)
            updated.writeString(shared.fileName(), catalogueKeys()[i], theirs[i]);
        updated.save();
        catalogueHere = updated;
    } catch (const QuilletError &error) {
        renamed(previous, local);  // the old revision back, with the entry it has
        *why = QStringLiteral("its details could not be written to the catalogue here (%1)")
                   .arg(error.message());
        return false;
    }
    QFile::remove(previous);
    return true;
}

}  // namespace

DocumentsTaken copyNewDocuments(ProgressSink &progress) {
    DocumentsTaken taken;
    progress.begin(QStringLiteral("Getting Files"), 1000);
    QDir().mkpath(gsPdfDir);  // the documents folder is made when missing
    const QDir shared(gsGlobalPath);
    const SharedCatalogue sharedCatalogue(gsGlobalPath);
    // A workstation without a catalogue takes the shared one whole first, so that an entry
    // taken below joins it rather than starting a catalogue of its own.
    const QString cataloguePath = QDir(gsPdfDir).filePath(QLatin1String(kCatalogue));
    if (!QFileInfo::exists(cataloguePath))
        copyWithoutReplacing(shared.filePath(QLatin1String(kCatalogue)), cataloguePath, nullptr);
    IniFile catalogueHere(cataloguePath);
    // Anyone in the group can put anything there: only plain files of the documents' kinds are
    // taken, never through a link; what is passed over is logged. Broken links are listed too.
    for (const QFileInfo &entry : shared.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                       QDir::Hidden | QDir::System)) {
        if (entry.isSymLink()) {
            notePassedOver(entry, symbolicLinkReason());
        } else if (entry.isDir()) {
            // folders are not looked into
        } else if (!entry.isFile()) {
            notePassedOver(entry, notRegularFileReason());
        } else if (!isDocumentFile(entry.fileName())) {
            notePassedOver(entry, QStringLiteral("it is neither a PDF document nor the catalogue"));
        } else {
            const QString target = QDir(gsPdfDir).filePath(entry.fileName());
            QString why;
            const bool procedure =
                entry.fileName().endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
            if (!QFileInfo::exists(target)) {
                if (copyWithoutReplacing(entry.filePath(), target, &why) == CopyResult::Failed)
                    notePassedOver(entry, why);
                else if (procedure)
                    taken.added.append(entry.fileName());
            } else if (const std::optional<QStringList> theirs =
                           procedure ? sharedCatalogue.entry(entry.fileName()) : std::nullopt;
                       theirs && catalogueHere.readable() &&
                       revisedElsewhere(entry, target, *theirs, catalogueHere)) {
                if (takeRevision(entry, target, catalogueHere, *theirs, &why))
                    taken.revised.append(entry.fileName());
                else
                    notePassedOver(entry, why);
            }
        }
        progress.step();
    }
    return taken;
}

}  // namespace centralsync
