#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A Windows INI file held in memory: sections and keys matched without regard to letter case, a
// default for every read, integers in decimal or 0x hexadecimal, booleans as 1/0. Writing keeps
// every other line of the file as it was, and its encoding: 8-bit files (Windows-1252) stay
// 8-bit unless a value needs a character the code page lacks, then the file becomes UTF-8;
// UTF-8 and UTF-16 files (with a byte order mark) are written back as they came. A value
// enclosed in double or single quotes reads without them.
class IniFile {
public:
    // Reads the file. A missing file reads as empty; so does one that exists but cannot be
    // read, which is then never written (save() refuses).
    explicit IniFile(const QString &path);

    bool readable() const { return !m_unreadable; }

    const QString &path() const { return m_path; }

    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = QString()) const;
    // Several keys of one section at once (missing ones read as empty text).
    QStringList readStrings(const QString &section, const QStringList &keys) const;
    // Decimal or 0x hexadecimal; any other text, or no key, gives the default.
    qint64 readInteger(const QString &section, const QString &key, qint64 defaultValue) const;
    // True when the value is a non-zero integer.
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;

    // Section names in file order (first spelling of each).
    QStringList sections() const;

    // Changes the value in memory; save() writes it.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeBool(const QString &section, const QString &key, bool value);

    // Writes the file atomically; throws QuilletError with a plain message when it cannot. The
    // file keeps its mode and group; one that holds a password (holdsSecret) is narrowed to its
    // owner and group (never widened), and is made new as rw-rw---- (smtpmailer.ini, which the
    // mailer wants private, rw-------).
    void save() const;

    // config.ini (the database password) and smtpmailer.ini (the mail password), by file name.
    static bool holdsSecret(const QString &path);
    // When such a file can be read by every user of the machine, says so once per run and file,
    // with the chmod that mends it: on standard error, or in the log of a run that keeps one
    // (uiseam::note). The constructor does it for each such file it reads and, since Quillet
    // never reads smtpmailer.ini itself, for the one beside config.ini.
    static void noteIfReadableByOthers(const QString &path);

    // Parses an INI integer: decimal with optional sign, or 0x hexadecimal.
    static bool parseInteger(const QString &text, qint64 *value);

    // Reads one value and closes the file again, as every reader of config.ini does.
    static QString read(const QString &path, const QString &section, const QString &key,
                        const QString &defaultValue = QString());
    // Opens, writes one key, saves.
    static void write(const QString &path, const QString &section, const QString &key,
                      const QString &value);

private:
    enum class Encoding { EightBit, Utf8, Utf8WithBom, Utf16Le, Utf16Be };

public:
    // A name inside the file's lines, hashed and compared without regard to letter case.
    struct Name {
        QStringView text;
        bool operator==(const Name &other) const;
        friend size_t qHash(const Name &name, size_t seed) noexcept;
    };

private:
    // The lines are views into the text as read until something is written; the first write
    // turns them into strings of their own. A large catalogue is read without a string per line.
    int lineCount() const { return m_owned ? int(m_lines.size()) : int(m_views.size()); }
    QStringView line(int i) const { return m_owned ? QStringView(m_lines[i]) : m_views[i]; }
    QStringList &ownedLines();

    // Sections by name, first occurrence winning. The names point into the lines, so the index
    // is rebuilt after every write. Keys are found by reading the few lines of their section.
    void buildIndex() const;
    int keyLine(int header, QStringView key) const;

    int findSection(const QString &section) const;  // index of its header line, -1 if absent
    int sectionEnd(int headerLine) const;           // index after the section's last line

    QString m_path;
    QString m_text;
    QList<QStringView> m_views;
    QStringList m_lines;
    bool m_owned = false;
    Encoding m_encoding = Encoding::EightBit;
    QString m_lineEnd = QStringLiteral("\r\n");
    bool m_endsWithNewline = true;
    bool m_unreadable = false;
    QString m_readError;
    mutable QHash<Name, int> m_sectionIndex;  // section -> header line
    mutable bool m_indexValid = false;
};
