// The UI seam's widget side: real message boxes, questions, modal dialogs, file dialogs and the
// desktop's opener. Built as an object file of its own that every program linking the widget
// ground takes whole (src/CMakeLists.txt): as such a program starts, these become its own
// backend and its progress dialog, while a program without windows keeps the plain ones.

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include "core/childsignals.h"
#include "core/progresssink.h"
#include "core/uiseam.h"
#include "widgets/Progress.h"

static_assert(uiseam::kRejected == QDialog::Rejected);

namespace uiseam {
namespace {

// A message or question is answered with the ordinary pointer, also when it comes up while
// the program shows the hourglass.
class PlainCursor {
public:
    PlainCursor() : m_busy(QGuiApplication::overrideCursor() != nullptr) {
        if (m_busy) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~PlainCursor() {
        if (m_busy) QGuiApplication::restoreOverrideCursor();
    }

private:
    bool m_busy;
};

// The program's own backend: real dialogs, real clock, real processes.
class WidgetBackend final : public PlainBackend {
public:
    void message(const QString &text, const QString &caption) override {
        const PlainCursor plain;
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
    bool question(const QString &text, const QString &caption) override {
        const PlainCursor plain;
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        return box.exec() == QMessageBox::Yes;
    }
    bool questionNoByDefault(const QString &text, const QString &caption) override {
        const PlainCursor plain;
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    int runModal(QDialog *dialog) override { return dialog->exec(); }
    QString saveFileName(QWidget *parent, const FileDialogRequest &request) override {
        QFileDialog dialog(parent, request.caption, request.directory, request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(request.defaultSuffix);
        // The overwrite question belongs to the caller (the Excel export asks its own).
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }
    QString openFileName(QWidget *parent, const FileDialogRequest &request) override {
        QFileDialog dialog(parent, request.caption, request.directory, request.filter);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }
    bool openFile(const QString &path) override {
        const EndSignalsForChildren forChildren;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // The desktop opener reports success as soon as it starts, also when no application
        // is set up for the file's type: ask it first whether there is one.
        QProcess query;
        query.start(QStringLiteral("xdg-mime"),
                    {QStringLiteral("query"), QStringLiteral("filetype"), path});
        if (query.waitForFinished(3000) && query.exitCode() == 0) {
            const QString type = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
            QProcess handler;
            handler.start(QStringLiteral("xdg-mime"),
                          {QStringLiteral("query"), QStringLiteral("default"), type});
            if (handler.waitForFinished(3000) && handler.exitCode() == 0 &&
                handler.readAllStandardOutput().trimmed().isEmpty())
                return false;
        }
#endif
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

WidgetBackend &widgetBackend() {
    static WidgetBackend instance;
    return instance;
}

// Runs as the program starts, before main.
[[maybe_unused]] const bool madeOwn = [] {
    setOwnBackend(&widgetBackend());
    setProgressDialogMaker(&makeProgressWindow);
    return true;
}();

}  // namespace
}  // namespace uiseam
