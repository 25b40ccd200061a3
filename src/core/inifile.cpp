#include "core/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QVarLengthArray>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/cp1252.h"
#include "core/errors.h"
#include "core/uiseam.h"

namespace {

bool isHeader(QStringView trimmed) {
    return trimmed.startsWith(QLatin1Char('['));
}

// As Windows reads a value: trimmed, and without the double or single quotes enclosing it.
QString valueOf(QStringView line) {
    QStringView value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (value.size() >= 2 &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.toString();
}

// The name runs to the line's last "]": a name may hold "]" itself ("SOP [rev2].pdf").
QStringView headerNameView(QStringView trimmed) {
    const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
    return (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
}

}  // namespace

namespace {
char16_t foldedChar(char16_t u) {
    if (u >= 'a' && u <= 'z') return char16_t(u - 32);
    if (u >= 0x80) return char16_t(QChar::toUpper(u));
    return u;
}
}  // namespace

bool IniFile::Name::operator==(const Name &other) const {
    if (text.size() != other.text.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (foldedChar(text[i].unicode()) != foldedChar(other.text[i].unicode())) return false;
    return true;
}

size_t qHash(const IniFile::Name &name, size_t seed) noexcept {
    // Case-insensitive: ASCII letters folded inline, other characters through QChar.
    size_t h = seed ^ 0x9e3779b97f4a7c15ULL;
    for (QChar c : name.text) h = (h ^ foldedChar(c.unicode())) * 0x100000001b3ULL;
    return h;
}

namespace {

const char kConfigFile[] = "config.ini";
const char kMailerSettings[] = "smtpmailer.ini";

bool named(const QString &path, const char *name) {
    return QFileInfo(path).fileName().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool IniFile::holdsSecret(const QString &path) {
    return named(path, kConfigFile) || named(path, kMailerSettings);
}

void IniFile::noteIfReadableByOthers(const QString &path) {
#ifdef Q_OS_UNIX
    static QMutex mutex;
    static QSet<QString> told;
    {
        const QMutexLocker lock(&mutex);
        if (told.contains(path)) return;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !(info.st_mode & S_IROTH))
            return;  // told once it is readable, should it become so later in the run
        told.insert(path);
    }
    const bool mailer = named(path, kMailerSettings);
    const QString native = QDir::toNativeSeparators(path);
    const QString text =
        QStringLiteral(
            "The settings file %1 holds the %2 password but every user of this "
            "computer can read it. Make it readable by %3 only: chmod %4 %1")
            .arg(native, mailer ? QStringLiteral("mail") : QStringLiteral("database"),
                 mailer ? QStringLiteral("the account that runs the report")
                        : QStringLiteral("its owner and group"),
                 mailer ? QStringLiteral("600") : QStringLiteral("o-rwx"));
    // A backend that keeps a log writes standard error too; the program's own keeps none.
    if (dynamic_cast<uiseam::PlainBackend *>(&uiseam::backend())) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
    } else {
        uiseam::note(text);
    }
#else
    Q_UNUSED(path);
#endif
}

IniFile::IniFile(const QString &path) : m_path(path) {
    if (holdsSecret(path)) {
        noteIfReadableByOthers(path);
        if (named(path, kConfigFile))
            noteIfReadableByOthers(QFileInfo(path).dir().filePath(QLatin1String(kMailerSettings)));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that is there but cannot be read is not an empty file: writing it would
        // replace every setting in it.
        // Only a file that is certainly not there reads as missing: a folder that cannot be
        // searched or a failing share hides one that may well be.
        std::error_code error;
        const auto status = std::filesystem::status(QFile::encodeName(path).toStdString(), error);
        if (status.type() != std::filesystem::file_type::not_found) m_unreadable = true;
        m_readError = file.errorString();
        return;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_unreadable = true;
        m_readError = file.errorString();
        return;
    }

    QString text;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // What Windows Notepad saves as "Unicode": UTF-16 after a byte order mark.
        const bool little = bytes.startsWith("\xFF\xFE");
        m_encoding = little ? Encoding::Utf16Le : Encoding::Utf16Be;
        QStringDecoder utf16(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = utf16(QByteArrayView(bytes).sliced(2));
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        m_encoding = Encoding::Utf8WithBom;
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        bool hasHighBytes = false;
        for (char b : bytes) hasHighBytes |= (static_cast<unsigned char>(b) >= 0x80);
        if (!hasHighBytes) {
            text = QString::fromLatin1(bytes);  // plain ASCII reads the same either way
        } else {
            // Stateless: a sequence cut off at the end of the file is an error too, not a
            // wait for more (an 8-bit file may end in a byte that starts one).
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString asUtf8 = utf8(bytes);
            if (!utf8.hasError()) {
                m_encoding = Encoding::Utf8;
                text = asUtf8;
            } else {
                text = cp1252::decode(bytes);
            }
        }
    }
    if (!text.isEmpty()) {
        m_lineEnd = text.contains(QLatin1String("\r\n")) || !text.contains(QLatin1Char('\n'))
                        ? QStringLiteral("\r\n")
                        : QStringLiteral("\n");
        m_endsWithNewline = text.endsWith(QLatin1Char('\n'));
        // One pass: lines end at LF, a CR before it belongs to the line end.
        m_views.reserve(text.count(QLatin1Char('\n')) + 1);
        qsizetype start = 0;
        const qsizetype size = text.size();
        while (start < size) {
            qsizetype end = text.indexOf(QLatin1Char('\n'), start);
            if (end < 0) end = size;
            qsizetype stop = end;
            if (stop > start && text[stop - 1] == QLatin1Char('\r')) --stop;
            m_views.append(QStringView(text).mid(start, stop - start));
            start = end + 1;
        }
    }
    m_text = text;  // shares the data the views point into
}

QStringList &IniFile::ownedLines() {
    if (!m_owned) {
        m_lines.reserve(m_views.size());
        for (QStringView view : m_views) m_lines.append(view.toString());
        m_views.clear();
        m_owned = true;
        m_indexValid = false;
    }
    return m_lines;
}

void IniFile::buildIndex() const {
    if (m_indexValid) return;
    m_sectionIndex.clear();
    const int count = lineCount();
    for (int i = 0; i < count; ++i) {
        const QStringView trimmed = line(i).trimmed();
        if (!isHeader(trimmed)) continue;
        // A repeated section is not read: the first one counts.
        const Name name{headerNameView(trimmed)};
        if (!m_sectionIndex.contains(name)) m_sectionIndex.insert(name, i);
    }
    m_indexValid = true;
}

int IniFile::keyLine(int header, QStringView key) const {
    const Name wanted{key.trimmed()};
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const QStringView text = line(i);
        const QStringView trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed[0] == QLatin1Char(';') || trimmed[0] == QLatin1Char('#'))
            continue;
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq >= 0 && Name{text.left(eq).trimmed()} == wanted) return i;  // first one counts
    }
    return -1;
}

int IniFile::findSection(const QString &section) const {
    buildIndex();
    return m_sectionIndex.value(Name{QStringView(section).trimmed()}, -1);
}

int IniFile::sectionEnd(int headerLine) const {
    int i = headerLine + 1;
    const int count = lineCount();
    while (i < count && !isHeader(line(i).trimmed())) ++i;
    return i;
}

QStringList IniFile::readStrings(const QString &section, const QStringList &keys) const {
    QStringList values(keys.size());
    const int header = findSection(section);
    if (header < 0) return values;
    QVarLengthArray<Name, 8> wanted;
    for (const QString &key : keys) wanted.append(Name{QStringView(key).trimmed()});
    QVarLengthArray<bool, 8> found(keys.size(), false);
    // One pass over the section's lines, the first line of each key counting.
    const int count = lineCount();
    for (int i = header + 1; i < count; ++i) {
        const QStringView text = line(i);
        const QStringView trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed[0] == QLatin1Char(';') || trimmed[0] == QLatin1Char('#'))
            continue;
        if (isHeader(trimmed)) break;  // the next section
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const Name name{text.left(eq).trimmed()};
        for (qsizetype k = 0; k < wanted.size(); ++k) {
            if (found[k] || !(name == wanted[k])) continue;
            values[k] = valueOf(text);
            found[k] = true;
            break;
        }
    }
    return values;
}

QString IniFile::readString(const QString &section, const QString &key,
                            const QString &defaultValue) const {
    const int header = findSection(section);
    if (header < 0) return defaultValue;
    const int at = keyLine(header, key);
    return at < 0 ? defaultValue : valueOf(line(at));
}

bool IniFile::parseInteger(const QString &text, qint64 *value) {
    const QString t = text.trimmed();
    bool ok = false;
    qint64 parsed = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        parsed = t.mid(2).toLongLong(&ok, 16);
    else if (!t.isEmpty() &&
             (t[0].isDigit() || t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+')))
        parsed = t.toLongLong(&ok, 10);
    // toLongLong(…, 16) would also take a sign after the prefix; the format has none.
    if (ok && t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) &&
        (t.mid(2).startsWith(QLatin1Char('-')) || t.mid(2).startsWith(QLatin1Char('+'))))
        ok = false;
    if (ok) *value = parsed;
    return ok;
}

qint64 IniFile::readInteger(const QString &section, const QString &key, qint64 defaultValue) const {
    qint64 value = 0;
    return parseInteger(readString(section, key), &value) ? value : defaultValue;
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QStringList IniFile::sections() const {
    QStringList names;
    for (int i = 0; i < lineCount(); ++i) {
        const QStringView trimmed = line(i).trimmed();
        if (!isHeader(trimmed)) continue;
        const QString name = headerNameView(trimmed).toString();
        if (!names.contains(name, Qt::CaseInsensitive)) names.append(name);
    }
    return names;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value) {
    // Lines move on every write; the index is rebuilt at the next read.
    struct Invalidate {
        bool &valid;
        ~Invalidate() { valid = false; }
    } invalidate{m_indexValid};
    const QString newLine = key.trimmed() + QLatin1Char('=') + value;
    QStringList &lines = ownedLines();
    int header = findSection(section);
    if (header < 0) {
        if (!lines.isEmpty() && !lines.constLast().trimmed().isEmpty()) lines.append(QString());
        lines.append(QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
        lines.append(newLine);
        return;
    }
    const int at = keyLine(header, key);
    if (at >= 0) {
        // Keep the key as spelt in the file; replace only the value.
        lines[at] = lines[at].left(lines[at].indexOf(QLatin1Char('=')) + 1) + value;
        return;
    }
    int insertAt = sectionEnd(header);
    while (insertAt > header + 1 && lines[insertAt - 1].trimmed().isEmpty()) --insertAt;
    lines.insert(insertAt, newLine);
}

void IniFile::writeBool(const QString &section, const QString &key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::save() const {
    QString text;
    for (int i = 0; i < lineCount(); ++i) {
        if (i > 0) text += m_lineEnd;
        text += line(i);
    }
    if (m_endsWithNewline || lineCount() == 0) text += m_lineEnd;

    if (m_unreadable)
        throw QuilletError(QStringLiteral("The settings file \"%1\" could not be read (%2), so it "
                                          "was left as it is and nothing was saved in it.")
                               .arg(m_path, m_readError));

    QByteArray bytes;
    // 8-bit bytes that happen to make valid UTF-8 would read back as UTF-8: such a file is
    // written in UTF-8 instead, so that it reads back as written.
    const auto readsAsUtf8 = [](const QByteArray &encoded) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(encoded);
        return !utf8.hasError() && decoded.size() != encoded.size();
    };
    if (m_encoding == Encoding::EightBit && cp1252::canEncode(text) &&
        !readsAsUtf8(cp1252::encode(text))) {
        bytes = cp1252::encode(text);
    } else if (m_encoding == Encoding::Utf16Le || m_encoding == Encoding::Utf16Be) {
        const bool little = m_encoding == Encoding::Utf16Le;
        QStringEncoder utf16(little ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
        bytes = little ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
        bytes += utf16(text);
    } else {
        if (m_encoding == Encoding::Utf8WithBom) bytes = "\xEF\xBB\xBF";
        bytes += text.toUtf8();
    }

#ifdef Q_OS_UNIX
    // QSaveFile follows a link to the file it replaces; so does this.
    struct stat before {};
    const bool existed = ::stat(QFile::encodeName(m_path).constData(), &before) == 0;
#endif
    QSaveFile file(m_path);
    // Writing through a temporary file means a failed write never leaves half a file behind.
    // Unbuffered, a write the disk takes only in part (full, or over a size limit) says so;
    // through Qt's buffer it would be committed cut off as if complete.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw QuilletError(
            QStringLiteral("Cannot write the file \"%1\": %2").arg(m_path, file.errorString()));
#ifdef Q_OS_UNIX
    // The new file takes the old one's place: its group and mode too, before it holds anything.
    // A file with a password is kept to its owner and group; a new one is theirs alone.
    const bool secret = holdsSecret(m_path);
    mode_t mode = 0;
    if (existed) {
        // Refused when the saver is not in that group: then the file is in the saver's own.
        const int kept = ::fchown(file.handle(), uid_t(-1), before.st_gid);
        Q_UNUSED(kept);
        mode = before.st_mode & (secret ? 0660 : 0777);
    } else if (secret) {
        mode = named(m_path, kMailerSettings) ? 0600 : 0660;
    }
    if ((existed || secret) && ::fchmod(file.handle(), mode) != 0)
        throw QuilletError(QStringLiteral("Cannot write the file \"%1\": its mode cannot be set "
                                          "(%2).")
                               .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
#endif
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw QuilletError(
            QStringLiteral("Cannot write the file \"%1\": %2").arg(m_path, file.errorString()));
}

QString IniFile::read(const QString &path, const QString &section, const QString &key,
                      const QString &defaultValue) {
    return IniFile(path).readString(section, key, defaultValue);
}

void IniFile::write(const QString &path, const QString &section, const QString &key,
                    const QString &value) {
    IniFile ini(path);
    ini.writeString(section, key, value);
    ini.save();
}
