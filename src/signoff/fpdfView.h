#pragma once

#include <QDateTime>
#include <QDialog>

class QPdfDocument;
class QPdfView;

// "PDF Signoff": one training on one procedure document, shown in the main area while the
// trainer, the employees and perhaps a translator sign.
class TfrmPDFView : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPDFView(QWidget *parent = nullptr);

    QDateTime gdStart;       // set by the opener before showing
    QDateTime gdManager;     // trainer signed; null = not signed
    QDateTime gdEmp;         // every employee signed; null = not (all) signed
    QDateTime gdTranslator;  // translator signed; null = none
    QString gsFile;          // the PDF being signed; set by the opener

    QPdfView *WebBrowser1 = nullptr;
    QPdfDocument *document() const { return m_document; }

    // Shows the PDF at path in the main area (all pages, scrollable, zoomed to the width).
    void navigate(const QString &path);

protected:
    void FormCreate();
    void WebBrowser1DownloadComplete();

private:
    QPdfDocument *m_document = nullptr;
};
