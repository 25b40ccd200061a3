#pragma once

#include <QDialog>
#include <QImage>

#include "signoff/strokestore.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SignatureArea;

// "Signoff": a signature drawn with the mouse. Ends with OK only after the drawing was written
// to temp.bmp in the program folder; the names confirmed are in EDTExpect and EDTExpectStaff.
class TfrmSignoff : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSignoff(QWidget *parent = nullptr);

    static constexpr int kDesignWidth = 849;
    static constexpr int kAreaWidth = 800;
    static constexpr int kAreaHeight = 250;
    static QColor background() { return QColor(255, 255, 224); }

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    SignatureArea *PaintBox1 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *EDTExpect = nullptr;
    QLabel *lblExpect = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *EDTExpectStaff = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QPushButton *cmdOK = nullptr;

    const StrokeStore &store() const { return m_store; }
    int gilines() const { return m_gilines; }
    // What the drawing area shows.
    const QImage &canvas() const { return m_canvas; }

    void PaintBox1Paint();
    void PaintBox1MouseDown(int X, int Y);
    void PaintBox1MouseMove(int X, int Y);
    void PaintBox1MouseUp();
    void BitBtn1Click();
    void cmdOKClick();
    void cmdBitmapClick();

    // Lays the dialog out to fit a work area of this size: as designed where it fits, closer
    // together where it does not. The drawing area stays 800 x 250.
    void arrangeFor(const QSize &workArea);
    bool isCompact() const { return m_compact; }

protected:
    void paintEvent(QPaintEvent *event) override;  // FormPaint: the double frame
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void drawLine(QPoint from, QPoint to, QRgb color, int width);

    StrokeStore m_store;
    QImage m_canvas;
    bool m_drawing = false;
    QPoint m_last;
    int m_gilines = 0;
    int m_areaTop = 273;
    bool m_compact = false;
};

// The drawing area: shows the canvas and hands mouse events to the dialog.
class SignatureArea : public QWidget {
    Q_OBJECT
public:
    explicit SignatureArea(TfrmSignoff *owner);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TfrmSignoff *m_owner;
};
