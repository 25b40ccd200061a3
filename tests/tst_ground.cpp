// The core of the ground (no widgets): INI access and the 8-bit code page.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "core/cp1252.h"
#include "core/errors.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "filesizelimit.h"
#include "scriptedui.h"
#include "unreadablefile.h"
#include "wholefile.h"

namespace {
// The name is fixed, so two calls with one directory give the same path; a test that needs two
// such files takes a second QTemporaryDir. The path is good only while that directory object
// lives, because its destructor removes the folder.
QString writeBytes(const QTemporaryDir &dir, const QByteArray &bytes) {
    const QString path = dir.filePath(QStringLiteral("test.ini"));
    writeWholeFile(path, bytes);
    return path;
}
// The text with a byte order mark, as Windows saves a "Unicode" file.
QByteArray utf16(const QString &text, bool littleEndian) {
    // The mark is U+FEFF in the file's own byte order, so its first byte tells the two forms
    // apart: FF first is little-endian, FE first is big-endian.
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (QChar c : text) {
        // U+0141 splits into high 01 and low 41 and goes out as 41 01 little-endian or 01 41
        // big-endian. A QChar is one UTF-16 unit, so a character beyond U+FFFF comes as two units,
        // each written in turn.
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
        bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
    }
    return bytes;
}
}  // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data fills the
// table for the slot of the same name, which then runs once per row. The tests that touch files
// each make their own temporary folder; the process-wide state some of them change (folder
// globals, umask) is put back before the next one.
class TestGround : public QObject {
    Q_OBJECT
private slots:
    void emptyFolderSettingsMeanTheirDefaults();
    void readsIgnoringCase_data();
    void readsIgnoringCase();
    void integersAndBooleans_data();
    void integersAndBooleans();
    void writeThenReadOnOneObject();
    void missingFileGivesDefaults();
    void decodesEightBitAndUtf8Files_data();
    void decodesEightBitAndUtf8Files();
    void writeKeepsOtherLinesAndEightBitEncoding();
    void writeOfCharacterOutsideCodePageSwitchesToUtf8();
    void writeKeepsFileForm_data();
    void writeKeepsFileForm();
    void failedWriteReportsAndLeavesFile();
    void unreadableFileIsNeverWritten();
    void codePageRoundTripsEveryByte();
    void saveKeepsSecretsToOwnerAndGroup_data();
    void saveKeepsSecretsToOwnerAndGroup();
    void readableSecretIsNotedOnce_data();
    void readableSecretIsNotedOnce();
    void demoLaysOutSecretsPrivate();
};

// readFolderSettings() takes no arguments: it works from the program folder and gsIniFile and
// leaves its results in globals. Both inputs therefore have to be set before the call.
void TestGround::emptyFolderSettingsMeanTheirDefaults() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    setProgramFolder(folder.path());
    gsIniFile = folder.filePath(QStringLiteral("config.ini"));
    // Two shapes of empty are covered: nothing after the equals sign (dir, global) and blanks only
    // (savedir). Both have to count as not set, or the program would work with an empty folder
    // name.
    QVERIFY(writeWholeFile(gsIniFile,
                           "[pdf]\r\ndir=\r\nsavedir=  \r\nglobalsavedir=/share/"
                           "records\r\n[path]\r\nglobal=\r\n"));
    readFolderSettings();
    // The comparison is exact: the default of gsPdfDir ends in a slash, while those of gsSaveDir
    // and gsGlobalPath do not. Code that appends a file name depends on which form it gets.
    QCOMPARE(gsPdfDir, folder.path() + QStringLiteral("/pdf/"));
    QCOMPARE(gsSaveDir, folder.path() + QStringLiteral("/pdfsave"));
    QCOMPARE(gsGlobalSaveDir, QStringLiteral("/share/records"));  // a set one as it is
    QCOMPARE(gsGlobalPath, folder.path());
    // The globals outlive this function but the folder does not, so both are cleared; later tests
    // would otherwise run with a path to a removed folder.
    setProgramFolder(QString());
    gsIniFile.clear();
}

// The expected text in angle brackets is the default the test passes to readString(), so a row
// with it says the key was not found. That is a different result from an empty string, which means
// found but empty.
void TestGround::readsIgnoringCase_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // Dir has blanks round the equals sign and after its value, and none of them may reach the
    // result. FIELD and field are one key when case is ignored, so the first of them, dept, is the
    // value.
    const QByteArray config =
        "; settings\r\n[Pdf]\r\nDir = C:\\docs\\ \r\nsavedir=\r\n"
        "[DATABASE]\r\nFIELD=dept\r\nfield=second\r\n";
    QTest::newRow("section and key in other case") << config << "pdf"
                                                   << "dir"
                                                   << "C:\\docs\\";
    QTest::newRow("upper-case file, lower-case read") << config << "database"
                                                      << "field"
                                                      << "dept";
    QTest::newRow("empty value is not the default") << config << "PDF"
                                                    << "SAVEDIR"
                                                    << "";
    QTest::newRow("missing key") << config << "pdf"
                                 << "globalsavedir"
                                 << "<default>";
    QTest::newRow("missing section") << config << "usepad"
                                     << "on"
                                     << "<default>";
    // The section usepad exists but is empty: on=1 stands above its header and belongs to no
    // section, so it must not be found under the one that follows.
    QTest::newRow("key before any section is not in one")
        << QByteArray("on=1\n[usepad]\n") << "usepad"
        << "on"
        << "<default>";
    QTest::newRow("LF line ends") << QByteArray("[a]\nb=c\n") << "A"
                                  << "B"
                                  << "c";
    QTest::newRow("section names trimmed") << QByteArray("[ master ]\ndept=Sector") << "master"
                                           << "dept"
                                           << "Sector";
    // [A] is the same section as [a] when case is ignored, and only the first is looked at. c
    // stands in the second alone, so the default comes back although the file has a line c=3.
    QTest::newRow("repeated section: the first counts")
        << QByteArray("[a]\nb=1\n[x]\n[A]\nb=2\nc=3\n") << "a"
        << "c"
        << "<default>";
    QTest::newRow("commented key is no key")
        << QByteArray("[doc.pdf]\n; course=old\n#course=older\ncourse=new\n") << "doc.pdf"
        << "course"
        << "new";
    // The name runs to the last closing bracket of the line. Ending it at the first would make the
    // section SOP [rev2 and lose every key stored for that document.
    QTest::newRow("name holding brackets")
        << QByteArray("[SOP [rev2].pdf]\ncourse=SOP\n") << "SOP [rev2].pdf"
        << "course"
        << "SOP";
    QTest::newRow("no final line end") << QByteArray("[a]\r\nb=last") << "a"
                                       << "b"
                                       << "last";
    // Quotes enclosing a value are dropped, as Windows reads it; any other quote stays.
    const QByteArray quoted =
        "[database_local]\r\nEmployee=\"srv:c:\\db\\train.gdb\"\r\nsingle='C:\\pdf\\'\r\n"
        "spaced = \"  two words  \" \r\nempty=\"\"\r\nlone=\"\r\nopen=\"abc\r\n"
        "mixed=\"abc'\r\ninner=a\"b\"\r\ntwice=\"\"x\"\"\r\n";
    // One pair of quotes goes when the trimmed value begins and ends with the same quote and is
    // longer than one character. So spaced keeps the blanks inside its quotes, twice loses one
    // pair of its two, mixed keeps quotes that differ, and lone, a single quote that is both first
    // and last, stays.
    const QList<std::pair<const char *, const char *>> quotes = {
        {"Employee", "srv:c:\\db\\train.gdb"},
        {"single", "C:\\pdf\\"},
        {"spaced", "  two words  "},
        {"empty", ""},
        {"lone", "\""},
        {"open", "\"abc"},
        {"mixed", "\"abc'"},
        {"inner", "a\"b\""},
        {"twice", "\"x\""},
    };
    // All these rows read one file and differ only in the key. The section is asked for in another
    // case than the file has it, so the case rule is covered here as well.
    for (const auto &[key, value] : quotes)
        QTest::newRow(qPrintable(QStringLiteral("quotes: ") + QLatin1String(key)))
            << quoted << "Database_Local" << key << value;
}

void TestGround::readsIgnoringCase() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const IniFile ini(writeBytes(dir, file));
    QCOMPARE(ini.readString(section, key, QStringLiteral("<default>")), expected);
    // Several keys at once read the same.
    const QStringList together = ini.readStrings(section, {QStringLiteral("zz"), key});
    // readStrings() takes no default, so a key that is not there gives an empty string where
    // readString() gave the marker. The unknown key zz stands first in the request to show that
    // each result keeps the place of its key and a miss does not shift the rest.
    QCOMPARE(together.value(1), expected == QLatin1String("<default>") ? QString() : expected);
    QCOMPARE(together.value(0), QString());
}

void TestGround::writeThenReadOnOneObject() {
    QTemporaryDir dir;
    const QString path = writeBytes(dir, "; kept\r\n[a]\r\nb=1\r\n\r\n[c]\r\nd=2\r\n");
    IniFile ini(path);
    // Reading before writing means that anything the object keeps from a lookup exists by now; the
    // reads after the writes then show that it follows the changes.
    QCOMPARE(ini.readString("c", "d"), QStringLiteral("2"));
    ini.writeString("a", "b", "one");
    ini.writeString("a", "e", "new");
    ini.writeString("f", "g", "h");
    // The keys are asked for in the reverse of their order in the file, and the answers follow the
    // request. Nothing has been saved yet, so these values come from the object and not from the
    // disk.
    QCOMPARE(ini.readStrings("a", {"e", "b"}), QStringList({"new", "one"}));
    QCOMPARE(ini.readString("c", "d"), QStringLiteral("2"));
    QCOMPARE(ini.sections(), QStringList({"a", "c", "f"}));
    // This object reads the file while the writes above are still unsaved, so it sees the text as
    // first written.
    auto original = std::make_unique<IniFile>(path);
    const IniFile copy(*original);
    original.reset();  // the copy is read after its original is gone
    QCOMPARE(copy.readString("c", "d"), QStringLiteral("2"));
    ini.save();
    // The new key e goes straight after the last key of its section, before the blank line that
    // parts it from [c], and the new section goes to the end with a blank line ahead of it. The
    // comment line at the top stays.
    QCOMPARE(readWholeFile(path),
             QByteArray("; kept\r\n[a]\r\nb=one\r\ne=new\r\n\r\n[c]\r\nd=2\r\n\r\n[f]\r\ng=h\r\n"));
}

// An expected pair of 160 and false means that the text was not taken as a number at all, since
// those are the defaults passed in. Any number read as such gives its own value, and true unless
// it is zero.
void TestGround::integersAndBooleans_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("integer");  // read with default 160
    QTest::addColumn<bool>("flag");       // read with default false

    QTest::newRow("decimal") << "42" << qint64(42) << true;
    QTest::newRow("zero is false") << "0" << qint64(0) << false;
    QTest::newRow("negative") << "-5" << qint64(-5) << true;
    // The hex digits are worth 1*16 + 15 = 31 here and 15*16 + 15 = 255 in the next row, with the
    // prefix and the digits in either case.
    QTest::newRow("hex") << "0x1F" << qint64(31) << true;
    QTest::newRow("hex upper prefix") << "0XfF" << qint64(255) << true;
    QTest::newRow("hex zero") << "0x0" << qint64(0) << false;
    QTest::newRow("blanks around") << "  7 " << qint64(7) << true;
    QTest::newRow("bare prefix") << "0x" << qint64(160) << false;
    QTest::newRow("trailing text") << "12abc" << qint64(160) << false;
    QTest::newRow("word") << "yes" << qint64(160) << false;
    QTest::newRow("empty") << "" << qint64(160) << false;
    QTest::newRow("decimal point") << "1.5" << qint64(160) << false;
    // A sign has no place after the prefix. Cutting off 0x and handing the rest to a general
    // conversion would accept this as -1.
    QTest::newRow("hex with sign") << "0x-1" << qint64(160) << false;
}

void TestGround::integersAndBooleans() {
    QFETCH(QString, value);
    QFETCH(qint64, integer);
    QFETCH(bool, flag);
    QTemporaryDir dir;
    const IniFile ini(writeBytes(dir, "[setting]\r\nfactor=" + value.toUtf8() + "\r\n"));
    QCOMPARE(ini.readInteger(QStringLiteral("SETTING"), QStringLiteral("Factor"), 160), integer);
    QCOMPARE(ini.readBool(QStringLiteral("setting"), QStringLiteral("factor"), false), flag);
}

// Building an IniFile on a path with no file neither throws nor counts as an error; it behaves as
// an empty file. The bool default here is true, which shows that the caller's default comes back
// and not a fixed false.
void TestGround::missingFileGivesDefaults() {
    QTemporaryDir dir;
    const IniFile ini(dir.filePath(QStringLiteral("absent.ini")));
    QCOMPARE(ini.readString(QStringLiteral("pdf"), QStringLiteral("dir"), QStringLiteral("d")),
             QStringLiteral("d"));
    QCOMPARE(ini.readInteger(QStringLiteral("setting"), QStringLiteral("factor"), 160), 160);
    QCOMPARE(ini.readBool(QStringLiteral("usepad"), QStringLiteral("on"), true), true);
    QVERIFY(ini.sections().isEmpty());
}

void TestGround::decodesEightBitAndUtf8Files_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    // EB would start a UTF-8 sequence, but a blank follows where a continuation byte is needed, so
    // the text cannot be UTF-8 and is taken byte for byte: 80 is the euro sign and 96 the en dash.
    QTest::newRow("Windows-1252") << QByteArray("[d]\r\nv=Zo\xEB \x80 \x96 caf\xE9\r\n")
                                  << QStringLiteral("Zo\u00eb \u20ac \u2013 caf\u00e9");
    // The last byte starts a UTF-8 sequence that never comes: still Windows-1252.
    QTest::newRow("Windows-1252 ending in a lead byte, no line end")
        << QByteArray("[d]\r\nv=Stra\xDF") << QStringLiteral("Stra\u00df");
    QTest::newRow("UTF-8") << QByteArray("[d]\nv=Zo\xC3\xAB \xE2\x82\xAC\n")
                           << QStringLiteral("Zo\u00eb \u20ac");
    // The mark has to be dropped before the lines are split. Left in, the first line would not
    // begin with a bracket and the section d would not be found.
    QTest::newRow("UTF-8 with byte order mark")
        << QByteArray("\xEF\xBB\xBF[d]\nv=Se\xC3\xA1n\n") << QStringLiteral("Se\u00e1n");
    // Saved by Notepad as "Unicode" (little-endian) and as "Unicode big endian".
    const QString text = QStringLiteral("[d]\r\nv=\"\u0141\u00f3d\u017a \u20ac\"\r\n");
    QTest::newRow("UTF-16 little-endian")
        << utf16(text, true) << QStringLiteral("\u0141\u00f3d\u017a \u20ac");
    QTest::newRow("UTF-16 big-endian")
        << utf16(text, false) << QStringLiteral("\u0141\u00f3d\u017a \u20ac");
}

void TestGround::decodesEightBitAndUtf8Files() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QCOMPARE(IniFile(writeBytes(dir, file)).readString(QStringLiteral("D"), QStringLiteral("V")),
             expected);
}

void TestGround::writeKeepsOtherLinesAndEightBitEncoding() {
    QTemporaryDir dir;
    const QString path =
        writeBytes(dir,
                   "; catalogue\r\n[Hand washing.pdf]\r\nVersion=3\r\ncourse=Hand Washing\r\n"
                   "approved=Zo\xEB Quinn\r\n\r\n[Other.pdf]\r\n; keep me\r\narea=Kill\r\n");
    IniFile ini(path);
    // The three writes are the three kinds of edit: a value replaced under a name in other case, a
    // key added to a section that exists, and a section added. The names already in the file keep
    // their spelling, so Version stays Version and the header keeps its capital H.
    ini.writeString(QStringLiteral("hand WASHING.pdf"), QStringLiteral("version"),
                    QStringLiteral("4"));
    ini.writeString(QStringLiteral("Hand washing.pdf"), QStringLiteral("date"),
                    QStringLiteral("01/02/2023"));
    ini.writeString(QStringLiteral("New.pdf"), QStringLiteral("course"),
                    QStringLiteral("Caf\u00e9 \u20ac"));
    ini.save();
    // The whole file is compared, so a touched comment or a moved line would show. The old EB
    // stays one byte, and the new text goes out in the same code page, with E9 for the accented e
    // and 80 for the euro sign.
    QCOMPARE(readWholeFile(path),
             QByteArray("; catalogue\r\n[Hand washing.pdf]\r\nVersion=4\r\ncourse=Hand Washing\r\n"
                        "approved=Zo\xEB Quinn\r\ndate=01/02/2023\r\n\r\n[Other.pdf]\r\n"
                        "; keep me\r\narea=Kill\r\n\r\n[New.pdf]\r\ncourse=Caf\xE9 \x80\r\n"));
}

void TestGround::writeOfCharacterOutsideCodePageSwitchesToUtf8() {
    QTemporaryDir dir;
    const QString path = writeBytes(dir, "[a]\r\nname=Zo\xEB\r\n");
    IniFile ini(path);
    // U+0141 has no byte in Windows-1252, so the file cannot keep its encoding once this value is
    // in it.
    ini.writeString(QStringLiteral("a"), QStringLiteral("city"),
                    QStringLiteral("\u0141\u00f3d\u017a"));
    ini.save();
    // Every line changes encoding, not just the new one: the old EB becomes C3 AB, because a file
    // holding both forms could be read as neither. The d is written as \x64 since a hex escape
    // takes all hex digits after it, and a plain d would be read as part of \xB3.
    QCOMPARE(readWholeFile(path),
             QByteArray("[a]\r\nname=Zo\xC3\xAB\r\ncity=\xC5\x81\xC3\xB3\x64\xC5\xBA\r\n"));
    // A new object reads the bytes from disk. No mark was added, so it has to recognise the UTF-8
    // from the bytes themselves.
    const IniFile again(path);
    QCOMPARE(again.readString(QStringLiteral("a"), QStringLiteral("name")),
             QStringLiteral("Zo\u00eb"));
    QCOMPARE(again.readString(QStringLiteral("a"), QStringLiteral("city")),
             QStringLiteral("\u0141\u00f3d\u017a"));
}

void TestGround::writeKeepsFileForm_data() {
    QTest::addColumn<QByteArray>("before");
    // Each row pairs a file form with the bytes expected after the same two edits, a replaced
    // value and a new section. The mark, the line ends, the encoding and a missing final line end
    // must all carry over to the added lines.
    QTest::addColumn<QByteArray>("after");  // once [a] b=new and [c] d=e are written
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBF[a]\r\nb=old\r\n")
        << QByteArray("\xEF\xBB\xBF[a]\r\nb=new\r\n\r\n[c]\r\nd=e\r\n");
    QTest::newRow("LF line ends") << QByteArray("[a]\nb=old\nx=1\n")
                                  << QByteArray("[a]\nb=new\nx=1\n\n[c]\nd=e\n");
    // Only the very end stays open: the lines that are no longer last get their CRLF, and d=e
    // takes over the place without one.
    QTest::newRow("no final line end")
        << QByteArray("[a]\r\nb=old") << QByteArray("[a]\r\nb=new\r\n\r\n[c]\r\nd=e");
    // An empty file has no form to copy, so it is written with CRLF, a final line end and no mark.
    QTest::newRow("empty file") << QByteArray() << QByteArray("[a]\r\nb=new\r\n\r\n[c]\r\nd=e\r\n");
    for (bool little : {true, false})
        QTest::newRow(little ? "UTF-16 little-endian" : "UTF-16 big-endian")
            << utf16(QStringLiteral("[a]\r\nb=old\r\nname=Zo\u00eb\r\n"), little)
            << utf16(QStringLiteral("[a]\r\nb=new\r\nname=Zo\u00eb\r\n\r\n[c]\r\nd=e\r\n"), little);
}

void TestGround::writeKeepsFileForm() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = writeBytes(dir, before);
    IniFile ini(path);
    ini.writeString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("new"));
    ini.writeString(QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e"));
    ini.save();
    QCOMPARE(readWholeFile(path), after);
}

void TestGround::failedWriteReportsAndLeavesFile() {
    QTemporaryDir dir;
    // A folder that is really a file cannot hold config.ini, even for root.
    const QString blocker = writeBytes(dir, "[lastuser]\r\nlogin=old\r\n");
    const QString path = blocker + QStringLiteral("/config.ini");
    bool thrown = false;
    try {
        IniFile::write(path, QStringLiteral("lastuser"), QStringLiteral("login"),
                       QStringLiteral("new"));
    } catch (const QuilletError &error) {
        thrown = true;
        // The message has to name the file, since the caller of the static write() gets nothing
        // else that tells which one failed.
        QVERIFY2(error.message().contains(path), qPrintable(error.message()));
    }
    QVERIFY(thrown);
    QCOMPARE(readWholeFile(blocker), QByteArray("[lastuser]\r\nlogin=old\r\n"));

    // An existing config.ini that cannot take the new text: a file size limit binds root too.
    // Written in place, it would be left cut off; it must stay byte for byte as it was.
    const QByteArray before = "[lastuser]\r\nlogin=" + QByteArray(200, 'x') + "\r\n";
    QTemporaryDir other;
    const QString config = writeBytes(other, before);
    bool refused = false;
    {
        const FileSizeLimit limit(64);
        // Without the limit in force the write would simply succeed, and the failure below would
        // point at IniFile instead of at the test's own set-up.
        QVERIFY(limit.isSet());
        try {
            IniFile::write(config, QStringLiteral("lastuser"), QStringLiteral("login"),
                           QString(300, QLatin1Char('n')));
        } catch (const QuilletError &) {
            // Only a flag is set here; the checks wait until the block has ended and the limit
            // object is gone.
            refused = true;
        }
    }
    QVERIFY(refused);
    QCOMPARE(readWholeFile(config), before);
}

void TestGround::unreadableFileIsNeverWritten() {
    QTemporaryDir dir;
    const QByteArray before =
        "[lastuser]\r\nlogin=old\r\n[database_local]\r\nEmployee=srv:c:\\train.gdb\r\n";
    const QString path = writeBytes(dir, before);
    {
        const UnreadableFile unreadable(path);
        QVERIFY(unreadable.isSet());
        IniFile ini(path);
        // The constructor does not throw on such a file. It gives an object that reads as empty,
        // and readable() is what tells this apart from a file that really is empty.
        QVERIFY(!ini.readable());
        // Read as empty: every setting takes its default for this run.
        QCOMPARE(ini.readString(QStringLiteral("database_local"), QStringLiteral("Employee"),
                                QStringLiteral("<default>")),
                 QStringLiteral("<default>"));
        // This changes the object in memory and is accepted; it is save() that refuses. Were it to
        // write, the file would be replaced by a lone [lastuser] section and the database setting
        // would be lost.
        ini.writeString(QStringLiteral("lastuser"), QStringLiteral("login"), QStringLiteral("new"));
        QVERIFY_THROWS_EXCEPTION(QuilletError, ini.save());
        try {
            // The static write() loads and saves in one call and has to refuse in the same way,
            // with a message that gives both the path and the reason.
            IniFile::write(path, QStringLiteral("usepad"), QStringLiteral("on"),
                           QStringLiteral("1"));
            QFAIL("an unreadable file was written");
        } catch (const QuilletError &error) {
            QVERIFY2(
                error.message().contains(path) && error.message().contains("could not be read"),
                qPrintable(error.message()));
        }
    }
    // Read back only after the block, when the object that kept the file from being read is gone.
    QCOMPARE(readWholeFile(path), before);
    // A folder where the file should be is no file to replace either.
    const QString folder = dir.filePath(QStringLiteral("config.ini"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY_THROWS_EXCEPTION(
        QuilletError,
        IniFile::write(folder, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")));
    QVERIFY(QFileInfo(folder).isDir());
    // A missing file is no error: it is created.
    const QString absent = dir.filePath(QStringLiteral("absent.ini"));
    // Nothing there and there but not readable are two different states: the first counts as
    // readable and may be written, the second may not.
    QVERIFY(IniFile(absent).readable());
    IniFile::write(absent, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    QCOMPARE(readWholeFile(absent), QByteArray("[a]\r\nb=c\r\n"));
}

void TestGround::codePageRoundTripsEveryByte() {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    const QString text = cp1252::decode(all);
    QCOMPARE(text.size(), 256);
    // Each byte decodes to exactly one character, so an index into the text is the byte's value:
    // byte 80 gives the euro sign, U+20AC.
    QCOMPARE(text.at(0x80), QChar(0x20AC));
    QCOMPARE(text.at(0x9F), QChar(0x0178));
    QVERIFY(cp1252::canEncode(text));
    QCOMPARE(cp1252::encode(text), all);
    QVERIFY(!cp1252::canEncode(QStringLiteral("\u0141")));
    // A C1 control whose byte reads back as another character cannot be written in 8 bits;
    // those of the five bytes without a character can.
    // Written into a plain ASCII file, 8-bit bytes that would read as UTF-8 go as UTF-8.
    QTemporaryDir dir;
    const QString ini = writeBytes(dir, QByteArray("[N]"));
    // In Windows-1252 the last two characters are the bytes DF BC, which also form one valid UTF-8
    // sequence, U+07FC. In a file that is otherwise ASCII they would be read back as that single
    // character, so the value has to be written as UTF-8.
    IniFile::write(ini, QStringLiteral("F"), QStringLiteral("V"), QStringLiteral("p\u00df\u00bc"));
    QCOMPARE(IniFile(ini).readString(QStringLiteral("F"), QStringLiteral("V")),
             QStringLiteral("p\u00df\u00bc"));
    // Byte 9F decodes to U+0178, so writing the control U+009F as that byte would read back as a
    // different character. Byte 81 has no character of its own and decodes to U+0081, which is why
    // that one can be written.
    QVERIFY(!cp1252::canEncode(QString(QChar(0x9F))));
    QVERIFY(!cp1252::canEncode(QString(QChar(0x80))));
    QVERIFY(cp1252::canEncode(QString(QChar(0x81))));
    for (char16_t c = 0x80; c < 0xA0; ++c)
        if (cp1252::canEncode(QString(QChar(c))))
            QCOMPARE(cp1252::decode(cp1252::encode(QString(QChar(c)))), QString(QChar(c)));
}

namespace {
// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// path that cannot be examined gives -1, which no real mode can equal.
int modeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
gid_t groupOf(const QString &path) {
    // Zeroed first, so a path that cannot be examined gives group 0 and not the 4242 the test
    // looks for.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_gid;
}
// Sets the process's umask while it lives.
struct Umask {
    // umask() sets the new mask and returns the old one in the same call, so the old value is
    // caught here for the destructor. The mask belongs to the whole process, and a test that
    // returns early still has it put back.
    explicit Umask(mode_t mask) : before(::umask(mask)) {}
    ~Umask() { ::umask(before); }
    mode_t before;
};
}  // namespace

void TestGround::saveKeepsSecretsToOwnerAndGroup_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("before");  // -1: no file yet
    QTest::addColumn<int>("after");
    QTest::newRow("config.ini rw-r----- stays") << "config.ini" << 0640 << 0640;
    QTest::newRow("config.ini rw------- stays") << "config.ini" << 0600 << 0600;
    QTest::newRow("config.ini rw-rw---- stays") << "config.ini" << 0660 << 0660;
    // Where a file with a secret exists, the result is the old mode cut to 0660: 0644 gives 0640,
    // 0777 gives 0660 with the execute bits gone, 0664 gives 0660. A narrower mode such as 0600 is
    // never widened.
    QTest::newRow("world-readable config.ini narrowed") << "config.ini" << 0644 << 0640;
    QTest::newRow("config.ini open to all narrowed") << "config.ini" << 0777 << 0660;
    QTest::newRow("name in other case") << "Config.INI" << 0664 << 0660;
    // With no old mode to go by, the name decides: config.ini is shared with the group, while
    // smtpmailer.ini is for its owner alone.
    QTest::newRow("new config.ini") << "config.ini" << -1 << 0660;
    QTest::newRow("new smtpmailer.ini") << "smtpmailer.ini" << -1 << 0600;
    QTest::newRow("smtpmailer.ini rw------- stays") << "smtpmailer.ini" << 0600 << 0600;
    QTest::newRow("world-readable smtpmailer.ini narrowed") << "smtpmailer.ini" << 0644 << 0640;
    // Files without a password keep what they had, whatever the umask.
    QTest::newRow("catalogue keeps an odd mode") << "training.ini" << 0604 << 0604;
    QTest::newRow("catalogue keeps a narrow mode") << "training.ini" << 0640 << 0640;
}

void TestGround::saveKeepsSecretsToOwnerAndGroup() {
    QFETCH(QString, name);
    QFETCH(int, before);
    QFETCH(int, after);
    const ScriptedUi ui;  // takes what is said about readable files
    // Nothing narrows a new file for the program: it must do so itself.
    const Umask open(0);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // Root can give the file any group; the replacement must keep it.
    const bool otherGroup = before >= 0 && ::geteuid() == 0;
    if (before >= 0) {
        QVERIFY(writeWholeFile(path, "[lastuser]\r\nlogin=old\r\n"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        // An owner of -1 leaves the owner as it is. The group is a bare number and needs no entry
        // in the system's group list.
        if (otherGroup) QCOMPARE(::chown(QFile::encodeName(path).constData(), uid_t(-1), 4242), 0);
    }
    IniFile::write(path, QStringLiteral("lastuser"), QStringLiteral("login"),
                   QStringLiteral("new"));
    QCOMPARE(IniFile::read(path, QStringLiteral("lastuser"), QStringLiteral("login")),
             QStringLiteral("new"));
    // Compared as octal text, so that a failure prints 640 and not its decimal value 416.
    QCOMPARE(QString::number(modeOf(path), 8), QString::number(after, 8));
    if (otherGroup) QCOMPARE(groupOf(path), gid_t(4242));
    // The next save, through another object, changes nothing of it.
    IniFile::write(path, QStringLiteral("usepad"), QStringLiteral("on"), QStringLiteral("1"));
    QCOMPARE(QString::number(modeOf(path), 8), QString::number(after, 8));
    // Hidden files are listed too: after two saves the folder must hold the file alone, with no
    // temporary file left from writing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({name}));
}

void TestGround::readableSecretIsNotedOnce_data() {
    QTest::addColumn<QString>("file");  // made with the mode below
    QTest::addColumn<int>("mode");
    // The file with the loose mode and the file being read may differ: reading config.ini also
    // looks at the smtpmailer.ini beside it. The commands differ as well, since config.ini keeps
    // its group's access and smtpmailer.ini does not.
    QTest::addColumn<QString>("readFile");  // the file the program reads, beside it
    QTest::addColumn<QString>("mend");      // the mend named; empty: nothing to say
    QTest::newRow("world-readable config.ini") << "config.ini" << 0644 << "config.ini"
                                               << "chmod o-rwx";
    QTest::newRow("config.ini of owner and group") << "config.ini" << 0660 << "config.ini"
                                                   << "";
    QTest::newRow("smtpmailer.ini beside config.ini") << "smtpmailer.ini" << 0604 << "config.ini"
                                                      << "chmod 600";
    QTest::newRow("private smtpmailer.ini") << "smtpmailer.ini" << 0600 << "config.ini"
                                            << "";
    QTest::newRow("catalogue holds no password") << "training.ini" << 0644 << "training.ini"
                                                 << "";
}

void TestGround::readableSecretIsNotedOnce() {
    QFETCH(QString, file);
    QFETCH(int, mode);
    QFETCH(QString, readFile);
    QFETCH(QString, mend);
    ScriptedUi ui;
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    QVERIFY(writeWholeFile(path, "[database]\r\npassword=masterkey\r\n"));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    const QString reader = dir.filePath(readFile);
    if (readFile != file) QVERIFY(writeWholeFile(reader, "[lastuser]\r\nlogin=a\r\n"));
    // When the two names are the same file, this repeats the mode set above; otherwise the reader
    // gets 0660, so that it causes no note itself and the only one can come from its neighbour.
    QCOMPARE(::chmod(QFile::encodeName(reader).constData(), mode_t(readFile == file ? mode : 0660)),
             0);
    // Read again and again in a run, said once.
    for (int i = 0; i < 3; ++i) QVERIFY(IniFile(reader).readable());
    if (mend.isEmpty()) {
        QCOMPARE(ui.notes, QStringList());
        return;
    }
    QCOMPARE(ui.notes.size(), 1);
    // The note has to hold the complete command with the full path, ready to be run as it stands.
    QVERIFY2(ui.notes[0].contains(mend + QLatin1Char(' ') + path), qPrintable(ui.notes[0]));
    QVERIFY2(ui.notes[0].contains(QStringLiteral("every user")), qPrintable(ui.notes[0]));
    QVERIFY(ui.messages.isEmpty());
}

void TestGround::demoLaysOutSecretsPrivate() {
    // The step of scripts/demo that sets the modes, on a folder laid out as it lays it out (the
    // whole script builds the program first).
    const QString script = QFINDTESTDATA("../scripts/demo");
    QVERIFY(!script.isEmpty());
    // Under this common mask, new files are normally readable by everyone, so the modes checked
    // below have to come from the script's step.
    const Umask usual(022);
    QTemporaryDir dir;
    for (const char *name : {"config.ini", "smtpmailer.ini.example"})
        QVERIFY(writeWholeFile(dir.filePath(QLatin1String(name)), "[a]\r\nb=c\r\n"));
    QProcess bash;
    // With bash -c the first word after the command becomes $0, so demo is only a name, the script
    // is $1 and the folder $2. Sourcing must do no more than define the functions and must end
    // with success, or the step after && is not run.
    bash.start(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("source \"$1\" && keep_secrets_private \"$2\""),
         QStringLiteral("demo"), script, dir.path()});
    QVERIFY(bash.waitForFinished(30000));
    QVERIFY2(bash.exitCode() == 0, bash.readAllStandardError().constData());
    QCOMPARE(QString::number(modeOf(dir.filePath(QStringLiteral("config.ini"))), 8),
             QStringLiteral("660"));
    // cp keeps the example's mode for the smtpmailer.ini made from it, which must be private.
    QCOMPARE(QString::number(modeOf(dir.filePath(QStringLiteral("smtpmailer.ini.example"))), 8),
             QStringLiteral("600"));
}

// This main makes a QCoreApplication, so the test runs without a display. The moc file is included
// below because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_GUILESS_MAIN(TestGround)
#include "tst_ground.moc"
