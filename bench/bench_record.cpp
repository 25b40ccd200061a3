// One signed record as the sign-off makes it, from Finish to what is stored beside its training
// row: the acknowledgement page composed and written as sign.pdf (writeSignPage), then joined
// behind a 50-page procedure read at Start, with the record's document information, its hash
// and the digests of its pages and information (joinRecord, as the record composer calls both);
// only the database's key and row are left out. Each record is another signer's, with their own
// name and time. Beside it the same join by the qpdf and pdftk command-line tools, run in turn
// with it, and the in-process floor: libqpdf's own join of the same files with the same
// information, plus one SHA-256 pass over the result (no page digests). For a plain procedure
// (joined by an incremental update) and the same procedure linearized (rewritten once at Start,
// each record an update over that rewrite). Every record made is checked with qpdf --check, its
// page count, the text of its last page (course and employee), the information it carries as
// qpdf reads it, hashes included, and the digests kept against those the verification reads
// from the file. Also the stroke store's size for a recorded 30-stroke signature against 8
// bytes per pointer sample.
#include <QApplication>

#include <openssl/evp.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>
#include <vector>
#include "benchtiming.h"

#include "signoff/ackpage.h"
#include "signoff/fpdfSign.h"
#include "signoff/pdfjoin.h"
#include "signoff/procedurebytes.h"
#include "signoff/recordinfo.h"
#include "signoff/recordproof.h"
#include "signoff/seal.h"
#include "signoff/signedrecord.h"
#include "signoff/strokestore.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

constexpr int kRuns = 21;
constexpr int kToolRuns = 15;

// A procedure of 50 pages, each with text and a photo-like picture (about 3.2 MB in all).
void writeProcedure(const QString &path) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter(&writer);
    QRandomGenerator random(42);
    for (int page = 1; page <= 50; ++page) {
        if (page > 1) writer.newPage();
        painter.drawText(QPointF(40, 40), QStringLiteral("Work procedure, page %1").arg(page));
        QImage photo(320, 240, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(random.bounded(256), (x + page) % 256, y % 256));
        painter.drawImage(QRectF(40, 60, 400, 300), photo);
    }
}

constexpr char kCourse[] = "Hand Washing";

// The signers of a group, one record each.
const QStringList &employees() {
    static const QStringList names = {
        QStringLiteral("Aoife Dunmore"),     QStringLiteral("Brendan Kowalczyk"),
        QStringLiteral("Chiara Oyelaran"),   QStringLiteral("Dmitri Ferreira"),
        QStringLiteral("Eilis Nakamura"),    QStringLiteral("Fionn Abubakar"),
        QStringLiteral("Grainne Lindqvist"), QStringLiteral("Hamza O'Rourke"),
        QStringLiteral("Ines Brennan"),      QStringLiteral("Jakub Mulcahy"),
        QStringLiteral("Kateryna Walsh"),    QStringLiteral("Liam Achterberg"),
        QStringLiteral("Maeve Szabo"),       QStringLiteral("Niamh Okonkwo"),
        QStringLiteral("Oisin Petrenko"),    QStringLiteral("Paulina Fitzgerald"),
        QStringLiteral("Ruairi Mensah"),     QStringLiteral("Siobhan Vasquez"),
        QStringLiteral("Tadhg Horvath"),     QStringLiteral("Zofia McGrath")};
    return names;
}

// The training as the workspace hands it over at Start: details, people, the procedure's bytes.
SignedTraining trainingOn(const QString &procedure) {
    SignedTraining training;
    training.document = {QStringLiteral("Hand.wash.pdf"),   QLatin1String(kCourse),
                         QStringLiteral("Boning"),          QStringLiteral("4.2"),
                         QStringLiteral("Quality Manager"), QStringLiteral("3"),
                         QStringLiteral("01/02/2023")};
    training.employee = {QStringLiteral("1001"), employees().front()};
    training.trainer = {QStringLiteral("T7"), QStringLiteral("Alex Morgan")};
    training.courseType = QStringLiteral("First");
    QString why;
    if (!loadProcedure(procedure, &training, &why)) {
        std::fprintf(stderr, "procedure refused: %s\n", qPrintable(why));
        std::exit(1);
    }
    return training;
}

// The page of a first training signed by trainer and employee, filled in the sign-off's order
// (TfrmPDFView::wpsignofftraining), the signatures loaded from their image files.
void composePage(AckPage &page, const SignedTraining &training, const QString &signature,
                 const QDateTime &signed_) {
    page.clearText(QStringLiteral("prDate"));
    page.addLine(QStringLiteral("prDate"), signingTime(signed_));
    page.clearText(QStringLiteral("lblEmpTime"));
    page.addLine(QStringLiteral("lblEmpTime"), signingTime(signed_));
    page.loadBitmap(QStringLiteral("prEmp"), signature);
    page.setLabel(QStringLiteral("lblTransNeeded"), QStringLiteral("X"));
    page.loadBitmap(QStringLiteral("prMan"), signature);
    page.setFirstLine(QStringLiteral("txtEmp"), training.employee.name);
    page.setFirstLine(QStringLiteral("txtMan"), training.trainer.name);
    page.setLabel(QStringLiteral("lblTrainTime"), trainingTookText(signed_.addSecs(-720), signed_));
    for (const auto &[element, text] : headerTexts(training.document)) page.setLabel(element, text);
    page.setLabel(QStringLiteral("lblComment"), QString());
    page.setLabel(QStringLiteral("lblAck"), QString());
    page.setLabel(QStringLiteral("lblFurther"), QString());
    page.setLabel(QStringLiteral("lblAck"), stageText(training.courseType, false));
}

// Runs a command-line tool once; false (and why on standard error) unless it exits 0 and
// leaves the output.
bool runTool(const QString &program, const QStringList &arguments, const QString &output) {
    QFile::remove(output);
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0 || !QFile::exists(output)) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray independentSha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The record passes qpdf --check without warnings and has the pages expected.
bool recordIsSound(const QString &qpdf, const QString &record, int pages, const QString &employee) {
    QProcess check;
    check.start(qpdf, {QStringLiteral("--check"), record});
    const bool clean = check.waitForFinished(120000) &&
                       check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    // Counted by qpdf itself, not by the code under measurement.
    QProcess count;
    count.start(qpdf, {QStringLiteral("--show-npages"), record});
    const bool counts = count.waitForFinished(120000) && count.exitCode() == 0;
    const int counted = counts ? count.readAllStandardOutput().trimmed().toInt() : -1;
    // The appended page is the acknowledgement: its text, as a text extractor reads it from
    // the last page, names the course and the employee.
    QProcess text;
    text.start(QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), QString::number(pages), QStringLiteral("-l"),
                QString::number(pages), record, QStringLiteral("-")});
    const bool extracted = text.waitForFinished(120000) && text.exitCode() == 0;
    const QString lastPage =
        extracted ? QString::fromUtf8(text.readAllStandardOutput()) : QString();
    const bool named = lastPage.contains(QLatin1String(kCourse)) && lastPage.contains(employee);
    std::printf("  check of %s: qpdf --check %s, %d pages (expected %d), page %d %s\n",
                qPrintable(QFileInfo(record).fileName()), clean ? "clean" : "FAILED", counted,
                pages, pages, named ? "names course and employee" : "DOES NOT name both");
    return clean && counted == pages && named;
}

// The document information of a PDF as the qpdf tool reads it (its JSON), keys without their
// slash: not read by the code under measurement.
QMap<QString, QString> infoAsQpdfReadsIt(const QString &qpdf, const QString &pdf) {
    QProcess json;
    json.start(qpdf, {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"), pdf});
    QMap<QString, QString> found;
    if (!json.waitForFinished(120000) || json.exitCode() != 0) return found;
    const QJsonArray qpdfKey =
        QJsonDocument::fromJson(json.readAllStandardOutput()).object().value("qpdf").toArray();
    const QJsonObject objects = qpdfKey.at(1).toObject();
    const QString infoRef = objects.value("trailer")
                                .toObject()
                                .value("value")
                                .toObject()
                                .value("/Info")
                                .toString();  // "12 0 R"
    const QJsonObject info = objects.value("obj:" + infoRef).toObject().value("value").toObject();
    for (auto it = info.begin(); it != info.end(); ++it) {
        QString value = it.value().toString();
        if (value.startsWith("u:")) value = value.mid(2);  // text, as qpdf writes it
        found.insert(it.key().mid(1), value);
    }
    return found;
}

// What a record must carry: the information given, the procedure's hash as read, and the
// hashes reported of what was joined and of the file as it lies on disk.
bool carriesItsInformation(const QString &qpdf, const QString &record, const DocumentInfo &info,
                           const QByteArray &procedure, const JoinOutcome &outcome,
                           const centralsync::RecordHash &kept, int procedurePages) {
    const QMap<QString, QString> carried = infoAsQpdfReadsIt(qpdf, record);
    bool all = !carried.isEmpty();
    for (const auto &[key, value] : info) all &= carried.value(key.mid(1)) == value;
    const QByteArray procedureHash = independentSha256(procedure);
    const bool hashCarried =
        carried.value(QString::fromLatin1(kInfoProcedureSha256 + 1)).toLatin1() == procedureHash;
    const bool reported = outcome.procedureSha256 == procedureHash &&
                          outcome.recordSha256 == independentSha256(fileBytes(record));
    // What is stored beside the row is what a later check reads from the file.
    const QByteArray filed = fileBytes(record);
    const RecordDigests read = recordDigests(filed, procedurePages);
    const bool keptRight = !read.pages.isEmpty() && kept.pagesDigest == read.pages &&
                           kept.infoDigest == read.info &&
                           kept.recordSha256.toLatin1() == independentSha256(filed) &&
                           kept.procedureSha256.toLatin1() == procedureHash;
    std::printf(
        "  information of %s: %s, procedure hash %s, hashes reported %s, hash and digests kept "
        "%s\n",
        qPrintable(QFileInfo(record).fileName()), all ? "all keys carried" : "KEYS MISSING",
        hashCarried ? "carried" : "WRONG", reported ? "right" : "WRONG",
        keptRight ? "those of the file" : "NOT those of the file");
    return all && hashCarried && reported && keptRight;
}

// A signature as a person draws it: 30 strokes of pointer samples a few pixels apart.
std::vector<std::vector<QPoint>> recordedSignature() {
    std::vector<std::vector<QPoint>> strokes;
    for (int s = 0; s < 30; ++s) {
        std::vector<QPoint> samples;
        const double baseX = 20 + s * 25, baseY = 125;
        for (int i = 0; i <= 40; ++i) {
            const double t = i / 40.0;
            samples.emplace_back(
                int(baseX + 20 * t + 8 * std::sin(t * 6.28 + s)),
                int(baseY + 60 * std::sin(t * 3.14 * (1 + s % 3)) * (s % 2 ? 1 : -1)));
        }
        strokes.push_back(samples);
    }
    return strokes;
}

// libqpdf's join of the two files with the record's information, written through memory, and
// one SHA-256 pass over the result: the least an in-process join of them can do.
void floorJoin(const QString &input, const QString &sign, const QString &output,
               const DocumentInfo &info) {
    QFile::remove(output);
    QPDF base;
    base.processFile(QFile::encodeName(input).constData());
    QPDF page;
    page.processFile(QFile::encodeName(sign).constData());
    QPDFPageDocumentHelper pages(base);
    for (QPDFPageObjectHelper &p : QPDFPageDocumentHelper(page).getAllPages())
        pages.addPage(p, false);
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    for (const auto &[key, text] : info)
        dict.replaceKey(key.toStdString(), QPDFObjectHandle::newUnicodeString(text.toStdString()));
    base.getTrailer().replaceKey("/Info", base.makeIndirectObject(dict));
    QPDFWriter writer(base);
    writer.setOutputMemory();
    writer.write();
    std::unique_ptr<Buffer> written(writer.getBuffer());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(written->getBuffer(), written->getSize(), digest, &size, EVP_sha256(),
                   nullptr) != 1)
        std::abort();
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char *>(written->getBuffer()),
                   qint64(written->getSize())) != qint64(written->getSize()))
        std::abort();
}

// A plant certificate made with the openssl command line for the sealed records, its key and
// password readable by the owner alone; null when it cannot be made or loaded.
std::shared_ptr<const RecordSeal> benchSeal(const QTemporaryDir &dir, QString *subject) {
    const QString key = dir.filePath(QStringLiteral("plant.key"));
    const QString cert = dir.filePath(QStringLiteral("plant.pem"));
    const QString p12 = dir.filePath(QStringLiteral("plant.p12"));
    const QString pass = dir.filePath(QStringLiteral("plant.pass"));
    QFile password(pass);
    if (!password.open(QIODevice::WriteOnly) || password.write("bench seal\n") < 0) return nullptr;
    password.close();
    const bool made =
        QProcess::execute(QStringLiteral("openssl"),
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                           cert, "-subj", "/O=Quillet Bench/CN=Bench Plant", "-days", "30"}) == 0 &&
        QProcess::execute(QStringLiteral("openssl"),
                          {"pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout",
                           "file:" + pass}) == 0;
    for (const QString &file : {p12, pass})
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    QString why;
    std::shared_ptr<const RecordSeal> seal =
        made ? RecordSeal::load({p12, pass, QString()}, QDateTime::currentDateTime(), &why)
             : nullptr;
    if (!seal) std::printf("seal: cannot be made (%s)\n", qPrintable(why));
    if (seal) *subject = seal->subject();
    return seal;
}

// The sealed record checks out: its seal intact over the whole file and by the bench's
// certificate, trusted as [seal] trust= naming it would, by the bench's own OpenSSL check
// and, where it is installed, by pdfsig.
bool sealChecksOut(const QString &record, const RecordSeal &bench) {
    SealTrust trust;
    trust.addCertificate(bench.certificate());
    const SealCheck seal = checkSeal(fileBytes(record), trust);
    bool right =
        seal.intact && seal.trusted && seal.appended == 0 && seal.subject == bench.subject();
    QString bySig = QStringLiteral("pdfsig not installed");
    const QString pdfsig = QStandardPaths::findExecutable(QStringLiteral("pdfsig"));
    if (!pdfsig.isEmpty()) {
        QProcess tool;
        tool.start(pdfsig, {record});
        const QString said = tool.waitForFinished(120000)
                                 ? QString::fromUtf8(tool.readAllStandardOutput())
                                 : QString();
        const bool valid = said.contains(QStringLiteral("Signature is Valid")) &&
                           said.contains(QStringLiteral("Total document signed")) &&
                           !said.contains(QStringLiteral("Not total document signed"));
        bySig = valid ? QStringLiteral("pdfsig: valid, total document signed")
                      : QStringLiteral("pdfsig: NOT valid over the whole file");
        right &= valid;
    }
    std::printf("  seal of %s: %s, %s, %s\n", qPrintable(QFileInfo(record).fileName()),
                seal.intact && seal.appended == 0 ? "intact over the whole file" : "NOT intact",
                seal.trusted ? "by the trusted bench certificate" : "NOT by a trusted certificate",
                qPrintable(bySig));
    return right;
}

using Targets = QList<QPair<QString, bool>>;

// What every path shares: the files, the tools and the plant's seal.
struct Bench {
    QString procedure, linearized, signature, sign, record, theirs, qpdf, pdftk;
    int procedurePages = 0;
    std::shared_ptr<const RecordSeal> seal;
    QDateTime signedAt;
    bool recordOnly = false;
};

// One path, plain or linearized: its records made as the sign-off makes them, checked, and
// timed beside the tools, the floor and the same record sealed.
class PathRun {
public:
    PathRun(const Bench &bench, QString name, QString input, bool incremental)
        : b(bench),
          m_name(std::move(name)),
          m_input(std::move(input)),
          m_incremental(incremental) {}

    // Appends the path's targets; false when a record was not whole.
    bool run(Targets &targets);

private:
    void ours();
    bool recordIsRight();
    void printBreakdown();
    void againstTools(Targets &targets);
    void againstFloor(Targets &targets);
    void sealedBesideUnsealed(Targets &targets);

    const Bench &b;
    const QString m_name, m_input;
    const bool m_incremental;
    SignedTraining m_started;
    int m_signer = 0;  // each record another signer's, signed a second after the one before
    SignedTraining m_training;
    DocumentInfo m_info;
    QDateTime m_signedNow;
    JoinOutcome m_outcome;
    centralsync::RecordHash m_kept;
    const RecordSeal *m_sealing = nullptr;  // the plant's seal on the record, when set
    bool m_whole = true;
};

void PathRun::ours() {
    ++m_signer;
    m_training = m_started;
    m_training.employee = {QString::number(1000 + m_signer),
                           employees().at(m_signer % employees().size())};
    m_signedNow = b.signedAt.addSecs(m_signer);
    QFile::remove(b.record);
    AckPage page;
    composePage(page, m_training, b.signature, m_signedNow);
    m_info = signingInfo(m_training, stageText(m_training.courseType, false), m_signedNow,
                         m_signedNow, {});
    m_info.append({QByteArray(kInfoTrainingKey), QString::number(4700 + m_signer)});
    const QByteArray pageBytes = writeSignPage(page, b.sign);
    QString why;
    if (!joinRecord(pageBytes, b.sign, m_training, m_info, b.record, &m_outcome, &m_kept, &why,
                    m_sealing)) {
        std::fprintf(stderr, "join failed: %s\n", qPrintable(why));
        std::abort();
    }
}

// A path counts only when its records are whole, carry what they should and it took the path
// named: an update keeps the procedure's bytes in front.
bool PathRun::recordIsRight() {
    bool right = recordIsSound(b.qpdf, b.record, b.procedurePages + 1, m_training.employee.name) &&
                 carriesItsInformation(b.qpdf, b.record, m_info, m_training.procedureBytes,
                                       m_outcome, m_kept, b.procedurePages);
    const bool keptBytes = fileBytes(b.record).startsWith(m_training.procedureBytes);
    if (keptBytes != m_incremental || m_outcome.incremental != m_incremental) {
        std::printf("  path taken: %s, NOT the one named\n",
                    keptBytes ? "incremental update" : "a rewrite");
        right = false;
    }
    return right;
}

// Where the time goes, for the reader: the page, and the join of the page written.
void PathRun::printBreakdown() {
    QByteArray pageBytes;
    const double pageMs = medianMs(
        [&] {
            AckPage page;
            composePage(page, m_training, b.signature, m_signedNow);
            pageBytes = writeSignPage(page, b.sign);
        },
        kRuns);
    const double joinMs = medianMs(
        [&] {
            QFile::remove(b.record);
            QString why;
            if (!joinRecord(pageBytes, b.sign, m_training, m_info, b.record, &m_outcome, &m_kept,
                            &why))
                std::abort();
        },
        kRuns);
    std::printf(
        "  of ours: the page composed and written %6.2f ms, the join with hashes and "
        "digests %6.2f ms\n",
        pageMs, joinMs);
}

void PathRun::againstTools(Targets &targets) {
    const auto record = [this] { ours(); };
    bool toolsOk = true;
    const PairedTiming withQpdf = pairedMedians(
        record,
        [&] {
            toolsOk &= runTool(b.qpdf,
                               {QStringLiteral("--empty"), QStringLiteral("--pages"), m_input,
                                b.sign, QStringLiteral("--"), b.theirs},
                               b.theirs);
        },
        kToolRuns);
    std::printf("  ours (page, join, information, hash, digests): %8.2f ms\n",
                withQpdf.candidateMs);
    std::printf("  qpdf --pages (join only)                       : %8.2f ms  ours/qpdf %.2f\n",
                withQpdf.baselineMs, withQpdf.ratio);
    m_whole &= recordIsRight();  // the last one timed
    targets.append({m_name + QStringLiteral(": ours at most 0.5x the qpdf command line"),
                    m_whole && toolsOk && withQpdf.ratio <= 0.5});
    if (b.pdftk.isEmpty()) {
        std::printf("  pdftk command-line tool: not installed (package pdftk-java)\n");
        targets.append({m_name + QStringLiteral(": ours faster than pdftk"), false});
        return;
    }
    const PairedTiming withPdftk = pairedMedians(
        record,
        [&] {
            toolsOk &= runTool(
                b.pdftk,
                {m_input, b.sign, QStringLiteral("cat"), QStringLiteral("output"), b.theirs},
                b.theirs);
        },
        kToolRuns);
    std::printf("  pdftk cat output (join only)                   : %8.2f ms  ours/pdftk %.2f\n",
                withPdftk.baselineMs, withPdftk.ratio);
    m_whole &= recordIsRight();
    targets.append({m_name + QStringLiteral(": ours faster than pdftk"),
                    m_whole && toolsOk && withPdftk.ratio < 1.0});
}

void PathRun::againstFloor(Targets &targets) {
    const PairedTiming withFloor = pairedMedians(
        [this] { ours(); }, [&] { floorJoin(m_input, b.sign, b.theirs, m_info); }, kRuns);
    std::printf("  ours again                                     : %8.2f ms\n",
                withFloor.candidateMs);
    std::printf("  floor: libqpdf join in process + SHA-256       : %8.2f ms  ours/floor %.2f\n",
                withFloor.baselineMs, withFloor.ratio);
    m_whole &= recordIsRight();
    // The floor's record too; it names the signer of the last page written.
    m_whole &= recordIsSound(b.qpdf, b.theirs, b.procedurePages + 1, m_training.employee.name);
    targets.append({m_name + QStringLiteral(": ours at most 1.5x the in-process floor"),
                    m_whole && withFloor.ratio <= 1.5});
}

// The same record sealed by the plant, beside it unsealed, each run in turn.
void PathRun::sealedBesideUnsealed(Targets &targets) {
    const QString target = m_name + QStringLiteral(": sealed at most 1.3x unsealed");
    if (!b.seal) {
        targets.append({target, false});
        return;
    }
    const auto sealed = [this] {
        m_sealing = b.seal.get();
        ours();
        m_sealing = nullptr;
    };
    const PairedTiming timing = pairedMedians(
        sealed, [this] { ours(); }, kRuns);
    sealed();
    const bool sealedRight = recordIsRight() && sealChecksOut(b.record, *b.seal);
    std::printf("  sealed record (ours, then the seal)            : %8.2f ms\n",
                timing.candidateMs);
    std::printf(
        "  unsealed record (ours)                         : %8.2f ms  sealed/unsealed "
        "%.2f\n",
        timing.baselineMs, timing.ratio);
    targets.append({target, sealedRight && timing.ratio <= 1.3});
    m_whole &= sealedRight;
}

bool PathRun::run(Targets &targets) {
    std::printf("%s:\n", qPrintable(m_name));
    const double startMs = timeOnce([&] { m_started = trainingOn(m_input); });
    const double firstMs = timeOnce([this] { ours(); });
    m_whole = recordIsRight();
    printBreakdown();
    m_whole &= recordIsRight();
    if (b.recordOnly) {  // for a profiler: the record alone, many times
        std::printf("  ours (page, join, information, hash, digests): %8.2f ms\n",
                    medianMs([this] { ours(); }, 10 * kRuns));
        return m_whole;
    }
    std::printf(
        "  Start (read, check and hash the procedure, rewrite it where it takes no update, "
        "digest its\n  pages; once for all signers, not timed below): %6.2f ms; the first "
        "record after it: %6.2f ms\n",
        startMs, firstMs);
    againstTools(targets);
    againstFloor(targets);
    sealedBesideUnsealed(targets);
    // Not on this path: what a later check (--verify) spends reading the record back.
    const double verifyMs =
        medianMs([&] { recordDigests(fileBytes(b.record), b.procedurePages); }, kRuns);
    std::printf(
        "  a later check's reading of the record for its digests (not timed above): "
        "%6.2f ms\n",
        verifyMs);
    return m_whole;
}

// The signature image every record carries.
void writeSignature(const QString &path) {
    QImage ink(800, 250, QImage::Format_RGB32);
    ink.fill(QColor(255, 255, 224));
    {
        QPainter pen(&ink);
        pen.setPen(QPen(Qt::black, 2));
        for (const auto &stroke : recordedSignature())
            for (size_t i = 1; i < stroke.size(); ++i) pen.drawLine(stroke[i - 1], stroke[i]);
    }
    ink.save(path, "BMP");
}

// The stroke store's size for the recorded signature, beside 8 bytes per pointer sample.
void printStrokeStore() {
    StrokeStore store;
    int samples = 0;
    for (const auto &stroke : recordedSignature()) {
        store.beginStroke(stroke[0].x(), stroke[0].y());
        samples += int(stroke.size());
        for (size_t i = 1; i < stroke.size(); ++i)
            if (stroke[i] != stroke[i - 1])
                store.addLine(stroke[i - 1].x(), stroke[i - 1].y(), stroke[i].x(), stroke[i].y());
        store.endStroke();
    }
    std::printf(
        "signature of %d strokes, %d pointer samples: stroke store %d bytes, "
        "8 bytes per sample %d bytes (ratio %.2f)\n",
        store.count(), samples, store.storedBytes(), samples * 8,
        double(store.storedBytes()) / (samples * 8));
}

}  // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    Bench bench;
    bench.recordOnly = app.arguments().contains(QStringLiteral("--record-only"));
    bench.procedure = dir.filePath(QStringLiteral("procedure.pdf"));
    writeProcedure(bench.procedure);
    bench.signature = dir.filePath(QStringLiteral("signature.bmp"));
    writeSignature(bench.signature);
    bench.sign = dir.filePath(QStringLiteral("sign.pdf"));
    bench.record = dir.filePath(QStringLiteral("1.pdf"));
    bench.theirs = dir.filePath(QStringLiteral("tool.pdf"));
    bench.qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    bench.pdftk = QStandardPaths::findExecutable(QStringLiteral("pdftk"));
    if (bench.qpdf.isEmpty()) {
        std::printf("qpdf command-line tool: not installed; nothing to compare with\n");
        std::printf("target: NOT met\n");
        return 1;
    }
    // The same procedure linearized: it cannot take an incremental update and is rewritten.
    bench.linearized = dir.filePath(QStringLiteral("linearized.pdf"));
    if (!runTool(bench.qpdf, {QStringLiteral("--linearize"), bench.procedure, bench.linearized},
                 bench.linearized))
        return 1;
    bench.procedurePages = pdfPageCount(bench.procedure);
    QString sealSubject;
    bench.seal = benchSeal(dir, &sealSubject);

    std::printf(
        "procedure: %d pages, %.1f MB; median of %d runs (%d beside the tools), each "
        "baseline run in turn with ours\n",
        bench.procedurePages, QFileInfo(bench.procedure).size() / 1e6, kRuns, kToolRuns);
    std::printf(
        "ours is the record as the sign-off makes it from Finish, each run another signer's: the "
        "page\ncomposed and written as sign.pdf, joined with the procedure read at Start, its "
        "document\ninformation, its hash and the digests of its pages and information, all "
        "that is stored\nbeside its training row (the database's key and row are not timed; "
        "each run also deletes\nthe record of the run before); the tools' times include their "
        "process start-up; the floor\nis libqpdf's join of the same files with the same "
        "information plus one SHA-256 pass over\nthe result, without page digests\n");
    bench.signedAt = QDateTime::currentDateTime();
    Targets targets;
    bool sound = true;
    sound &= PathRun(bench, QStringLiteral("plain (incremental update)"), bench.procedure, true)
                 .run(targets);
    sound &= PathRun(bench, QStringLiteral("linearized (rewritten at Start, then an update)"),
                     bench.linearized, false)
                 .run(targets);
    if (bench.recordOnly) {
        std::printf("--record-only: no baselines, so no targets; records %s\n",
                    sound ? "whole" : "NOT whole");
        return sound ? 0 : 1;
    }
    targets.append(
        {QStringLiteral("every record whole, on its path and carrying its information"), sound});
    bool allMet = true;
    for (const auto &[target, met] : targets) {
        std::printf("target %s: %s\n", qPrintable(target), met ? "met" : "NOT met");
        allMet &= met;
    }
    printStrokeStore();
    return allMet ? 0 : 1;
}
