#include "signoff/fpdfView.h"

#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

#include "app/uglobal.h"

TfrmPDFView::TfrmPDFView(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("PDF Signoff"));
    setWindowFlags(Qt::Window);
    resize(1108, 686);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_document = new QPdfDocument(this);
    WebBrowser1 = new QPdfView(this);
    WebBrowser1->setDocument(m_document);
    WebBrowser1->setPageMode(QPdfView::PageMode::MultiPage);
    WebBrowser1->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    layout->addWidget(WebBrowser1, 1);
    connect(m_document, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Ready) WebBrowser1DownloadComplete();
    });
    FormCreate();
}

void TfrmPDFView::FormCreate() {
    gdManager = QDateTime();
    gdEmp = QDateTime();
    gdTranslator = QDateTime();
    gsTranslatorName.clear();
    gsTranslatorNo.clear();
}

void TfrmPDFView::navigate(const QString &path) {
    m_document->load(path);
}

void TfrmPDFView::WebBrowser1DownloadComplete() {
    // Brought to the front once the document has loaded.
    raise();
    activateWindow();
}
