#pragma once

#include <QString>
#include <QStringList>

// Held by the interactive run in the program folder while it runs.
inline constexpr char kFolderLockFile[] = "quillet.lock";
// Where an unattended run writes what it would have shown, in the program folder.
inline constexpr char kUnattendedLogFile[] = "quillet.log";

// How the program runs, chosen by its first command-line argument.
enum class RunMode { Interactive, Email, EmailSynch };

// "-EMAIL" and "-EMAILSYNCH" in any letter case, as the whole argument; anything else is the
// interactive run.
RunMode runModeFor(const QString &argument1);

// The entry of the program once the application object exists: fixes the configuration path,
// creates the data module, runs the chosen mode, and frees what it made in reverse order.
class Startup {
public:
    explicit Startup(QStringList arguments);
    int run();

private:
    QString argument(int position) const;  // empty when absent
    int runInteractive();
    int runUnattended(RunMode mode);

    QStringList m_arguments;
};
