/*
 * Draws a small PDF with Qt and reads PDFs back through pdftotext and pdfinfo, letting each tool
 * end before its output is used.
 */
#include "samplepdf.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

void writeSamplePdf(const QString &path, int pages) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    // At 72 dots an inch one painter unit is one point.
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        // The writer already starts on a first page; a call before page 1 would leave a blank one
        // in front.
        if (page > 1) writer.newPage();
        painter.drawText(QPointF(50, 50), QStringLiteral("Procedure page %1").arg(page));
    }
}

QString pdfText(const QString &pdf, int firstPage) {
    QProcess tool;
    QStringList args = {QStringLiteral("-layout")};
    if (firstPage > 0) args += {QStringLiteral("-f"), QString::number(firstPage)};
    tool.start(QStringLiteral("pdftotext"), args + QStringList{pdf, QStringLiteral("-")});
    tool.waitForFinished();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QMap<QString, QString> pdfInfo(const QString &pdf) {
    QProcess tool;
    tool.start(QStringLiteral("pdfinfo"), {QStringLiteral("-custom"), pdf});
    tool.waitForFinished();
    QMap<QString, QString> info;
    for (const QString &line : QString::fromUtf8(tool.readAllStandardOutput()).split('\n')) {
        // Only the first colon separates key from value, so a time such as 10:00:00 stays whole.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0) info.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return info;
}
