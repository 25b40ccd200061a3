// The INI reader over any bytes (8-bit, UTF-8, UTF-16 with a byte order mark): reading never
// fails, and a value written and saved reads back as written, with every section kept.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/inifile.h"

namespace {

[[noreturn]] void fault(const char *what) {
    fprintf(stderr, "fuzz_inifile: %s\n", what);
    abort();
}

const QString &scratchFile() {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("config.ini"));
    return path;
}

// A value the file format can carry: one line, no blanks at its ends, not enclosed in quotes.
bool writable(const QString &value) {
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) return false;
    if (value != value.trimmed()) return false;
    if (value.size() >= 2 &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
        return false;
    return !value.contains(QChar(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte gives the length of the value to write (up to 64 bytes, which follow);
    // the rest is the file as found.
    if (size == 0) return 0;
    const size_t valueLength = std::min<size_t>(data[0] % 65, size - 1);
    const QString value =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(valueLength));
    const std::string fileBytes(reinterpret_cast<const char *>(data + 1 + valueLength),
                                size - 1 - valueLength);
    {
        QFile file(scratchFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fault("scratch file");
        file.write(fileBytes.data(), qint64(fileBytes.size()));
    }

    IniFile ini(scratchFile());
    const QStringList sections = ini.sections();
    for (const QString &section : sections) {
        ini.readString(section, QStringLiteral("Employee"));
        ini.readInteger(section, QStringLiteral("locktimeout"), 30);
        ini.readBool(section, QStringLiteral("Archive"), false);
    }
    qint64 number = 0;
    IniFile::parseInteger(value, &number);

    if (!writable(value)) return 0;
    ini.writeString(QStringLiteral("Fuzz"), QStringLiteral("Value"), value);
    try {
        ini.save();
    } catch (const QuilletError &) {
        fault("save failed on a writable file");
    }
    const IniFile again(scratchFile());
    if (again.readString(QStringLiteral("fuzz"), QStringLiteral("value")) != value)
        fault("the value written did not read back");
    QStringList expected = sections;
    bool hadSection = false;
    for (const QString &section : sections)
        hadSection |= section.compare(QStringLiteral("Fuzz"), Qt::CaseInsensitive) == 0;
    if (!hadSection) expected.append(QStringLiteral("Fuzz"));
    if (again.sections() != expected) fault("sections changed by writing one value");
    return 0;
}
