// The dialog frame, the column grid and its tools (CSV, Excel, print, select all), progress.
#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <QtTest>

#include "core/progresssink.h"
#include "samplepdf.h"
#include "scriptedui.h"
#include "testfolder.h"
#include "wholefile.h"
#include "widgets/Progress.h"
#include "widgets/columngrid.h"
#include "widgets/fBasDialog.h"
#include "widgets/gridexport.h"
#include "widgets/gridprint.h"
#include "widgets/gridsource.h"
#include "widgets/gridtools.h"

namespace {

// Row 0 of the list becomes the grid's header, and its length sets the column count for all rows,
// so the longest row has to come first or be matched by it. An empty list gives zero columns and
// rows, because value(0) then returns an empty list. Cells are addressed column first, then row,
// the reverse of rows[row][column].
void fill(ColumnGrid &grid, const QList<QStringList> &rows) {
    grid.setColCount(rows.value(0).size());
    grid.setRowCount(rows.size());
    for (int row = 0; row < rows.size(); ++row)
        for (int column = 0; column < rows[row].size(); ++column)
            grid.setCell(column, row, rows[row][column]);
}

// Runs the external unzip program, which must be on the path; -p sends the entry's bytes to
// standard output, so nothing is unpacked to disk. No exit code is checked: a missing program,
// archive or entry comes back as an empty string, and the caller then fails on its own comparison
// of cells.
QString unzipEntry(const QString &zip, const QString &entry) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry});
    // Blocks until the program ends, or for at most Qt's default of 30 seconds; reading earlier
    // could return a part of the entry.
    unzip.waitForFinished();
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

// One cell of a workbook as a spreadsheet program reads it.
struct SheetCell {
    bool number = false;  // a number cell (dates are numbers with a date format)
    QString text;         // the shared string, or the number as written
    QString format;       // the number format code; empty for the general format
    QString fill;         // ARGB of the solid fill; empty for none
};

// Reads the first sheet of an .xlsx: every cell by address ("B2"), with its shared strings,
// number formats and fills resolved through the workbook's own tables.
QMap<QString, SheetCell> readSheet(const QString &xlsx) {
    // The position in this list is the index by which a cell of type "s" refers to its text, so
    // the order of the entries has to be kept.
    QStringList strings;
    QXmlStreamReader shared(unzipEntry(xlsx, QStringLiteral("xl/sharedStrings.xml")));
    while (!shared.atEnd()) {
        shared.readNext();
        // One entry for each si element, not for each t: a string with mixed formatting holds
        // several t runs, which are joined below. Counting the runs instead would shift the index
        // of the strings that follow.
        if (shared.isStartElement() && shared.name() == QLatin1String("si"))
            strings.append(QString());
        if (shared.isStartElement() && shared.name() == QLatin1String("t"))
            strings.last() += shared.readElementText();
    }
    // Format 14 is built into the file format and is not declared in styles.xml, so its code is
    // supplied here. Ids found neither here nor in the workbook, such as 0 for the general format,
    // look up as an empty string.
    QMap<int, QString> formatCodes = {{14, QStringLiteral("mm-dd-yy")}};
    QStringList fills;
    // Cells name a style by its position in this list, and a style names its fill by position in
    // fills. The number format is looked up by its id, not by position.
    QList<QPair<int, int>> styles;  // numFmtId, fillId of each cell style
    QXmlStreamReader xml(unzipEntry(xlsx, QStringLiteral("xl/styles.xml")));
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("numFmt"))
            formatCodes[xml.attributes().value("numFmtId").toInt()] =
                xml.attributes().value("formatCode").toString();
        // A fill without a foreground colour still takes its place as an empty string. Skipping it
        // would move the later fills away from the ids that the styles use.
        if (xml.isStartElement() && xml.name() == QLatin1String("fill")) fills.append(QString());
        if (xml.isStartElement() && xml.name() == QLatin1String("fgColor"))
            fills.last() = xml.attributes().value("rgb").toString();
        // True from the opening cellXfs tag to the closing one. The xf elements also occur under
        // cellStyleXfs; counting those too would shift the style positions that the cells refer
        // to.
        if (xml.name() == QLatin1String("cellXfs")) inCellXfs = xml.isStartElement();
        if (inCellXfs && xml.isStartElement() && xml.name() == QLatin1String("xf"))
            styles.append({xml.attributes().value("numFmtId").toInt(),
                           xml.attributes().value("fillId").toInt()});
    }
    QMap<QString, SheetCell> cells;
    QXmlStreamReader sheet(unzipEntry(xlsx, QStringLiteral("xl/worksheets/sheet1.xml")));
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (!sheet.isStartElement() || sheet.name() != QLatin1String("c")) continue;
        const QString address = sheet.attributes().value("r").toString();
        // Text is recognised by t="s" alone; a cell of another type, or with no type, is reported
        // as a number with its value as written.
        const bool sharedString = sheet.attributes().value("t") == QLatin1String("s");
        // A cell without an s attribute reads as 0, the first style. A position past the end
        // yields the pair (0, 0), so the lookups below need no range check.
        const auto style = styles.value(sheet.attributes().value("s").toInt());
        SheetCell cell;
        cell.number = !sharedString;
        cell.format = formatCodes.value(style.first);
        cell.fill = fills.value(style.second);
        // Walks the children of this cell and stops at its end tag. readElementText moves on to
        // the child's own end tag, which bears the same name, so the test for "v" still works
        // after the text was read.
        while (sheet.readNextStartElement()) {
            const QString value = sheet.readElementText();
            if (sheet.name() == QLatin1String("v"))
                cell.text = sharedString ? strings.value(value.toInt()) : value;
        }
        cells.insert(address, cell);
    }
    return cells;
}

// The grid tools acting on one grid, with a scripted UI and a temporary folder to save into.
struct ToolsOnGrid {
    // The order of the members matters: owner has to exist before tools takes its address.
    // Destruction runs in reverse, so the grid goes first, while tools and the scripted UI are
    // still there.
    ScriptedUi ui;
    TestFolder folder;
    QWidget owner;
    GridTools tools{&owner};
    ColumnGrid grid;

    // The grid is filled before prepareFor makes it the one that the menu actions work on. A test
    // can therefore trigger an action straight after construction.
    explicit ToolsOnGrid(const QList<QStringList> &rows) {
        fill(grid, rows);
        tools.prepareFor(&grid);
    }
};

// A framed dialog with two grids, one of which brings its own menu.
class TwoGridDialog : public TfrmBasDialog {
public:
    // FormCreate comes last, when both grids are under body() and the own-menu flag and the title
    // are set. The frame test then expects a custom context menu on plain but not on own, and the
    // title in the caption label.
    TwoGridDialog() {
        setWindowTitle(QStringLiteral("Two Grids"));
        plain = new ColumnGrid(body());
        own = new ColumnGrid(body());
        own->setOwnMenu(true);
        FormCreate();
    }
    ColumnGrid *plain;
    ColumnGrid *own;
};

// A dialog of fields, as the entry and details dialogs are.
class FieldsDialog : public TfrmBasDialog {
public:
    // The fields are created in the order in which Tab should visit them, since Qt's focus chain
    // follows creation. The focus test expects line first and notes right after it. Both belong to
    // body() as their parent, so the pointers below own nothing.
    FieldsDialog() {
        auto *layout = new QVBoxLayout(body());
        line = new QLineEdit(body());
        notes = new QPlainTextEdit(body());
        layout->addWidget(line);
        layout->addWidget(notes);
        FormCreate();
    }
    QLineEdit *line;
    QPlainTextEdit *notes;
};

}  // namespace

// Qt Test runs the private slots in the order declared here, and calls a slot with the suffix
// _data beforehand to supply the rows for its namesake. A failed check leaves just the current
// slot, so the slots build their own grids and dialogs and share no state; a new test has to be
// declared here to be run.
class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void gridAddressesHeaderAsRowZero();
    void autoSizeFitsLongestTexts();
    void csvFormByteForByte();
    void csvSavedThroughTheMenu();
    void selectAllOnlyForCheckColumn();
    void excelHoldsTextsAndFills();
    void excelHasDateAndNumberCells();
    void failedOrCancelledSaveWritesNothing();
    void excelOverwriteAskedFirst();
    void excelRefusesMoreRowsThanASheetHolds();
    void printedGridIsPaginatedWithHeader();
    void printedCellsAreNeverCut_data();
    void printedCellsAreNeverCut();
    void printedGridStaysPortraitWhenItFits();
    void fieldsTakeTheFocusAndEnterAccepts();
    void headerClickSortsDataRowsAndButtonsFollow();
    void frameGivesToolsResultsAndCaption();
    void fixedColumnsStayWhenScrolledSideways();
    void sortJudgesEachColumnWhole_data();
    void sortJudgesEachColumnWhole();
    void escapeActsOnlyAsAShownCancel_data();
    void escapeActsOnlyAsAShownCancel();
    void progressDialogLayout();
    void progressOfALongCopyHoldsTheOtherWindows();
};

// The grid counts its header as row 0, while its Qt model holds the data rows alone: cell(column,
// 1) is model row 0. Mixing up the two numberings puts a value one row off.
void TestFrame::gridAddressesHeaderAsRowZero() {
    ColumnGrid grid;
    fill(grid, {{"View", "Revise\r\n", "Title"}, {"", "", "Hand Washing"}});
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.cell(1, 0), QStringLiteral("Revise\r\n"));  // stored as given
    // The model's header text drops the trailing line break that cell() still returns.
    QCOMPARE(grid.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Revise"));
    QCOMPARE(grid.cell(2, 1), QStringLiteral("Hand Washing"));
    // addRow returns the address of the new row: with the header at 0 and one data row at 1, that
    // is 2, and the count rises to 3.
    QCOMPARE(grid.addRow(), 2);
    QCOMPARE(grid.rowCount(), 3);
    // Clearing removes the data rows and keeps the header, so the count is 1 and not 0.
    grid.clearRows();
    QCOMPARE(grid.rowCount(), 1);
    QCOMPARE(grid.cell(2, 0), QStringLiteral("Title"));
    // A check column keeps its state as cell text. "Y" is shown as checked, and unchecking through
    // the model writes "N" rather than emptying the cell.
    grid.setCheckColumn(0);
    grid.addRow();
    grid.setCell(0, 1, QStringLiteral("Y"));
    QCOMPARE(grid.model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    grid.model()->setData(grid.model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    QCOMPARE(grid.cell(0, 1), QStringLiteral("N"));
    // The number holds blue, green and red from the high byte to the low one: 33023 = 128 * 256 +
    // 255, so red is 255, green 128 and blue 0.
    grid.setCellColor(2, 1, colorFromBgr(33023));
    QCOMPARE(grid.cellColor(2, 1), QColor(255, 128, 0));
    // A cell that was given no colour answers with an invalid QColor, which tells it apart from
    // one coloured black.
    QVERIFY(!grid.cellColor(1, 1).isValid());
}

void TestFrame::autoSizeFitsLongestTexts() {
    ColumnGrid grid;
    QList<QStringList> rows = {{"T", "Zero"}};
    // Lengths run from one to seven letters over and over, and the one long text is then put at
    // row 17, amid the short ones. Sizing by the header or by the first or last row alone would
    // come out too narrow.
    for (int i = 0; i < 30; ++i) rows.append({QString(i % 7 + 1, QLatin1Char('w')), "x"});
    rows[17][0] = QStringLiteral("Protective Clothing and Boots");
    fill(grid, rows);
    grid.setColumnWidth(1, 0);
    // The argument is room added to the widest text: the column must be at least the text's
    // advance plus 4 pixels.
    grid.autoSizeColumns(4);
    const QFontMetrics metrics(grid.font());
    QVERIFY(grid.columnWidth(0) >= metrics.horizontalAdvance(rows[17][0]) + 4);
    QCOMPARE(grid.columnWidth(1), 0);  // zero-width columns stay hidden
}

// Pins the exact bytes of the CSV form, since programs that read these files depend on the mark at
// the start, the line ends and the quoting. The buffer takes the place of a file; writeGridCsv
// needs just a device open for writing.
void TestFrame::csvFormByteForByte() {
    ColumnGrid grid;
    fill(grid, {{"Emp. Num.", "Subject\r\n", "Date"},
                {"1001", "He said \"stop\"", ""},
                {"1002", "Boning, Kill", "line one\r\nline two"},
                {"", "Caf\u00e9", "01/02/2023"},
                // What a spreadsheet would run as a formula stays text; numbers stay numbers.
                {"=HYPERLINK(\"x\")", "+Kill", "-5"},
                {"@SUM(A1)", "\tTab", "+3.5"},
                {"-Boning", "\rKill", "=1+1"}});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeGridCsv(grid, buffer);
    // A CR LF pair inside a cell becomes character 11, so CR LF is left to end the records. An
    // empty cell is written as two quotes and an inner quote is doubled. Text starting with =, +,
    // -, @, tab or return gets an apostrophe in front unless it is a number: "-Boning" changes,
    // "-5" does not. The literal is split after \xBF because the E of "Emp." would be read as one
    // more hex digit.
    QCOMPARE(buffer.data(), QByteArray("\xEF\xBB\xBF"
                                       "Emp. Num.,\"Subject\x0B\",Date\r\n"
                                       "1001,\"He said \"\"stop\"\"\",\"\"\r\n"
                                       "1002,\"Boning, Kill\",\"line one\x0Bline two\"\r\n"
                                       "\"\",Caf\xC3\xA9,01/02/2023\r\n"
                                       "\"'=HYPERLINK(\"\"x\"\")\",'+Kill,-5\r\n"
                                       "'@SUM(A1),'\tTab,+3.5\r\n"
                                       "'-Boning,\"'\rKill\",'=1+1\r\n"));

    // Without data rows the output is still a complete file: the byte order mark and one header
    // line.
    ColumnGrid headerOnly;
    fill(headerOnly, {{"A", "B"}});
    QBuffer second;
    second.open(QIODevice::WriteOnly);
    writeGridCsv(headerOnly, second);
    QCOMPARE(second.data(), QByteArray("\xEF\xBB\xBF"
                                       "A,B\r\n"));
}

// Takes the path a user takes, from the menu action through the file name to the file on disk,
// where the test above calls the writer directly. It also covers lone line feeds and returns,
// which are treated differently from a pair.
void TestFrame::csvSavedThroughTheMenu() {
    ToolsOnGrid t({{"Emp. Num.", "Subject\r\n", "Note"},
                   {"1001", "lone\nfeed", "lone\rreturn"},
                   {"1002", "both\r\nends", "plain"}});
    const QString file = t.folder.path(QStringLiteral("list.csv"));
    // The scripted UI answers the save dialog with this name. With an empty list the dialog counts
    // as cancelled, as failedOrCancelledSaveWritesNothing shows.
    t.ui.fileNames = {file};
    t.tools.Savetocsv1->trigger();
    // A failed save reports through a message, so an empty list here separates a save that failed
    // from one that wrote the wrong bytes.
    QVERIFY(t.ui.messages.isEmpty());
    // A lone line feed or return is a line break: enclosed, kept as it is; a pair becomes the
    // single character 11.
    QCOMPARE(readWholeFile(file), QByteArray("\xEF\xBB\xBF"
                                             "Emp. Num.,\"Subject\x0B\",Note\r\n"
                                             "1001,\"lone\nfeed\",\"lone\rreturn\"\r\n"
                                             "1002,\"both\x0B"
                                             "ends\",plain\r\n"));
}

// One GridTools serves several grids in turn: prepareFor picks the grid the actions work on and
// shows or hides the two selection actions to suit it. It therefore has to be called again before
// the menu is used on another grid.
void TestFrame::selectAllOnlyForCheckColumn() {
    QWidget owner;
    GridTools tools(&owner);
    ColumnGrid ticks, plain, headerOnly;
    // The check cells start out empty, "Y" and "N", so selecting all has to bring three different
    // states to the same one.
    fill(ticks, {{"Sel", "Name"}, {"", "a"}, {"Y", "b"}, {"N", "c"}});
    ticks.setCheckColumn(0);
    fill(plain, {{"Name", "x"}, {"a", "1"}});
    fill(headerOnly, {{"Sel"}});
    headerOnly.setCheckColumn(0);

    tools.prepareFor(&plain);
    QVERIFY(!tools.SelectAll1->isVisible());
    QVERIFY(!tools.DeselectAll1->isVisible());
    QVERIFY(tools.Savetocsv1->isVisible());

    tools.prepareFor(&ticks);
    QVERIFY(tools.SelectAll1->isVisible());
    QVERIFY(tools.DeselectAll1->isVisible());
    tools.SelectAll1->trigger();
    // The header shares the column with the check cells and must not be overwritten by "Y".
    QCOMPARE(ticks.cell(0, 0), QStringLiteral("Sel"));
    for (int row = 1; row < 4; ++row) QCOMPARE(ticks.cell(0, row), QStringLiteral("Y"));
    tools.DeselectAll1->trigger();
    // Deselecting empties the cells, unlike unchecking a single box through the model, which
    // leaves "N".
    for (int row = 1; row < 4; ++row) QCOMPARE(ticks.cell(0, row), QString());
    QCOMPARE(ticks.cell(1, 2), QStringLiteral("b"));

    // With a header and no data rows, selecting all has nothing to change: it must neither add a
    // row nor touch the header.
    tools.prepareFor(&headerOnly);
    tools.SelectAll1->trigger();
    QCOMPARE(headerOnly.rowCount(), 1);
    QCOMPARE(headerOnly.cell(0, 0), QStringLiteral("Sel"));
}

// Writes a workbook through the menu action and reads it back from its own XML. Sheet addresses
// count from 1 with the header in row 1, so grid cell (2, 1) is C2. The line break in the header
// arrives as a single line feed, and the & and < have to be escaped in the XML to come back
// unchanged.
void TestFrame::excelHoldsTextsAndFills() {
    ToolsOnGrid t({{"Emp. Num.", "Subject\r\n", "Status"},
                   {"1001", "Hand Washing", "Expired"},
                   {"1002", "Caf\u00e9 & <Knives>", "Current"}});
    t.grid.setCellColor(2, 1, colorFromBgr(255));    // red
    t.grid.setCellColor(2, 2, colorFromBgr(33023));  // orange
    const QString file = t.folder.path(QStringLiteral("report.xlsx"));
    t.ui.fileNames = {file};
    t.tools.SavetoExcel1->trigger();
    QVERIFY(t.ui.messages.isEmpty());
    QVERIFY(QFile::exists(file));

    // Each cell's text and fill at its address, as a spreadsheet program reads them.
    const QMap<QString, SheetCell> cells = readSheet(file);
    for (const auto &[address, text] :
         QList<QPair<QString, QString>>{{"A1", "Emp. Num."},
                                        {"B1", "Subject\n"},
                                        {"C1", "Status"},
                                        {"B2", "Hand Washing"},
                                        {"C2", "Expired"},
                                        {"B3", "Caf\u00e9 & <Knives>"},
                                        {"C3", "Current"}}) {
        // An absent cell would pass this check too, as number is false by default; the comparison
        // of the text below is what catches it.
        QVERIFY2(!cells.value(address).number, qPrintable(address));
        QCOMPARE(cells.value(address).text, text);
    }
    // The fill is written as alpha, red, green, blue, the reverse of the grid's number: 255 is
    // pure red and gives FFFF0000, and 33023 gives FFFF8000.
    QCOMPARE(cells.value("C2").fill, QStringLiteral("FFFF0000"));
    QCOMPARE(cells.value("C3").fill, QStringLiteral("FFFF8000"));
    QVERIFY(cells.value("B2").fill.isEmpty());
}

// A cell becomes a number or a date only where its shown text would survive. "0042", "4.10" and
// "+4" would lose characters, 9007199254740993 is 2^53 + 1 and does not fit a double exactly,
// 31/02/2026 is no day of the calendar, and 01/02 has no year. All of these stay text.
void TestFrame::excelHasDateAndNumberCells() {
    ToolsOnGrid t({{"Emp. Num.", "Subject\r\n", "Date", "Hours", "Code"},
                   {"1001", "Hand Washing", "15/12/2026", "7.5", "0042"},
                   {"1002", "01/02", "31/02/2026", "-3", "1e5"},
                   {"12345678901234567", "", "15/12/2026 10:00", "+4", "3.0.1"},
                   {"4.10", "2.0", "9007199254740993", "0.25", ""}});
    // The colour lands on a date cell, so the style written for C2 has to carry both a date format
    // and a fill.
    t.grid.setCellColor(2, 1, colorFromBgr(255));
    const QString file = t.folder.path(QStringLiteral("typed.xlsx"));
    t.ui.fileNames = {file};
    t.tools.SavetoExcel1->trigger();
    QVERIFY(t.ui.messages.isEmpty());
    const QMap<QString, SheetCell> cells = readSheet(file);

    // Spreadsheets store a date as a count of days, which for dates after February 1900 equals the
    // days since 30 December 1899. For 15/12/2026 that is 46371.
    const double serial = QDate(1899, 12, 30).daysTo(QDate(2026, 12, 15));
    // Numbers: plain decimals. Dates: dd/mm/yyyy, kept with their fill.
    for (const auto &[address, value] : QList<QPair<QString, double>>{
             {"A2", 1001}, {"D2", 7.5}, {"A3", 1002}, {"D3", -3}, {"D5", 0.25}, {"C2", serial}}) {
        QVERIFY2(cells.value(address).number, qPrintable(address));
        // Compared as doubles, because the file may write the same number in more than one way.
        QCOMPARE(cells.value(address).text.toDouble(), value);
    }
    // The day-first format has to be declared in the workbook itself; the built-in format 14 would
    // read mm-dd-yy.
    QCOMPARE(cells.value("C2").format, QStringLiteral("dd/mm/yyyy"));
    QCOMPARE(cells.value("C2").fill, QStringLiteral("FFFF0000"));
    // Plain numbers keep the general format, so 1001 is displayed as it stood in the grid.
    QVERIFY(cells.value("A2").format.isEmpty());
    // Everything else stays text exactly as shown, the header's line break included.
    for (const auto &[address, text] : QList<QPair<QString, QString>>{{"A1", "Emp. Num."},
                                                                      {"B1", "Subject\n"},
                                                                      {"E2", "0042"},
                                                                      {"B3", "01/02"},
                                                                      {"C3", "31/02/2026"},
                                                                      {"E3", "1e5"},
                                                                      {"A4", "12345678901234567"},
                                                                      {"C4", "15/12/2026 10:00"},
                                                                      {"D4", "+4"},
                                                                      {"E4", "3.0.1"},
                                                                      {"A5", "4.10"},
                                                                      {"B5", "2.0"},
                                                                      {"C5", "9007199254740993"}}) {
        QVERIFY2(!cells.value(address).number, qPrintable(address));
        QCOMPARE(cells.value(address).text, text);
    }
    QVERIFY(!cells.contains("B4"));  // an empty cell without fill is not written
}

// Covers the two ways a save can end without a file. The scripted UI starts with no file names, so
// the first two actions are cancelled and must be silent; the next two get a path whose folder is
// missing and must report it.
void TestFrame::failedOrCancelledSaveWritesNothing() {
    ToolsOnGrid t({{"A"}, {"x"}});

    // Cancelled dialogs: nothing written, nothing said.
    t.tools.Savetocsv1->trigger();
    t.tools.SavetoExcel1->trigger();
    QVERIFY(t.ui.messages.isEmpty());
    QCOMPARE(QDir(t.folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 0);

    // A folder that does not exist: the error's message, the grid as it was.
    t.ui.fileNames = {t.folder.path(QStringLiteral("missing/out.csv")),
                      t.folder.path(QStringLiteral("missing/out.xlsx"))};
    t.tools.Savetocsv1->trigger();
    t.tools.SavetoExcel1->trigger();
    // One message for each failed action, in the order of the triggers, and each names the file
    // concerned. The missing folder is not created on the way.
    QCOMPARE(t.ui.messages.size(), 2);
    QVERIFY(t.ui.messages[0].text.contains(QStringLiteral("out.csv")));
    QVERIFY(t.ui.messages[1].text.contains(QStringLiteral("out.xlsx")));
    QCOMPARE(t.grid.rowCount(), 2);
    QCOMPARE(t.grid.cell(0, 1), QStringLiteral("x"));
}

// A list past a sheet's size is refused with a plain message before anything is written;
// one row less is written whole.
void TestFrame::excelRefusesMoreRowsThanASheetHolds() {
    // Makes up the text of a row when asked for it, so that a list of a million rows takes no
    // memory for cells. Rows are counted from 0 here, without the header.
    class CountingRows : public GridSource {
    public:
        explicit CountingRows(int rows) : m_rows(rows) {}
        int rows() const override { return m_rows; }
        QString text(int, int row) const override { return QString::number(row); }
        void reorder(const std::vector<int> &) override {}
        // The row count has at least as many digits as the highest row number, so it can stand for
        // the widest text without a walk over the rows.
        QStringList widestCandidates(int) const override { return {QString::number(m_rows)}; }

    private:
        int m_rows;
    };
    // Sets just the header and its one column. The source given below supplies the data rows, and
    // the header still counts as one more row of the sheet.
    ToolsOnGrid t({{"Row"}});
    const QString file = t.folder.path(QStringLiteral("big.xlsx"));

    t.grid.setSource(std::make_shared<CountingRows>(1048576));  // and the header: one too many
    t.ui.fileNames = {file};
    t.tools.SavetoExcel1->trigger();
    QCOMPARE(t.ui.messages.size(), 1);
    QVERIFY2(t.ui.messages[0].text.contains(QStringLiteral("Save it as CSV instead")),
             qPrintable(t.ui.messages[0].text));
    // The message gives the total with the header, 1048576 + 1, written with the locale's digit
    // grouping; the test formats the number the same way so that it passes in any locale.
    QVERIFY(t.ui.messages[0].text.contains(QLocale().toString(1048577)));
    QVERIFY(!QFileInfo::exists(file));

    // One row less: 1048575 data rows and the header make 1048576, exactly the rows of a sheet.
    t.grid.setSource(std::make_shared<CountingRows>(1048575));
    t.ui.fileNames = {file};
    t.tools.SavetoExcel1->trigger();
    // Still the one message from the refused save; the second save added none.
    QCOMPARE(t.ui.messages.size(), 1);
    const QMap<QString, SheetCell> sheet = readSheet(file);
    // The source's row 0 is written to A2, below the header, so sheet row 1048576 holds source row
    // 1048574. Finding it there shows that the end of the list was not dropped.
    QCOMPARE(sheet.value(QStringLiteral("A1048576")).text, QStringLiteral("1048574"));
}

// The question has to come before the old file is touched: after a "no" its bytes must be
// unchanged, and a "yes" must replace them with a workbook.
void TestFrame::excelOverwriteAskedFirst() {
    ToolsOnGrid t({{"A"}, {"x"}});
    const QString file = t.folder.path(QStringLiteral("old.xlsx"));
    QFile old(file);
    old.open(QIODevice::WriteOnly);
    old.write("keep");
    // Closing flushes the bytes to disk, so the save meets a finished file with known contents.
    old.close();

    t.ui.fileNames = {file};
    t.ui.answers = {false};
    t.tools.SavetoExcel1->trigger();
    QCOMPARE(t.ui.questions.size(), 1);
    QCOMPARE(t.ui.questions[0].text,
             QStringLiteral("File %1 already exists\nOk to overwrite ?").arg(file));
    QCOMPARE(readWholeFile(file), QByteArray("keep"));

    t.ui.fileNames = {file};
    t.ui.answers = {true};
    t.tools.SavetoExcel1->trigger();
    // An .xlsx file is a zip archive, and those begin with the letters PK.
    QVERIFY(readWholeFile(file).startsWith("PK"));
}

// Prints to a PDF and checks the text extracted from it: the first and last rows must be there,
// and the header once on each page.
void TestFrame::printedGridIsPaginatedWithHeader() {
    TestFolder folder;
    ColumnGrid grid;
    QList<QStringList> rows = {{"Emp. Num.", "Surname", "Status"}};
    for (int i = 1; i <= 150; ++i)
        rows.append({QString::number(1000 + i), QStringLiteral("Name%1").arg(i),
                     i % 2 ? QStringLiteral("Current") : QStringLiteral("Expired")});
    fill(grid, rows);
    grid.autoSizeColumns();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = folder.path(QStringLiteral("grid.pdf"));
    printer.setOutputFileName(pdf);
    printGrid(grid, printer);
    const QString text = pdfText(pdf);
    // The space after the 1 matters: without it, Name10 or Name150 would satisfy the check even if
    // the first row were missing.
    QVERIFY(text.contains(QStringLiteral("Name1 ")));
    QVERIFY(text.contains(QStringLiteral("Name150")));
    // A form feed, character 12, separates the pages in the extracted text. Whether one also
    // follows the last page is left open: three pages give three form feeds, or two and the 1
    // added here.
    const int pages = text.count(QChar(12)) + (text.endsWith(QChar(12)) ? 0 : 1);
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));
    QCOMPARE(text.count(QStringLiteral("Emp. Num.")), pages);  // header on every page
}

void TestFrame::printedCellsAreNeverCut_data() {
    // Number of subject columns added after the five employee columns; 0 chooses the six columns
    // of the expired list instead.
    QTest::addColumn<int>("subjects");
    QTest::addColumn<bool>("landscape");
    // The expired list: eleven columns, too wide for a portrait page.
    QTest::newRow("expired list") << 0 << true;
    // A matrix of many subject columns: past the smallest type the columns go on to further
    // pages, each repeating the fixed columns.
    QTest::newRow("wide matrix") << 40 << true;
}

// Builds a wide grid, lets the program choose the orientation, prints it and looks for the words
// of every data cell in the PDF's text. A narrower type, wrapped lines and further pages are all
// acceptable; lost or shortened words are not.
void TestFrame::printedCellsAreNeverCut() {
    QFETCH(int, subjects);
    QFETCH(bool, landscape);
    TestFolder folder;
    ColumnGrid grid;
    QStringList header = {"Emp. Num.", "Forenames", "Surname", "Job Title", "Department"};
    if (subjects == 0)
        header << "Subject\r\n"
               << "Date"
               << "Expiry"
               << "Stage"
               << "Further"
               << "Status";
    // For the wide matrix this makes 5 + 40 = 45 columns; for the expired list the loop does
    // nothing and the header stays at 5 + 6 = 11.
    for (int s = 0; s < subjects; ++s) header << QStringLiteral("Carton Erecting %1").arg(s);
    QList<QStringList> rows = {header};
    QStringList expected;  // words that must be printed whole
    // Days run from 01 to 28, so the dates exist in any month: i = 28 gives 28 % 28 + 1 = 1,
    // written as 01. The months below wrap in the same way after 12.
    for (int i = 1; i <= 40; ++i) {
        const QString expiry =
            QStringLiteral("%1/05/2027").arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        QStringList row = {QString::number(9000 + i), QStringLiteral("Bartholomew-Alexander"),
                           QStringLiteral("Featherstonehaugh%1").arg(i),
                           QStringLiteral("Senior Machine Operator"),
                           QStringLiteral("Training Department")};
        if (subjects == 0) {
            row << QStringLiteral("Refresher Needed on Carton Line") << QStringLiteral("22/05/2025")
                << expiry << QStringLiteral("Refresher") << QStringLiteral("YES")
                << QStringLiteral("Refresher Needed");
        }
        for (int s = 0; s < subjects; ++s)
            row << QStringLiteral("%1/%2/2027")
                       .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                       .arg(s % 12 + 1, 2, 10, QLatin1Char('0'));
        // Appends the cells of the row one by one, so expected is a flat list for the whole grid.
        expected << row;
        rows.append(row);
    }
    fill(grid, rows);
    // These three columns are the ones repeated on the further pages when the columns do not fit
    // on one.
    grid.setFixedCols(3);
    grid.autoSizeColumns();

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    // Starts from portrait, so that landscape can come only from choosePrintOrientation. That call
    // has to precede printGrid, which lays the columns out on the page it is given.
    printer.setPageOrientation(QPageLayout::Portrait);
    const QString pdf = folder.path(QStringLiteral("grid.pdf"));
    printer.setOutputFileName(pdf);
    choosePrintOrientation(grid, printer);
    QCOMPARE(printer.pageLayout().orientation() == QPageLayout::Landscape, landscape);
    printGrid(grid, printer);

    const QString text = pdfText(pdf);
    // Character 0x2026 is the single ellipsis that Qt puts in place of text it cuts off.
    QVERIFY2(!text.contains(QChar(0x2026)), "a cell was elided");
    // A cell may be wrapped over several lines, so the comparison goes word by word and treats
    // line ends like spaces.
    const QStringList printedWords =
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // A set makes the many lookups quick, but it forgets how often a word was printed: one
    // "Training" satisfies all the rows. The numbered surnames and employee numbers are what show
    // that each row is there.
    const QSet<QString> printed(printedWords.begin(), printedWords.end());
    for (const QString &cell : expected)
        for (const QString &word : cell.split(QLatin1Char(' ')))
            QVERIFY2(printed.contains(word), qPrintable(word));
    if (subjects > 0) {
        // Every page of the later bands still names the employee.
        const QStringList pages = text.split(QChar(12), Qt::SkipEmptyParts);
        QVERIFY(pages.size() > 1);
        // One word of "Emp. Num." is enough to look for, since the header may be wrapped between
        // the two.
        for (const QString &page : pages) QVERIFY(page.contains(QStringLiteral("Num.")));
    }
}

// The counterpart of the wide cases: the printer starts in landscape, so the choice has to turn it
// back to portrait for two narrow columns and not merely leave it alone.
void TestFrame::printedGridStaysPortraitWhenItFits() {
    ColumnGrid grid;
    fill(grid, {{"Emp. Num.", "Surname"}, {"1001", "Murphy"}});
    grid.autoSizeColumns();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageOrientation(QPageLayout::Landscape);
    choosePrintOrientation(grid, printer);
    QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
}

void TestFrame::fieldsTakeTheFocusAndEnterAccepts() {
    FieldsDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The first field has the focus, not the frame's exit cross; Tab reaches the buttons last.
    QCOMPARE(dialog.focusWidget(), dialog.line);
    QCOMPARE(dialog.line->nextInFocusChain(), dialog.notes);
    // Enter in a text of many lines is a new line; in a one-line field it accepts.
    dialog.setResult(-1);
    QTest::keyClick(dialog.notes, Qt::Key_Return);
    // The result was set to -1, which is neither Accepted (1) nor Rejected (0), so finding it
    // unchanged shows that the key did not end the dialog.
    QCOMPARE(dialog.result(), -1);
    QCOMPARE(dialog.notes->toPlainText(), QStringLiteral("\n"));
    QTest::keyClick(dialog.line, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Without an Accept button to press, Enter does nothing.
    dialog.show();
    // The accepted dialog had closed and was shown again, and the button is hidden after that. The
    // same key in the same field must now leave the result at -1.
    dialog.cmdOK->hide();
    dialog.setResult(-1);
    QTest::keyClick(dialog.line, Qt::Key_Return);
    QCOMPARE(dialog.result(), -1);
}

// Sorts once by a call and once by way of the header, then clicks a painted button, to show that
// the row reported is the one on display after sorting and not the one where the data was filled
// in.
void TestFrame::headerClickSortsDataRowsAndButtonsFollow() {
    ColumnGrid grid;
    fill(
        grid,
        {{"View", "Title", "Size"}, {"", "Knife", "10"}, {"", "Apron", "9"}, {"", "Boots", "100"}});
    // Buttons belong in the data rows, so the loop starts at 1 and leaves the header out.
    for (int row = 1; row < 4; ++row) grid.addButton(0, row, QStringLiteral("Start"));
    grid.setHeaderSorting(true);
    grid.setDefaultRowHeight(45);
    grid.resize(400, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    // As texts the sizes would sort 10, 100, 9; as numbers they sort 9, 10, 100. The header row
    // keeps its place either way.
    grid.sortByColumn(2, Qt::AscendingOrder);  // numbers as numbers
    QCOMPARE(grid.cell(2, 1), QStringLiteral("9"));
    QCOMPARE(grid.cell(2, 3), QStringLiteral("100"));
    QCOMPARE(grid.cell(2, 0), QStringLiteral("Size"));

    // Does by hand what a click on the header does in Qt: the indicator moves to the section
    // first, then sectionClicked is emitted. The grid can read the wanted order from the indicator
    // when the signal arrives.
    grid.horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    emit grid.horizontalHeader()->sectionClicked(1);
    QCOMPARE(grid.cell(1, 1), QStringLiteral("Apron"));
    QCOMPARE(grid.cell(1, 3), QStringLiteral("Knife"));

    // A real click on the painted button of row 3 ("Knife" now).
    QSignalSpy clicks(&grid, &ColumnGrid::buttonClicked);
    // The rectangle is in the coordinates of the viewport, which is why the click is sent to the
    // viewport and not to the grid.
    const QRect button = grid.buttonRect(0, 3);
    QCOMPARE(button.size(), QSize(80, 35));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, button.center());
    QCOMPARE(clicks.size(), 1);
    // The signal carries the column first and then the row, in the grid's own numbering with the
    // header as 0.
    QCOMPARE(clicks[0][0].toInt(), 0);
    QCOMPARE(clicks[0][1].toInt(), 3);
    QCOMPARE(grid.cell(1, clicks[0][1].toInt()), QStringLiteral("Knife"));
    // Beside the button, nothing happens.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, button.topLeft() - QPoint(3, 3));
    QCOMPARE(clicks.size(), 1);
}

// While the grid scrolls sideways, a second table view covers its left edge and shows the fixed
// columns. The test looks at what lies at that edge and compares it with the grid's own rows,
// widths and sorting.
void TestFrame::fixedColumnsStayWhenScrolledSideways() {
    ColumnGrid grid;
    QList<QStringList> rows{{"Emp. Num.", "Forenames", "Surname"}};
    // 23 columns and 30 rows in a window of 500 by 300 leave something to scroll in both
    // directions.
    for (int c = 0; c < 20; ++c) rows[0].append(QStringLiteral("Subject %1").arg(c));
    for (int r = 1; r <= 30; ++r) {
        QStringList row = {QString::number(1000 + r), QStringLiteral("Name%1").arg(r),
                           QStringLiteral("Surname%1").arg(r)};
        for (int c = 0; c < 20; ++c) row.append(QStringLiteral("01/02/2026"));
        rows.append(row);
    }
    fill(grid, rows);
    grid.setFixedCols(3);
    grid.setHeaderSorting(true);
    grid.autoSizeColumns();
    grid.resize(500, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    // Without any distance to scroll, the checks below would pass on a grid that never moved.
    QVERIFY(grid.horizontalScrollBar()->maximum() > 0);
    // What shows at the grid's left edge is still the staff number and names, of the rows
    // scrolled to.
    const QPoint leftEdge = grid.viewport()->mapTo(&grid, QPoint(5, 5));
    // childAt returns the innermost widget at the point, the viewport of a table view, so its
    // parent is the view. Were nothing covering the edge, that parent would be the grid itself,
    // which the next line rules out.
    auto *cover = qobject_cast<QTableView *>(grid.childAt(leftEdge)->parentWidget());
    QVERIFY(cover && cover != &grid);
    const QModelIndex shown = cover->indexAt(cover->viewport()->mapFrom(&grid, leftEdge));
    QCOMPARE(shown.column(), 0);
    // Compares with the grid's row at the same height by its right edge, beyond the fixed columns:
    // both views have to be scrolled to the same row.
    QCOMPARE(shown.row(), grid.indexAt(QPoint(grid.viewport()->width() - 5, 5)).row());
    QVERIFY(shown.row() > 0);
    int fixedWidth = 0;
    for (int c = 0; c < 3; ++c) fixedWidth += grid.columnWidth(c);
    QCOMPARE(cover->width(), fixedWidth);
    // A click on a fixed column's header sorts by it, as on the grid's own header.
    QTest::mouseClick(cover->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(grid.columnWidth(0) + grid.columnWidth(1) + 5, 5));
    // The click landed 5 pixels past the first two columns, so in column 2. The grid's own header
    // has to show the sort as well as the one that was clicked.
    QCOMPARE(grid.horizontalHeader()->sortIndicatorSection(), 2);
    QCOMPARE(cover->horizontalHeader()->sortIndicatorSection(), 2);  // shown where clicked
    QCOMPARE(grid.cell(2, 1), QStringLiteral("Surname1"));
    // Surnames sort as text, so Surname10 follows Surname1. Before the click Surname2 stood in
    // this row, which makes this the line that proves the sort took place.
    QCOMPARE(grid.cell(2, 2), QStringLiteral("Surname10"));
}

void TestFrame::sortJudgesEachColumnWhole_data() {
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QStringList>("ascending");
    // Compared as texts, "10" and "100" would come before "9"; a column made up of numbers is
    // sorted by value.
    QTest::newRow("numbers") << QStringList{"10", "9", "100", "-1.5"}
                             << QStringList{"-1.5", "9", "10", "100"};
    // The day comes first in the text, so an order by characters would put 02/01/2027 at the top,
    // although it is the latest of the three.
    QTest::newRow("dates across years") << QStringList{"02/01/2027", "31/12/2026", "15/06/2025"}
                                        << QStringList{"15/06/2025", "31/12/2026", "02/01/2027"};
    QTest::newRow("empty cells first") << QStringList{"03/02/2026", "", "01/02/2026"}
                                       << QStringList{"", "01/02/2026", "03/02/2026"};
    // One text makes the whole column text: a consistent order, not a mixed one.
    QTest::newRow("numbers and a text")
        << QStringList{"9", "abc", "10", "100"} << QStringList{"10", "100", "9", "abc"};
    // Words among dates come first and leave the column one of dates.
    QTest::newRow("dates and No Expiry")
        << QStringList{"31/12/2026", "No Expiry", "15/06/2025", "", "01/01/2026"}
        << QStringList{"", "No Expiry", "15/06/2025", "01/01/2026", "31/12/2026"};
    // "2/1/2026" lacks the leading zeros, and the column falls back to text order, by the first
    // characters 0, 2 and 3. Treated as a mere word among dates, it would have come before both of
    // them.
    QTest::newRow("dates and one like a date but not one")
        << QStringList{"31/12/2026", "2/1/2026", "01/01/2026"}
        << QStringList{"01/01/2026", "2/1/2026", "31/12/2026"};
}

void TestFrame::sortJudgesEachColumnWhole() {
    QFETCH(QStringList, cells);
    QFETCH(QStringList, ascending);
    ColumnGrid grid;
    QList<QStringList> rows{{"Value", "Was at"}};
    // The second column notes where each row started, so that the test can tell afterwards whether
    // the row moved together with its first cell.
    for (int i = 0; i < cells.size(); ++i) rows.append({cells[i], QString::number(i)});
    fill(grid, rows);
    grid.sortByColumn(0, Qt::AscendingOrder);
    QStringList sorted;
    for (int row = 1; row < grid.rowCount(); ++row) {
        sorted.append(grid.cell(0, row));
        // The whole row moves with its cell.
        QCOMPARE(grid.cell(0, row), cells[grid.cell(1, row).toInt()]);
    }
    QCOMPARE(sorted, ascending);
    grid.sortByColumn(0, Qt::DescendingOrder);
    // The values within a data set are all different, so there are no ties and descending has to
    // be the exact reverse of ascending.
    std::reverse(sorted.begin(), sorted.end());
    // Grid row 1 is the first data row and matches index 0 of the list, hence the minus one.
    for (int row = 1; row < grid.rowCount(); ++row) QCOMPARE(grid.cell(0, row), sorted[row - 1]);
}

void TestFrame::frameGivesToolsResultsAndCaption() {
    ScriptedUi ui;
    TestFolder folder;
    TwoGridDialog dialog;
    // The caption label shows the window's caption, and follows a new one.
    QCOMPARE(dialog.lblCaption->text(), QStringLiteral("Two Grids"));
    // One call has to change both the painted caption label and the window's title.
    dialog.setCaption(QStringLiteral("Renamed"));
    QCOMPARE(dialog.lblCaption->text(), QStringLiteral("Renamed"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Renamed"));
    // With the custom policy Qt asks for the menu by a signal, which is how the grid tools get
    // theirs shown; the grid with its own menu is left at Qt's default.
    QCOMPARE(dialog.plain->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(dialog.own->contextMenuPolicy(), Qt::DefaultContextMenu);
    QCOMPARE(dialog.cmdOK->toolTip(), QStringLiteral("Accept"));
    QCOMPARE(dialog.cmdCancel->toolTip(), QStringLiteral("Cancel"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);

    const QSize workArea = dialog.screen()->availableGeometry().size();
    QVERIFY(dialog.maximumHeight() <= workArea.height());
    // Qt keeps a resize within the maximum size, so a height 500 past the work area has to be cut
    // back to it.
    dialog.resize(400, workArea.height() + 500);
    QVERIFY(dialog.height() <= workArea.height());

    dialog.cmdOK->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    dialog.cmdCancel->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Cancel has just left the result at Rejected. Setting it to Accepted first makes sure that
    // the check below sees the work of the exit button.
    dialog.setResult(QDialog::Accepted);
    dialog.cmdExit->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestFrame::escapeActsOnlyAsAShownCancel_data() {
    QTest::addColumn<bool>("cancelShown");
    QTest::addColumn<bool>("cancelEnabled");
    QTest::addColumn<bool>("closes");
    // Escape closes the dialog only with the Cancel button both shown and enabled; the other two
    // rows take away one of these conditions each.
    QTest::newRow("Cancel shown") << true << true << true;
    QTest::newRow("Cancel hidden") << false << true << false;
    QTest::newRow("Cancel disabled") << true << false << false;
}

void TestFrame::escapeActsOnlyAsAShownCancel() {
    QFETCH(bool, cancelShown);
    QFETCH(bool, cancelEnabled);
    QFETCH(bool, closes);
    ScriptedUi ui;
    TestFolder folder;
    TwoGridDialog dialog;
    dialog.cmdCancel->setVisible(cancelShown);
    dialog.cmdCancel->setEnabled(cancelEnabled);
    // Counts clicks of the button itself: Escape has to act through Cancel, so that whatever is
    // connected to the button runs as well, and not just reject the dialog.
    QSignalSpy cancelled(dialog.cmdCancel, &QToolButton::clicked);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.setResult(-1);
    // The key goes to a grid inside the dialog, as it would with the focus there, so it has to be
    // noticed from a child widget.
    QTest::keyClick(dialog.plain, Qt::Key_Escape);
    QCOMPARE(dialog.isVisible(), !closes);
    QCOMPARE(dialog.result(), closes ? int(QDialog::Rejected) : -1);
    QCOMPARE(cancelled.size(), closes ? 1 : 0);
}

// A long copy runs in the program's main thread, and its steps process window events to keep the
// display alive. During that time another window must not react to clicks, or an action could
// start in the middle of the copy.
void TestFrame::progressOfALongCopyHoldsTheOtherWindows() {
    ScriptedUi ui;
    TestFolder folder;
    // Another window of the program, with a button someone clicks while the copy runs.
    QWidget other;
    other.resize(200, 100);
    auto *button = new QPushButton(QStringLiteral("Act"), &other);
    button->setGeometry(0, 0, 200, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QSignalSpy acted(button, &QPushButton::clicked);
    // Clicks by way of the window handle and not the widget: the event then passes through Qt's
    // check for modal windows, which an event sent straight to the button would miss.
    const auto clickTheButton = [&] {
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    };
    std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    progress->begin(QStringLiteral("Getting records:training"), 50000);
    bool clickedMeanwhile = false;
    // A timer of zero runs as soon as events are processed. The test runs no event loop of its own
    // here, so the click can happen only from within one of the steps.
    QTimer::singleShot(0, &other, [&] {  // when the steps first let window messages through
        clickTheButton();
        clickedMeanwhile = true;
    });
    for (int i = 0; i < 50000; ++i) progress->step();
    // Without this check, the count of zero below would also hold if the click had never been
    // tried.
    QVERIFY(clickedMeanwhile);
    QCOMPARE(acted.size(), 0);  // no other window of the program took input meanwhile
    // The last step does not close the dialog: it stays up as the active modal window until the
    // sink is destroyed.
    QWidget *shown = QApplication::activeModalWidget();
    QVERIFY(qobject_cast<TfrmProgress *>(shown) != nullptr);
    QCOMPARE(qobject_cast<TfrmProgress *>(shown)->lblCaption->text(),
             QStringLiteral("Getting records:training"));
    QCOMPARE(qobject_cast<TfrmProgress *>(shown)->Meter->value(), 50000);  // every step counted
    // Once the copy is over, the same click acts.
    progress.reset();
    // Proves that the earlier click failed because of the modal dialog and not because it missed
    // the button.
    clickTheButton();
    QCOMPARE(acted.size(), 1);
}

void TestFrame::progressDialogLayout() {
    TfrmProgress progress;
    QCOMPARE(progress.height(), 157);
    QVERIFY(progress.lblMessage->text().isEmpty());
    // The dialog is never shown in this test, so isVisible would be false for any button.
    // isVisibleTo tells whether the button would appear along with the dialog.
    QVERIFY(!progress.cmdOK->isVisibleTo(&progress));
    QCOMPARE(progress.Meter->geometry(), QRect(32, 81, 633, 33));
    // Three steps against a maximum of 2: the extra one must leave the meter full, neither
    // wrapping round nor resetting it.
    progress.Meter->setMaximum(2);
    progress.stepIt();
    progress.stepIt();
    progress.stepIt();
    QCOMPARE(progress.Meter->value(), 2);
}

// Supplies the main function with its QApplication. The moc file is included after it because the
// test class is defined in this source file and not in a header.
QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
