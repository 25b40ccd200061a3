// The INI reader over any bytes (8-bit, UTF-8, UTF-16 with a byte order mark): reading never
// fails, and a value written and saved reads back as written, with every section kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "app/errors.h"
#include "app/inifile.h"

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
    FuzzedDataProvider input(data, size);
    const QString value = QString::fromStdString(input.ConsumeRandomLengthString(64));
    const std::string fileBytes = input.ConsumeRemainingBytesAsString();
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
