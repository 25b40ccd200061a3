#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>

class QIODevice;
class QPaintDevice;
class QPainter;

// The acknowledgement page: one page 869 x 867 points of rectangles, one-line labels, multi-line
// texts and bitmaps at fixed positions, drawn in template order. One unit is one point.
class AckPage {
public:
    enum class Kind { Rectangle, Label, Text, Image };
    struct Element {
        QString name;
        Kind kind = Kind::Rectangle;
        QRectF box;  // inside the content area
        int fontSize = 0;
        bool bold = false;
        bool wraps = false;
        QStringList lines;  // labels use the first only
        QImage image;
        bool blank = false;  // still the white design picture
        bool removed = false;
    };

    static constexpr double kWidth = 869;
    static constexpr double kHeight = 867;
    static constexpr double kContentLeft = 22;
    static constexpr double kContentTop = 25;
    static constexpr double kLineStep = 14;

    // The template with its design contents.
    AckPage();

    void setLabel(const QString &name, const QString &text);
    void clearText(const QString &name);
    void addLine(const QString &name, const QString &line);
    void setFirstLine(const QString &name, const QString &line);
    void setText(const QString &name, const QString &textWithLineBreaks);
    // Throws QuilletError when the file is missing or no readable bitmap.
    void loadBitmap(const QString &name, const QString &path);
    void remove(const QString &name);
    void moveTop(const QString &name, double top);

    const Element &element(const QString &name) const;
    QString text(const QString &name) const;  // lines joined by line breaks

    // The page as a one-page PDF. Throws QuilletError when it cannot be made.
    QByteArray pdf() const;
    // Writes it. Throws QuilletError when it cannot.
    void write(QIODevice &device) const;
    // The same page drawn through Qt's PDF writer: what write falls back to for what it cannot
    // write itself.
    void writeDrawn(QIODevice &device) const;
    void writeFile(const QString &path) const;

    static const QStringList &acknowledgementText();

    // Whether comments are drawn whole in their box (txtComment): wrapped as the page wraps
    // them, in the smallest size it shrinks them to. The comments dialog takes no more.
    static bool commentFits(const QString &textWithLineBreaks);
    // Whether text, as the element name of this page gets it, is drawn whole in its box at a
    // size a reader can still read (8 points or more): what is filed must be seen.
    bool fitsReadably(const QString &name, const QString &text) const;

private:
    Element &find(const QString &name);
    void draw(QPainter &painter, QPaintDevice &device) const;
    // Where a title too long for its line goes: between the picture and the details boxes,
    // below the section line.
    QRectF roomForTitle(QPaintDevice &device) const;
    QVector<Element> m_elements;
};
