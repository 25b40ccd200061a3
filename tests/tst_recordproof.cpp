// The record's proof: what is kept of a record made through the sign-off (its hash, digests and
// information), and the verdicts of checkRecord and of "quillet --verify" on it as filed,
// moved, copied and changed.
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QtTest>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/inifile.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/recordhashes.h"
#include "data/sqlrun.h"
#include "procedurepdf.h"
#include "samplepdf.h"
#include "scriptedui.h"
#include "signoff/pdfjoin.h"
#include "signoff/recorddigests.h"
#include "signoff/recordinfo.h"
#include "signoff/recordproof.h"
#include "signofffixture.h"
#include "testfolder.h"
#include "wholefile.h"

namespace {

// The image masks (signatures) on the record's last page, by libqpdf.
std::vector<QPDFObjectHandle> signatureImages(QPDF &pdf) {
    // Collects stream objects from the last page's XObject resources whose dictionary sets
    // /ImageMask to true. The document must have at least one page, since back() is taken without
    // a test.
    std::vector<QPDFObjectHandle> found;
    QPDFObjectHandle last = QPDFPageDocumentHelper(pdf).getAllPages().back().getObjectHandle();
    QPDFObjectHandle objects = last.getKey("/Resources").getKey("/XObject");
    // getKeys gives the resource names sorted, so the images come out in name order. The callers
    // below rely on a stable order when they take the first or the first two.
    for (const std::string &name : objects.getKeys()) {
        QPDFObjectHandle image = objects.getKey(name);
        // An entry that is not a stream gets a null mask here, so its dictionary is not asked for
        // and the test below passes it over.
        QPDFObjectHandle mask =
            image.isStream() ? image.getDict().getKey("/ImageMask") : QPDFObjectHandle::newNull();
        if (mask.isBool() && mask.getBoolValue()) found.push_back(image);
    }
    return found;
}

// Changes a record as someone might after filing; false when the change could not be made.
bool tamper(const QString &how, const QString &record, const QString &scratch) {
    // Read once for the two ways that patch bytes in place. The other ways write a whole new file
    // to the scratch folder and put it in the record's place.
    QByteArray bytes = readWholeFile(record);
    const QString out = scratch + QStringLiteral("/tampered.pdf");
    // The record is removed first because QFile::rename does not overwrite an existing file. The
    // result is false when either step fails.
    auto replaceRecord = [&] { return QFile::remove(record) && QFile::rename(out, record); };
    if (how == QLatin1String("page text")) {
        // Finds the text only while the page's content lies uncompressed in the file; otherwise
        // the change counts as not made.
        const qsizetype at = bytes.indexOf("Procedure page 2");
        if (at < 0) return false;
        // "Procedure page " is 15 characters long, so index 15 is the digit: page 2 becomes page
        // 8. One byte replaces another, so the offsets in the cross-reference table still hold.
        bytes[at + 15] = '8';
        return writeWholeFile(record, bytes);
    }
    // libqpdf serves only to learn the image's object number. The change itself is made in the raw
    // bytes, so the rest of the file stays exactly as filed.
    if (how == QLatin1String("signature image byte")) {
        QPDF pdf;
        const QByteArray name = record.toUtf8();  // libqpdf keeps the pointer
        pdf.processFile(name.constData());
        const std::vector<QPDFObjectHandle> images = signatureImages(pdf);
        if (images.empty()) return false;
        // The last match is taken because an update appended to a PDF puts its objects after the
        // older ones, and a later definition replaces an earlier one.
        const qsizetype object =
            bytes.lastIndexOf(QByteArray::number(images.front().getObjectID()) + " 0 obj");
        // "stream" has six letters and its line end one or two bytes, so adding 8 lands at the
        // start of the image data or one byte into it. When nothing is found, -1 + 8 gives 7,
        // which the check below catches.
        const qsizetype data = bytes.indexOf("stream", object) + 8;

        if (object < 0 || data < 8) return false;
        // The exclusive-or flips one bit, so the byte is certain to differ, while the length of
        // the stream and of the file stay the same.
        bytes[data + 4] = char(bytes[data + 4] ^ 0x20);
        return writeWholeFile(record, bytes);
    }
    if (how == QLatin1String("signature image replaced")) {
        QPDF pdf;
        const QByteArray name = record.toUtf8();  // libqpdf keeps the pointer
        pdf.processFile(name.constData());
        std::vector<QPDFObjectHandle> images = signatureImages(pdf);
        // One signature is to be overwritten with another, so a record with a single signature
        // cannot be changed this way.
        if (images.size() < 2) return false;
        QPDFObjectHandle trainer = images[0], other = images[1];
        // The data is copied still encoded, so its filter and decode parameters have to come
        // along; otherwise a viewer would decode it by the old image's settings.
        trainer.replaceStreamData(other.getRawStreamData(), other.getDict().getKey("/Filter"),
                                  other.getDict().getKey("/DecodeParms"));
        // A mask's bits are cut into rows by its width and height, so these must follow the data
        // they belong to.
        for (const char *key : {"/Width", "/Height"})
            trainer.getDict().replaceKey(key, other.getDict().getKey(key));
        const QByteArray outName = out.toUtf8();
        // Written to another file because libqpdf still reads from the record while it writes.
        QPDFWriter writer(pdf, outName.constData());
        writer.write();
        return replaceRecord();
    }
    // r2 counts from the end, so 1-r2 keeps everything but the last page: of four pages, pages 1
    // to 3.
    if (how == QLatin1String("last page removed"))
        return runQpdf({record, "--pages", record, "1-r2", "--", out}) && replaceRecord();
    if (how == QLatin1String("page appended")) {
        // A one-page document is put after the record's own pages, so a record of four pages
        // becomes one of five.
        const QString extra = scratch + QStringLiteral("/extra.pdf");
        writeSamplePdf(extra, 1);
        return runQpdf({record, "--pages", record, extra, "--", out}) && replaceRecord();
    }
    if (how == QLatin1String("procedure swapped")) {
        // Made again on another revision of the procedure, the same page and information on
        // top, as a forger would.
        const QString revision = scratch + QStringLiteral("/Hand.wash.pdf"),
                      page = scratch + QStringLiteral("/page.pdf");
        // r1 is the last page, the one the sign-off added. It is cut out on its own so that it can
        // be joined to the other revision.
        if (!writeWholeFile(revision, buildProcedure(4, {})) ||
            !runQpdf({record, "--pages", record, "r1", "--", page}))
            return false;
        DocumentInfo info;
        // pdfInfo gives the keys without their leading slash, which is why the slash is put back
        // when an entry is appended and skipped with + 1 in the comparison. The procedure's hash
        // is the one Quillet entry not carried over.
        const QMap<QString, QString> read = pdfInfo(record);
        for (auto it = read.begin(); it != read.end(); ++it)
            if (it.key().startsWith(QLatin1String("Quillet")) &&
                it.key() != QLatin1String(kInfoProcedureSha256 + 1))
                info.append({"/" + it.key().toLatin1(), it.value()});
        JoinOutcome outcome;
        // On success the joined file takes the record's place; a failed join leaves the record as
        // it was and returns false.
        return joinPdfs(revision, page, out, info, &outcome) && replaceRecord();
    }
    // A way not listed above counts as not made, so a misspelt test row fails at the caller's
    // QVERIFY instead of passing with an untouched record.
    return false;
}

}  // namespace

// Each test makes a record through the Signoff fixture and then asks for a verdict on it, directly
// through checkRecord or by running the program. Qt Test calls a slot ending in _data before the
// test of the same name and runs that test once per row.
class TestRecordProof : public QObject {
    Q_OBJECT
private slots:
    void recordCarriesItsSigning_data();
    void recordCarriesItsSigning();
    void tamperedRecordIsChanged_data();
    void tamperedRecordIsChanged();
    void recordSignedOntoARecordNamesOnlyItsSigners();
    void recordInAnotherEmployeesFolderIsChanged();
    void recordWithoutStoredHashIsUnknown();
    void verifyCommandWithoutDisplay();
};

// The two rows stand for the two ways a record is put together. In the first the procedure's bytes
// stay untouched at the front of the record; in the second the whole file is written anew, and a
// translator signs as well.
void TestRecordProof::recordCarriesItsSigning_data() {
    QTest::addColumn<QStringList>("qpdfArguments");
    QTest::addColumn<bool>("incremental");
    QTest::addColumn<bool>("translator");
    QTest::newRow("update after the procedure") << QStringList{} << true << false;
    QTest::newRow("rewritten: linearized procedure, translator")
        << QStringList{"--linearize"} << false << true;
}

void TestRecordProof::recordCarriesItsSigning() {
    QFETCH(QStringList, qpdfArguments);
    QFETCH(bool, incremental);
    QFETCH(bool, translator);
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure, qpdfArguments));
    // Taken before signing, so that the hashes, the size and the leading bytes are compared with
    // what was there to be signed.
    const QByteArray procedure = readWholeFile(s.procedure);
    const QString record = signOff(s, translator);
    // A message from the sign-off would mean that it was refused or went wrong; its text is shown
    // as the reason for the failure.
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    const QByteArray bytes = readWholeFile(record);
    // An incremental update appends to the file, so the record then begins with the procedure byte
    // for byte. A rewritten record must not.
    QCOMPARE(bytes.startsWith(procedure), incremental);

    SqlQuery row(gsConnection);
    row.exec(
        QStringLiteral("select t.IKEY, h.RECORDHASH, h.PROCEDUREHASH, h.PROCEDURESIZE, "
                       "h.RECORDNO, h.PAGESDIGEST, h.INFODIGEST, t.ILEVEL from TRAINING t join "
                       "QUILLET_RECORDHASH h on h.STAFFNO = t.STAFFNO and h.IKEY = t.IKEY"));
    // No condition is needed in the statement: the fixture's database has had this one signing, so
    // the first row is the one meant.
    QVERIFY(row.next());
    QCOMPARE(row.value(1).toString(), sha256(bytes));
    QCOMPARE(row.value(2).toString(), sha256(procedure));
    // The size says how many leading bytes of the record are the procedure. A rewritten record has
    // no such part, so the column is null.
    QCOMPARE(row.value(3).isNull(), !incremental);
    if (incremental) QCOMPARE(row.value(3).toLongLong(), procedure.size());
    // What a later check needs to say what differs: the number filed as, and the digests of
    // the procedure's three pages, the page after them and the information.
    QCOMPARE(row.value(4).toInt(), 1);
    // ILEVEL and the number filed as are both 1 for a first training.
    QCOMPARE(row.value(7).toInt(), 1);
    // The 3 is the number of pages that belong to the procedure. The digest text then starts with
    // v1:3:1:, for three procedure pages and one page after them, and must equal what was stored
    // at signing.
    const RecordDigests digests = recordDigests(bytes, 3);
    QVERIFY2(digests.pages.startsWith("v1:3:1:"), qPrintable(digests.pages));
    QCOMPARE(row.value(5).toString(), digests.pages);
    QCOMPARE(row.value(6).toString(), digests.info);

    const QMap<QString, QString> info = pdfInfo(record);
    QCOMPARE(info.value("QuilletProcedureSHA256"), sha256(procedure));
    QCOMPARE(info.value("QuilletProcedureFile"), QStringLiteral("Hand.wash.pdf"));
    QCOMPARE(info.value("QuilletProcedureTitle"), QStringLiteral("Hand Washing"));
    QCOMPARE(info.value("QuilletStaffNo"), QStringLiteral("1001"));
    QCOMPARE(info.value("QuilletEmployee"), QStringLiteral("Aoife Dunmore"));
    QCOMPARE(info.value("QuilletTrainer"), QStringLiteral("Alex Morgan"));
    QCOMPARE(info.value("QuilletStage"), QStringLiteral("Stage 1; Task Introduction"));
    // The key in the document is the key of the TRAINING row, which ties the file to its row even
    // when the stored hash is gone.
    QCOMPARE(info.value("QuilletTrainingKey"), row.value(0).toString());
    for (const char *signer : {"QuilletEmployeeSigned", "QuilletTrainerSigned"})
        QCOMPARE(QDateTime::fromString(info.value(signer), Qt::ISODate), s.ui.clock);
    // The translator's two entries are present exactly when a translator signed; an empty entry
    // would fail here as well.
    QCOMPARE(info.contains("QuilletTranslator"), translator);
    QCOMPARE(info.contains("QuilletTranslatorSigned"), translator);
    if (translator) QCOMPARE(info.value("QuilletTranslator"), QStringLiteral("Ewa Lis"));
    QCOMPARE(info.value("Title"), QStringLiteral("Revision 2"));  // the procedure's own kept
    // Three pages of the procedure and the one with the signatures.
    QCOMPARE(pdfPages(record), 4);

    // Given the save folder, the check also judges where the file lies, so its reason can say "as
    // filed" with the employee, the key and the file name.
    const RecordCheck check = checkRecord(record, workingOnly(), {gsSaveDir, QString()});
    QVERIFY2(check.verdict == RecordVerdict::Ok &&
                 check.reason.startsWith(
                     QStringLiteral("as filed: staff number 1001, training key %1, 1.pdf")
                         .arg(row.value(0).toInt())),
             qPrintable(check.reason));
    // The procedure part can be checked by itself only when its size was stored, so the reason
    // mentions it for the incremental record alone.
    QCOMPARE(check.reason.contains("procedure part as signed"), incremental);
}

// An empty reason matches whatever text is given, because contains() is true for an empty string.
// Those rows ask for the verdict and the staff number only.
void TestRecordProof::tamperedRecordIsChanged_data() {
    QTest::addColumn<QString>("tampering");
    QTest::addColumn<QString>("reason");  // a part of the reason given; empty: any
    QTest::newRow("a byte of page text") << "page text"
                                         << "procedure part";
    QTest::newRow("a byte of a signature image") << "signature image byte"
                                                 << "pages after";
    QTest::newRow("a signature image replaced") << "signature image replaced"
                                                << "";
    QTest::newRow("the last page removed") << "last page removed"
                                           << "";
    QTest::newRow("a page appended") << "page appended"
                                     << "";
    QTest::newRow("the procedure swapped for another revision")
        << "procedure swapped"
        << "procedure part is not the procedure Hand.wash.pdf";
}

void TestRecordProof::tamperedRecordIsChanged() {
    QFETCH(QString, tampering);
    QFETCH(QString, reason);
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString record = signOff(s);
    // The untouched record has to pass first; otherwise a Changed verdict below would say nothing
    // about the tampering.
    QVERIFY(checkRecord(record, workingOnly()).verdict == RecordVerdict::Ok);
    const int pagesBefore = pdfPages(record);
    QVERIFY(tamper(tampering, record, s.folder.path()));
    QVERIFY(pdfPages(record) > 0);  // still a document a viewer opens
    // Applies to the removed page only: for the other ways the second half is true whatever the
    // page count.
    QVERIFY(pdfPages(record) != pagesBefore || tampering != "last page removed");
    const RecordCheck check = checkRecord(record, workingOnly());
    QVERIFY2(check.verdict == RecordVerdict::Changed, qPrintable(check.reason));
    // Even a changed record is traced to its employee, so whoever reads the verdict knows whose
    // file it is.
    QVERIFY2(check.reason.contains(reason) && check.reason.contains("staff number 1001"),
             qPrintable(check.reason));
}

// A follow-up signs onto the employee's earlier record: the new record's information names
// the new signing only, not the translator of the one before.
void TestRecordProof::recordSignedOntoARecordNamesOnlyItsSigners() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString first = signOff(s, true);
    QVERIFY(pdfInfo(first).contains("QuilletTranslator"));
    // QFile::copy refuses to write over an existing file, so the procedure has to go before the
    // signed record can take its place.
    QVERIFY(QFile::remove(s.procedure));
    QVERIFY(QFile::copy(first, s.procedure));
    signOff(s, false);
    // The path is built from the staff number and the number of the record: the second one of
    // employee 1001.
    const QString second = s.record("1001", 2);
    const QMap<QString, QString> info = pdfInfo(second);
    QVERIFY2(!info.isEmpty(), qPrintable(second));
    for (const char *earlier : {"QuilletTranslator", "QuilletTranslatorSigned"})
        QVERIFY2(!info.contains(earlier), earlier);
    // The first record is still on disk under its own name, and the two carry different training
    // keys.
    QVERIFY(info.value("QuilletTrainingKey") != pdfInfo(first).value("QuilletTrainingKey"));
    QVERIFY(checkRecord(second, workingOnly()).verdict == RecordVerdict::Ok);
}

// A record is checked where it lies: one employee's record copied over another's is changed.
void TestRecordProof::recordInAnotherEmployeesFolderIsChanged() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString record = signOff(s);
    // A neighbouring employee's folder, reached through the parent of the record's own. It must be
    // made first, because QFile::copy does not create folders.
    const QString elsewhere = QFileInfo(record).absolutePath() + QStringLiteral("/../1002/1.pdf");
    QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
    QVERIFY(QFile::copy(record, elsewhere));
    const SaveFolders folders = {gsSaveDir, QString()};
    const RecordCheck check = checkRecord(elsewhere, workingOnly(), folders);
    QVERIFY2(check.verdict == RecordVerdict::Changed &&
                 check.reason.startsWith("it lies as 1.pdf of staff number 1002, but it is the "
                                         "record filed as 1.pdf of staff number 1001"),
             qPrintable(check.reason));
    // The original in its own place is still accepted, so the verdict above comes from the place
    // and not from the copying.
    QVERIFY(checkRecord(record, workingOnly(), folders).verdict == RecordVerdict::Ok);
    // Outside the save folder the same bytes claim no place: a copy, named as what it is.
    const RecordCheck copy = checkRecord(elsewhere, workingOnly());
    QVERIFY2(copy.verdict == RecordVerdict::Ok &&
                 copy.reason.startsWith("a copy of the record filed as 1.pdf of staff number 1001"),
             qPrintable(copy.reason));
}

void TestRecordProof::recordWithoutStoredHashIsUnknown() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString record = signOff(s);
    // The stored row is read into a RecordHash before it is deleted, so that the same hash can be
    // filed in a second database further down.
    SqlQuery kept(gsConnection);
    kept.exec(
        "select RECORDHASH, STAFFNO, IKEY, SIGNKEY, PROCEDUREHASH, PROCEDURESIZE, "
        "PROCEDUREFILE from QUILLET_RECORDHASH");
    QVERIFY(kept.next());
    centralsync::RecordHash hash;
    hash.recordSha256 = kept.value(0).toString();
    hash.staffNo = kept.value(1).toString();
    hash.key = kept.value(2);
    hash.signKey = kept.value(3).toLongLong();
    hash.procedureSha256 = kept.value(4).toString();
    hash.procedureSize = kept.value(5).toLongLong();
    hash.procedureFile = kept.value(6).toString();
    // From here on the working database no longer knows the record; what is left to go by is the
    // information inside the document.
    SqlQuery(gsConnection).exec("delete from QUILLET_RECORDHASH");

    RecordCheck check = checkRecord(record, workingOnly());
    QVERIFY2(check.verdict == RecordVerdict::Unknown, qPrintable(check.reason));
    QVERIFY2(check.reason.contains("staff number 1001"), qPrintable(check.reason));
    // A PDF that is no record at all.
    check = checkRecord(s.procedure, workingOnly());
    // The plain procedure carries no entries of a signing, so the reason differs from that for a
    // record whose hash is missing.
    QVERIFY(check.verdict == RecordVerdict::Unknown);
    QVERIFY2(check.reason.contains("names no signed training"), qPrintable(check.reason));

    // The hash reached another database (the central one): found there.
    const QString central =
        s.folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Working);
    // The second argument, false, fetches the connection without opening it. The database name has
    // to be set first, since it takes effect when the connection is opened.
    QSqlDatabase::database(QString::fromLatin1(kConnGlobal), false).setDatabaseName(central);
    const QString centralConnection = QString::fromLatin1(kConnGlobal);
    centralsync::ensureRecordHashTable(centralConnection);
    centralsync::storeRecordHash(centralConnection, hash);
    // Two sources, the working database first. The text beside the connection is the name by which
    // a reason mentions that source.
    const QList<HashSource> both = {workingOnly().front(),
                                    {centralConnection, QStringLiteral("the central database")}};
    check = checkRecord(record, both);
    QVERIFY2(check.verdict == RecordVerdict::Ok, qPrintable(check.reason));
    // Out of reach, it is named in the reason.
    closeConnection(centralConnection);
    // The connection was closed just above so that the new name counts at the next opening. The
    // folder "nowhere" does not exist, so that opening fails.
    QSqlDatabase::database(centralConnection, false)
        .setDatabaseName(s.folder.path(QStringLiteral("nowhere/none.fdb")));
    check = checkRecord(record, both);
    // A source that cannot be read does not turn the verdict into Changed: the record may be known
    // there, so it stays Unknown.
    QVERIFY(check.verdict == RecordVerdict::Unknown);
    QVERIFY2(check.reason.contains("the central database could not be read"),
             qPrintable(check.reason));
}

void TestRecordProof::verifyCommandWithoutDisplay() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString record = signOff(s);
    // The folder gets an unchanged copy, a changed copy one level deeper with its extension in
    // capitals, and a PDF that is no record, so that one call meets all three verdicts.
    const QString records = s.folder.path(QStringLiteral("to check"));
    QVERIFY(QDir().mkpath(records + QStringLiteral("/deeper")));
    QVERIFY(QFile::copy(record, records + QStringLiteral("/a.pdf")));
    QVERIFY(QFile::copy(record, records + QStringLiteral("/deeper/b.PDF")));
    QVERIFY(tamper(QStringLiteral("page text"), records + QStringLiteral("/deeper/b.PDF"),
                   s.folder.path()));
    QVERIFY(QFile::copy(s.procedure, records + QStringLiteral("/c.pdf")));
    // The program is run from the test's own folder, where the config.ini written below lies too.
    QVERIFY(QFile::copy(QStringLiteral(QUILLET_PATH), s.folder.path(QStringLiteral("quillet"))));
    // The hash also went up to a central database (as an upload carries it).
    const QString centralDb =
        s.folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Working);
    const QString central = QString::fromLatin1(kConnGlobal);
    QSqlDatabase::database(central, false).setDatabaseName(centralDb);
    // The row just filed is looked up by the hash of the file itself, to be stored again in the
    // central database.
    const std::optional<centralsync::RecordHash> filed =
        centralsync::recordByHash(gsConnection, sha256(readWholeFile(record)));
    QVERIFY(filed.has_value());
    centralsync::ensureRecordHashTable(central);
    centralsync::storeRecordHash(central, *filed);
    // Closed here, and the data module dropped next, so that this process no longer holds the
    // databases the command is to open.
    closeConnection(central);
    s.dm.reset();  // the databases are the command's now
    // Where the record was filed, as the command learns it from config.ini.
    IniFile config(s.folder.path(QStringLiteral("config.ini")));
    config.writeString(QStringLiteral("pdf"), QStringLiteral("savedir"), gsSaveDir);
    config.save();

    // Runs the command and returns its exit code, or -1 when it crashed or did not end within
    // 60000 ms, a minute. The text holds standard output first and standard error after it; on a
    // time-out it keeps what it held before.
    const auto verify = [&](const QStringList &paths, QString *said) {
        QProcess quillet;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without these variables a program that needs a display could not start, so a normal exit
        // shows that --verify does without one.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        quillet.setProcessEnvironment(environment);
        quillet.start(s.folder.path(QStringLiteral("quillet")),
                      QStringList{QStringLiteral("--verify")} + paths);
        if (!quillet.waitForFinished(60000)) return -1;
        *said = QString::fromUtf8(quillet.readAllStandardOutput() + quillet.readAllStandardError());
        return quillet.exitStatus() == QProcess::NormalExit ? quillet.exitCode() : -1;
    };
    QString said;
    // The exit codes asked for in this test: 0 when the records are ok, 1 when one is changed or
    // unknown, 2 when no path is given.
    QVERIFY2(verify({record}, &said) == 0, qPrintable(said));
    QVERIFY2(said.startsWith("ok: " + record + ": as filed") &&
                 said.contains("1 record: 1 ok, 0 changed, 0 unknown"),
             qPrintable(said));
    QCOMPARE(verify({records, s.folder.path(QStringLiteral("missing.pdf"))}, &said), 1);
    const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
    // Four files, one note and the summary make six lines.
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].startsWith("ok: " + records +
                                 "/a.pdf: a copy of the record filed as 1.pdf of staff number "
                                 "1001"),
             qPrintable(said));
    QVERIFY2(lines[1].startsWith("unknown: " + records + "/c.pdf: no stored hash"),
             qPrintable(said));
    // No central database set up: said so where it could have known the record.
    QVERIFY2(lines[1].contains("no central database is set up"), qPrintable(said));
    // The files of a folder come before those of its subfolders, hence a.pdf, c.pdf and then
    // deeper/b.PDF. The extension in capitals is picked up too.
    QVERIFY2(lines[2].startsWith("changed: " + records + "/deeper/b.PDF: its procedure part"),
             qPrintable(said));
    QVERIFY2(lines[3].startsWith("unknown: " + s.folder.path("missing.pdf") +
                                 ": no such file or folder"),
             qPrintable(said));
    QVERIFY2(lines[4].startsWith("note: only this workstation's database could be asked: no "
                                 "central database is set up"),
             qPrintable(said));
    // The missing path counts as a record and as unknown: 1 + 1 + 2 = 4.
    QCOMPARE(lines[5], QStringLiteral("4 records: 1 ok, 1 changed, 2 unknown"));
    QCOMPARE(verify({}, &said), 2);

    // Known centrally only: found there once the central database is set up; out of reach,
    // the record is unknown and the reason says why.
    dbtools::runSql(s.folder.path(QStringLiteral("train.fdb")),
                    QStringLiteral("delete from QUILLET_RECORDHASH;"));
    // The local row has just been deleted, so an ok from here on can come from the central
    // database alone.
    config.writeString(QStringLiteral("database_global"), QStringLiteral("Employee"), centralDb);
    config.save();
    QVERIFY2(verify({record}, &said) == 0, qPrintable(said));
    // In its place by the number it was filed as, which the central database keeps too.
    QVERIFY2(said.startsWith("ok: " + record + ": as filed: staff number 1001") &&
                 !said.contains("note: "),
             qPrintable(said));
    config.writeString(QStringLiteral("database_global"), QStringLiteral("Employee"),
                       s.folder.path(QStringLiteral("nowhere/central.fdb")));
    config.save();
    // The same record as before, but now neither database can vouch for it: unknown, with exit
    // code 1.
    QCOMPARE(verify({record}, &said), 1);
    QVERIFY2(said.startsWith("unknown: " + record) &&
                 said.contains("the central database could not be reached"),
             qPrintable(said));
}

// Supplies main() with an application object and runs the slots. The .moc file has to be included
// because the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestRecordProof)
#include "tst_recordproof.moc"
