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
                           const offline::RecordHash &kept, int procedurePages) {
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
        made ? RecordSeal::load({p12, pass}, QDateTime::currentDateTime(), &why) : nullptr;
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

}  // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool recordOnly = app.arguments().contains(QStringLiteral("--record-only"));
    QTemporaryDir dir;
    const QString procedure = dir.filePath(QStringLiteral("procedure.pdf"));
    writeProcedure(procedure);
    const QString signature = dir.filePath(QStringLiteral("signature.bmp"));
    QImage ink(800, 250, QImage::Format_RGB32);
    ink.fill(QColor(255, 255, 224));
    {
        QPainter pen(&ink);
        pen.setPen(QPen(Qt::black, 2));
        for (const auto &stroke : recordedSignature())
            for (size_t i = 1; i < stroke.size(); ++i) pen.drawLine(stroke[i - 1], stroke[i]);
    }
    ink.save(signature, "BMP");
    const QString sign = dir.filePath(QStringLiteral("sign.pdf"));
    const QString record = dir.filePath(QStringLiteral("1.pdf"));
    const QString theirs = dir.filePath(QStringLiteral("tool.pdf"));
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    const QString pdftk = QStandardPaths::findExecutable(QStringLiteral("pdftk"));
    if (qpdf.isEmpty()) {
        std::printf("qpdf command-line tool: not installed; nothing to compare with\n");
        std::printf("target: NOT met\n");
        return 1;
    }
    // The same procedure linearized: it cannot take an incremental update and is rewritten.
    const QString linearized = dir.filePath(QStringLiteral("linearized.pdf"));
    if (!runTool(qpdf, {QStringLiteral("--linearize"), procedure, linearized}, linearized))
        return 1;
    const int procedurePages = pdfPageCount(procedure);
    QString sealSubject;
    const std::shared_ptr<const RecordSeal> seal = benchSeal(dir, &sealSubject);

    std::printf(
        "procedure: %d pages, %.1f MB; median of %d runs (%d beside the tools), each "
        "baseline run in turn with ours\n",
        procedurePages, QFileInfo(procedure).size() / 1e6, kRuns, kToolRuns);
    std::printf(
        "ours is the record as the sign-off makes it from Finish, each run another signer's: the "
        "page\ncomposed and written as sign.pdf, joined with the procedure read at Start, its "
        "document\ninformation, its hash and the digests of its pages and information, all "
        "that is stored\nbeside its training row (the database's key and row are not timed; "
        "each run also deletes\nthe record of the run before); the tools' times include their "
        "process start-up; the floor\nis libqpdf's join of the same files with the same "
        "information plus one SHA-256 pass over\nthe result, without page digests\n");
    const QDateTime signedAt = QDateTime::currentDateTime();
    QList<QPair<QString, bool>> targets;
    bool sound = true;
    for (const auto &[name, input, incremental] : QList<std::tuple<QString, QString, bool>>{
             {QStringLiteral("plain (incremental update)"), procedure, true},
             {QStringLiteral("linearized (rewritten at Start, then an update)"), linearized,
              false}}) {
        std::printf("%s:\n", qPrintable(name));
        SignedTraining started;
        const double startMs = timeOnce([&] { started = trainingOn(input); });
        // Each record another signer's, signed a second later than the one before.
        int signer = 0;
        SignedTraining training;
        DocumentInfo info;
        QDateTime signedNow;
        JoinOutcome outcome;
        offline::RecordHash kept;
        const RecordSeal *sealing = nullptr;  // the plant's seal on the record, when set
        auto ours = [&] {
            ++signer;
            training = started;
            training.employee = {QString::number(1000 + signer),
                                 employees().at(signer % employees().size())};
            signedNow = signedAt.addSecs(signer);
            QFile::remove(record);
            AckPage page;
            composePage(page, training, signature, signedNow);
            info = signingInfo(training, stageText(training.courseType, false), signedNow,
                               signedNow, {});
            info.append({QByteArray(kInfoTrainingKey), QString::number(4700 + signer)});
            const QByteArray pageBytes = writeSignPage(page, sign);
            QString why;
            if (!joinRecord(pageBytes, sign, training, info, record, &outcome, &kept, &why,
                            sealing)) {
                std::fprintf(stderr, "join failed: %s\n", qPrintable(why));
                std::abort();
            }
        };
        const double firstMs = timeOnce(ours);
        // A path counts only when its records are whole, carry what they should and it took
        // the path named: an update keeps the procedure's bytes in front.
        auto recordIsRight = [&] {
            bool right = recordIsSound(qpdf, record, procedurePages + 1, training.employee.name) &&
                         carriesItsInformation(qpdf, record, info, training.procedureBytes, outcome,
                                               kept, procedurePages);
            const bool keptBytes = fileBytes(record).startsWith(training.procedureBytes);
            if (keptBytes != incremental || outcome.incremental != incremental) {
                std::printf("  path taken: %s, NOT the one named\n",
                            keptBytes ? "incremental update" : "a rewrite");
                right = false;
            }
            return right;
        };
        bool whole = recordIsRight();
        // Where the time goes, for the reader: the page, and the join of the page written.
        QByteArray pageBytes;
        const double pageMs = medianMs(
            [&] {
                AckPage page;
                composePage(page, training, signature, signedNow);
                pageBytes = writeSignPage(page, sign);
            },
            kRuns);
        const double joinMs = medianMs(
            [&] {
                QFile::remove(record);
                QString why;
                if (!joinRecord(pageBytes, sign, training, info, record, &outcome, &kept, &why))
                    std::abort();
            },
            kRuns);
        std::printf(
            "  of ours: the page composed and written %6.2f ms, the join with hashes and "
            "digests %6.2f ms\n",
            pageMs, joinMs);
        whole &= recordIsRight();
        if (recordOnly) {  // for a profiler: the record alone, many times
            std::printf("  ours (page, join, information, hash, digests): %8.2f ms\n",
                        medianMs(ours, 10 * kRuns));
            sound &= whole;
            continue;
        }
        std::printf(
            "  Start (read, check and hash the procedure, rewrite it where it takes no update, "
            "digest its\n  pages; once for all signers, not timed below): %6.2f ms; the first "
            "record after it: %6.2f ms\n",
            startMs, firstMs);

        bool toolsOk = true;
        const PairedTiming withQpdf = pairedMedians(
            ours,
            [&] {
                toolsOk &= runTool(qpdf,
                                   {QStringLiteral("--empty"), QStringLiteral("--pages"), input,
                                    sign, QStringLiteral("--"), theirs},
                                   theirs);
            },
            kToolRuns);
        std::printf("  ours (page, join, information, hash, digests): %8.2f ms\n",
                    withQpdf.candidateMs);
        std::printf("  qpdf --pages (join only)                       : %8.2f ms  ours/qpdf %.2f\n",
                    withQpdf.baselineMs, withQpdf.ratio);
        whole &= recordIsRight();  // the last one timed
        targets.append({name + QStringLiteral(": ours at most 0.5x the qpdf command line"),
                        whole && toolsOk && withQpdf.ratio <= 0.5});
        if (pdftk.isEmpty()) {
            std::printf("  pdftk command-line tool: not installed (package pdftk-java)\n");
            targets.append({name + QStringLiteral(": ours faster than pdftk"), false});
        } else {
            const PairedTiming withPdftk = pairedMedians(
                ours,
                [&] {
                    toolsOk &= runTool(
                        pdftk,
                        {input, sign, QStringLiteral("cat"), QStringLiteral("output"), theirs},
                        theirs);
                },
                kToolRuns);
            std::printf(
                "  pdftk cat output (join only)                   : %8.2f ms  ours/pdftk %.2f\n",
                withPdftk.baselineMs, withPdftk.ratio);
            whole &= recordIsRight();
            targets.append({name + QStringLiteral(": ours faster than pdftk"),
                            whole && toolsOk && withPdftk.ratio < 1.0});
        }
        const PairedTiming withFloor = pairedMedians(
            ours, [&] { floorJoin(input, sign, theirs, info); }, kRuns);
        std::printf("  ours again                                     : %8.2f ms\n",
                    withFloor.candidateMs);
        std::printf(
            "  floor: libqpdf join in process + SHA-256       : %8.2f ms  ours/floor %.2f\n",
            withFloor.baselineMs, withFloor.ratio);
        whole &= recordIsRight();
        // The floor's record too; it names the signer of the last page written.
        whole &= recordIsSound(qpdf, theirs, procedurePages + 1, training.employee.name);
        targets.append({name + QStringLiteral(": ours at most 1.5x the in-process floor"),
                        whole && withFloor.ratio <= 1.5});
        // The same record sealed by the plant, beside it unsealed, each run in turn.
        if (seal) {
            const PairedTiming sealed = pairedMedians(
                [&] {
                    sealing = seal.get();
                    ours();
                    sealing = nullptr;
                },
                ours, kRuns);
            sealing = seal.get();
            ours();
            sealing = nullptr;
            const bool sealedRight = recordIsRight() && sealChecksOut(record, *seal);
            std::printf("  sealed record (ours, then the seal)            : %8.2f ms\n",
                        sealed.candidateMs);
            std::printf(
                "  unsealed record (ours)                         : %8.2f ms  sealed/unsealed "
                "%.2f\n",
                sealed.baselineMs, sealed.ratio);
            targets.append({name + QStringLiteral(": sealed at most 1.3x unsealed"),
                            sealedRight && sealed.ratio <= 1.3});
            sound &= sealedRight;
        } else {
            targets.append({name + QStringLiteral(": sealed at most 1.3x unsealed"), false});
        }
        // Not on this path: what a later check (--verify) spends reading the record back.
        const double verifyMs =
            medianMs([&] { recordDigests(fileBytes(record), procedurePages); }, kRuns);
        std::printf(
            "  a later check's reading of the record for its digests (not timed above): "
            "%6.2f ms\n",
            verifyMs);
        sound &= whole;
    }
    if (recordOnly) {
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
    return allMet ? 0 : 1;
}
