#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <memory>

#include "signoff/padcontrol.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class PadDrawing;

// "Sign Pad": a signature taken from a signature pad. Ends with OK only after the drawing was
// written to temp.bmp in the program folder; the names confirmed are in EDTExpect and
// EDTExpectStaff.
class TfrmSignPad : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSignPad(QWidget *parent = nullptr);
    ~TfrmSignPad() override;

    static constexpr int kImageLeft = 27;
    static constexpr int kImageTop = 129;

    qint32 giFactor = 160;  // pad data units per drawing unit (setting "setting"/"factor")
    double gfxFactor = 0;   // horizontal scale: the pad's physical width
    double gfyFactor = 0;   // vertical scale: the pad's physical height
    bool glFirst = true;    // the pen is lifted: the next sample starts a new line
    QPoint gpLast{0, 0};    // the last sample, in drawing pixels
    bool m_signed = false;  // at least one line was drawn

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    PadDrawing *imgSign = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *EDTExpect = nullptr;
    QLabel *lblExpect = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *EDTExpectStaff = nullptr;
    QLabel *lblNoPad = nullptr;  // says plainly that no pad answered; diagnostics below
    QPlainTextEdit *memCon = nullptr;
    QPushButton *BitBtn1 = nullptr;  // "Clear"
    QPushButton *BitBtn2 = nullptr;  // "Confirm"
    // Hidden in the top right corner.
    QPushButton *cmdConnect = nullptr;
    QPushButton *cmdClear = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPushButton *cmdFinish = nullptr;
    QSpinBox *spWidth = nullptr;  // the pen width, 3

    PadControl *sigProv() const { return m_pad.get(); }
    // The drawing the signature is made on.
    const QImage &bitmap() const { return m_bitmap; }

    // Finds the pads and sizes the drawing to the last one found.
    void wpConnectPad();
    void sigProvPadData(qint32 abs_x, qint32 abs_y, qint32 abs_z);
    void cmdFinishClick();
    void cmdCancelClick();
    void cmdConnectClick();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();

    std::unique_ptr<PadControl> m_pad;
    QImage m_bitmap;
};

// The image box: shows the drawing scaled to the box.
class PadDrawing : public QWidget {
    Q_OBJECT
public:
    explicit PadDrawing(TfrmSignPad *owner);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TfrmSignPad *m_owner;
};
