// Record proof: the digests of what a record shows, and the verdicts of checkRecord and of
// "quillet --verify" on records as filed, moved, copied and changed, against the working
// database alone and with a central one on the test server.
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QtTest>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/inifile.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/ownobjects.h"
#include "data/recordfiles.h"
#include "data/recordhashes.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"
#include "samplepdf.h"
#include "scriptedui.h"
#include "sideconnection.h"
#include "signoff/pdfjoin.h"
#include "signoff/recordinfo.h"
#include "signoff/recordproof.h"
#include "testfolder.h"
#include "wholefile.h"

// Builds small PDFs, files them with their database rows in a test workstation, then edits, moves
// or removes them and compares the digests and verdicts with expected ones. Tests that need
// records create a Station, whose constructor prepares the global connection and save folders that
// the filing helpers and checks then use. The digest tests with hand-made values work on bytes
// alone and need no database. The verdict tests ask checkRecord in this process and then run the
// real command, for which the station gives up its working database and takes it back afterwards.
// Tests with a central database upload through dmMain->wpGetInfo before they check.
Q_DECLARE_METATYPE(RecordVerdict)

namespace {

// A PDF written object by object, a line of text on each page, with a classic cross-reference
// table and streams as they are, so that a test can change a byte of a page's text. The pages
// inherit their resources and media box from the page tree, as many procedures' pages do.
QByteArray simplePdf(const QStringList &texts) {
    // The bytes above 127 in the second line mark the file as binary by PDF convention, so that
    // tools treating it as text do not convert line ends and shift the offsets.
    QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    // The offset is noted before the object is written, so the length of the list is already the
    // new object's number. Objects must therefore be added in the order of the numbers that other
    // objects refer to them by.
    const auto object = [&](const QByteArray &body) {
        offsets.append(out.size());
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    // The page numbers are worked out before any page is written, because the page tree comes
    // first in the file. For two texts this gives "4 0 R 6 0 R ".
    for (int i = 0; i < texts.size(); ++i) kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [ " + kids + "] /Count " + QByteArray::number(texts.size()) +
           " /Resources << /Font << /F1 3 0 R >> >> /MediaBox [0 0 612 792] >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < texts.size(); ++i) {
        const QByteArray text = "BT /F1 18 Tf 50 700 Td (" + texts[i].toLatin1() + ") Tj ET";
        object("<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(5 + 2 * i) +
               " 0 R >>");
        // The length counts the text alone; the line break before "endstream" is not part of the
        // stream. The stream has no filter, which is what lets changeText find a page's words in
        // the file.
        object("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text +
               "\nendstream");
    }
    const qsizetype xref = out.size();
    // The table has one entry more than there are objects, for the free entry 0 that heads the
    // list. With five objects the section reads "0 6", and /Size is 6 as well.
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    // PDF wants entries of exactly 20 bytes: ten digits, a space, five digits, a space, the letter
    // and a two-byte line end. The space before the line break is half of that line end and has to
    // stay.
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Gives 64 lower-case hex digits, the form in which the RECORDHASH column is searched and filled
// in the tests below.
QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Also false when qpdf cannot be started or does not end within QProcess's default wait of 30
// seconds, so these tests need qpdf on the path.
bool runQpdf(const QStringList &arguments) {
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), arguments);
    // 3: done with warnings, which a rewrite of a changed file may give.
    return qpdf.waitForFinished() && (qpdf.exitCode() == 0 || qpdf.exitCode() == 3);
}

// qpdf reads the file without an error or a warning.
bool qpdfChecks(const QString &pdf) {
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    return qpdf.waitForFinished() && qpdf.exitCode() == 0;
}

// A workstation: its working database, its save folders (and a shared one), and, when asked,
// a central database on the test server.
struct Station {
    ScriptedUi ui;
    TestFolder folder;
    QString central;  // the central database's file; empty without one
    std::unique_ptr<TdmMain> dm;
    QString procedure;  // three pages, joined to each record by an update after its bytes
    // Counts over the whole station and not for each employee: after three records of 1001, the
    // first record of 1002 gets key 4 but is still filed as 1.pdf.
    int nextKey = 1;

    // centralSql fills the central database and has an effect only together with withCentral. The
    // configuration is written before the data module is created and the folder settings are read,
    // so that both start from this station's paths.
    explicit Station(const QString &centralSql = QString(), bool withCentral = false,
                     bool oneSaveFolder = false) {
        const QString working =
            folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
        for (const char *sub : {"pdf", "global", "save", "globalsave"})
            QDir().mkpath(folder.path(QString::fromLatin1(sub)));
        QMap<QString, QString> settings = {
            {"database_local/Employee", working}, {"database/currentclass", "Current"},
            {"pdf/dir", folder.path("pdf")},      {"path/global", folder.path("global")},
            {"pdf/savedir", folder.path("save")}, {"pdf/globalsavedir", folder.path("globalsave")}};
        // Replaces the shared folder's entry set just above, since a QMap holds one value for a
        // key. The globalsave folder still exists then, but no setting points to it.
        if (oneSaveFolder) settings.insert("pdf/globalsavedir", folder.path("save"));
        if (withCentral) {
            central = folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central);
            if (!centralSql.isEmpty()) dbtools::runSql(central, centralSql);
            // Both names lead to the same database, addressed through the test server, while the
            // working database is given by its plain file path.
            settings.insert("database_global/Employee", onServer(central));
            settings.insert("database_global/cent", onServer(central));
        }
        folder.writeConfig(settings);
        dm = std::make_unique<TdmMain>();
        dm->DataModuleCreate();
        readFolderSettings();
        procedure = folder.path("Hand.wash.pdf");
        writeWholeFile(procedure,
                       simplePdf({"Procedure page 1", "Procedure page 2", "Procedure page 3"}));
    }

    SaveFolders folders() const { return {gsSaveDir, gsGlobalSaveDir}; }

    // The working database comes first, and a test that wants its word alone takes the front of
    // this list. The true in the second entry marks the central database, which is listed only
    // when the station was made with one.
    QList<HashSource> sources() const {
        QList<HashSource> list = {{gsConnection, QStringLiteral("the working database")}};
        if (!central.isEmpty())
            list.append(
                {QString::fromLatin1(kConnGlobal), QStringLiteral("the central database"), true});
        return list;
    }

    // Does nothing while the data module exists, so calling it twice is harmless. It opens the
    // same databases again from the configuration as it stands now, but does not read the folder
    // settings again.
    void reopen() {
        if (dm) return;
        dm = std::make_unique<TdmMain>();
        dm->DataModuleCreate();
    }
};

// A default Filing, with an empty path, means that filing failed, and tests check the path before
// they use the rest. The key is the training's IKEY and the number is the n of n.pdf; the two
// agree only by chance, as for the first record of a station.
struct Filing {
    QString path;
    int key = 0;
    int number = 0;
};

// A TRAINING row made here and the hash row of its record, in one transaction, as the filing
// side writes them.
bool writeRows(const QString &staffNo, int key, int number, centralsync::RecordHash hash) {
    QSqlDatabase db = openConnection(gsConnection);
    beginTransaction(db, gsConnection);
    try {
        SqlQuery row(gsConnection);
        row.prepare(QStringLiteral(
            "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, PROVIDER, "
            "ASSESSMENT, DDATE, ACOURSETYPE, USERDEF1) values (:staff, :key, :level, :course, "
            ":course, 'Added', 'Yes', '2026-03-02 10:00:00', 'First', 'Alex Morgan')"));
        row.bind(QStringLiteral(":staff"), staffNo);
        row.bind(QStringLiteral(":key"), key);
        // ILEVEL carries the number of the file, so the training row and n.pdf belong together
        // through it.
        row.bind(QStringLiteral(":level"), number);
        row.bind(QStringLiteral(":course"), QStringLiteral("Hand Washing %1").arg(key));
        row.exec();
        hash.staffNo = staffNo;
        hash.key = key;
        // At filing the key and the key when signed are the same. An upload may give the training
        // a new key, and signKey then still tells the old one: key 1 becomes 8 in the central test
        // while signKey stays 1.
        hash.signKey = key;
        hash.recordNo = number;
        centralsync::storeRecordHash(gsConnection, hash);
        commitTransaction(db, gsConnection);
        return true;
    } catch (const std::exception &error) {
        rollbackTransaction(db);
        qWarning("%s", error.what());
        return false;
    }
}

// A signed record filed as the sign-off files one: the procedure joined with a page of its
// own and the signing's information as the next n.pdf of the employee, with its rows.
Filing fileRecord(Station &s, const QString &staffNo, const QString &procedure) {
    centralsync::ensureRecordHashTable(gsConnection);
    Filing filing;
    filing.key = s.nextKey++;
    const NextRecord next = nextRecordFile(gsSaveDir, staffNo);
    filing.path = next.path;
    filing.number = next.number;
    const QString page = s.folder.path(QStringLiteral("page.pdf"));
    // The employee and the key in the page's text make the records differ from each other in their
    // bytes, so two records do not share a hash. The words "Acknowledgement of 1001" are also what
    // tests look for when they change a byte of this page.
    writeWholeFile(
        page,
        simplePdf(
            {QStringLiteral("Acknowledgement of %1, training %2").arg(staffNo).arg(filing.key)}));
    const DocumentInfo info = {{kInfoProcedureFile, QStringLiteral("Hand.wash.pdf")},
                               {kInfoProcedureTitle, QStringLiteral("Hand Washing")},
                               {kInfoStaffNo, staffNo},
                               {kInfoEmployee, QStringLiteral("Aoife Dunmore")},
                               {kInfoStage, QStringLiteral("Stage 1; Task Introduction")},
                               {kInfoTrainingKey, QString::number(filing.key)}};
    JoinOutcome joined;
    QString why;
    if (!joinPdfs(procedure, page, next.path, info, &joined, &why)) {
        qWarning("join: %s", qPrintable(why));
        return {};
    }
    // The page count of the procedure says where the record divides: the first three pages get one
    // digest and the page after them another. That split is what lets a verdict name the part that
    // differs.
    centralsync::RecordHash hash = keptOfFiled(readWholeFile(next.path), pdfPageCount(procedure));
    hash.procedureSha256 = QString::fromLatin1(joined.procedureSha256);
    // The size is kept only when the join left the procedure's bytes at the front of the record,
    // where that many bytes can be hashed again. A join that rewrote the procedure has no such
    // stretch of bytes, and 0 says so.
    hash.procedureSize = joined.incremental ? joined.procedureSize : 0;
    hash.procedureFile = QStringLiteral("Hand.wash.pdf");
    if (!writeRows(staffNo, filing.key, filing.number, hash)) return {};
    return filing;
}

// A training held elsewhere: its document filed as the next n.pdf as it is, with its rows and
// a hash row that names no procedure.
Filing fileEntered(Station &s, const QString &staffNo, const QByteArray &document) {
    centralsync::ensureRecordHashTable(gsConnection);
    Filing filing;
    filing.key = s.nextKey++;
    const NextRecord next = nextRecordFile(gsSaveDir, staffNo);
    filing.path = next.path;
    filing.number = next.number;
    writeWholeFile(next.path, document);
    // The count of -1 means that there is no division: all pages go into the first digest and none
    // count as following it. The verdict can then speak only of the pages as a whole.
    centralsync::RecordHash hash = keptOfFiled(document, -1);
    hash.procedureFile = QStringLiteral("Forklift licence.pdf");
    if (!writeRows(staffNo, filing.key, filing.number, hash)) return {};
    return filing;
}

// An incremental update after the record's bytes, as an editor saving "in place" writes one:
// a new object and a trailer pointing back to the record's own; with staffNo, also new
// document information that names that employee. The count of bytes appended in appended.
QByteArray withUpdateAppended(const QByteArray &record, const QString &staffNo,
                              qsizetype *appended) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // QPDF reads from this memory without copying it, so the record has to outlive the pdf object,
    // as it does here.
    pdf.processMemoryFile("record", record.constData(), size_t(record.size()));
    QPDFObjectHandle trailer = pdf.getTrailer();
    // /Size is one above the highest object number, so it is a free number for the new object.
    // With /Size 12 the update writes object 12 and a trailer with /Size 13, and a further update
    // then takes 13. That is what lets updates be stacked.
    const int number = trailer.getKey("/Size").getIntValueAsInt();
    QByteArray infoRef = QByteArray::fromStdString(trailer.getKey("/Info").unparse());
    // Without an employee number the new object is a lone string that nothing refers to, so
    // neither the pages nor the information change. With one, the object is a full copy of the
    // information with that single key replaced, and the new trailer points to it.
    QByteArray body = "(a note added later)";
    if (!staffNo.isEmpty()) {
        QPDFObjectHandle info = trailer.getKey("/Info").shallowCopy();
        info.replaceKey("/QuilletStaffNo",
                        QPDFObjectHandle::newUnicodeString(staffNo.toStdString()));
        body = QByteArray::fromStdString(info.unparseResolved());
        infoRef = QByteArray::number(number) + " 0 R";
    }
    // The last "startxref" is the one in force when earlier updates have added their own. The
    // number sits between that word, nine characters long, and the end mark, and goes into /Prev
    // so that a reader can still reach the older objects.
    const qsizetype startxref = record.lastIndexOf("startxref");
    const QByteArray previous =
        record.mid(startxref + 9, record.indexOf("%%EOF", startxref) - startxref - 9).trimmed();
    QByteArray out = record;
    const qsizetype at = out.size();
    out += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    const qsizetype xref = out.size();
    out += "xref\n" + QByteArray::number(number) + " 1\n" +
           QByteArray::number(at).rightJustified(10, '0') + " 00000 n \ntrailer\n<< /Size " +
           QByteArray::number(number + 1) + " /Root " +
           QByteArray::fromStdString(trailer.getKey("/Root").unparse()) + " /Info " + infoRef +
           " /Prev " + previous + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    *appended = out.size() - record.size();
    return out;
}

// The record rewritten whole by libqpdf with one key of its information changed.
bool withInfoEdited(const QString &record, const QString &out) {
    QPDF pdf;
    const QByteArray name = record.toUtf8();  // libqpdf keeps the pointer
    pdf.processFile(name.constData());
    // getKey hands out a handle to the document's own object and not to a copy, so replacing the
    // key changes what the writer puts out.
    pdf.getTrailer().getKey("/Info").replaceKey(
        "/QuilletStage", QPDFObjectHandle::newUnicodeString("Stage 3; Refresher Training"));
    const QByteArray outName = out.toUtf8();
    QPDFWriter writer(pdf, outName.constData());
    writer.write();
    return true;
}

// One byte of the text "needle" in the file turned into another.
bool changeText(const QString &path, const QByteArray &needle) {
    QByteArray bytes = readWholeFile(path);
    const qsizetype at = bytes.indexOf(needle);
    if (at < 0) return false;
    bytes[at + needle.size() - 1] = bytes[at + needle.size() - 1] == 'x' ? 'y' : 'x';
    return writeWholeFile(path, bytes);
}

// "quillet --verify" run for real in the station's program folder, without a display; the
// working database is the command's while it runs. Its exit code (-1: it did not end), and
// what it wrote in said.
int verifyCommand(Station &s, const QStringList &paths, QString *said) {
    const QString program = s.folder.path(QStringLiteral("quillet"));
    if (!QFile::exists(program)) QFile::copy(QStringLiteral(QUILLET_PATH), program);
    centralsync::closeCentral();
    s.dm.reset();
    QProcess quillet;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these removed the command has neither a display nor a platform plugin chosen for the
    // tests, so it must do its work without either.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    quillet.setProcessEnvironment(environment);
    quillet.start(program, QStringList{QStringLiteral("--verify")} + paths);
    const bool ended = quillet.waitForFinished(60000);
    *said = QString::fromUtf8(quillet.readAllStandardOutput() + quillet.readAllStandardError());
    s.reopen();
    return ended && quillet.exitStatus() == QProcess::NormalExit ? quillet.exitCode() : -1;
}

}  // namespace

// Qt Test runs each private slot in the order declared; a slot ending in _data is not a test but
// supplies the rows for the slot of the same name, which then runs once for each row. Since every
// run makes its own station or bytes, rows do not affect each other.
class TestVerify : public QObject {
    Q_OBJECT
private slots:
    void digestsFollowWhatThePagesShow_data();
    void digestsFollowWhatThePagesShow();
    void digestsTellValuesApart_data();
    void digestsTellValuesApart();
    void hostileFilesAreDigestedSafely_data();
    void hostileFilesAreDigestedSafely();
    void verdicts_data();
    void verdicts();
    void verifiedFolderNamesWhatItLacks();
    void centralDatabaseIsTrustedOverTheWorkingOne();
    void oneFolderForBothTakesEitherNumber();
    void olderCentralTableGainsTheColumns();
};

void TestVerify::digestsFollowWhatThePagesShow_data() {
    // The arguments go between the input and output names on qpdf's command line. The lists
    // "info", "procedure byte" and "page byte" are not qpdf options but markers that the test
    // compares with and handles itself.
    QTest::addColumn<QStringList>("qpdfArguments");  // {} with "info": edited by libqpdf
    QTest::addColumn<bool>("procedureSame");
    QTest::addColumn<bool>("restSame");
    QTest::addColumn<bool>("infoSame");
    QTest::newRow("rewritten by qpdf") << QStringList{} << true << true << true;
    QTest::newRow("linearized") << QStringList{"--linearize"} << true << true << true;
    QTest::newRow("in object streams")
        << QStringList{"--object-streams=generate"} << true << true << true;
    QTest::newRow("streams uncompressed")
        << QStringList{"--stream-data=uncompress"} << true << true << true;
    QTest::newRow("streams compressed again")
        << QStringList{"--recompress-flate", "--compression-level=1"} << true << true << true;
    QTest::newRow("information edited") << QStringList{"info"} << true << true << false;
    QTest::newRow("a byte of the procedure")
        << QStringList{"procedure byte"} << false << true << true;
    QTest::newRow("a byte of the page after it")
        << QStringList{"page byte"} << true << false << true;
    // The four pages come out as 2, 1, 3, 4. The same three pages still make up the procedure
    // part, but in another order, so its digest must change while that of the fourth page stays.
    QTest::newRow("procedure pages in another order")
        << QStringList{"--pages", ".", "2,1,3-z", "--"} << false << true << true;
}

void TestVerify::digestsFollowWhatThePagesShow() {
    QFETCH(QStringList, qpdfArguments);
    QFETCH(bool, procedureSame);
    QFETCH(bool, restSame);
    QFETCH(bool, infoSame);
    Station s;
    const Filing filed = fileRecord(s, QStringLiteral("1001"), s.procedure);
    QVERIFY(!filed.path.isEmpty());
    const QByteArray record = readWholeFile(filed.path);
    const RecordDigests before = recordDigests(record, 3);
    // The pages value has five fields parted by colons: a version, the pages in the procedure
    // part, the pages after it, and a digest for each of the two parts. Three procedure pages and
    // one acknowledgement give "v1:3:1:" and then the digests.
    QVERIFY2(before.pages.startsWith(QLatin1String("v1:3:1:")), qPrintable(before.pages));
    QCOMPARE(before.info.size(), 64);

    const QString changed = s.folder.path(QStringLiteral("changed.pdf"));
    if (qpdfArguments == QStringList{"info"}) {
        QVERIFY(withInfoEdited(filed.path, changed));
        QCOMPARE(pdfInfo(changed).value("QuilletStage"),
                 QStringLiteral("Stage 3; Refresher Training"));
    } else if (qpdfArguments == QStringList{"procedure byte"} ||
               qpdfArguments == QStringList{"page byte"}) {
        QVERIFY(QFile::copy(filed.path, changed));
        QVERIFY(changeText(changed, qpdfArguments.front() == QLatin1String("page byte")
                                        ? QByteArray("Acknowledgement of 1001")
                                        : QByteArray("Procedure page 2")));
    } else {
        QVERIFY(runQpdf(QStringList{filed.path} + qpdfArguments + QStringList{changed}));
    }
    const QByteArray after = readWholeFile(changed);
    // Guards the rows that expect equal digests: they prove something only if the bytes differ and
    // the file is still a proper PDF.
    QVERIFY(after != record);
    QVERIFY2(qpdfChecks(changed), qPrintable(changed));
    const RecordDigests now = recordDigests(after, 3);
    const QStringList was = before.pages.split(':'), is = now.pages.split(':');
    QCOMPARE(is.size(), 5);
    QCOMPARE(is.mid(1, 2), was.mid(1, 2));  // the same count of pages each side
    // Compares whether the digests are equal with whether they should be, so one line serves the
    // rows that expect a change and those that expect none.
    QCOMPARE(is[3] == was[3], procedureSame);
    QCOMPARE(is[4] == was[4], restSame);
    QCOMPARE(now.info == before.info, infoSame);
    // Taken apart elsewhere, the whole is the procedure's pages and none after.
    const QStringList whole = recordDigests(after, -1).pages.split(':');
    QCOMPARE(whole.mid(1, 2), QStringList({"4", "0"}));
}

// The simple PDF with more in its inherited resources, and objects after its own, its
// cross-reference table left out: qpdf finds the objects by reading the file through.
QByteArray withResources(const QByteArray &resources, const QByteArray &objects = {}) {
    QByteArray pdf = simplePdf({"Procedure page 1"});
    const QByteArray font = "/Font << /F1 3 0 R >>";
    // Without this check a change to the text in simplePdf would make the replacement do nothing,
    // and the rows would compare or read files without the values they are about.
    if (!pdf.contains(font)) qFatal("the sample PDF changed");
    pdf.replace(font, font + " " + resources);
    if (objects.isEmpty()) return pdf;
    // The first "xref" followed by a line break is the table itself, as "startxref" comes later.
    // The large /Size leaves room for all added numbers, the highest being 30006 in the chain
    // below, and the offset 0 leads to no table.
    return pdf.left(pdf.indexOf("xref\n")) + objects +
           "trailer\n<< /Size 1000000 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n";
}

void TestVerify::digestsTellValuesApart_data() {
    QTest::addColumn<QByteArray>("one");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<bool>("same");
    // Written one after another without a boundary, both arrays would read 00612792.
    QTest::newRow("numbers run together")
        << withResources("/X [0 0 612 792]") << withResources("/X [0 0 6127 92]") << false;
    // A mark before each text is not enough to keep them apart: with the letter s as the mark,
    // both arrays would read sasbsc. The length or the end of each text has to count too.
    QTest::newRow("texts run together")
        << withResources("/X [(a) (bsc)]") << withResources("/X [(asb) (c)]") << false;
    QTest::newRow("a number and a name")
        << withResources("/X 1") << withResources("/X /1") << false;
    QTest::newRow("a whole number written as a real")
        << withResources("/X 612") << withResources("/X 612.0") << true;
    QTest::newRow("a text written in hex")
        << withResources("/X (abc)") << withResources("/X <616263>") << true;
    QTest::newRow("keys in another order")
        << withResources("/X 1 /Y 2") << withResources("/Y 2 /X 1") << true;
    // What a page inherits is the page's, wherever the file keeps it.
    QByteArray own = simplePdf({"Procedure page 1"});
    own.replace(" /MediaBox [0 0 612 792]", "");
    own.replace("/Type /Page /Parent 2 0 R", "/Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]");
    QTest::newRow("a media box on the page or above it")
        << simplePdf({"Procedure page 1"}) << own << true;
}

void TestVerify::digestsTellValuesApart() {
    QFETCH(QByteArray, one);
    QFETCH(QByteArray, other);
    QFETCH(bool, same);
    // Also catches a replacement above that found nothing to replace, which would make a row
    // expecting equal digests pass without testing anything.
    QVERIFY(one != other);
    const RecordDigests a = recordDigests(one, -1), b = recordDigests(other, -1);
    // Two files that could not be read would both give empty digests and so count as equal; this
    // keeps them from passing as a match.
    QVERIFY(!a.pages.isEmpty() && !b.pages.isEmpty());
    QCOMPARE(a.pages == b.pages, same);
}

void TestVerify::hostileFilesAreDigestedSafely_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    const QByteArray plain = simplePdf({"Procedure page 1"});
    QTest::newRow("not a PDF") << QByteArray("Step 1: wash your hands.\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Found again by reading the file through.
    QTest::newRow("cross-reference table lost")
        << plain.left(plain.indexOf("xref\n")) +
               "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n"
        << true;
    // A form whose resources hold the form itself, and a page tree node its own parent.
    QByteArray ring = withResources("/XObject << /X 5 0 R >>");
    ring.replace("/Type /Pages", "/Type /Pages /Parent 2 0 R");
    ring.replace("<< /Length ",
                 "<< /Type /XObject /Subtype /Form /Resources << /XObject << /X 5 0 R >> >> "
                 "/Length ");
    QTest::newRow("objects in a ring") << ring << true;
    QTest::newRow("arrays in arrays")
        << withResources("/Deep " + QByteArray(400, '[') + QByteArray(400, ']')) << true;
    // Each object naming the next: followed all the way, the stack would overflow.
    QByteArray chain;
    // Makes 30000 objects, 6 to 30005. The last one names 30006, which does not exist and which
    // PDF treats as null. The digests must still come out non-empty, so a long chain is not a
    // reason to give the file up.
    for (int n = 6; n < 30006; ++n)
        chain +=
            QByteArray::number(n) + " 0 obj\n[" + QByteArray::number(n + 1) + " 0 R]\nendobj\n";
    QTest::newRow("a chain of objects without end") << withResources("/Chain 6 0 R", chain) << true;
    // Each object naming the next twice: walked without remembering, 2^60 visits.
    QByteArray shared;
    // Sixty objects, 6 to 65, the last naming a missing 66 twice. The file is small and only the
    // number of paths through it is large, so this row shows itself as a test that does not end.
    for (int n = 6; n < 66; ++n)
        shared += QByteArray::number(n) + " 0 obj\n[" + QByteArray::number(n + 1) + " 0 R " +
                  QByteArray::number(n + 1) + " 0 R]\nendobj\n";
    QTest::newRow("objects shared at every step") << withResources("/Shared 6 0 R", shared) << true;
}

void TestVerify::hostileFilesAreDigestedSafely() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    const RecordDigests digests = recordDigests(bytes, 1);
    QCOMPARE(!digests.pages.isEmpty(), readable);
    // The PDFs made here have no document information at all, and yet their information digest
    // must not be empty. An empty value is kept for bytes that cannot be read as a PDF.
    QCOMPARE(!digests.info.isEmpty(), readable);
    // Of what the bytes hold, nothing else: the same bytes give the same digests.
    const RecordDigests again = recordDigests(bytes, 1);
    QCOMPARE(again.pages, digests.pages);
    QCOMPARE(again.info, digests.info);
}

void TestVerify::verdicts_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<RecordVerdict>("verdict");
    QTest::addColumn<QString>("reason");  // the start of the reason; %1: bytes appended
    // The part of the reason that tells which record the bytes are. The rows put it after
    // different openings, so a change to that wording in the program needs a change only here.
    const QString first = QStringLiteral(
        "the record filed as 1.pdf of staff number 1001, training key 1, filed on this "
        "workstation, not yet synchronised");
    QTest::newRow("as filed, after the procedure's bytes")
        << "as filed" << RecordVerdict::Ok
        << "as filed: staff number 1001, training key 1, 1.pdf, filed on this workstation, not "
           "yet synchronised, procedure part as signed";
    QTest::newRow("as filed, procedure rewritten by the join")
        << "as filed, linearized procedure" << RecordVerdict::Ok
        << "as filed: staff number 1001, training key 1, 1.pdf, filed on this workstation, not "
           "yet synchronised";
    QTest::newRow("a byte of the procedure")
        << "procedure byte" << RecordVerdict::Changed
        << "its procedure part is not the procedure Hand.wash.pdf as signed (" + first + ")";
    QTest::newRow("a byte of the page after it")
        << "page byte" << RecordVerdict::Changed
        << "the pages after its procedure part differ from those filed (" + first + ")";
    QTest::newRow("re-saved by qpdf")
        << "re-saved" << RecordVerdict::Changed
        << "re-saved: its pages and document information are those filed, in other bytes (" +
               first + ")";
    QTest::newRow("linearized")
        << "linearized" << RecordVerdict::Changed
        << "re-saved: its pages and document information are those filed, in other bytes (" +
               first + ")";
    QTest::newRow("its information edited")
        << "information edited" << RecordVerdict::Changed
        << "only its document information differs; its pages are those filed (" + first + ")";
    QTest::newRow("an update appended")
        << "update appended" << RecordVerdict::Changed << "%1 bytes appended to " + first;
    QTest::newRow("seventy updates appended")
        << "updates appended" << RecordVerdict::Changed << "%1 bytes appended to " + first;
    QTest::newRow("an update appended that names another employee")
        << "update naming 1002" << RecordVerdict::Changed
        << "%1 bytes appended to " + first + "; they change its document information";
    QTest::newRow("a copy under another name")
        << "copy elsewhere" << RecordVerdict::Ok << "a copy of " + first;
    QTest::newRow("a copy under another name in the employee's folder")
        << "copy beside it" << RecordVerdict::Ok << "a copy of " + first;
    QTest::newRow("copied over the employee's next record")
        << "over the next" << RecordVerdict::Changed
        << "it lies as 2.pdf of staff number 1001, but it is " + first;
    QTest::newRow("in another employee's folder")
        << "other employee" << RecordVerdict::Changed
        << "it lies as 1.pdf of staff number 1002, but it is " + first;
    QTest::newRow("another PDF in its place")
        << "replaced" << RecordVerdict::Changed
        << "its procedure part and the pages after it differ from those filed (1 page, 4 filed), "
           "and its document information differs too (" +
               first + ")";
    const QString entered = QStringLiteral(
        "staff number 1001, training key 2, 2.pdf, filed on this workstation, not yet "
        "synchronised");
    QTest::newRow("an entered document as filed")
        << "entered" << RecordVerdict::Ok << "entered document as filed: " + entered;
    QTest::newRow("an entered document with a byte changed")
        << "entered byte" << RecordVerdict::Changed
        << "its pages differ from those of the document filed (the entered document filed as "
           "2.pdf of staff number 1001, training key 2";
    QTest::newRow("no hash kept for what it names")
        << "hash gone" << RecordVerdict::Unknown
        << "no stored hash for the record of staff number 1001, training key 1";
}

// Each row files a first record as 1.pdf with key 1, applies the one change named by how, and then
// checks the file at path. Most changes are made to that record in place; the copy, neighbour and
// entered cases point path to another file instead.
void TestVerify::verdicts() {
    QFETCH(QString, how);
    QFETCH(RecordVerdict, verdict);
    QFETCH(QString, reason);
    Station s;
    // Must come before the filing: the join cannot keep the bytes of a linearized procedure at the
    // front of the record and rewrites them. The comparison after the filing confirms that this
    // row, and no other, takes that way.
    if (how == QLatin1String("as filed, linearized procedure"))
        QVERIFY(runQpdf({"--linearize", s.procedure, "--replace-input"}));
    const Filing one = fileRecord(s, QStringLiteral("1001"), s.procedure);
    QVERIFY(!one.path.isEmpty());
    QCOMPARE(readWholeFile(one.path).startsWith(readWholeFile(s.procedure)),
             how != QLatin1String("as filed, linearized procedure"));
    QString path = one.path;
    const QString scratch = s.folder.path(QStringLiteral("scratch.pdf"));
    qsizetype appended = 0;
    if (how == QLatin1String("procedure byte")) {
        QVERIFY(changeText(path, "Procedure page 2"));
    } else if (how == QLatin1String("page byte")) {
        QVERIFY(changeText(path, "Acknowledgement of 1001"));
    } else if (how == QLatin1String("re-saved") || how == QLatin1String("linearized")) {
        QVERIFY(runQpdf(how == QLatin1String("re-saved")
                            ? QStringList{path, "--replace-input"}
                            : QStringList{"--linearize", path, "--replace-input"}));
    } else if (how == QLatin1String("information edited")) {
        QVERIFY(withInfoEdited(path, scratch));
        // QFile::rename does not replace an existing file, so the record is removed first.
        QVERIFY(QFile::remove(path) && QFile::rename(scratch, path));
    } else if (how.startsWith(QLatin1String("update"))) {
        const QString staffNo = how.endsWith(QLatin1String("1002")) ? QStringLiteral("1002") : "";
        // However many updates follow, the filed record's bytes open the file.
        const int updates = how == QLatin1String("updates appended") ? 70 : 1;
        QByteArray bytes = readWholeFile(path);
        const qsizetype filedSize = bytes.size();
        for (int i = 0; i < updates; ++i) bytes = withUpdateAppended(bytes, staffNo, &appended);
        // The last call left only its own size in appended; the reason is expected to give the sum
        // of all seventy.
        appended = bytes.size() - filedSize;
        QVERIFY(writeWholeFile(path, bytes));
        QVERIFY2(qpdfChecks(path), qPrintable(path));
        QCOMPARE(pdfInfo(path).value("QuilletStaffNo"),
                 staffNo.isEmpty() ? QStringLiteral("1001") : staffNo);
    } else if (how == QLatin1String("copy elsewhere") || how == QLatin1String("copy beside it")) {
        // Neither name is of the form n.pdf in an employee's folder, so the file claims no
        // record's place and is reported as a copy. The cases that follow use such names, and the
        // same bytes are then called changed.
        path = how == QLatin1String("copy elsewhere") ? s.folder.path("kept/training.pdf")
                                                      : s.folder.path("save/1001/copy.pdf");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::copy(one.path, path));
    } else if (how == QLatin1String("over the next")) {
        // Files a second record to obtain its place, then puts the first record's bytes there. The
        // rows for training 2 remain, so the place belongs to another record than the one the
        // bytes are.
        path = fileRecord(s, QStringLiteral("1001"), s.procedure).path;
        QVERIFY(path.endsWith(QLatin1String("/2.pdf")));
        QVERIFY(QFile::remove(path) && QFile::copy(one.path, path));
    } else if (how == QLatin1String("other employee")) {
        path = s.folder.path("save/1002/1.pdf");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::copy(one.path, path));
    } else if (how == QLatin1String("replaced")) {
        QVERIFY(writeWholeFile(path, simplePdf({"Something else entirely"})));
    } else if (how.startsWith(QLatin1String("entered"))) {
        // The entered document is the station's second filing, which is why it has key 2 and the
        // name 2.pdf in the expected reasons.
        path = fileEntered(s, QStringLiteral("1001"),
                           simplePdf({"Forklift licence", "Valid until 2027"}))
                   .path;
        QVERIFY(path.endsWith(QLatin1String("/2.pdf")));
        if (how == QLatin1String("entered byte")) QVERIFY(changeText(path, "Valid until 2027"));
    } else if (how == QLatin1String("hash gone")) {
        SqlQuery(gsConnection).exec(QStringLiteral("delete from QUILLET_RECORDHASH"));
    }
    QVERIFY(!pdfText(path).isEmpty());  // still a document a viewer shows
    reason = reason.arg(appended);

    const RecordCheck check = checkRecord(path, s.sources(), s.folders());
    QVERIFY2(
        check.verdict == verdict && check.reason.startsWith(reason),
        qPrintable(verdictText(check.verdict) + ": " + check.reason + "\nexpected: " + reason));
    // A staff number is reported only for a record found by a stored hash. With the hashes deleted
    // it stays empty, although the reason still names 1001.
    QCOMPARE(check.staffNo, how == QLatin1String("hash gone") ? QString() : QStringLiteral("1001"));

    // The command says the same, and that only this workstation could be asked.
    QString said;
    // The exit code is 0 only when the record is ok; changed and unknown both give 1. The three
    // lines are the verdict, the note about the missing central database and the summary.
    QCOMPARE(verifyCommand(s, {path}, &said), verdict == RecordVerdict::Ok ? 0 : 1);
    const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(verdictText(verdict) + ": " + path + ": " + reason),
             qPrintable(said));
    QVERIFY2(lines[1].startsWith("note: only this workstation's database could be asked: no "
                                 "central database is set up"),
             qPrintable(said));
    QCOMPARE(lines[2], QStringLiteral("1 record: %1 ok, %2 changed, %3 unknown")
                           .arg(verdict == RecordVerdict::Ok)
                           .arg(verdict == RecordVerdict::Changed)
                           .arg(verdict == RecordVerdict::Unknown));
}

// A folder verified names the records it should hold and does not: a record copied over the
// next one leaves that one's training without its file, and so does a file deleted.
void TestVerify::verifiedFolderNamesWhatItLacks() {
    Station s;
    QList<Filing> filed;
    for (int i = 0; i < 3; ++i) filed.append(fileRecord(s, QStringLiteral("1001"), s.procedure));
    const Filing other = fileRecord(s, QStringLiteral("1002"), s.procedure);
    QCOMPARE(filed[2].path, s.folder.path("save/1001/3.pdf"));
    QVERIFY(QFile::remove(filed[1].path) && QFile::copy(filed[0].path, filed[1].path));
    QVERIFY(QFile::remove(filed[2].path));

    const QString staffFolder = s.folder.path("save/1001");
    QList<QPair<QString, RecordCheck>> checked;
    // Sorting by name puts 1.pdf before 2.pdf, which the checks by index below depend on.
    for (const QString &name : QDir(staffFolder).entryList({"*.pdf"}, QDir::Files, QDir::Name))
        checked.append({staffFolder + "/" + name,
                        checkRecord(staffFolder + "/" + name, s.sources(), s.folders())});
    QCOMPARE(checked.size(), 2);
    QCOMPARE(checked[0].second.verdict, RecordVerdict::Ok);
    QCOMPARE(checked[1].second.verdict, RecordVerdict::Changed);
    QCOMPARE(checked[1].second.key, 1);  // it is the first training's record
    QStringList unreachable;
    // The records to look for follow from the stored hashes, and the checks already made tell
    // which of them were found. The file at 2.pdf counts for key 1 and not for its place, so key 2
    // is missing although a file lies there.
    const QList<MissingRecord> missing =
        missingRecords(staffFolder, checked, s.sources(), s.folders(), &unreachable);
    QVERIFY(unreachable.isEmpty());
    QCOMPARE(missing.size(), 2);
    QCOMPARE(missing[0].path, filed[1].path);
    QCOMPARE(missing[0].key, 2);
    QCOMPARE(missing[1].path, filed[2].path);
    QCOMPARE(missing[1].key, 3);
    // A folder that is no save folder's claims nothing.
    QVERIFY(
        missingRecords(s.folder.path("pdf"), {}, s.sources(), s.folders(), &unreachable).isEmpty());

    // The command, for the employee's folder and for the whole save folder.
    for (const QString &folder : {staffFolder, s.folder.path("save")}) {
        QString said;
        QCOMPARE(verifyCommand(s, {folder}, &said), 1);
        const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
        const bool whole = folder.endsWith(QLatin1String("save"));
        // The employee's folder gives two verdicts, two missing records, the note and the summary.
        // The whole save folder adds the verdict on the record of 1002, which shifts the later
        // lines by one; hence the running index.
        QCOMPARE(lines.size(), whole ? 7 : 6);
        QVERIFY2(lines[0].startsWith("ok: " + filed[0].path +
                                     ": as filed: staff number 1001, "
                                     "training key 1, 1.pdf"),
                 qPrintable(said));
        QVERIFY2(lines[1].startsWith("changed: " + filed[1].path +
                                     ": it lies as 2.pdf of staff number 1001, but it is the "
                                     "record filed as 1.pdf of staff number 1001, training key 1"),
                 qPrintable(said));
        int at = 2;
        if (whole)
            QVERIFY2(lines[at++].startsWith("ok: " + other.path + ": as filed: staff number 1002"),
                     qPrintable(said));
        QVERIFY2(lines[at++].startsWith("missing: " + filed[1].path +
                                        ": no file there is the record filed as 2.pdf of staff "
                                        "number 1001, training key 2"),
                 qPrintable(said));
        QVERIFY2(lines[at++].startsWith("missing: " + filed[2].path +
                                        ": no file there is the record filed as 3.pdf of staff "
                                        "number 1001, training key 3"),
                 qPrintable(said));
        QVERIFY2(lines[at++].startsWith("note: only this workstation's database"),
                 qPrintable(said));
        // Missing records count in the total: 2 ok, 1 changed and 2 missing make 5, and without
        // the record of 1002 it is 4.
        QCOMPARE(lines[at],
                 whole ? QStringLiteral("5 records: 2 ok, 1 changed, 0 unknown, 2 missing")
                       : QStringLiteral("4 records: 1 ok, 1 changed, 0 unknown, 2 missing"));
    }
}

// After an upload the central database holds each record's hash under the training's central
// key and number; a hash only the working database knows is trusted only for a training still
// waiting for upload.
void TestVerify::centralDatabaseIsTrustedOverTheWorkingOne() {
    QUILLET_NEEDS_SERVER();
    // The central database already holds training 7 as number 1 of employee 1001. The record
    // signed here with key 1 as 1.pdf therefore goes up as key 8 and 2.pdf, so that the numbers on
    // the two sides differ and a mix-up would show.
    Station s(QStringLiteral(
                  "insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', 'Boning', "
                  "'Op');"
                  "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, ACOURSETYPE) "
                  "values ('1001', 7, 1, 'Earlier', 'Earlier', 'First');"),
              true);
    const Filing one = fileRecord(s, QStringLiteral("1001"), s.procedure);
    const QByteArray filedBytes = readWholeFile(one.path);
    QVERIFY(dmMain->wpGetInfo());
    // Up under the next central number and key; the copy in the shared folder.
    const QString shared = s.folder.path("globalsave/1001/2.pdf");
    QCOMPARE(readWholeFile(shared), filedBytes);
    centralsync::connectCentral(QStringLiteral("Employee"));
    const QList<centralsync::RecordHash> up =
        centralsync::recordsOfTraining(QString::fromLatin1(kConnGlobal), QStringLiteral("1001"), 8);
    QCOMPARE(up.size(), 1);
    const std::optional<centralsync::RecordHash> here =
        centralsync::recordByHash(gsConnection, sha256(filedBytes));
    QVERIFY(here.has_value());
    // The upload also changed the key in the working database's own hash row, from 1 to 8. The
    // number and the key when signed keep their values from this workstation, 1 and 1, in the
    // central row.
    QCOMPARE(here->key.toLongLong(), 8);
    QCOMPARE(up[0].recordNo, 1);
    QCOMPARE(up[0].signKey, 1);
    QVERIFY(!up[0].pagesDigest.isEmpty());
    QCOMPARE(up[0].pagesDigest, here->pagesDigest);
    QCOMPARE(up[0].infoDigest, here->infoDigest);

    const QString asUploaded = QStringLiteral(
        "as filed: staff number 1001, training key 8 (1 when signed), 2.pdf, 1.pdf in this "
        "workstation's save folder, procedure part as signed");
    for (const QString &path : {shared, one.path}) {
        const RecordCheck check = checkRecord(path, s.sources(), s.folders());
        QVERIFY2(check.verdict == RecordVerdict::Ok && check.reason == asUploaded,
                 qPrintable(path + ": " + check.reason));
    }
    // Signed after the synchronisation: the working database's word is all there is.
    const Filing two = fileRecord(s, QStringLiteral("1001"), s.procedure);
    RecordCheck check = checkRecord(two.path, s.sources(), s.folders());
    QVERIFY2(check.verdict == RecordVerdict::Ok &&
                 check.reason.startsWith(
                     "as filed: staff number 1001, training key 2, 2.pdf, filed on this "
                     "workstation, not yet synchronised"),
             qPrintable(check.reason));
    // Not in the shared folder's place for number 2, which is the uploaded training's.
    const QString misplaced = s.folder.path("globalsave/1001/3.pdf");
    QVERIFY(QFile::copy(two.path, misplaced));
    check = checkRecord(misplaced, s.sources(), s.folders());
    QVERIFY2(check.verdict == RecordVerdict::Changed &&
                 check.reason.startsWith("it lies as 3.pdf of staff number 1001, but it is the "
                                         "record filed as 2.pdf of staff number 1001, training "
                                         "key 2, filed on this workstation"),
             qPrintable(check.reason));
    QVERIFY(QFile::remove(misplaced));

    // The shared copy changed, and its hash put into the working database beside the one as
    // filed, as anyone with the account can: the central database holds the hash as filed.
    QVERIFY(changeText(shared, "Acknowledgement of 1001"));
    SqlQuery plant(gsConnection);
    // Copies the filed row with all its values and changes only the hash, so the working database
    // now has two hashes for training 8. The count of one row shows that the old hash was found.
    plant.prepare(QStringLiteral(
        "insert into QUILLET_RECORDHASH (RECORDHASH, STAFFNO, IKEY, SIGNKEY, PROCEDUREHASH, "
        "PROCEDURESIZE, PROCEDUREFILE, RECORDNO, PAGESDIGEST, INFODIGEST) select :new, STAFFNO, "
        "IKEY, SIGNKEY, PROCEDUREHASH, PROCEDURESIZE, PROCEDUREFILE, RECORDNO, PAGESDIGEST, "
        "INFODIGEST from QUILLET_RECORDHASH where RECORDHASH = :old"));
    plant.bind(QStringLiteral(":new"), sha256(readWholeFile(shared)));
    plant.bind(QStringLiteral(":old"), sha256(filedBytes));
    plant.exec();
    QCOMPARE(plant.numRowsAffected(), 1);
    check = checkRecord(shared, s.sources(), s.folders());
    QVERIFY2(check.verdict == RecordVerdict::Changed &&
                 check.reason.startsWith(
                     "the working database holds its hash, as the record filed as 2.pdf of "
                     "staff number 1001, training key 8 (1 when signed)") &&
                 check.reason.endsWith("but the central database holds another hash for that "
                                       "training"),
             qPrintable(check.reason));
    // Without the central database, the working one's word is taken, and said to be all.
    check = checkRecord(shared, {s.sources().front()}, s.folders());
    QCOMPARE(check.verdict, RecordVerdict::Ok);

    QString said;
    QCOMPARE(verifyCommand(s, {s.folder.path("globalsave")}, &said), 1);
    QStringList lines = said.split('\n', Qt::SkipEmptyParts);
    // Two lines, a verdict and the summary: the central database answered, so no note is given.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("changed: " + shared + ": the working database holds its hash"),
             qPrintable(said));
    QCOMPARE(lines[1], QStringLiteral("1 record: 0 ok, 1 changed, 0 unknown"));

    // The central database holding no hash for that training, the working one's is no proof.
    centralsync::connectCentral(QStringLiteral("Employee"));
    SqlQuery(QString::fromLatin1(kConnGlobal))
        .exec(QStringLiteral("delete from QUILLET_RECORDHASH"));
    check = checkRecord(shared, s.sources(), s.folders());
    QVERIFY2(check.verdict == RecordVerdict::Unknown &&
                 check.reason.startsWith("only the working database holds its hash"),
             qPrintable(check.reason));
    centralsync::closeCentral();

    // The central database out of reach: the working database's word, and a note saying so.
    IniFile config(s.folder.path(QStringLiteral("config.ini")));
    // Points to a folder that does not exist. The command reads the configuration when it starts,
    // so the change has to be saved before it runs.
    config.writeString(QStringLiteral("database_global"), QStringLiteral("Employee"),
                       onServer(s.folder.path(QStringLiteral("nowhere/central.fdb"))));
    config.save();
    // The changed copy is ok here because the row planted above is the only word to be had; the
    // note in the second line is what tells this from a full check.
    QCOMPARE(verifyCommand(s, {shared}, &said), 0);
    lines = said.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("ok: " + shared +
                                 ": as filed: staff number 1001, training key "
                                 "8 (1 when signed), 2.pdf"),
             qPrintable(said));
    QVERIFY2(lines[1].startsWith("note: only this workstation's database could be asked: the "
                                 "central database could not be reached"),
             qPrintable(said));
}

// Both save folders one folder, as they are when not set: a record uploaded lies there under
// its number here and under its central number, and either is its place.
void TestVerify::oneFolderForBothTakesEitherNumber() {
    QUILLET_NEEDS_SERVER();
    Station s(QStringLiteral(
                  "insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', 'Boning', "
                  "'Op');"
                  "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, ACOURSETYPE) "
                  "values ('1001', 7, 1, 'Earlier', 'Earlier', 'First');"),
              true, true);
    QCOMPARE(gsGlobalSaveDir, gsSaveDir);
    // Filed as 1.pdf with key 1; the central training 7 holds number 1, so the upload puts a
    // second copy into the same folder as 2.pdf. Both files must get the same reason, which names
    // both numbers.
    const Filing one = fileRecord(s, QStringLiteral("1001"), s.procedure);
    QVERIFY(dmMain->wpGetInfo());
    const QString two = s.folder.path("save/1001/2.pdf");
    QCOMPARE(readWholeFile(two), readWholeFile(one.path));
    QString said;
    QCOMPARE(verifyCommand(s, {s.folder.path("save")}, &said), 0);
    const QString asFiled = QStringLiteral(
        ": as filed: staff number 1001, training key 8 (1 when signed), 2.pdf, 1.pdf in this "
        "workstation's save folder, procedure part as signed");
    QCOMPARE(said.split('\n', Qt::SkipEmptyParts),
             QStringList({"ok: " + one.path + asFiled, "ok: " + two + asFiled,
                          "2 records: 2 ok, 0 changed, 0 unknown"}));
    // Under a third number it is in the place of a record that is not there.
    const QString three = s.folder.path("save/1001/3.pdf");
    QVERIFY(QFile::copy(one.path, three));
    const RecordCheck check = checkRecord(three, s.sources(), s.folders());
    // The number named is 2, the central one, and not the 1 under which the record was signed
    // here.
    QVERIFY2(check.verdict == RecordVerdict::Changed &&
                 check.reason.startsWith("it lies as 3.pdf of staff number 1001, but it is the "
                                         "record filed as 2.pdf"),
             qPrintable(check.reason));
}

// A central database whose table of hashes an earlier version made, while another workstation
// has a row of it written and not committed: the upload adds the columns and carries them.
void TestVerify::olderCentralTableGainsTheColumns() {
    QUILLET_NEEDS_SERVER();
    // The table is made without the columns RECORDNO, PAGESDIGEST and INFODIGEST, and the central
    // database has no training of 1001, so the record keeps number 1 after the upload.
    Station s(QStringLiteral(
                  "insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', 'Boning', "
                  "'Op');"
                  "create table QUILLET_RECORDHASH (RECORDHASH varchar(64) not null primary key, "
                  "STAFFNO varchar(15) not null, IKEY double precision, SIGNKEY integer not null, "
                  "PROCEDUREHASH varchar(64), PROCEDURESIZE double precision, PROCEDUREFILE "
                  "varchar(255));"),
              true);
    const Filing one = fileRecord(s, QStringLiteral("1001"), s.procedure);
    // A second connection with its own transaction plays the other workstation. The insert is left
    // open across the upload and committed only after it, so adding the columns must not wait for
    // that transaction or fail because of it.
    SideConnection other(QStringLiteral("other"), onServer(s.central));
    QVERIFY2(other.isOpen(), qPrintable(other.error()));
    QVERIFY(other.db.transaction());
    QSqlQuery held(other.db);
    QVERIFY(held.exec(QStringLiteral(
        "insert into QUILLET_RECORDHASH (RECORDHASH, STAFFNO, IKEY, SIGNKEY) values ('ab', "
        "'1002', 5, 5)")));
    // An older reader of the table knows nothing of the columns and still reads it.
    centralsync::connectCentral(QStringLiteral("Employee"));
    QCOMPARE(
        centralsync::recordsOfTraining(QString::fromLatin1(kConnGlobal), QStringLiteral("1001"), 1)
            .size(),
        0);
    centralsync::closeCentral();

    QVERIFY(dmMain->wpGetInfo());
    centralsync::connectCentral(QStringLiteral("Employee"));
    const QByteArray bytes = readWholeFile(one.path);
    const std::optional<centralsync::RecordHash> up =
        centralsync::recordByHash(QString::fromLatin1(kConnGlobal), sha256(bytes));
    QVERIFY(up.has_value());
    QCOMPARE(up->recordNo, one.number);
    // The digests are computed again from the file with the procedure's three pages, so the values
    // in the new columns are compared with the record itself and not only with the working
    // database.
    QCOMPARE(up->pagesDigest, recordDigests(bytes, 3).pages);
    QCOMPARE(up->infoDigest, recordDigests(bytes, 3).info);
    QVERIFY(other.db.commit());
    // The other workstation's row was written without a record number, and the number must read as
    // 0.
    QCOMPARE(
        centralsync::recordsOfTraining(QString::fromLatin1(kConnGlobal), QStringLiteral("1002"), 5)
            .value(0)
            .recordNo,
        0);
    centralsync::closeCentral();
}

// Supplies main, which sets up the application object and runs the test class. The moc file is
// included after it because a class with Q_OBJECT in a .cpp file needs its generated code in the
// same file.
QTEST_MAIN(TestVerify)
#include "tst_verify.moc"
