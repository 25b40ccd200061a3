#include "signoff/pdfjoin.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

bool joinPdfs(const QString &first, const QString &second, const QString &output,
              QString *reason) {
    auto fail = [reason](const QString &why) {
        if (reason) *reason = why;
        return false;
    };
    if (!QFileInfo(first).isFile()) return fail(QStringLiteral("\"%1\" does not exist.").arg(first));
    if (!QFileInfo(second).isFile())
        return fail(QStringLiteral("\"%1\" does not exist.").arg(second));

    QTemporaryFile part(output + QStringLiteral(".XXXXXX.part"));
    part.setAutoRemove(true);
    if (!part.open()) return fail(QStringLiteral("Cannot write beside \"%1\".").arg(output));
    part.close();
    try {
        QPDF base;
        base.processFile(QFile::encodeName(first).constData());
        QPDF appended;
        appended.processFile(QFile::encodeName(second).constData());
        QPDFPageDocumentHelper pages(base);
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(appended).getAllPages())
            pages.addPage(page, false);  // a page of another file is copied in
        QPDFWriter writer(base, QFile::encodeName(part.fileName()).constData());
        writer.write();
    } catch (const std::exception &error) {
        return fail(QString::fromLocal8Bit(error.what()));
    }
    if (QFileInfo::exists(output)) return fail(QStringLiteral("\"%1\" already exists.").arg(output));
    if (!part.rename(output)) return fail(QStringLiteral("Cannot create \"%1\".").arg(output));
    part.setAutoRemove(false);
    return true;
}
