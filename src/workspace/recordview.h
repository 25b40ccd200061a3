#pragma once

#include <QByteArray>
#include <QDialog>

class QBuffer;
class QPdfDocument;
class QPdfView;
class QPrinter;
class QPushButton;

// A signed record shown in the program itself, for a workstation without a PDF viewer of its
// own: the pages, "Print" and "Close".
class TfrmRecordView : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRecordView(QWidget *parent = nullptr);

    // Reads the record once, without following a link, and checks it before anything draws
    // it: a record in a shared folder may have been put there by anyone. False, with the
    // reason in words for the person, when it cannot be shown.
    bool load(const QString &path, QString *why);

    QPdfDocument *document = nullptr;
    QPdfView *view = nullptr;
    QPushButton *cmdPrint = nullptr;
    QPushButton *cmdClose = nullptr;

    void cmdPrintClick();

private:
    QByteArray m_bytes;
    QBuffer *m_buffer = nullptr;
};

// Prints every page of the document on the printer, each scaled to fit its page. Throws
// QuilletError when the printer cannot be started or a page cannot be drawn.
void printPdfDocument(QPdfDocument &document, QPrinter &printer);
