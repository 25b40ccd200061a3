#include "signoff/recordproof.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/errors.h"
#include "data/recordhashes.h"
#include "signoff/pdfsafety.h"
#include "signoff/recorddigests.h"
#include "signoff/seal.h"
#include "signoff/sha256.h"

namespace {

// A stored pages digest taken apart.
struct StoredPages {
    bool valid = false;
    int procedurePages = 0;
    int restPages = 0;
    QString procedure;
    QString rest;
};

StoredPages parsePages(const QString &digest) {
    StoredPages stored;
    const QStringList parts = digest.split(QLatin1Char(':'));
    if (parts.size() != 5 || parts[0] != QLatin1String("v1")) return stored;
    bool procedureOk = false, restOk = false;
    stored.procedurePages = parts[1].toInt(&procedureOk);
    stored.restPages = parts[2].toInt(&restOk);
    stored.procedure = parts[3];
    stored.rest = parts[4];
    stored.valid = procedureOk && restOk && stored.procedurePages >= 0 && stored.restPages >= 0;
    return stored;
}

bool samePages(const DigestedFile &file, const StoredPages &stored) {
    return file.read && stored.valid &&
           file.pageCount() == stored.procedurePages + stored.restPages &&
           file.procedurePart(stored.procedurePages) == stored.procedure &&
           file.restPart(stored.procedurePages) == stored.rest;
}

// Where a file lies, as far as filing goes.
struct Place {
    QString staffFolder;  // the employee folder's name, when it lies in one of a save folder
    bool shared = false;  // that save folder is the shared one
    bool local = false;   // ... this workstation's (both when they are one folder)
    qint64 number = 0;    // n of an n.pdf there; 0: another name
    bool inSaveFolder() const { return shared || local; }
};

bool samePath(const QString &a, const QString &b) {
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return !a.isEmpty() && a.compare(b, cs) == 0;
}

QString canonicalFolder(const QString &folder) {
    return folder.isEmpty() ? QString() : QDir(folder).canonicalPath();
}

Place placeOf(const QString &path, const SaveFolders &folders) {
    const QFileInfo file(QFileInfo(path).canonicalFilePath());
    QDir save = file.absoluteDir();
    const QString employee = save.dirName();
    if (!save.cdUp()) return {};
    Place place;
    place.shared = samePath(save.canonicalPath(), canonicalFolder(folders.shared));
    place.local = samePath(save.canonicalPath(), canonicalFolder(folders.local));
    if (!place.inSaveFolder()) return {};
    place.staffFolder = employee;
    // The names the program files records under: n.pdf, n from 1 without leading zeros.
    static const QRegularExpression numbered(QStringLiteral("^([1-9][0-9]{0,8})\\.pdf$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = numbered.match(file.fileName());
    if (match.hasMatch()) place.number = match.captured(1).toLongLong();
    return place;
}

// A kept record with where it belongs now, as its source tells.
struct Filed {
    centralsync::RecordHash hash;
    QString source;
    bool central = false;
    QString staffNo;        // trimmed
    qint64 key = 0;         // the training's key now: the central key once uploaded
    qint64 sharedNo = 0;    // its number in the shared save folder; 0: none (yet)
    qint64 localNo = 0;     // the number it was filed as where it was made
    bool madeHere = false;  // this workstation's working database holds it: localNo is in its
                            // save folder
    bool pending = false;   // waiting for upload in the working database

    bool entered() const { return hash.procedureSha256.isEmpty(); }
};

Filed resolve(const centralsync::KeptRecord &kept, const HashSource &source) {
    Filed filed;
    filed.hash = kept.hash;
    filed.source = source.name;
    filed.central = source.central;
    filed.staffNo = kept.hash.staffNo.trimmed();
    filed.key = kept.hash.key.toLongLong();
    filed.localNo = kept.hash.recordNo;
    if (source.central) {
        if (kept.trainingFound) filed.sharedNo = kept.level;
        return filed;
    }
    filed.madeHere = true;
    if (kept.centralKey.isValid()) {
        // Uploaded, and the working row not yet replaced by the central one.
        filed.key = kept.centralKey.toLongLong();
        filed.sharedNo = kept.sharedNumber.toLongLong();
    } else if (kept.trainingFound && kept.madeHere) {
        filed.pending = true;
        if (filed.localNo == 0) filed.localNo = kept.level;  // a row kept before the number was
    } else if (kept.trainingFound) {
        filed.sharedNo = kept.level;  // the central row's copy
    }
    return filed;
}

bool filedAt(const Filed &filed, const Place &place) {
    if (place.number == 0 || filed.staffNo != place.staffFolder.trimmed()) return false;
    return (place.shared && filed.sharedNo == place.number) ||
           (place.local && filed.madeHere && filed.localNo == place.number);
}

QString keyText(const Filed &filed) {
    QString text = QStringLiteral("training key %1").arg(filed.key);
    if (filed.hash.signKey != 0 && filed.hash.signKey != filed.key)
        text += QStringLiteral(" (%1 when %2)")
                    .arg(filed.hash.signKey)
                    .arg(filed.entered() ? QStringLiteral("entered") : QStringLiteral("signed"));
    return text;
}

// The number it is filed as: in the shared save folder once uploaded, else where it was made.
qint64 numberOf(const Filed &filed) {
    return filed.sharedNo > 0 ? filed.sharedNo : filed.localNo;
}

QString tailText(const Filed &filed) {
    if (filed.pending) return QStringLiteral(", filed on this workstation, not yet synchronised");
    if (filed.sharedNo > 0 && filed.madeHere && filed.localNo > 0 &&
        filed.localNo != filed.sharedNo)
        return QStringLiteral(", %1.pdf in this workstation's save folder").arg(filed.localNo);
    if (filed.sharedNo == 0 && filed.localNo > 0 && !filed.madeHere)
        return QStringLiteral(", numbered on the workstation that made it");
    return {};
}

// "staff number 1001, training key 8 (7 when signed), 2.pdf"
QString factsText(const Filed &filed) {
    const qint64 number = numberOf(filed);
    return QStringLiteral("staff number %1, %2").arg(filed.staffNo, keyText(filed)) +
           (number > 0 ? QStringLiteral(", %1.pdf").arg(number) : QString()) + tailText(filed);
}

// "the record filed as 2.pdf of staff number 1001, training key 8 (7 when signed)"
QString filedText(const Filed &filed) {
    const qint64 number = numberOf(filed);
    return (filed.entered() ? QStringLiteral("the entered document")
                            : QStringLiteral("the record")) +
           (number > 0 ? QStringLiteral(" filed as %1.pdf").arg(number) : QString()) +
           QStringLiteral(" of staff number %1, %2").arg(filed.staffNo, keyText(filed)) +
           tailText(filed);
}

QString placeText(const Place &place) {
    return QStringLiteral("%1.pdf of staff number %2").arg(place.number).arg(place.staffFolder);
}

// The sources asked in turn; a source that cannot answer is noted and passed over.
class Registry {
public:
    explicit Registry(const QList<HashSource> &sources) : m_sources(sources) {}

    // What every source answers, a hash both hold once: the central database's row, with what
    // the working one knows of where the record was made.
    template <typename Lookup>
    QList<Filed> find(Lookup lookup) {
        QList<Filed> found;
        for (const HashSource &source : m_sources) {
            try {
                for (const centralsync::KeptRecord &kept : lookup(source.connection))
                    found.append(resolve(kept, source));
            } catch (const std::exception &error) {
                failed(source, error);
            }
        }
        return merged(found);
    }

    // The central source that has answered every question so far, if there is one.
    const HashSource *central() const {
        for (const HashSource &source : m_sources)
            if (source.central && !m_failed.contains(source.connection)) return &source;
        return nullptr;
    }

    template <typename Lookup>
    std::optional<QList<Filed>> findIn(const HashSource &source, Lookup lookup) {
        try {
            QList<Filed> found;
            for (const centralsync::KeptRecord &kept : lookup(source.connection))
                found.append(resolve(kept, source));
            return found;
        } catch (const std::exception &error) {
            failed(source, error);
            return std::nullopt;
        }
    }

    const HashSource *working() const {
        for (const HashSource &source : m_sources)
            if (!source.central) return &source;
        return nullptr;
    }

    QString unreachableText() const {
        return m_unreachable.isEmpty()
                   ? QString()
                   : QStringLiteral("; ") + m_unreachable.join(QStringLiteral("; "));
    }
    const QStringList &unreachable() const { return m_unreachable; }

private:
    void failed(const HashSource &source, const std::exception &error) {
        m_failed.insert(source.connection);
        const QString why = source.name + QStringLiteral(" could not be read: ") +
                            errorText(error).section(QLatin1Char('\n'), 0, 0);
        if (!m_unreachable.contains(why)) m_unreachable.append(why);
    }

    static QList<Filed> merged(const QList<Filed> &found) {
        QList<Filed> out;
        for (const Filed &filed : found) {
            auto same = std::find_if(out.begin(), out.end(), [&](const Filed &other) {
                return other.hash.recordSha256 == filed.hash.recordSha256;
            });
            if (same == out.end()) {
                out.append(filed);
                continue;
            }
            const Filed &working = same->central ? filed : *same;
            Filed combined = same->central ? *same : filed;
            if (working.madeHere) {
                combined.madeHere = true;
                combined.localNo = working.localNo;
            }
            *same = combined;
        }
        return out;
    }

    QList<HashSource> m_sources;
    QSet<QString> m_failed;
    QStringList m_unreachable;
};

const Filed &preferred(const QList<Filed> &found) {
    for (const Filed &filed : found)
        if (filed.central) return filed;
    return found.front();
}

// The bytes that open the record are the procedure's as signed.
bool procedurePartAsSigned(const QByteArray &record, const centralsync::RecordHash &stored) {
    return record.size() >= stored.procedureSize &&
           sha256Hex(record.left(stored.procedureSize)) == stored.procedureSha256.toLatin1();
}

RecordCheck judged(RecordVerdict verdict, const QString &reason, const Filed *filed = nullptr) {
    RecordCheck check;
    check.verdict = verdict;
    check.reason = reason;
    if (filed) {
        check.staffNo = filed->staffNo;
        check.key = filed->key;
    }
    return check;
}

// A record the central database knows by the number it was filed as where it was made, lying
// under that number in this workstation's save folder: that is its place unless this
// workstation filed another record of the employee under the number (its working database may
// have been made afresh, or the folder be one that workstations share).
bool localNumberStands(const Filed &filed, const Place &place, Registry &registry) {
    if (!place.local || filed.madeHere || filed.localNo != place.number ||
        filed.staffNo != place.staffFolder.trimmed())
        return false;
    const HashSource *working = registry.working();
    if (!working) return true;
    const std::optional<QList<Filed>> mine =
        registry.findIn(*working, [&](const QString &connection) {
            return centralsync::keptOfEmployee(connection, filed.hash.staffNo);
        });
    if (!mine) return false;
    for (const Filed &other : *mine)
        if (other.localNo == place.number && other.hash.recordSha256 != filed.hash.recordSha256)
            return false;
    return true;
}

// A file whose bytes are those of a filed record.
RecordCheck judgeFiled(const QByteArray &bytes, const QList<Filed> &found, const Place &place,
                       Registry &registry) {
    const Filed &filed = preferred(found);
    // Only the working database knows this hash, which anyone at this workstation can write:
    // it stands only for a training still waiting for upload, when the central one can be asked.
    if (!filed.central && !filed.pending)
        if (const HashSource *central = registry.central()) {
            const std::optional<QList<Filed>> there =
                registry.findIn(*central, [&](const QString &connection) {
                    return centralsync::keptOfTraining(connection, filed.hash.staffNo, filed.key);
                });
            if (there && !there->isEmpty())
                return judged(RecordVerdict::Changed,
                              QStringLiteral("%1 holds its hash, as %2, but %3 holds another "
                                             "hash for that training")
                                  .arg(filed.source, filedText(filed), central->name),
                              &filed);
            if (there)
                return judged(RecordVerdict::Unknown,
                              QStringLiteral("only %1 holds its hash, as %2, and %3 holds none "
                                             "for that training, which is not waiting for "
                                             "upload")
                                  .arg(filed.source, filedText(filed), central->name),
                              &filed);
        }
    if (place.inSaveFolder() && place.number > 0 && !filedAt(filed, place) &&
        !localNumberStands(filed, place, registry))
        return judged(
            RecordVerdict::Changed,
            QStringLiteral("it lies as %1, but it is %2").arg(placeText(place), filedText(filed)),
            &filed);
    if (filed.hash.procedureSize > 0 && !procedurePartAsSigned(bytes, filed.hash))
        return judged(RecordVerdict::Changed,
                      QStringLiteral("its procedure part is not the procedure %1 as signed (%2)")
                          .arg(filed.hash.procedureFile, filedText(filed)),
                      &filed);
    QString reason;
    if (!place.inSaveFolder() || place.number == 0)
        reason = QStringLiteral("a copy of ") + filedText(filed);
    else if (filed.entered())
        reason = QStringLiteral("entered document as filed: ") + factsText(filed);
    else
        reason = QStringLiteral("as filed: ") + factsText(filed);
    if (filed.hash.procedureSize > 0) reason += QStringLiteral(", procedure part as signed");
    return judged(RecordVerdict::Ok, reason + registry.unreachableText(), &filed);
}

// Where a filed record may end inside bytes: after each %%EOF, with or without the line end
// that follows it, from the start on, since a filed record opens the file whatever was added
// after it. Looked up in slices; a file of more markers than any real one has is tried up to
// that many.
QList<qsizetype> filedRecordEnds(const QByteArray &bytes) {
    constexpr int kMostEnds = 4096;
    QList<qsizetype> ends;
    qsizetype at = bytes.indexOf("%%EOF");
    for (int markers = 0; at >= 0 && markers < kMostEnds; ++markers) {
        const qsizetype end = at + 5;
        QList<qsizetype> here = {end};
        if (end < bytes.size() && (bytes[end] == '\r' || bytes[end] == '\n')) here.append(end + 1);
        if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n')
            here.append(end + 2);
        for (qsizetype candidate : here)
            if (candidate < bytes.size()) ends.append(candidate);
        at = bytes.indexOf("%%EOF", end);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    return ends;
}

// What a file that is no filed record differs in from the one it stands for.
QString differenceFrom(const Filed &filed, const QByteArray &bytes, const DigestedFile &file,
                       const QMap<QString, QString> &info) {
    const StoredPages stored = parsePages(filed.hash.pagesDigest);
    const QString claimed = info.value(QString::fromLatin1(kInfoProcedureSha256 + 1));
    const bool otherProcedure =
        !filed.entered() && !claimed.isEmpty() &&
        claimed.compare(filed.hash.procedureSha256, Qt::CaseInsensitive) != 0;
    const QString procedureText =
        QStringLiteral("its procedure part is not the procedure %1 as signed")
            .arg(filed.hash.procedureFile);
    if (!stored.valid || !file.read) {
        // Kept before the digests were: the bytes of the procedure part are all there is.
        if (filed.hash.procedureSize > 0 && !procedurePartAsSigned(bytes, filed.hash))
            return procedureText;
        if (otherProcedure) return procedureText;
        if (filed.hash.procedureSize > 0)
            return QStringLiteral("the pages after its procedure part differ from those filed");
        return QStringLiteral("its bytes differ from those filed");
    }
    const bool procedureSame = file.procedurePart(stored.procedurePages) == stored.procedure &&
                               file.pageCount() >= stored.procedurePages;
    const bool restSame = file.restPart(stored.procedurePages) == stored.rest &&
                          file.pageCount() == stored.procedurePages + stored.restPages;
    const bool infoSame = !filed.hash.infoDigest.isEmpty() && file.info == filed.hash.infoDigest;
    QString text;
    if (procedureSame && restSame) {
        if (infoSame)
            return QStringLiteral(
                "re-saved: its pages and document information are those filed, "
                "in other bytes");
        return QStringLiteral("only its document information differs; its pages are those filed");
    }
    if (filed.entered())
        text = QStringLiteral("its pages differ from those of the document filed");
    else if (otherProcedure || (!procedureSame && restSame))
        text = procedureText;
    else if (!procedureSame)
        text = QStringLiteral("its procedure part and the pages after it differ from those filed");
    else
        text = QStringLiteral("the pages after its procedure part differ from those filed");
    if (file.pageCount() != stored.procedurePages + stored.restPages)
        text += QStringLiteral(" (%1 %2, %3 filed)")
                    .arg(file.pageCount())
                    .arg(file.pageCount() == 1 ? QStringLiteral("page") : QStringLiteral("pages"))
                    .arg(stored.procedurePages + stored.restPages);
    if (!filed.hash.infoDigest.isEmpty() && !infoSame)
        text += QStringLiteral(", and its document information differs too");
    return text;
}

// A filed record the file may stand for, and why it was thought of.
struct Candidate {
    Filed filed;
    bool claimed = false;  // the file's information names its signing
    bool placed = false;   // the file lies where it was filed
};

int score(const Candidate &candidate, const QByteArray &bytes, const DigestedFile &file) {
    const StoredPages stored = parsePages(candidate.filed.hash.pagesDigest);
    int points = 0;
    if (stored.valid && file.read) {
        if (file.procedurePart(stored.procedurePages) == stored.procedure) points += 2;
        if (file.restPart(stored.procedurePages) == stored.rest) points += 2;
    } else if (candidate.filed.hash.procedureSize > 0 &&
               procedurePartAsSigned(bytes, candidate.filed.hash)) {
        points += 2;
    }
    if (!candidate.filed.hash.infoDigest.isEmpty() && file.info == candidate.filed.hash.infoDigest)
        points += 1;
    if (candidate.claimed) points += 1;
    if (candidate.placed) points += 1;
    return points;
}

}  // namespace

centralsync::RecordHash keptOfFiled(const QByteArray &record, int procedurePages) {
    centralsync::RecordHash hash;
    hash.recordSha256 = QString::fromLatin1(sha256Hex(record));
    const RecordDigests digests = recordDigests(record, procedurePages);
    hash.pagesDigest = digests.pages;
    hash.infoDigest = digests.info;
    return hash;
}

RecordDigests recordDigests(const QByteArray &record, int procedurePages) {
    return digestFile(record).digests(procedurePages);
}

QString verdictText(const RecordCheck &check) {
    if (check.verdict == RecordVerdict::Ok && check.sealOnly)
        return QStringLiteral("ok (seal only)");
    return verdictText(check.verdict);
}

QString verdictText(RecordVerdict verdict) {
    switch (verdict) {
        case RecordVerdict::Ok:
            return QStringLiteral("ok");
        case RecordVerdict::Changed:
            return QStringLiteral("changed");
        // Unknown leaves the switch for the final return. Without a default, a compiler can warn
        // when a new verdict is not handled.
        case RecordVerdict::Unknown:
            break;
    }
    return QStringLiteral("unknown");
}

namespace {

// A signature by a certificate not trusted here proves nothing of who made the record, since
// anyone can make a certificate that reads like the plant's, and a procedure may come signed
// by its author: it is said, and the verdict is left to the rest.
RecordCheck withUntrustedSeals(RecordCheck check, const SealCheck &seal) {
    for (const QString &said : seal.notJudged) {
        if (check.verdict == RecordVerdict::Unknown)
            check.reason = said + QStringLiteral("; ") + check.reason;
        else
            check.reason += QStringLiteral("; ") + said;
    }
    return check;
}

// A sealed record in a save folder that is not where its sealed information says it was
// filed: another employee's folder, or (in the folder it was made in, where n is its own
// number) another number. The words are those of a filed record found in another's place.
std::optional<QString> sealedElsewhere(const QByteArray &bytes, const SealCheck &seal,
                                       const Place &place) {
    if (!place.inSaveFolder() || place.number == 0) return std::nullopt;
    const QMap<QString, QString> info = readDocumentInfo(bytes.left(seal.end));
    const QString staffNo = info.value(QString::fromLatin1(kInfoStaffNo + 1)).trimmed();
    if (staffNo.isEmpty()) return std::nullopt;
    bool numbered = false, keyed = false;
    const qint64 number = info.value(QString::fromLatin1(kInfoRecordNo + 1)).toLongLong(&numbered);
    const qint64 key = info.value(QString::fromLatin1(kInfoTrainingKey + 1)).toLongLong(&keyed);
    numbered = numbered && number > 0;
    // The shared save folder files it under its central number, which it cannot name.
    const bool otherNumber = numbered && place.local && !place.shared && number != place.number;
    if (staffNo == place.staffFolder.trimmed() && !otherNumber) return std::nullopt;
    return QStringLiteral("it lies as %1, but it is the record").arg(placeText(place)) +
           (numbered ? QStringLiteral(" filed as %1.pdf").arg(number) : QString()) +
           QStringLiteral(" of staff number %1").arg(staffNo) +
           (keyed && key > 0 ? QStringLiteral(", training key %1").arg(key) : QString());
}

// What the record's seal adds to what the hashes said: a seal intact over the whole file by a
// certificate trusted here is part of an "ok", and stands on its own where no hash is known
// unless the record lies in another's place (misplaced, which says where); a broken seal, or
// bytes after it, make the record changed unless its bytes are those filed (a record that
// opens with an earlier sealed record, made where no seal is set up).
RecordCheck sealSays(RecordCheck check, const SealCheck &seal,
                     const std::function<std::optional<QString>()> &misplaced) {
    if (!seal.sealed || !seal.trusted) return withUntrustedSeals(check, seal);
    const QString by = QStringLiteral("sealed by %1").arg(seal.subject);
    if (seal.intact && seal.appended == 0) {
        const QString sealed = by + QStringLiteral(", unchanged since sealing");
        if (check.verdict == RecordVerdict::Unknown) {
            if (const std::optional<QString> elsewhere = misplaced()) {
                check.verdict = RecordVerdict::Changed;
                check.reason = *elsewhere + QStringLiteral("; ") + sealed + QStringLiteral("; ") +
                               check.reason;
                return withUntrustedSeals(check, seal);
            }
            check.verdict = RecordVerdict::Ok;
            check.sealOnly = true;
            check.reason = sealed +
                           QStringLiteral(
                               " (certificate SHA-256 fingerprint %1); no stored hash "
                               "stands for it: ")
                               .arg(seal.fingerprint) +
                           check.reason;
        } else {
            check.reason += QStringLiteral("; ") + sealed;
        }
        return withUntrustedSeals(check, seal);
    }
    const QString broken =
        seal.intact
            ? QStringLiteral("%1 bytes appended after its seal (%2)").arg(seal.appended).arg(by)
            : QStringLiteral("its seal is broken: ") + seal.problem;
    if (check.verdict != RecordVerdict::Unknown) {
        check.reason += QStringLiteral("; ") + broken;
    } else {
        check.reason = broken + QStringLiteral("; ") + check.reason;
        check.verdict = RecordVerdict::Changed;
    }
    return withUntrustedSeals(check, seal);
}

// The same, for a file the seal's check could not read whole: never a silent pass, since what
// was not read may hide what would change the verdict. Where the hashes find the file as filed,
// they decide.
RecordCheck withSeal(const RecordCheck &check, const SealCheck &seal,
                     const std::function<std::optional<QString>()> &misplaced) {
    RecordCheck said = sealSays(check, seal, misplaced);
    if (seal.beyond.isEmpty()) return said;
    if (check.verdict != RecordVerdict::Unknown) {
        said.reason += QStringLiteral("; ") + seal.beyond;
    } else {
        said.verdict = RecordVerdict::Changed;
        said.sealOnly = false;
        said.reason = seal.beyond + QStringLiteral("; ") + said.reason;
    }
    return said;
}

// A filed record with an update appended: whatever the update says, the filed bytes are
// still there, at the start. None when no filed record opens the bytes.
std::optional<RecordCheck> appendedToFiled(const QByteArray &bytes, const Place &place,
                                           Registry &registry) {
    const QList<qsizetype> ends = filedRecordEnds(bytes);
    if (ends.isEmpty()) return std::nullopt;
    // (The hash is taken further at each end; its result is of the bytes so far.)
    QStringList prefixHashes;
    QHash<QString, qsizetype> endOf;
    Sha256 running;
    qsizetype done = 0;
    for (qsizetype end : ends) {
        running.add(QByteArrayView(bytes.constData() + done, end - done));
        done = end;
        const QString prefix = QString::fromLatin1(running.hex());
        prefixHashes.append(prefix);
        endOf.insert(prefix, end);
    }
    const QList<Filed> prefixes = registry.find([&](const QString &connection) {
        return centralsync::keptByHashes(connection, prefixHashes);
    });
    if (!prefixes.isEmpty()) {
        const Filed *longest = &prefixes.front();
        for (const Filed &filed : prefixes)
            if (endOf.value(filed.hash.recordSha256) > endOf.value(longest->hash.recordSha256) ||
                (endOf.value(filed.hash.recordSha256) == endOf.value(longest->hash.recordSha256) &&
                 filed.central && !longest->central))
                longest = &filed;
        const qsizetype end = endOf.value(longest->hash.recordSha256);
        QString reason = QStringLiteral("%1 bytes appended to %2")
                             .arg(bytes.size() - end)
                             .arg(filedText(*longest));
        const QString filedInfo = longest->hash.infoDigest.isEmpty()
                                      ? recordDigests(bytes.left(end), -1).info
                                      : longest->hash.infoDigest;
        const DigestedFile file = digestFile(bytes);
        if (file.read && file.info != filedInfo)
            reason += QStringLiteral("; they change its document information");
        if (place.inSaveFolder() && place.number > 0 && !filedAt(*longest, place) &&
            !localNumberStands(*longest, place, registry))
            reason += QStringLiteral("; it lies as ") + placeText(place);
        return judged(RecordVerdict::Changed, reason + registry.unreachableText(), longest);
    }
    return std::nullopt;
}

// Not as any record was filed: which filed record do the bytes stand for? The one their
// information names, the one filed where they lie, one of that employee with the same pages;
// the one they are most like. Unknown when none.
RecordCheck standingFor(const QByteArray &bytes, const Place &place, Registry &registry) {
    const QMap<QString, QString> info = readDocumentInfo(bytes);
    const QString staffNo = info.value(QString::fromLatin1(kInfoStaffNo + 1));
    bool numbered = false;
    const qint64 signKey =
        info.value(QString::fromLatin1(kInfoTrainingKey + 1)).toLongLong(&numbered);
    const bool claims = !staffNo.isEmpty() && numbered && signKey > 0 && signKey <= 0x7fffffff;
    const DigestedFile file = digestFile(bytes);
    QList<Candidate> candidates;
    const auto add = [&](const Filed &filed, bool claimed, bool placed) {
        for (Candidate &known : candidates)
            if (known.filed.hash.recordSha256 == filed.hash.recordSha256) {
                known.claimed |= claimed;
                known.placed |= placed;
                return;
            }
        candidates.append({filed, claimed, placed});
    };
    if (claims)
        for (const Filed &filed : registry.find([&](const QString &connection) {
                 return centralsync::keptBySigning(connection, staffNo, signKey);
             }))
            add(filed, true, filedAt(filed, place) || localNumberStands(filed, place, registry));
    if (place.inSaveFolder())
        for (const Filed &filed : registry.find([&](const QString &connection) {
                 return centralsync::keptOfEmployee(connection, place.staffFolder);
             })) {
            const bool placed = filedAt(filed, place) || localNumberStands(filed, place, registry);
            const bool same = samePages(file, parsePages(filed.hash.pagesDigest));
            if (placed || same) add(filed, false, placed);
        }
    if (candidates.isEmpty()) {
        if (!claims)
            return judged(RecordVerdict::Unknown,
                          QStringLiteral("no stored hash matches it and its document "
                                         "information names no signed training") +
                              registry.unreachableText());
        return judged(RecordVerdict::Unknown,
                      QStringLiteral("no stored hash for the record of staff number %1, "
                                     "training key %2")
                              .arg(staffNo)
                              .arg(signKey) +
                          registry.unreachableText());
    }
    // The likest; on a tie, the one named by the file's information, then the one in whose
    // place it lies, then one with the central database's word.
    const Candidate *best = nullptr;
    int bestScore = -1;
    for (const Candidate &candidate : candidates) {
        const int points = score(candidate, bytes, file);
        const auto rank = [](const Candidate &c) {
            return (c.claimed ? 4 : 0) + (c.placed ? 2 : 0) + (c.filed.central ? 1 : 0);
        };
        if (points > bestScore || (points == bestScore && rank(candidate) > rank(*best))) {
            best = &candidate;
            bestScore = points;
        }
    }
    QString reason = differenceFrom(best->filed, bytes, file, info) + QStringLiteral(" (") +
                     filedText(best->filed) + QLatin1Char(')');
    if (place.inSaveFolder() && place.number > 0 && !best->placed)
        reason += QStringLiteral("; it lies as ") + placeText(place);
    return judged(RecordVerdict::Changed, reason + registry.unreachableText(), &best->filed);
}

// The bytes of the file at path against the hashes the sources hold.
RecordCheck checkAgainstHashes(const QString &path, const QByteArray &bytes,
                               const QList<HashSource> &sources, const SaveFolders &folders) {
    Registry registry(sources);
    const Place place = placeOf(path, folders);

    const QString hash = QString::fromLatin1(sha256Hex(bytes));
    const QList<Filed> exact = registry.find(
        [&](const QString &connection) { return centralsync::keptByHashes(connection, {hash}); });
    if (!exact.isEmpty()) return judgeFiled(bytes, exact, place, registry);
    if (std::optional<RecordCheck> appended = appendedToFiled(bytes, place, registry))
        return *appended;
    return standingFor(bytes, place, registry);
}

}  // namespace

RecordCheck checkRecord(const QString &path, const QList<HashSource> &sources,
                        const SaveFolders &folders, const SealTrust &trust) {
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return judged(RecordVerdict::Unknown,
                      QStringLiteral("the file cannot be read (%1)").arg(input.errorString()));
    const QByteArray bytes = input.readAll();
    const SealCheck seal = checkSeal(bytes, trust);
    return withSeal(checkAgainstHashes(path, bytes, sources, folders), seal,
                    [&] { return sealedElsewhere(bytes, seal, placeOf(path, folders)); });
}

QList<MissingRecord> missingRecords(const QString &folder,
                                    const QList<QPair<QString, RecordCheck>> &checked,
                                    const QList<HashSource> &sources, const SaveFolders &folders,
                                    QStringList *unreachable) {
    QList<MissingRecord> missing;
    const QString shared = canonicalFolder(folders.shared), local = canonicalFolder(folders.local);
    QDir at(folder);
    QString here = at.canonicalPath(), staffNo;
    if (!samePath(here, shared) && !samePath(here, local)) {
        // An employee's folder in a save folder.
        staffNo = at.dirName();
        if (!at.cdUp()) return missing;
        here = at.canonicalPath();
        if (!samePath(here, shared) && !samePath(here, local)) return missing;
    }
    const bool inShared = samePath(here, shared), inLocal = samePath(here, local);

    // Each training filed there, with the paths it may lie under.
    struct Expected {
        Filed filed;
        QStringList paths;
    };
    QList<Expected> expected;
    const auto expect = [&](const Filed &filed, qint64 number) {
        if (number <= 0 || filed.staffNo.isEmpty() || filed.staffNo.contains(QLatin1Char('/')) ||
            filed.staffNo.contains(QLatin1Char('\\')))
            return;
        const QString path = here + QLatin1Char('/') + filed.staffNo + QLatin1Char('/') +
                             QString::number(number) + QStringLiteral(".pdf");
        for (Expected &known : expected)
            if (known.filed.staffNo == filed.staffNo && known.filed.key == filed.key) {
                if (!known.paths.contains(path)) known.paths.append(path);
                return;
            }
        expected.append({filed, {path}});
    };
    Registry registry(sources);
    const auto lookup = [&](const QString &connection) {
        return staffNo.isEmpty() ? centralsync::allKept(connection)
                                 : centralsync::keptOfEmployee(connection, staffNo);
    };
    const HashSource *central = registry.central();
    const HashSource *working = registry.working();
    if (inShared && central)
        if (const auto found = registry.findIn(*central, lookup))
            for (const Filed &filed : *found) expect(filed, filed.sharedNo);
    if (working)
        if (const auto found = registry.findIn(*working, lookup))
            for (const Filed &filed : *found) {
                // Without the central database, the working one's copy of what went up.
                if (inShared && !central) expect(filed, filed.sharedNo);
                if (inLocal) expect(filed, filed.localNo);
            }
    if (unreachable) *unreachable += registry.unreachable();

    QHash<QString, const RecordCheck *> byPath;
    for (const auto &[path, check] : checked)
        byPath.insert(QFileInfo(path).canonicalFilePath(), &check);
    for (const Expected &record : expected) {
        bool there = false;
        for (const QString &path : record.paths) {
            const RecordCheck *check = byPath.value(path);
            there |=
                check && check->staffNo == record.filed.staffNo && check->key == record.filed.key;
        }
        if (there) continue;
        MissingRecord gone;
        gone.path = record.paths.front();
        gone.staffNo = record.filed.staffNo;
        gone.key = record.filed.key;
        gone.reason = QStringLiteral("no file there is ") + filedText(record.filed);
        missing.append(gone);
    }
    std::sort(missing.begin(), missing.end(),
              [](const MissingRecord &a, const MissingRecord &b) { return a.path < b.path; });
    return missing;
}
