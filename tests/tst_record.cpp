// The signed record: the acknowledgement page and its texts, the comments dialog, the join
// behind the procedure, the procedures refused, and the record and row filed by the sign-off.
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <set>

#include "core/errors.h"
#include "core/uglobal.h"
#include "data/recordfiles.h"
#include "data/sqlrun.h"
#include "data/trainingqueries.h"
#include "data/trainingwriter.h"
#include "procedurepdf.h"
#include "samplepdf.h"
#include "scriptedui.h"
#include "signoff/ackpage.h"
#include "signoff/fComments.h"
#include "signoff/fSignoff.h"
#include "signoff/fpdfSign.h"
#include "signoff/fpdfView.h"
#include "signoff/pdfjoin.h"
#include "signoff/pdfsafety.h"
#include "signoff/procedurebytes.h"
#include "signoff/recorddigests.h"
#include "signoff/recordinfo.h"
#include "signoff/recordproof.h"
#include "signoff/signedrecord.h"
#include "signofffixture.h"
#include "testfolder.h"
#include "wholefile.h"

namespace {

// A PDF of the given objects, numbered from 1 (the catalogue), with a cross-reference table.
QByteArray pdfFromObjects(const QList<QByteArray> &objects, const QByteArray &trailerKeys = {}) {
    // The four bytes after the second % are all above 127. By PDF convention they tell tools that
    // the file holds binary data, so it is not treated as plain text.
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qint64> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is written, so it points at the object's own
        // number. Entry i of the list belongs to object i + 1, the order in which the table below
        // lists them.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qint64 xref = out.size();
    // The count includes entry 0, the free entry that every table starts with, so five objects
    // give "0 6". Each entry has to be exactly 20 bytes long, because readers reach an entry by
    // multiplying; hence the ten padded digits and the blank before the line end.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Root is fixed at object 1, so callers must put the catalogue first in their list. The
    // number after startxref is the place of the word "xref", taken before the table was written.
    // trailerKeys goes in as it stands and has to be whole key and value pairs.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " +
           trailerKeys + ">>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// The font is always named as object 3, so a caller's list must have a font in third place. The
// contents and the extra keys are pasted in unread: "4 0 R" for a stream, or a run such as "/AA <<
// ... >>" for page actions.
QByteArray pageObject(const QByteArray &parent, const QByteArray &contents,
                      const QByteArray &more = {}) {
    return "<< /Type /Page /Parent " + parent +
           " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " + contents +
           " " + more + " >>";
}

// The text goes into a PDF string between parentheses without any escaping, so it must hold no
// unbalanced parenthesis and no backslash. /Length counts the content alone, not the line end
// written before endstream.
QByteArray textStream(const QByteArray &text) {
    const QByteArray content = "BT /F1 18 Tf 50 700 Td (" + text + ") Tj ET";
    return "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

// A one-page procedure whose page tree has that many levels of nodes above the page.
QByteArray deepPageTree(int levels) {
    // Place 2 is held by an empty entry, because the root's text needs its child's number and is
    // set in the loop below. The font and the stream stay at 3 and 4, where the page object
    // expects them.
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", QByteArray(),
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                 textStream("Deep")};
    // 2 is the root; nodes 5 .. 5 + levels - 2 below it; the page last.
    const int page = 5 + levels - 1;
    // Builds the chain from the root down. With 3 levels the page is object 7: level 0 is object 2
    // with child 5, level 1 is object 5 with child 6 and parent 2, and level 2 is object 6 with
    // child 7 and parent 5. Every node counts one page, since the chain never branches.
    for (int level = 0; level < levels; ++level) {
        const int self = level == 0 ? 2 : 4 + level;
        const int kid = level == levels - 1 ? page : 5 + level;
        const QByteArray body =
            "<< /Type /Pages /Kids [" + QByteArray::number(kid) + " 0 R] /Count 1" +
            (level == 0 ? QByteArray()
                        : " /Parent " + QByteArray::number(self == 5 ? 2 : self - 1) + " 0 R") +
            " >>";
        // The root fills its reserved place; the other nodes are appended in order, so the
        // position in the list gives each the number its parent already names. Appending in
        // another order would break the links.
        if (level == 0)
            objects[1] = body;
        else
            objects.append(body);
    }
    // The page's parent is the node numbered just before it, which holds from two levels on: with
    // one level the page would be 5 and the object before it the text stream, not the root.
    objects.append(pageObject(QByteArray::number(page - 1) + " 0 R", "4 0 R"));
    return pdfFromObjects(objects);
}

// A one-page procedure with an array nested that deep in its page's resources.
QByteArray deeplyNestedResources(int depth) {
    // A depth of 3 gives [[[]]]. The brackets balance, so the syntax is correct and only the depth
    // can be the reason for a refusal.
    const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
    return pdfFromObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", textStream("Nested"),
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
         "/Font << /F1 3 0 R >> /Deep " +
             nested + " >> /Contents 4 0 R >>"});
}

// A one-page procedure of ten forms, each drawing the next ten times: a few bytes that ask a
// viewer for ten thousand million drawing steps.
QByteArray formsDrawingForms(int levels) {
    // With ten levels the forms are objects 6 to 15. The page draws form 6 ten times and nine of
    // the forms draw the next one ten times, so the last form's one square is asked for 10 times
    // 10 to the ninth, or 10,000,000,000 times.
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                 textStream("Forms") + QByteArray(), QByteArray()};
    // Objects 6 .. 6 + levels - 1 are the forms; the page draws the first ten times.
    QByteArray tenTimes;
    // The same content serves the page and all forms but the last, because /X is looked up in the
    // resources of whatever is being drawn. Each level maps /X to a different object.
    for (int i = 0; i < 10; ++i) tenTimes += "/X Do ";
    const QByteArray pageContent = "q " + tenTimes + "Q";
    // Takes the place of the text stream put there as a filler; object 4 is still the page's
    // content, but it now draws forms and shows no text, so it needs no font.
    objects[3] = "<< /Length " + QByteArray::number(pageContent.size()) + " >>\nstream\n" +
                 pageContent + "\nendstream";
    objects[4] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
        "/X 6 0 R >> >> /Contents 4 0 R >>";
    // Level n is object 6 + n and its /X is object 7 + n. The last level has no resources and
    // fills a single square; if it drew /X as well, it would name an object that does not exist.
    for (int level = 0; level < levels; ++level) {
        const bool last = level == levels - 1;
        const QByteArray content = last ? QByteArray("0 0 1 1 re f") : tenTimes;
        const QByteArray resources =
            last ? QByteArray()
                 : " /Resources << /XObject << /X " + QByteArray::number(7 + level) + " 0 R >> >>";
        objects.append("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10]" + resources +
                       " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" +
                       content + "\nendstream");
    }
    return pdfFromObjects(objects);
}

// A procedure that acts when opened: an open action and named JavaScript in its catalogue, a
// page action and a link that launch programs.
QByteArray activeProcedure() {
    // The numbers matter, since the objects name one another: 6 is the script in the name tree, 7
    // a link that only goes to a page, 8 a form field with scripts, 9 and 10 an outline whose
    // entry launches a program. The page's first annotation hides a launch behind a web link
    // through /Next. The link in object 7 is the one recordCarriesNoActionsNorLock expects to keep
    // its action.
    return pdfFromObjects(
        {"<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >> "
         "/AA << /WC << /S /JavaScript /JS (app.alert\\(2\\)) >> >> /Names << /JavaScript << "
         "/Names [(run) 6 0 R] >> >> /AcroForm << /Fields [8 0 R] /XFA (scripts) >> /Outlines 9 "
         "0 R >>",
         "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", textStream("Active page"),
         pageObject("2 0 R", "4 0 R",
                    "/AA << /O << /S /Launch /F (calc.exe) >> >> /Annots [ << /Type /Annot "
                    "/Subtype /Link /Rect [0 0 100 100] /A << /S /URI /URI (http://x) /Next << /S "
                    "/Launch /F (cmd.exe) >> >> >> 7 0 R ]"),
         "<< /S /JavaScript /JS (app.alert\\(3\\)) >>",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /GoTo /D [5 0 R /Fit] >> >>",
         "<< /FT /Tx /T (total) /AA << /K << /S /JavaScript /JS (event.value\\(\\)) >> /C << "
         "/S /JavaScript /JS (calc\\(\\)) >> >> >>",
         "<< /Type /Outlines /First 10 0 R /Last 10 0 R /Count 1 >>",
         "<< /Title (Run) /Parent 9 0 R /A << /S /Launch /F (calc.exe) >> >>"});
}

// One word of a page as poppler's text extractor finds it, in points from the page's corner.
struct PageWord {
    QString text;
    QRectF box;
};

// Writes the page to memory, pipes it through pdftotext and reads the words out of the tool's
// HTML. If the tool does not run, the list is simply empty, so a check that loops over the words
// has to make sure first that there are some, or it passes without testing anything.
QList<PageWord> pageWords(const AckPage &page) {
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    page.write(pdf);
    QProcess extract;
    extract.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-bbox"), QStringLiteral("-"), QStringLiteral("-")});
    extract.write(pdf.data());
    // Closing the channel tells pdftotext that the document is complete. Without it the tool would
    // go on waiting for input and waitForFinished would run into its time limit.
    extract.closeWriteChannel();
    extract.waitForFinished();
    // Captures 1 to 4 are the box's edges and 5 is the word. The word may run up to the next "<"
    // because the tool writes a real "<" inside a word as an entity.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<PageWord> words;
    const QString html = QString::fromUtf8(extract.readAllStandardOutput());
    for (auto m = word.globalMatch(html); m.hasNext();) {
        const auto w = m.next();
        // The ampersand has to be turned back last. A page that prints "&lt;" literally arrives as
        // "&amp;lt;"; with the ampersand first it would become "&lt;" and then wrongly "<".
        QString text = w.captured(5);
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        words.append({text, QRectF(QPointF(w.captured(1).toDouble(), w.captured(2).toDouble()),
                                   QPointF(w.captured(3).toDouble(), w.captured(4).toDouble()))});
    }
    return words;
}

// The words of a page that another page, the same but for one text, does not have.
QList<PageWord> addedWords(const QList<PageWord> &page, QList<PageWord> other) {
    // A difference that counts repeats: each word of the page uses up one like word of the other
    // page. The other list is taken by value, so the caller's own list keeps its words. Rendering
    // a page with and without one element and subtracting the two leaves the words that element
    // printed.
    QList<PageWord> added;
    for (const PageWord &w : page) {
        // Like means the same text with its upper left corner in the same place to a hundredth of
        // a point. A word that moved therefore counts as added, which is why the two pages
        // compared may differ in one element only.
        const auto same = std::find_if(other.begin(), other.end(), [&](const PageWord &o) {
            return o.text == w.text && qAbs(o.box.left() - w.box.left()) < 0.01 &&
                   qAbs(o.box.top() - w.box.top()) < 0.01;
        });
        // The match is taken out so that it cannot serve twice: a word printed twice in one place,
        // and once on the other page, is reported once as added.
        if (same != other.end())
            other.erase(same);
        else
            added.append(w);
    }
    return added;
}

// Words line by line, top down and left to right, run together.
QString readAlong(QList<PageWord> words) {
    // Tops within half a point count as one line, which allows for small differences within a
    // line. The order is only sound while separate lines lie further apart than that, as lines of
    // readable print do.
    std::sort(words.begin(), words.end(), [](const PageWord &a, const PageWord &b) {
        return qAbs(a.box.top() - b.box.top()) > 0.5 ? a.box.top() < b.box.top()
                                                     : a.box.left() < b.box.left();
    });
    QString text;
    for (const PageWord &w : words) text += w.text;
    return text;
}

// readAlong joins words with nothing between them, so the text it is compared with must lose its
// blanks and line ends too. The text is taken by value and the caller's string is left alone.
QString withoutSpaces(QString text) {
    static const QRegularExpression space(QStringLiteral("\\s"));
    return text.remove(space);
}

// An element's box is measured from the corner of the page's content area, the extracted words
// from the corner of the sheet. The shift brings both into the same points, so that boxes and
// words can be compared.
QRectF onPage(const AckPage &page, const char *element) {
    return page.element(QString::fromLatin1(element))
        .box.translated(AckPage::kContentLeft, AckPage::kContentTop);
}

// The size a word is printed in, from its height beside the first word of an element drawn as
// designed (the extractor's word height is the font's ascent and descent at its size).
double pointSize(const PageWord &word, const AckPage &page, const QList<PageWord> &words,
                 const char *element) {
    // Works by proportion: if the reference word is 12 high in an element of size 10 and the
    // measured word is 9.6 high, its size is 10 * 9.6 / 12 = 8.
    const AckPage::Element &e = page.element(QString::fromLatin1(element));
    // The reference is the element's first word, up to the first blank of its first line. An
    // element without text gives an empty reference, which no extracted word matches.
    const QString first = e.lines.value(0).section(QLatin1Char(' '), 0, 0);
    const QPointF at = onPage(page, element).topLeft();
    // The reference is found by its text and its place, within a point of the element's corner,
    // since the same word may be printed elsewhere on the page.
    for (const PageWord &w : words)
        if (w.text == first && qAbs(w.box.left() - at.x()) < 1 && qAbs(w.box.top() - at.y()) < 1)
            return e.fontSize * word.box.height() / w.box.height();
    // Reached when the reference word was not printed where it was designed to be. Zero is below
    // the smallest size the tests accept, so the caller's check fails instead of passing on an
    // unknown size.
    return 0;
}

QString described(const PageWord &w) {
    return QStringLiteral("\"%1\" at %2,%3-%4,%5")
        .arg(w.text)
        .arg(w.box.left())
        .arg(w.box.top())
        .arg(w.box.right())
        .arg(w.box.bottom());
}

// The number a "characters left" label shows, or -1.
int charactersLeftOn(const QLabel *label) {
    // The pattern covers the whole label and both "1 character left" and "2 characters left". Any
    // other wording gives -1, a number a count cannot have, so callers can tell it from a full
    // box.
    static const QRegularExpression left(QStringLiteral("^(\\d+) characters? left$"));
    const auto m = left.match(label->text());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Each line has 27 or 28 characters and there is no line end after the last. The tests that use it
// first assert that it does not fit, so a larger comments box would show up there.
QString twentyCommentLines() {
    QStringList lines;
    for (int i = 1; i <= 20; ++i)
        lines.append(QStringLiteral("Cmmm line %1 of the comments").arg(i));
    return lines.join(QLatin1Char('\n'));
}

// The page as one stage of the signing fills it, with signatures drawn as a capture saves them
// into the folder; "" leaves the page as designed.
AckPage pageAtStage(const QString &stage, const TestFolder &folder) {
    auto signature = [&](const QString &name, QColor paper, bool colourInk) {
        QImage ink(800, 250, QImage::Format_RGB32);
        ink.fill(paper);
        QPainter pen(&ink);
        pen.setPen(QPen(colourInk ? QColor(20, 60, 200) : QColor(Qt::black), 3));
        // Twelve slanted strokes with changing ends: the first runs from 30,200 to 80,40, the
        // second from 90,150 to 140,70. The last one ends at x = 740, inside the 800 pixels, so
        // none is cut off at the edge.
        for (int s = 0; s < 12; ++s)
            pen.drawLine(30 + s * 60, 200 - (s % 3) * 50, 80 + s * 60, 40 + (s % 4) * 30);
        // The painter has to finish with the picture before it is saved, so that all the strokes
        // are in the bitmap.
        pen.end();
        const QString path = folder.path(name);
        ink.save(path, "BMP");
        return path;
    };
    AckPage page;
    // The stage names are plain strings shared with the data rows of pageWrittenLooksAsDrawnByQt.
    // A name that matches none of the branches leaves the page as designed, just as the empty one
    // does, so a row's spelling has to agree with these.
    if (stage == QLatin1String("First")) {
        page.addLine("prDate", "01/02/2023 10:11:12");
        page.addLine("lblEmpTime", "01/02/2023 10:12:13");
        page.loadBitmap("prMan", signature("man.bmp", QColor(255, 255, 224), false));
        page.loadBitmap("prEmp", signature("emp.bmp", Qt::white, false));
        page.setFirstLine("txtMan", "Alex Morgan");
        page.setFirstLine("txtEmp", "Aoife Dunmore");
        page.setLabel("lblTitle", "Title: Hand Washing");
        page.setLabel("lblAck", "Stage 1; Task Introduction");
        page.setLabel("lblTrainTime", "Training took 00:12  to complete");
    } else if (stage == QLatin1String("Refresher")) {
        // This stage changes the page most: texts are emptied, a label is moved, an element is
        // removed and a long title and comments are set. Both ways of writing the page have to
        // follow every one of these changes.
        page.clearText("memAck");
        page.setLabel("lblStage", "Stage 2; On The Job Competency Training");
        page.moveTop("lblStage", 110);
        page.setLabel("lblComment", "Comments");
        page.remove("recComments");
        page.setLabel("lblhours", QString());
        page.setText("txtComment",
                     "Knife held well.\nSteel used before every cut, as shown; "
                     "a second round of practice on the line next week.");
        page.setLabel("lblTrainTime", "5");
        page.setLabel("lblTitle",
                      "Title: Boning of the forequarter, with the steel and the "
                      "mesh glove, on the line");
        page.loadBitmap("prMan", signature("man.bmp", Qt::white, false));
        page.loadBitmap("prTrans", signature("trans.bmp", QColor(250, 240, 230), true));
        page.setFirstLine("txttrans", "Ewa Lis");
        page.addLine("lblTransTime", "01/02/2023 10:20:00");
        page.setLabel("lblTransNeeded", QString());
    } else if (stage == QLatin1String("None")) {
        page.setLabel("lblStage", " No Futher Training");
        page.setLabel("lblFurther", "X");
        // The names go beyond ASCII, and the second beyond Latin-1 with its crossed L and euro
        // sign, so they test how the page's writer encodes letters and not only where it places
        // them.
        page.setFirstLine("txtMan", QString::fromUtf8("Seán Ó Briain"));
        page.setFirstLine("txtEmp", QString::fromUtf8("Zoë Müller-Łukasz €"));
        page.loadBitmap("prMan", signature("man.bmp", Qt::white, false));
    }
    return page;
}

// Pixels of two renderings of a page that differ and have no like within a pixel's reach in the
// other (anti-aliasing aside); the first of them and how many differ at all are told.
int unlikePixels(const QImage &a, const QImage &b, QPoint *first, int *differing) {
    // Each colour channel may differ by up to 64: 255 against 200 is alike, 255 against 190 is
    // not. That passes over the shades of smoothed edges but still tells ink from paper.
    auto close = [](QRgb p, QRgb q) {
        return qAbs(qRed(p) - qRed(q)) <= 64 && qAbs(qGreen(p) - qGreen(q)) <= 64 &&
               qAbs(qBlue(p) - qBlue(q)) <= 64;
    };
    // Looks at the pixel and its eight neighbours. Neighbours outside the picture are skipped, so
    // pixels on the border are compared with fewer.
    auto hasLikeNear = [&](const QImage &in, int x, int y, QRgb colour) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint at(x + dx, y + dy);
                if (in.rect().contains(at) && close(in.pixel(at), colour)) return true;
            }
        return false;
    };
    int unlike = 0;
    *differing = 0;
    // Both pictures are read at the same coordinates over the size of the first, so they must be
    // equally large; the caller compares the sizes beforehand.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (close(p, q)) continue;
            ++*differing;
            // Looked up both ways because one way misses strokes. Where only the second picture
            // has a thin line, the first one's paper colour is still found beside the line; it is
            // the line's colour, not found in the first, that gives it away.
            if (!hasLikeNear(b, x, y, p) || !hasLikeNear(a, x, y, q)) {
                // Set at the first unlike pixel only, in reading order. If there is none, the
                // caller's point keeps the value it had.
                if (unlike++ == 0) *first = QPoint(x, y);
            }
        }
    return unlike;
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data fills the
// table for the slot of the same name without the ending, which then runs once per row, so the two
// have to be renamed together.
class TestRecord : public QObject {
    Q_OBJECT
private slots:
    void durationRounding_data();
    void durationRounding();
    void courseNameCutAtFirstDot();
    void lowestFreeRecordNumber();
    void longTextsStayInTheirBoxes();
    void longTitleStaysInTheHeader_data();
    void longTitleStaysInTheHeader();
    void commentsDialogTakesWhatThePageHolds_data();
    void commentsDialogTakesWhatThePageHolds();
    void commentsLeftCountsDown_data();
    void commentsLeftCountsDown();
    void recordHoldsTheProcedureAsShown();
    void hostileProcedureIsRefusedBeforeItIsShown_data();
    void hostileProcedureIsRefusedBeforeItIsShown();
    void recordCarriesNoActionsNorLock_data();
    void recordCarriesNoActionsNorLock();
    void overlongTextsAreRefusedBeforeTheDatabase();
    void pageTextsPerStage_data();
    void pageTextsPerStage();
    void recordHoldsProcedureThenPageAndRow();
    void unjoinableProcedureFailsAtOnce();
    void signatureBoxLooksAsCaptured();
    void signaturePictureReadAsAnyReaderReadsIt_data();
    void signaturePictureReadAsAnyReaderReadsIt();
    void pageWrittenLooksAsDrawnByQt_data();
    void pageWrittenLooksAsDrawnByQt();
    void joinKeepsEveryKindOfProcedureValid_data();
    void joinKeepsEveryKindOfProcedureValid();
    void joinKeepsTheDigestsOfWhatItWrote_data();
    void joinKeepsTheDigestsOfWhatItWrote();
    void brokenProcedureIsRefused_data();
    void brokenProcedureIsRefused();
};

// The three results do not round alike. The minutes go to the nearest whole number, halves to the
// even one: 90 s is 1.5 and gives 2, while 150 s is 2.5 and gives 2 as well. The page's text cuts
// the seconds off: 770 s counts as 13 minutes but reads 00:12. Beyond a day, 90,120 s stay 1,502
// minutes while the clock, less 86,400 s, shows 01:02:00. The two blanks before "to" belong to the
// text.
void TestRecord::durationRounding_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("clock");  // the sign-off form's clock, hh:nn:ss
    QTest::addColumn<QString>("took");   // the page's duration text
    QTest::newRow("20 s") << 20 << 0 << "00:00:20"
                          << "Training took 00:00  to complete";
    QTest::newRow("30 s, half to even") << 30 << 0 << "00:00:30"
                                        << "Training took 00:00  to complete";
    QTest::newRow("40 s") << 40 << 1 << "00:00:40"
                          << "Training took 00:00  to complete";
    QTest::newRow("90 s, half to even") << 90 << 2 << "00:01:30"
                                        << "Training took 00:01  to complete";
    QTest::newRow("150 s, half to even") << 150 << 2 << "00:02:30"
                                         << "Training took 00:02  to complete";
    QTest::newRow("12 min 50 s") << 770 << 13 << "00:12:50"
                                 << "Training took 00:12  to complete";
    QTest::newRow("3,700 s") << 3700 << 62 << "01:01:40"
                             << "Training took 01:01  to complete";
    // Past a day the clock starts again, as a time of day does.
    QTest::newRow("25 hours and 2 minutes") << 90120 << 1502 << "01:02:00"
                                            << "Training took 01:02  to complete";
}

void TestRecord::durationRounding() {
    QFETCH(int, seconds);
    QFETCH(int, minutes);
    QFETCH(QString, clock);
    QFETCH(QString, took);
    // Start and end are given, not read from the system clock, so the result depends on the row
    // alone. All three functions get the same pair, which shows their different rounding side by
    // side.
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0));
    const QDateTime end = start.addSecs(seconds);
    QCOMPARE(durationMinutes(start, end), minutes);
    QCOMPARE(elapsedClock(start, end), clock);
    QCOMPARE(trainingTookText(start, end), took);
}

// The folder is dropped and the name ends at its first dot, not at the extension: "Hand.wash.pdf"
// gives "Hand". A name without a dot is kept whole.
void TestRecord::courseNameCutAtFirstDot() {
    QCOMPARE(courseNameOf(QStringLiteral("/x/Hand.wash.pdf")), QStringLiteral("Hand"));
    QCOMPARE(courseNameOf(QStringLiteral("/x/Knives")), QStringLiteral("Knives"));
}

void TestRecord::lowestFreeRecordNumber() {
    TestFolder folder;
    QDir().mkpath(folder.path("e"));
    // The files are created empty because only their names count. Leaving out 2 tells the lowest
    // free number from the one after the highest, which would be 4.
    for (const char *name : {"e/1.pdf", "e/3.pdf"}) {
        QFile file(folder.path(name));
        file.open(QIODevice::WriteOnly);
    }
    // The two colons are needed: inside this class the plain name means the test slot, which hides
    // the function being tested.
    QCOMPARE(::lowestFreeRecordNumber(folder.path("e")), 2);
    // This folder was never created. A folder that does not exist counts as one without records,
    // so numbering starts at 1.
    QCOMPARE(::lowestFreeRecordNumber(folder.path("empty")), 1);
}

void TestRecord::longTextsStayInTheirBoxes() {
    // Comments longer than the dialog takes, given to the page directly, and the
    // acknowledgement text as designed (its second line is wider than its box).
    const QString comment = twentyCommentLines();
    // Makes sure the text really is too long. If it fitted, the checks on cutting further down
    // would have nothing to cut.
    QVERIFY(!AckPage::commentFits(comment));
    AckPage page;
    page.setText(QStringLiteral("txtComment"), comment);
    const QList<PageWord> all = pageWords(page);
    // For each element the page is written once more with that element emptied, and the words that
    // disappear are the ones it printed. This finds words that ran out of the box too, which a
    // search inside the box would miss.
    for (const char *element : {"txtComment", "memAck"}) {
        AckPage without = page;
        without.clearText(QString::fromLatin1(element));
        const QList<PageWord> words = addedWords(all, pageWords(without));
        // Guards the loop below: with no words found, every one of them would be inside the box
        // and the test would pass on an empty list.
        QVERIFY2(words.size() > 3, element);
        // The box is widened by a hundredth of a point for the rounding of the printed
        // coordinates, far less than anyone could see.
        const QRectF box = onPage(page, element).adjusted(-0.01, -0.01, 0.01, 0.01);
        for (const PageWord &w : words)
            QVERIFY2(box.contains(w.box),
                     qPrintable(QLatin1String(element) + QLatin1String(": ") + described(w)));
    }
    // The comments in readable print up to where the box ends, in order, and the cut shown.
    AckPage without = page;
    without.clearText(QStringLiteral("txtComment"));
    const QList<PageWord> drawn = addedWords(all, pageWords(without));
    // Text may be shrunk to fit, but not below 8 points. The trainer's name element serves as the
    // measure because it is printed in its designed size on this page.
    for (const PageWord &w : drawn)
        QVERIFY2(pointSize(w, page, all, "txtMan") >= 8 - 0.01, qPrintable(described(w)));
    // What was printed must be the beginning of the comments followed by an ellipsis. The last
    // character is taken off and the rest compared without blanks, so a lost or swapped word in
    // the middle fails as well as a missing ellipsis.
    const QString read = readAlong(drawn);
    QVERIFY2(read.endsWith(QStringLiteral("\u2026")), qPrintable(read));
    QVERIFY2(withoutSpaces(comment).startsWith(read.chopped(1)), qPrintable(read));
}

void TestRecord::longTitleStaysInTheHeader_data() {
    QTest::addColumn<QString>("course");
    QTest::addColumn<bool>("asDesigned");  // one line in the design's place and size
    // A single word with no blank to break at. The part added has 21 letters, so the loop stops at
    // 105 and the row below keeps the first 100.
    QString word;
    while (word.size() < 100) word += QStringLiteral("Boningknifesharpening");
    // Ten words of nine letters with nine blanks between them make 99 characters; the extra letter
    // on the last word brings the title to the 100 the test asks for.
    QStringList wideWords(10, QString(9, QLatin1Char('W')));
    wideWords.last() += QLatin1Char('W');
    QTest::newRow("short") << QStringLiteral("Knife Sharpening") << true;
    QTest::newRow("100 wide letters") << QString(100, QLatin1Char('W')) << false;
    QTest::newRow("100 characters of wide words") << wideWords.join(QLatin1Char(' ')) << false;
    QTest::newRow("100 characters of mixed words")
        << QStringLiteral(
               "Working safely at the Wentworth bone saw, carcass splitter and "
               "hock cutter, Workstation WM-14 Hall B")
        << false;
    QTest::newRow("one word of 100 characters") << word.left(100) << false;
}

void TestRecord::longTitleStaysInTheHeader() {
    QFETCH(QString, course);
    QFETCH(bool, asDesigned);
    // Keeps the rows honest: a long title that is edited and no longer has exactly 100 characters
    // fails here, instead of quietly testing an easier case.
    if (!asDesigned) QCOMPARE(course.size(), 100);  // as long as the course column allows
    const QString title = QStringLiteral("Title: ") + course;
    // Two pages that differ only in the title, so that subtracting their words leaves the title's.
    // The second gets an empty title because the label may have a designed text of its own.
    AckPage page, without;
    page.setLabel(QStringLiteral("lblTitle"), title);
    without.setLabel(QStringLiteral("lblTitle"), QString());
    const QList<PageWord> all = pageWords(page);
    const QList<PageWord> words = addedWords(all, pageWords(without));
    QCOMPARE(readAlong(words), withoutSpaces(title));  // all of it, in order

    // Between the picture and the details boxes, below the section line, above the header's
    // bottom, clear of the frame lines' width.
    const QRectF header = onPage(page, "PRRect11"), picture = onPage(page, "PRRect12"),
                 details = onPage(page, "PRRect13");
    // The lower edge of the title's room is not assumed but measured, from the word "Section" as
    // printed. If the word is not found the value stays 0 and the check after the loop fails.
    double belowSection = 0;
    for (const PageWord &w : all)
        if (w.text == QLatin1String("Section")) belowSection = w.box.bottom();
    QVERIFY(belowSection > header.top());
    // The room is drawn in by half a point beside the two boxes and above the header's bottom, so
    // that a letter touching a frame line already counts as outside.
    const QRectF room(QPointF(picture.right() + 0.5, belowSection),
                      QPointF(details.left() - 0.5, header.bottom() - 0.5));
    QSet<int> lines;
    for (const PageWord &w : words) {
        QVERIFY2(room.contains(w.box), qPrintable(described(w)));
        // The date label is the measure here, since the title's own size is what is in question.
        const double size = pointSize(w, page, all, "lblDate");
        QVERIFY2(size >= 8 - 0.01, qPrintable(QString::number(size) + described(w)));
        // A short title must not be touched by the fitting at all: it keeps both its designed size
        // and its designed height on the page.
        if (asDesigned) {
            QVERIFY2(qAbs(size - page.element(QStringLiteral("lblTitle")).fontSize) < 0.01,
                     qPrintable(QString::number(size)));
            QVERIFY2(qAbs(w.box.top() - onPage(page, "lblTitle").top()) < 0.01,
                     qPrintable(described(w)));
        }
        // Tops are counted in tenths of a point, so words at 100.02 and 100.04 both give 1000 and
        // count as one line. The number of different keys is the number of lines printed.
        lines.insert(qRound(w.box.top() * 10));
    }
    QVERIFY2(lines.size() <= (asDesigned ? 1 : 2), qPrintable(QString::number(lines.size())));
}

// The rows run into different limits: too many lines, too many characters, and words that are
// wider than the box and have to be broken. The last one pastes into the middle, where text on
// both sides must survive.
void TestRecord::commentsDialogTakesWhatThePageHolds_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<int>("at");  // where the paste goes in
    QTest::addColumn<QString>("pasted");
    QString wideWords;
    // Six lines of 70 of the letter M without a blank, each ended by a line end, so there is no
    // place to wrap a line between words.
    for (int i = 0; i < 6; ++i) wideWords += QString(70, QLatin1Char('M')) + QLatin1Char('\n');
    QTest::newRow("twenty short lines") << QString() << 0 << twentyCommentLines();
    // A hundred characters beyond the dialog's own limit, in wide letters, so that the number of
    // characters and the room on the page both come into play.
    QTest::newRow("wide letters beyond the limit")
        << QString() << 0 << QString(TfrmComments::kMaxComment + 100, QLatin1Char('W'));
    QTest::newRow("words wider than the box") << QString() << 0 << wideWords;
    // Position 11 is just after the first line end, as "First line" has 10 characters. The pasted
    // text has no line end of its own, so its last part runs straight into "Last line".
    QTest::newRow("between two lines")
        << QStringLiteral("First line\nLast line") << 11 << twentyCommentLines();
}

void TestRecord::commentsDialogTakesWhatThePageHolds() {
    QFETCH(QString, existing);
    QFETCH(int, at);
    QFETCH(QString, pasted);
    const QString before = existing.left(at), after = existing.mid(at);
    // Every row has to overflow, because the checks below are about what is cut. It also means
    // that less than the whole paste is kept, so there is always a next character to try.
    QVERIFY(!TfrmComments::takes(before + pasted + after));  // more than fits
    TfrmComments dialog;
    dialog.memComments->setPlainText(existing);
    QTextCursor cursor = dialog.memComments->textCursor();
    // setPlainText leaves the cursor at the start. The position is set on a copy of the cursor and
    // only takes effect once that copy is handed back to the editor.
    cursor.setPosition(at);
    dialog.memComments->setTextCursor(cursor);
    dialog.memComments->insertPlainText(pasted);  // as a paste does

    // What was there stays; of the paste, what fits, where it went, and not a character more.
    const QString taken = dialog.memComments->toPlainText();
    QVERIFY(taken.size() <= TfrmComments::kMaxComment);
    QVERIFY(taken.startsWith(before));
    QVERIFY(taken.endsWith(after));
    // The paste is cut from its end, so the growth of the text is the length of the part kept. If
    // 20 characters grow to 120, the first 100 of the paste must stand at the place of insertion.
    const qsizetype kept = taken.size() - existing.size();
    QVERIFY(kept > 0);
    QCOMPARE(taken.mid(at, kept), pasted.left(kept));
    // One more character of the paste would have been refused. Together with the check that some
    // was kept, this shows the cut to be as late as possible and not merely late enough.
    QVERIFY(!TfrmComments::takes(before + pasted.left(kept + 1) + after));
    // The cursor ends up behind the part kept, so someone who goes on typing continues where the
    // paste stopped, even with text after it.
    QCOMPARE(dialog.memComments->textCursor().position(), at + kept);
    // The label says how many more wide letters fit.
    const int left = charactersLeftOn(dialog.lblLeft);
    QVERIFY2(left >= 0, qPrintable(dialog.lblLeft->text()));
    // The count is taken in wide letters at the end of the text, and it has to be exact: that many
    // still fit and one more does not.
    QVERIFY(TfrmComments::takes(taken + QString(left, QLatin1Char('W'))));
    QVERIFY(!TfrmComments::takes(taken + QString(left + 1, QLatin1Char('W'))));

    // The page draws all of it, in its box and in readable print.
    AckPage page, without;
    // The dialog and the page must agree on what fits. Had the page cut anything, an ellipsis
    // would stand in place of the last words and the comparison below would fail.
    page.setText(QStringLiteral("txtComment"), taken);
    without.clearText(QStringLiteral("txtComment"));
    const QList<PageWord> all = pageWords(page);
    const QList<PageWord> words = addedWords(all, pageWords(without));
    QCOMPARE(readAlong(words), withoutSpaces(taken));
    const QRectF box = onPage(page, "txtComment").adjusted(-0.01, -0.01, 0.01, 0.01);
    for (const PageWord &w : words) {
        QVERIFY2(box.contains(w.box), qPrintable(described(w)));
        QVERIFY2(pointSize(w, page, all, "txtMan") >= 8 - 0.01, qPrintable(described(w)));
    }
}

void TestRecord::commentsLeftCountsDown_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("fills");  // more is typed than fits
    // Nine short lines and a final line end put the cursor on an empty tenth line. There the room
    // left depends on the width of the letters and no longer on the limit of characters.
    QStringList nine;
    for (int i = 1; i <= 9; ++i) nine.append(QStringLiteral("Line %1").arg(i));
    const QString lastLineEmpty = nine.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // Under the character limit each letter counts one; in wide letters, each counts one
    // whatever the room.
    QTest::newRow("ordinary words in an empty box")
        << QString() << QStringLiteral("Needs practice on the hock cutter") << false;
    // Eighty wide letters are more than the last line takes, so the row also goes through the
    // refusal once the count has reached 0.
    QTest::newRow("wide letters on the last line")
        << lastLineEmpty << QString(80, QLatin1Char('W')) << true;
    QTest::newRow("wide letters after a long word on the last line")
        << lastLineEmpty + QStringLiteral("Boningknifesharpening is")
        << QString(60, QLatin1Char('W')) << true;
}

void TestRecord::commentsLeftCountsDown() {
    QFETCH(QString, existing);
    QFETCH(QString, typed);
    QFETCH(bool, fills);
    TfrmComments dialog;
    // An empty box offers the full limit: the room for wide letters must not lower the number
    // while the limit on characters is the tighter of the two.
    QCOMPARE(charactersLeftOn(dialog.lblLeft), TfrmComments::kMaxComment);
    dialog.memComments->setPlainText(existing);
    // The prepared text has to go in uncut, or the typing below would start from a box that is
    // already full.
    QCOMPARE(dialog.memComments->toPlainText(), existing);
    dialog.memComments->moveCursor(QTextCursor::End);
    int left = charactersLeftOn(dialog.lblLeft);
    QVERIFY(left >= 0 && left <= TfrmComments::kMaxComment - existing.size());
    int refused = 0;
    // One real key press at a time, with the text and the label read after each. The keys are sent
    // as Latin-1, so the rows may hold only such characters.
    for (const QChar key : typed) {
        const QString before = dialog.memComments->toPlainText();
        QTest::keyClick(dialog.memComments, key.toLatin1());
        const QString now = dialog.memComments->toPlainText();
        const int shown = charactersLeftOn(dialog.lblLeft);
        // While the label promises room, a key must be taken and lower the number by exactly one.
        // At 0 the key must leave the text as it was and the number stay 0. The label is thus a
        // promise kept for every letter, not an estimate.
        if (left > 0) {
            QCOMPARE(now, before + key);
            QCOMPARE(shown, left - 1);
        } else {
            QCOMPARE(now, before);
            QCOMPARE(shown, 0);
            ++refused;
        }
        // The number now shown is what the next key is measured against, so a jump in the count
        // fails at the key where it happens.
        left = shown;
    }
    // Shows that the row did what it was meant for: the ones marked as filling the box must have
    // had keys refused, the other must not.
    QCOMPARE(refused > 0, fills);
}

// The procedure is read once, at Start: a file replaced meanwhile (a revision from another
// workstation) never reaches the record.
void TestRecord::recordHoldsTheProcedureAsShown() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    // The bytes are kept before the form is made and before the file is replaced; they are what
    // the finished record has to begin with.
    const QByteArray shown = readWholeFile(s.procedure);
    auto form = s.form();
    // The replacement is a whole procedure of six pages instead of three. If it were used, the
    // join would succeed without an error and only the page count and the bytes would tell.
    QVERIFY(writeWholeFile(s.procedure, buildProcedure(6, {})));
    // The viewer shows the bytes read at Start, not the file as it is now.
    QTRY_COMPARE(form->document()->status(), QPdfDocument::Status::Ready);
    QCOMPARE(form->document()->pageCount(), 3);
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    // The one question asked on the way, whether a translator was needed, gets the answer No.
    s.ui.answers = {false};
    form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    const QString record = s.record("1001", 1);
    QCOMPARE(pdfPages(record), 4);  // the three pages shown and the acknowledgement page
    QVERIFY(readWholeFile(record).startsWith(shown));
    // The digest written into the record has to be that of the bytes shown, so that it can later
    // be checked against what the person signing had on the screen.
    QCOMPARE(pdfInfo(record).value("QuilletProcedureSHA256"), sha256(shown));
    QVERIFY(!pdfText(record, 0).contains(QStringLiteral("Procedure page 6")));
}

// Texts longer than their TRAINING columns are refused in plain words before the database
// sees them, and the capture dialog lets no longer trainer name be typed.
void TestRecord::overlongTextsAreRefusedBeforeTheDatabase() {
    Signoff s;
    // A row made the way the sign-off makes it, with two columns then made one character too long:
    // 101 for the course, and 5 + 96 = 101 for the trainer's number and name.
    TrainingRow row = signedTrainingRow(s.training(), 1, s.ui.clock, s.ui.clock);
    row.iKey = 77;
    row.course = QString(101, QLatin1Char('W'));
    row.userDef1 = QStringLiteral("9001 ") + QString(96, QLatin1Char('n'));
    // The database's own error has its own handler, placed first, so it is not mistaken for the
    // refusal in plain words. The refusal has to name both columns at once, so the person does not
    // correct one only to be stopped by the other.
    try {
        insertTrainingRow(gsConnection, row);
        QFAIL("an over-long course was written");
    } catch (const DbError &error) {
        QFAIL(
            qPrintable(QStringLiteral("the engine's text reached the person: ") + error.message()));
    } catch (const QuilletError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("the course (101 characters, at most "
                                                         "100)")) &&
                     error.message().contains(QStringLiteral("the trainer")),
                 qPrintable(error.message()));
    }
    // Neither column may have been cut to size and written: the refusal leaves no row behind.
    QVERIFY(loadTrainingHistory("1001").isEmpty());
    row.course = QString(100, QLatin1Char('W'));
    row.userDef1 = QStringLiteral("9001 Alex Morgan");
    insertTrainingRow(gsConnection, row);  // the full length fits
    QCOMPARE(loadTrainingHistory("1001").value(0).subject, row.course);

    // The trainer's name and number in the capture dialog stop at what the row keeps.
    auto form = s.form();
    // Both start at -1 and are set only if the capture dialog really opens, so a dialog that never
    // came cannot pass for one with the right limits.
    int nameLimit = -1, staffLimit = -1;
    // The script's hook stands in for showing a dialog: it gets the dialog and returns the result.
    // Rejected ends the capture without a signature, so the form can be asked again below.
    s.ui.onModal = [&](QDialog *dialog) {
        if (auto *capture = qobject_cast<TfrmSignoff *>(dialog)) {
            nameLimit = capture->EDTExpect->maxLength();
            staffLimit = capture->EDTExpectStaff->maxLength();
        }
        return int(QDialog::Rejected);
    };
    form->cmdManNoClick();
    QCOMPARE(staffLimit, 15);
    // The number and the name share one column with a blank between them: of 100 characters, 15 go
    // to the number and 1 to the blank, which leaves 84 for the name.
    QCOMPARE(nameLimit, 100 - 15 - 1);

    // A name the row keeps but the record's page could not show readably is not taken.
    s.ui.onModal = [](QDialog *dialog) {
        if (auto *capture = qobject_cast<TfrmSignoff *>(dialog))
            capture->EDTExpect->setText(QString(84, QLatin1Char('W')));
        return signWithMouse(dialog);
    };
    form->cmdManNoClick();
    // The signing time is the sign that a signature was taken. It must still be unset after the
    // refusal, or the form would count the trainer as signed.
    QVERIFY(!form->gdManager.isValid());
    QVERIFY2(s.ui.messages.value(0).text.contains(
                 QStringLiteral("longer than the record's page can show")),
             qPrintable(s.ui.messages.value(0).text));
    // A name of that size in words it can show, in two lines.
    s.ui.messages.clear();
    s.ui.onModal = [](QDialog *dialog) {
        if (auto *capture = qobject_cast<TfrmSignoff *>(dialog))
            capture->EDTExpect->setText(QStringLiteral("Alexandra Catherine Morgan-Fitzgerald"));
        return signWithMouse(dialog);
    };
    form->cmdManNoClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    QVERIFY(form->gdManager.isValid());
}

// Procedures from a folder a whole group can write: each is refused before the viewer or the
// join sees it, quickly and with its reason; the same check serves Revise and the entries.
void TestRecord::hostileProcedureIsRefusedBeforeItIsShown_data() {
    // Each row names the words its refusal has to contain. A procedure turned away for some other
    // reason therefore fails the test, even though it was refused.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("qpdfArguments");  // rewritten by qpdf first, when given
    QTest::addColumn<bool>("link");              // a link to a private file instead
    QTest::addColumn<QString>("reason");
    // The limit in the message is 64 levels and the tree has 1,100, so it is far over and not on
    // the edge. The page count and the links between the nodes are correct; only the depth is out
    // of bounds.
    QTest::newRow("page tree 1,100 levels deep")
        << deepPageTree(1100) << QString() << false << "nested more than 64 levels deep";
    // Two depths because they end in different places: at 20,000 the reader gives up on the object
    // and part of the file counts as unreadable, while 300 can be read and is stopped by the limit
    // of 256.
    QTest::newRow("resources nested 20,000 deep")
        << deeplyNestedResources(20000) << QString() << false << "part of it cannot be read";
    QTest::newRow("resources nested 300 deep")
        << deeplyNestedResources(300) << QString() << false << "nested more than 256 levels deep";
    QTest::newRow("forms drawing forms, ten times each, ten deep")
        << formsDrawingForms(10) << QString() << false << "asks for more drawing than any document";
    // In qpdf's arguments the first word after --encrypt is the password for opening and the
    // second the owner's. With "secret" in first place the file cannot be opened without it,
    // unlike the rows elsewhere that leave it empty.
    QTest::newRow("needs a password") << buildProcedure(2, {}) << "--encrypt secret owner 256 --"
                                      << false << "needs a password to be opened";
    QTest::newRow("zero bytes") << QByteArray() << QString() << false << "not a PDF document";
    QTest::newRow("not a PDF") << QByteArray("[Hand.pdf]\ncourse=x\n") << QString() << false
                               << "not a PDF document";
    // The file behind the link is a good procedure, so nothing but the link itself can be the
    // reason for the refusal.
    QTest::newRow("a link to a private file")
        << buildProcedure(2, {}) << QString() << true << "a link";
}

void TestRecord::hostileProcedureIsRefusedBeforeItIsShown() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, qpdfArguments);
    QFETCH(bool, link);
    QFETCH(QString, reason);
    TestFolder folder;
    const QString path = folder.path(QStringLiteral("pdf/Hostile.pdf"));
    QVERIFY(QDir().mkpath(folder.path(QStringLiteral("pdf"))));
    // Three ways to put the procedure in place: behind a link to a file only its owner may read,
    // rewritten by qpdf, or written as it is.
    if (link) {
        const QString secret = folder.path(QStringLiteral("private.pdf"));
        QVERIFY(writeWholeFile(secret, bytes));
        QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::link(secret, path));
    } else if (!qpdfArguments.isEmpty()) {
        const QString plain = folder.path(QStringLiteral("plain.pdf"));
        QVERIFY(writeWholeFile(plain, bytes));
        // The arguments are split at single blanks and placed between the input and the output,
        // the order qpdf expects for this command.
        QVERIFY(runQpdf(QStringList{plain} + qpdfArguments.split(' ') + QStringList{path}));
    } else {
        QVERIFY(writeWholeFile(path, bytes));
    }
    SignedTraining training;
    QString atStart;
    // The check made at Start, which must fail and say why.
    QVERIFY(!loadProcedure(path, &training, &atStart));
    QString asEntered;
    // The second check takes a path alone. For a link its answer is left open, and the reason is
    // compared for the other rows only.
    QVERIFY(!opensAsPdf(path, &asEntered) || link);  // Revise and the entries
    QVERIFY2(atStart.contains(reason), qPrintable(atStart));
    if (!link) QVERIFY2(asEntered.contains(reason), qPrintable(asEntered));
    // A refused procedure leaves no bytes in the training, so nothing later on can show or join it
    // by accident.
    QVERIFY(training.procedureBytes.isEmpty());
}

// What a procedure carries that would act in a reader stays out of the record, and a procedure
// locked by its owner gives a record without the lock; the procedure's bytes open the record
// where it is joined after them.
void TestRecord::recordCarriesNoActionsNorLock_data() {
    // The second column says whether the record begins with the procedure's unchanged bytes. That
    // is so where the record is an update added behind them, and not where the whole file has to
    // be written anew.
    QTest::addColumn<QString>("qpdfArguments");
    QTest::addColumn<bool>("opensWithProcedure");
    QTest::newRow("actions, joined after the procedure") << QString() << true;
    // The two blanks in a row are meant: split at single blanks they yield an empty argument, the
    // password for opening. The file then opens for anyone but is still encrypted under the
    // owner's password.
    QTest::newRow("actions, owner password") << "--encrypt  owner 256 --" << false;
    QTest::newRow("actions, linearized") << "--linearize" << false;
}

void TestRecord::recordCarriesNoActionsNorLock() {
    QFETCH(QString, qpdfArguments);
    QFETCH(bool, opensWithProcedure);
    Signoff s;
    if (qpdfArguments.isEmpty()) {
        QVERIFY(writeWholeFile(s.procedure, activeProcedure()));
    } else {
        const QString plain = s.folder.path(QStringLiteral("plain.pdf"));
        QVERIFY(writeWholeFile(plain, activeProcedure()));
        // qpdf's order again: the input first, then the options, then the output. The procedure in
        // its place is thus already linearized or locked when the form reads it.
        QStringList arguments = {plain};
        for (const QString &argument : qpdfArguments.split(' '))
            arguments.append(argument);  // the empty user password stays an argument
        QVERIFY(runQpdf(arguments + QStringList{s.procedure}));
    }
    {
        // First shows that the procedure does carry actions, also after a rewrite; otherwise
        // finding none in the record would prove nothing. The inner block ends the reader's life,
        // so it no longer holds the file when the sign-off starts.
        QPDF procedure;
        const QByteArray name = s.procedure.toUtf8();
        procedure.processFile(name.constData());
        QVERIFY(hasActiveContent(procedure));
    }
    const QByteArray shown = readWholeFile(s.procedure);
    const QString record = signOff(s);
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    QCOMPARE(readWholeFile(record).startsWith(shown), opensWithProcedure);
    // One page of procedure and the acknowledgement page.
    QCOMPARE(pdfPages(record), 2);
    QVERIFY(pdfPageText(record, 1).contains(QStringLiteral("Active page")));
    // Read back by qpdf and poppler: no action left, no encryption, a whole file.
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), record});
    QVERIFY(check.waitForFinished());
    // qpdf returns 0 only if it found neither errors nor warnings, so a record that readers would
    // merely repair in silence fails too.
    QCOMPARE(check.exitCode(), 0);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {record});
    QVERIFY(info.waitForFinished());
    const QString said = QString::fromUtf8(info.readAllStandardOutput());
    for (const char *line : {"Encrypted:\\s+no", "JavaScript:\\s+no"})
        QVERIFY2(said.contains(QRegularExpression(QString::fromLatin1(line))), qPrintable(said));
    QPDF filed;
    const QByteArray name = record.toUtf8();
    filed.processFile(name.constData());
    QVERIFY(!filed.isEncrypted());
    QVERIFY(!hasActiveContent(filed));
    // Nothing a reader reaches from the record's trailer holds a script or a program to start;
    // the procedure's own bytes may still hold the objects that did, reached by nothing.
    std::vector<QPDFObjectHandle> reach{filed.getTrailer()};
    // The walk uses its own list instead of recursion, and remembers the numbered objects it has
    // seen. PDF objects point in circles, such as a page to its parent and the parent back to the
    // page, so without this set the loop would not end.
    std::set<QPDFObjGen> seen;
    while (!reach.empty()) {
        QPDFObjectHandle object = reach.back();
        reach.pop_back();
        // Only numbered objects are remembered. Direct ones have no number of their own and cannot
        // be part of a circle by themselves, so they are looked at each time.
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
        // Of a stream only the dictionary is searched; that is where keys that start something
        // would stand, not in the drawn content.
        if (object.isStream()) object = object.getDict();
        if (object.isDictionary()) {
            for (const std::string &key : object.getKeys()) {
                // The keys are checked wherever they occur and not just in the places where the
                // built procedure put them, so a script left in the outline or a form field is
                // found as well.
                QVERIFY2(key != "/JS" && key != "/XFA", key.c_str());
                QPDFObjectHandle value = object.getKey(key);
                // An action names its kind under /S. Other things use /S as well, so the key alone
                // is allowed and only the two kinds that run something are refused.
                if (key == "/S" && value.isName())
                    QVERIFY2(value.getName() != "/JavaScript" && value.getName() != "/Launch",
                             value.getName().c_str());
                reach.push_back(value);
            }
        } else if (object.isArray()) {
            for (int i = 0; i < object.getArrayNItems(); ++i)
                reach.push_back(object.getArrayItem(i));
        }
    }
    QPDFObjectHandle root = filed.getRoot();
    QVERIFY(!root.hasKey("/OpenAction") && !root.hasKey("/AA"));
    QVERIFY(!root.getKey("/Names").isDictionary() || !root.getKey("/Names").hasKey("/JavaScript"));
    // The harmless link stays.
    QPDFObjectHandle annots =
        QPDFPageDocumentHelper(filed).getAllPages().front().getObjectHandle().getKey("/Annots");
    // Both annotations are still on the page, so taking out actions does not take out links. The
    // second is the one that only goes to a page, and it keeps its action.
    QVERIFY(annots.isArray() && annots.getArrayNItems() == 2);
    QVERIFY(annots.getArrayItem(1).getKey("/A").isDictionary());
    QVERIFY(checkRecord(record, workingOnly()).verdict == RecordVerdict::Ok);
}

// Each row gives texts that must and must not be on the page. The absent ones matter as much,
// since the page is one design whose parts are changed or taken out by stage. The last column
// looks at one box only: for the refresher it holds the 5 typed in the dialog, not the measured
// time.
void TestRecord::pageTextsPerStage_data() {
    QTest::addColumn<QString>("courseType");
    QTest::addColumn<bool>("noFurther");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QString>("assessment");
    QTest::addColumn<QString>("durationBox");  // what the duration box shows, blanks simplified
    QTest::newRow("First") << "First" << false
                           << QStringList{"Acknowledgement",      "Stage 1; Task Introduction",
                                          "I hereby acknowledge", "Training took 00:12",
                                          "Hours/Mins",           "Section No:4.2",
                                          "Title: Hand Washing",  "Issued on 01/02/2023",
                                          "Revision No:3",        "Approved by:Quality Manager",
                                          "Alex Morgan",          "Aoife Dunmore",
                                          "02/03/2026 10:00:00"}
                           << QStringList{"Stage 2", "No Futher"} << "Yes"
                           << "Training took 00:12 to complete";
    QTest::newRow("Refresher with days and comment")
        << "Refresher" << false
        << QStringList{"Stage 2; On The Job Competency Training", "Comments", "Needs practice"}
        << QStringList{"I hereby acknowledge", "Hours/Mins", "Training took"} << "Yes"
        << "5";
    QTest::newRow("Training") << "Training" << false
                              << QStringList{"Stage 3; Refresher Training", "Training took"}
                              << QStringList{"I hereby acknowledge"} << "Yes"
                              << "Training took 00:12 to complete";
    // The same course type as the row above, ended through the other button: the stage line gives
    // way to the text for no further training and the row in the database says "No".
    QTest::newRow("No further training")
        << "Training" << true << QStringList{"No Futher Training", "I hereby acknowledge"}
        << QStringList{"Stage 3"} << "No"
        << "Training took 00:12 to complete";
}

void TestRecord::pageTextsPerStage() {
    QFETCH(QString, courseType);
    QFETCH(bool, noFurther);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QString, assessment);
    QFETCH(QString, durationBox);
    Signoff s;
    // The course type reaches the form through a global and not as an argument, so it is set
    // before the form is made.
    gsCourseType = courseType;
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    // The clock moves on by 12 minutes and 5 seconds after the signatures. That gives 00:12 on the
    // page and 12 in the row, both from the scripted clock, so the test does not have to wait.
    s.ui.clock = s.ui.clock.addSecs(12 * 60 + 5);
    // Answers the comments dialog and turns any other dialog away. The signatures are taken before
    // this hook is set, so they are not affected by it.
    s.ui.onModal = [](QDialog *dialog) {
        auto *comments = qobject_cast<TfrmComments *>(dialog);
        if (!comments) return int(QDialog::Rejected);
        // The field for the days is there for some stages only. isVisibleTo asks whether it would
        // show once the dialog does, which is needed because the dialog never really appears on
        // the screen here.
        if (comments->edtTime->isVisibleTo(comments)) comments->edtTime->setText("5");
        comments->memComments->setPlainText(QStringLiteral("Needs practice"));
        comments->cmdOKClick();
        return comments->result();
    };
    s.ui.answers = {noFurther};  // "Are you Sure?" Yes; or "Was a translator required?" No
    if (noFurther)
        form->cmdNoneClick();
    else
        form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    // The acknowledgement page is the fourth, after the three pages of the built procedure.
    const QString page = pdfText(s.record("1001", 1), 4);
    for (const QString &text : present)
        QVERIFY2(page.contains(text), qPrintable(text + "\n" + page));
    for (const QString &text : absent) QVERIFY2(!page.contains(text), qPrintable(text));
    const HistoryRow row = loadTrainingHistory("1001").value(0);
    QCOMPARE(row.assessment, assessment);
    // The measured time is kept in the row for all stages, also for the refresher, whose page
    // shows the number typed instead.
    QCOMPARE(row.duration.toInt(), 12);
    // The duration box alone: the line of lblTrainTime in the frame right of "Duration of
    // Training", above "Hours/Mins". Text extraction shows the two blanks before "to" as one;
    // the text itself is checked in durationRounding.
    const QRectF box =
        QRectF(356, 695, 458, 28).translated(AckPage::kContentLeft, AckPage::kContentTop);
    // At 72 dots an inch one pixel is one point, so the box can be handed over in page points
    // without converting it. The crop leaves out the neighbouring labels that a search over the
    // whole page would find.
    QProcess crop;
    crop.start("pdftotext", {"-f", "4", "-l", "4", "-r", "72", "-x", QString::number(box.x()), "-y",
                             QString::number(box.y()), "-W", QString::number(box.width()), "-H",
                             QString::number(box.height()), s.record("1001", 1), "-"});
    QVERIFY(crop.waitForFinished());
    QCOMPARE(QString::fromUtf8(crop.readAllStandardOutput()).simplified(), durationBox);
}

void TestRecord::recordHoldsProcedureThenPageAndRow() {
    Signoff s;
    // Number 1 is taken beforehand by an empty file, so the new record must become number 2 and
    // leave the first alone.
    QDir().mkpath(s.folder.path("save/1001"));
    QFile(s.folder.path("save/1001/1.pdf")).open(QIODevice::WriteOnly);
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    const QString record = s.record("1001", 2);
    QCOMPARE(pdfPages(record), 4);
    QVERIFY(pdfText(record).startsWith(QStringLiteral("Procedure page 1")));
    // The order is checked from both ends: the text begins with the procedure's first page and the
    // signatures stand on the last page.
    QVERIFY(pdfText(record, 4).contains(QStringLiteral("Trainer Signature")));
    // The acknowledgement page is also written by itself beside the program, and the join must not
    // have changed it: it still has one page.
    QCOMPARE(pdfPages(programFile("sign.pdf")), 1);
    QCOMPARE(QDir(s.folder.path("save/1001")).entryList(QDir::Files).size(), 2);  // no leftovers
    const HistoryRow row = loadTrainingHistory("1001").value(0);
    // The level in the row equals the number the record was filed under, so the two can be matched
    // later.
    QCOMPARE(row.level, 2);
    QCOMPARE(row.provider, QStringLiteral("Added"));
    // The course columns take the document's title, not the file's name ("Hand").
    SqlQuery course(gsConnection);
    course.exec(QStringLiteral("select ACOURSE, ASUBJECT from TRAINING"));
    QVERIFY(course.next());
    QCOMPARE(course.value(0).toString(), QStringLiteral("Hand Washing"));
    QCOMPARE(course.value(1).toString(), QStringLiteral("Hand Washing"));
    QCOMPARE(row.courseType, QStringLiteral("First"));
    // The blank before the name is part of the expected value: what is read back is the part of
    // the column after the trainer's number, with its separating blank.
    QCOMPARE(row.trainer, QStringLiteral(" Alex Morgan"));
}

void TestRecord::unjoinableProcedureFailsAtOnce() {
    Signoff s;
    // The file is spoilt before the form is made, since that is when the procedure is read. The
    // signatures can still be given; the failure shows when the record is to be made.
    QFile broken(s.procedure);
    broken.open(QIODevice::WriteOnly | QIODevice::Truncate);
    broken.write("this is not a PDF");
    broken.close();
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    QCOMPARE(s.ui.messages.size(), 1);
    // The reason comes with it, not only to standard error.
    QVERIFY2(s.ui.messages[0].text.startsWith(
                 QStringLiteral("Unable to create file, please contact IT.\n\nDetails: ")) &&
                 s.ui.messages[0].text.contains(QStringLiteral("is not a whole PDF file")),
             qPrintable(s.ui.messages[0].text));
    QCOMPARE(s.ui.sleptMs, 0);  // no waiting for a file that cannot come
    // Neither a record nor a row may remain, so that the history never lists a training without
    // its document.
    QVERIFY(QDir(s.folder.path("save/1001")).entryList(QDir::Files).isEmpty());
    QVERIFY(loadTrainingHistory("1001").isEmpty());
    // Rejected is also the value a dialog has as long as nobody has closed it, so this shows that
    // the form was not accepted.
    QCOMPARE(form->result(), int(QDialog::Rejected));  // the form stays open
}

void TestRecord::signatureBoxLooksAsCaptured() {
    Signoff s;
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    const QString record = s.record("1001", 1);
    QVERIFY(QFile::exists(record));

    // The page as a viewer shows it, one pixel a point: the trainer's box (prMan).
    const QString png = s.folder.path("page");
    // At 72 dots an inch, positions on the page can be used as pixel positions. With -singlefile
    // the tool adds only ".png" to the name, with no page number.
    QCOMPARE(QProcess::execute("pdftoppm", {"-f", "4", "-l", "4", "-r", "72", "-png", "-singlefile",
                                            record, png}),
             0);
    const QImage page(png + ".png");
    QVERIFY(!page.isNull());
    // The trainer's box in page points, drawn in by two pixels on each side so that its frame line
    // is counted neither as ink nor as paper.
    const QRect box = QRectF(AckPage::kContentLeft + 495, AckPage::kContentTop + 215, 306, 76)
                          .toRect()
                          .adjusted(2, 2, -2, -2);
    int paper = 0, ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // The paper of the capture is a light yellow, 255, 255, 224, and each channel may be
            // off by 7. White paper, 31 away in blue, would not count, so the tint itself has to
            // reach the page.
            if (qAbs(c.red() - 255) < 8 && qAbs(c.green() - 255) < 8 && qAbs(c.blue() - 224) < 8)
                ++paper;
            else if (c.red() < 100 && c.green() < 100 && c.blue() < 100)
                ++ink;
        }
    const int area = box.width() * box.height();
    // More than nine tenths of the box must be paper in the right colour. A picture that is too
    // small, shifted or on a white ground falls below that.
    QVERIFY2(paper > area * 9 / 10,
             qPrintable(QString::number(paper) + " of " + QString::number(area)));
    QVERIFY2(ink > 0, "no ink in the trainer's box");

    // The ink stays compact: a one-bit stencil, not a colour picture.
    QProcess qdf;
    // Rewrites the record with its streams and objects unpacked, so that the key can be searched
    // for as plain text; in the record itself it may lie inside compressed data.
    qdf.start("qpdf", {"--qdf", "--object-streams=disable", record, "-"});
    QVERIFY(qdf.waitForFinished());
    const QByteArray uncompressed = qdf.readAllStandardOutput();
    QVERIFY(uncompressed.contains("/ImageMask true"));
    // Bounds the whole record, with its three procedure pages and both signatures, at 60,000
    // bytes. Signatures stored as colour pictures would be the likely reason to go over it.
    QVERIFY(QFileInfo(record).size() < 60000);
}

// The widths are chosen for the padding of bitmap rows to multiples of four bytes: 801 pixels of 3
// bytes make 2,403 and need 1 more, 800 make 2,400 and need none, 403 make 1,209 and need 3. A
// reader that ignores the padding slants the picture.
void TestRecord::signaturePictureReadAsAnyReaderReadsIt_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("width");
    QTest::newRow("24 bits, rows padded") << "24" << 801;
    QTest::newRow("24 bits, rows not padded") << "24" << 800;
    QTest::newRow("24 bits, stored top down") << "top down" << 403;
    QTest::newRow("32 bits with alpha") << "32" << 300;
    QTest::newRow("8 bits with a palette") << "8" << 301;
}

// Signatures are read by the page's own reader where they are plain 24-bit bitmaps: the picture
// is the one Qt's reader makes of the file, whatever its layout; anything else is read by Qt's.
void TestRecord::signaturePictureReadAsAnyReaderReadsIt() {
    QFETCH(QString, kind);
    QFETCH(int, width);
    TestFolder folder;
    // Each channel follows the position differently, so a picture that is shifted, mirrored or has
    // its colours swapped does not equal the original. The 32-bit kind also gets alpha values of
    // 0, 100 and 200.
    QImage drawn(width, 97, QImage::Format_ARGB32);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            drawn.setPixel(x, y,
                           qRgba((x * 7) % 256, (y * 13) % 256, (x + y) % 256,
                                 kind == QLatin1String("32") ? (x % 3) * 100 : 255));
    // The format of the picture decides the layout of the file: Qt writes RGB32 as 24 bits a pixel
    // and an indexed picture with its palette.
    QImage saved = kind == QLatin1String("32") ? drawn
                   : kind == QLatin1String("8")
                       ? drawn.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
                       : drawn.convertToFormat(QImage::Format_RGB32);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(saved.save(&buffer, "BMP"));
    QByteArray bytes = buffer.data();
    if (kind == QLatin1String("top down")) {
        // The same rows stored from the top, as the height's sign says.
        const auto le32 = [&](int at) {
            // Bitmap headers store numbers with the lowest byte first. The bytes are made unsigned
            // beforehand, as one above 127 would otherwise be extended with ones and spoil the
            // sum.
            return qint32(uchar(bytes[at]) | (uchar(bytes[at + 1]) << 8) |
                          (uchar(bytes[at + 2]) << 16) | (uchar(bytes[at + 3]) << 24));
        };
        // The header keeps the start of the pixels at byte 10 and the height at byte 22. The
        // length of a row is rounded up to four bytes: for 403 pixels, (1209 + 3) / 4 * 4 = 1212.
        const int at = le32(10), rows = le32(22), stride = (width * 3 + 3) / 4 * 4;
        QCOMPARE(rows, 97);
        QByteArray flipped = bytes.left(at);
        // Bitmaps normally start with the lowest row. Copying whole rows from the last stored to
        // the first gives the same picture starting from the top, with each row's padding kept.
        for (int y = rows - 1; y >= 0; --y) flipped += bytes.mid(at + y * stride, stride);
        // A negative height is the format's sign for rows stored from the top. The four bytes are
        // taken as they lie in memory, which is the order of the header on little-endian machines.
        const qint32 negative = -rows;
        flipped.replace(22, 4, QByteArray(reinterpret_cast<const char *>(&negative), 4));
        bytes = flipped;
    }
    const QString path = folder.path("signature.bmp");
    QVERIFY(writeWholeFile(path, bytes));
    AckPage page;
    page.loadBitmap("prEmp", path);
    // Both pictures are brought to the same format first, so that the comparison is about the
    // pixels and not about how each reader chose to hold them.
    const QImage read = page.element("prEmp").image.convertToFormat(QImage::Format_ARGB32);
    const QImage byQt = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!byQt.isNull());
    QCOMPARE(read.size(), byQt.size());
    QCOMPARE(read, byQt);
    // The 24-bit kinds lose nothing when saved, so they must equal the drawing itself, which rules
    // out both readers being wrong in the same way. A palette cannot hold all the colours, so that
    // kind is compared with Qt's reading only, as is the one with alpha.
    if (kind != QLatin1String("32") && kind != QLatin1String("8"))
        QCOMPARE(
            read,
            drawn.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32));
}

// The rows name the stages that pageAtStage knows; the empty name is the page as designed.
void TestRecord::pageWrittenLooksAsDrawnByQt_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("as designed") << QString();
    QTest::newRow("first training, trainer and employee") << QStringLiteral("First");
    QTest::newRow("refresher: comments, translator, long title, colour picture")
        << QStringLiteral("Refresher");
    QTest::newRow("no further training, accented names") << QStringLiteral("None");
}

// The page as written for the record and the same page drawn through Qt's PDF writer (the way
// it is written when the direct way cannot) look the same to a reader: rendered at 100 dpi,
// every pixel that differs has its like within a pixel's reach in the other (anti-aliasing),
// and the text read out of them is the same.
void TestRecord::pageWrittenLooksAsDrawnByQt() {
    QFETCH(QString, stage);
    TestFolder folder;
    // Both ways write the same page object, so any difference comes from the writing and not from
    // the filling.
    const AckPage page = pageAtStage(stage, folder);
    QBuffer direct, drawn;
    direct.open(QIODevice::WriteOnly);
    drawn.open(QIODevice::WriteOnly);
    page.write(direct);
    page.writeDrawn(drawn);
    // Not the fallback compared with itself.
    QVERIFY(direct.data().contains("/Producer (Quillet)"));
    QVERIFY(!drawn.data().contains("/Producer (Quillet)"));

    // Writes the document into the folder and renders it. A failed tool gives a null picture,
    // which is checked after both have been made, so the failure is not mistaken for two equal
    // blank pages.
    auto render = [&](const QByteArray &pdf, const QString &name) {
        const QString file = folder.path(name + ".pdf");
        writeWholeFile(file, pdf);
        const QString png = folder.path(name);
        if (QProcess::execute("pdftoppm", {"-r", "100", "-png", "-singlefile", file, png}) != 0)
            return QImage();
        return QImage(png + ".png").convertToFormat(QImage::Format_RGB32);
    };
    const QImage a = render(direct.data(), "direct"), b = render(drawn.data(), "drawn");
    QVERIFY(!a.isNull() && !b.isNull());
    // The sizes have to agree before the pixels are compared, because unlikePixels reads both
    // pictures at the same coordinates.
    QCOMPARE(a.size(), b.size());
    int differing = 0;
    QPoint first;
    const int unlike = unlikePixels(a, b, &first, &differing);
    QVERIFY2(unlike == 0, qPrintable(QStringLiteral("%1 pixels unlike, the first at %2,%3 (%4 "
                                                    "differ within a pixel)")
                                         .arg(unlike)
                                         .arg(first.x())
                                         .arg(first.y())
                                         .arg(differing)));
    // Reads the two documents that the rendering above left in the folder, so it can be called
    // only after that.
    auto text = [&](const QString &name) {
        QProcess tool;
        tool.start("pdftotext", {"-layout", folder.path(name + ".pdf"), "-"});
        tool.waitForFinished();
        return QString::fromUtf8(tool.readAllStandardOutput());
    };
    // Equal pixels do not prove equal text: a font with a wrong letter table looks right but
    // yields wrong words when they are searched or copied.
    QCOMPARE(text("direct"), text("drawn"));
}

void TestRecord::joinKeepsEveryKindOfProcedureValid_data() {
    QTest::addColumn<QByteArray>("procedure");
    QTest::addColumn<QStringList>("qpdfArguments");  // how the built procedure is rewritten
    QTest::addColumn<bool>("incremental");           // the record keeps the procedure's bytes first
    // Starts from the default shape, lets the row change what it is about and builds three pages
    // from it. Each row thus differs from the classic one only in what its name says.
    auto shape = [](auto change) {
        ProcedureShape shape;
        change(shape);
        return buildProcedure(3, shape);
    };
    const QByteArray classic = shape([](ProcedureShape &) {});
    QTest::newRow("classic cross-reference table") << classic << QStringList{} << true;
    QTest::newRow("no line end after %%EOF")
        << shape([](ProcedureShape &s) { s.finalLineEnd = false; }) << QStringList{} << true;
    QTest::newRow("CR LF line ends")
        << shape([](ProcedureShape &s) { s.lineEnd = "\r\n"; }) << QStringList{} << true;
    // The length is given because the bytes contain zeros, at which a plain string would end: 8
    // for the note and its line end, 2 zeros and 1 blank make 11.
    QTest::newRow("bytes after %%EOF")
        << shape([](ProcedureShape &s) { s.trailing = QByteArray("% note\r\n\0\0 ", 11); })
        << QStringList{} << true;
    QTest::newRow("/Kids as its own object")
        << shape([](ProcedureShape &s) { s.kidsObject = true; }) << QStringList{} << true;
    QTest::newRow("/Kids own object, no final line end") << shape([](ProcedureShape &s) {
        s.kidsObject = true;
        s.finalLineEnd = false;
    }) << QStringList{} << true;
    QTest::newRow("nested page tree")
        << shape([](ProcedureShape &s) { s.nested = true; }) << QStringList{} << true;
    QTest::newRow("several revisions")
        << shape([](ProcedureShape &s) { s.revisions = 3; }) << QStringList{} << true;
    // Rotation and crop box are inherited from the root of the page tree by every page below it.
    // The added page must not take them over, or it would lie on its side and be cut to 300 by
    // 300.
    QTest::newRow("root rotates and crops its pages")
        << shape([](ProcedureShape &s) { s.rootKeys = "/Rotate 90 /CropBox [0 0 300 300]"; })
        << QStringList{} << true;
    QTest::newRow("object and cross-reference streams")
        << classic << QStringList{"--object-streams=generate"} << true;
    // A linearized file and the encrypted one below are written anew instead of being added to, so
    // their records do not begin with the procedure's bytes.
    QTest::newRow("linearized") << classic << QStringList{"--linearize"} << false;
    QTest::newRow("encrypted, empty user password")
        << classic << QStringList{"--encrypt", "", "owner", "256", "--"} << false;
}

void TestRecord::joinKeepsEveryKindOfProcedureValid() {
    // The procedure goes through a file and, where the row asks for it, through qpdf, so that
    // shapes this test does not build by hand are made by a tool in common use.
    QFETCH(QByteArray, procedure);
    QFETCH(QStringList, qpdfArguments);
    QFETCH(bool, incremental);
    TestFolder test;
    // Folder and file names beyond ASCII, as plants name their procedures.
    const QDir folder(test.path(QStringLiteral("Procédures \u00e9t\u00e9")));
    QVERIFY(QDir().mkpath(folder.path()));
    QString path = folder.filePath(QStringLiteral("Sécurité.pdf"));
    QFile built(path);
    QVERIFY(built.open(QIODevice::WriteOnly));
    built.write(procedure);
    built.close();
    // The rewritten file takes over as the procedure. Digests and first bytes are compared with
    // this one further down, not with the one built.
    if (!qpdfArguments.isEmpty()) {
        const QString rewritten = folder.filePath(QStringLiteral("Procédure réécrite.pdf"));
        QCOMPARE(QProcess::execute("qpdf", qpdfArguments + QStringList{path, rewritten}), 0);
        path = rewritten;
    }
    QCOMPARE(pdfPages(path), 3);  // the shape itself is sound
    AckPage page;
    page.setLabel(QStringLiteral("lblTitle"), QStringLiteral("Title: Joined"));
    const QString sign = folder.filePath(QStringLiteral("signé.pdf"));
    QVERIFY(opensAsPdf(path));
    page.writeFile(sign);

    // A record, and a record of that record (a follow-up signed onto an earlier record).
    const QString first = folder.filePath(QStringLiteral("1 é.pdf")),
                  second = folder.filePath(QStringLiteral("2 é.pdf"));
    QString reason;
    // The first with document information about the signing, the second without.
    JoinOutcome outcome;
    // Given to the first join alone. The second has to carry it over from the record it is signed
    // onto.
    const DocumentInfo info = {{kInfoStaffNo, QStringLiteral("1001")},
                               {kInfoEmployee, QStringLiteral("Zoë Ní Bhriain")}};
    QVERIFY2(joinPdfs(path, sign, first, info, &outcome, &reason), qPrintable(reason));
    QVERIFY2(joinPdfs(first, sign, second, &reason), qPrintable(reason));
    // The join reports which way it took; the row says which way is meant for the shape, so an
    // unexpected rewrite fails even if the record is valid.
    QCOMPARE(outcome.incremental, incremental);
    QCOMPARE(outcome.recordSha256, sha256(readWholeFile(first)).toLatin1());
    QCOMPARE(outcome.procedureSha256, sha256(readWholeFile(path)).toLatin1());
    // The second record still names the digest of the original procedure and not that of the first
    // record, so the way back to what was first shown is not lost.
    for (const QString &record : {first, second}) {
        const QMap<QString, QString> read = pdfInfo(record);
        QCOMPARE(read.value("QuilletEmployee"), QStringLiteral("Zoë Ní Bhriain"));
        QCOMPARE(read.value("QuilletProcedureSHA256"),
                 QString::fromLatin1(outcome.procedureSha256));
    }
    // The way meant for the shape was taken: an update after the procedure's own bytes.
    QFile procedureFile(path), firstFile(first);
    // Compares as many of the record's first bytes as the procedure has. They must be equal where
    // the record was added to, and must differ where it was written anew.
    QVERIFY(procedureFile.open(QIODevice::ReadOnly) && firstFile.open(QIODevice::ReadOnly));
    QCOMPARE(firstFile.read(procedureFile.size()) == procedureFile.readAll(), incremental);
    // Three pages of procedure and one signature page make 4; the record of that record has one
    // more.
    for (const auto &[record, pages] : QList<QPair<QString, int>>{{first, 4}, {second, 5}}) {
        QProcess check;
        check.start("qpdf", {"--check", record});
        QVERIFY(check.waitForFinished());
        const QString said =
            QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
        // A warning counts as a failure too: a file that readers have to repair is not good enough
        // as a record.
        QVERIFY2(check.exitCode() == 0 && !said.contains("WARNING"), qPrintable(said));
        QCOMPARE(pdfPages(record), pages);
        // The procedure's pages come first and in their order, in the second record as well.
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(pdfPageText(record, n).contains(QStringLiteral("Procedure page %1").arg(n)),
                     qPrintable(QString::number(n)));
        for (int n = 4; n <= pages; ++n) {
            QVERIFY(pdfPageText(record, n).contains(QStringLiteral("Title: Joined")));
            // Upright and whole, whatever the procedure's pages inherit.
            QProcess info;
            info.start("pdfinfo", {"-f", QString::number(n), "-l", QString::number(n), record});
            QVERIFY(info.waitForFinished());
            const QString said = QString::fromUtf8(info.readAllStandardOutput());
            // The added page itself must be upright; the word boundary after the 0 keeps a number
            // that merely starts with it from matching.
            QVERIFY2(QRegularExpression(QStringLiteral("Page +%1 rot: +0\\b").arg(n))
                         .match(said)
                         .hasMatch(),
                     qPrintable(said));
            // The acknowledgement page keeps its own size of 869 by 867 points even where the
            // procedure's root crops its pages.
            QVERIFY2(said.contains(QStringLiteral("869 x 867")), qPrintable(said));
        }
    }
    // An existing record is never overwritten.
    QVERIFY(!joinPdfs(path, sign, first, &reason));
    // The refused join has left the earlier record as it was, with its four pages.
    QCOMPARE(pdfPages(first), 4);
}

// The shapes are those that change how the join works: added to or written anew, page values
// inherited from the root, objects packed into streams. The last two rows also have actions taken
// out, so the pages filed differ from those in the procedure.
void TestRecord::joinKeepsTheDigestsOfWhatItWrote_data() {
    QTest::addColumn<QByteArray>("procedure");
    QTest::addColumn<QStringList>("qpdfArguments");  // how the built procedure is rewritten
    auto shape = [](auto change) {
        ProcedureShape shape;
        change(shape);
        return buildProcedure(3, shape);
    };
    const QByteArray classic = shape([](ProcedureShape &) {});
    QTest::newRow("classic cross-reference table") << classic << QStringList{};
    QTest::newRow("/Kids as its own object")
        << shape([](ProcedureShape &s) { s.kidsObject = true; }) << QStringList{};
    QTest::newRow("nested page tree")
        << shape([](ProcedureShape &s) { s.nested = true; }) << QStringList{};
    QTest::newRow("root rotates and crops its pages")
        << shape([](ProcedureShape &s) { s.rootKeys = "/Rotate 90 /CropBox [0 0 300 300]"; })
        << QStringList{};
    QTest::newRow("object and cross-reference streams")
        << classic << QStringList{"--object-streams=generate"};
    QTest::newRow("linearized") << classic << QStringList{"--linearize"};
    QTest::newRow("encrypted, empty user password")
        << classic << QStringList{"--encrypt", "", "owner", "256", "--"};
    QTest::newRow("actions taken out of pages and catalogue") << activeProcedure() << QStringList{};
    QTest::newRow("actions, linearized") << activeProcedure() << QStringList{"--linearize"};
}

// What is kept of a record is taken from the join, not from the file read back: it must be what
// the file's bytes give, whether the procedure was taken at Start (its pages digested then, a
// rewrite made then where it takes no update) or joined from its file, and for a record signed
// onto that record.
void TestRecord::joinKeepsTheDigestsOfWhatItWrote() {
    QFETCH(QByteArray, procedure);
    QFETCH(QStringList, qpdfArguments);
    TestFolder test;
    QString path = test.path(QStringLiteral("procedure.pdf"));
    QVERIFY(writeWholeFile(path, procedure));
    if (!qpdfArguments.isEmpty()) {
        const QString rewritten = test.path(QStringLiteral("rewritten.pdf"));
        QVERIFY(runQpdf(qpdfArguments + QStringList{path, rewritten}));
        path = rewritten;
    }
    // Counted from the procedure because the rows differ: the built ones have three pages, the one
    // with actions has one.
    const int pages = pdfPages(path);
    QVERIFY(pages > 0);
    AckPage page;
    page.setFirstLine(QStringLiteral("txtEmp"), QStringLiteral("Aoife Dunmore"));
    const QString sign = test.path(QStringLiteral("sign.pdf"));
    page.writeFile(sign);
    const DocumentInfo info = {{kInfoStaffNo, QStringLiteral("1001")},
                               {kInfoEmployee, QStringLiteral("Aoife Dunmore")}};
    // Digests the finished record from its bytes and compares the result with what the join
    // reported. The page count is that of the procedure joined, without the page just added. A
    // failed comparison leaves only this function: the test is marked as failed but goes on.
    auto keptIsOfTheFile = [&](const QString &record, const JoinOutcome &outcome, int pages) {
        const QByteArray filed = readWholeFile(record);
        const RecordDigests ofFile = recordDigests(filed, pages);
        // Without this, two empty lists would be equal and a digest that could not be made would
        // pass.
        QVERIFY(!ofFile.pages.isEmpty());
        QCOMPARE(outcome.digests.pages, ofFile.pages);
        QCOMPARE(outcome.digests.info, ofFile.info);
        QCOMPARE(outcome.recordSha256, sha256(filed).toLatin1());
        QCOMPARE(outcome.recordSize, qint64(filed.size()));
    };

    // First the join that reads the procedure from its path. Its outcome is what the records
    // joined from the bytes in memory are compared with below.
    JoinOutcome fromFile;
    QString reason;
    const QString first = test.path(QStringLiteral("1.pdf"));
    QVERIFY2(joinPdfs(path, sign, first, info, &fromFile, &reason), qPrintable(reason));
    keptIsOfTheFile(first, fromFile, pages);

    SignedTraining training;
    // Reads the procedure once; the joins in the loop use only the bytes kept here. What this
    // prepares must therefore serve more than one record and not be used up by the first.
    QVERIFY2(loadProcedure(path, &training, &reason), qPrintable(reason));
    QCOMPARE(training.procedurePages, pages);
    // Two records of the group, each joined from what was taken at Start.
    for (const QString &name : {QStringLiteral("2.pdf"), QStringLiteral("3.pdf")}) {
        // A fresh outcome for each record, so that nothing left from the one before can hide a
        // value the join did not set.
        JoinOutcome taken;
        const QString record = test.path(name);
        QVERIFY2(joinPdfs(training.procedureBytes, path, sign, record, info, &taken, &reason),
                 qPrintable(reason));
        keptIsOfTheFile(record, taken, pages);
        // The same pages and information, however the record was laid out.
        QCOMPARE(taken.digests.pages, fromFile.digests.pages);
        QCOMPARE(taken.digests.info, fromFile.digests.info);
        QCOMPARE(taken.incremental, fromFile.incremental);
    }

    // A follow-up signed onto the record: the earlier record taken as its procedure.
    SignedTraining onRecord;
    // Here a finished record plays the part of the procedure, with its information and signature
    // page already in it.
    QVERIFY2(loadProcedure(first, &onRecord, &reason), qPrintable(reason));
    JoinOutcome again;
    const QString second = test.path(QStringLiteral("4.pdf"));
    QVERIFY2(joinPdfs(onRecord.procedureBytes, first, sign, second, info, &again, &reason),
             qPrintable(reason));
    // The earlier record has one page more than the procedure, so one more is counted as belonging
    // to what was signed.
    keptIsOfTheFile(second, again, pages + 1);
}

// The rows take away one thing at a time: the second half, the end marker alone, the header, any
// object at all, the page tree. An empty file and one that does not exist are separate rows, since
// opening succeeds for the one and fails for the other.
void TestRecord::brokenProcedureIsRefused_data() {
    QTest::addColumn<QByteArray>("procedure");  // empty name: no file at all
    QTest::addColumn<bool>("exists");
    const QByteArray classic = buildProcedure(3, {});
    QTest::newRow("truncated") << classic.left(classic.size() / 2) << true;
    // Everything but the marker and what follows it is in place, the typical state of a copy that
    // has not quite finished.
    QTest::newRow("cut before %%EOF") << classic.left(classic.lastIndexOf("%%EOF")) << true;
    QTest::newRow("not a PDF") << QByteArray("Step 1: wash your hands.\n%%EOF\n") << true;
    // Both ends look right and there is nothing in between, so a check of the first and last bytes
    // alone would let it through.
    QTest::newRow("a PDF's ends around no PDF")
        << QByteArray("%PDF-1.4\nStep 1: wash your hands.\n%%EOF\n") << true;
    QTest::newRow("catalogue without pages")
        << QByteArray(
               "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R "
               ">>\n%%EOF\n")
        << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("missing") << QByteArray() << false;
}

void TestRecord::brokenProcedureIsRefused() {
    QFETCH(QByteArray, procedure);
    QFETCH(bool, exists);
    TestFolder folder;
    const QString path = folder.path("procedure.pdf");
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(procedure);
    }
    const QString sign = folder.path("sign.pdf");
    // The signature page is a good one, so the refusal can only be about the procedure.
    AckPage().writeFile(sign);
    QDir().mkpath(folder.path("save"));
    QString reason;
    QVERIFY(!joinPdfs(path, sign, folder.path("save/1.pdf"), &reason));
    QVERIFY(!reason.isEmpty());
    // Hidden files are listed too, so a half-written record under a temporary name would be found.
    // The folder has to be as empty as before the join.
    QCOMPARE(QDir(folder.path("save")).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The check used before signing must come to the same answer as the join, so that such a
    // procedure is turned away before anyone signs it.
    QVERIFY(!opensAsPdf(path));
}

// Makes the main function with an application object, which the dialogs need before any widget is
// created. The include after it brings in the code that moc generates for a Q_OBJECT class
// declared in a source file; without it the test would not link.
QTEST_MAIN(TestRecord)
#include "tst_record.moc"
