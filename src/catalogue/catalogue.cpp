/*
 * Finds, reads and writes entries in a catalogue, an INI file with one section per PDF file name,
 * and decides which entries a filter or an area restriction lets through. The lookup by course
 * lists a folder's PDFs in sorted order, reads the entry of each and returns the first whose
 * course and area fit. Area texts on both sides of a restriction are comma lists that may carry
 * quotes, which is why they share one splitter. A shared catalogue is changed in a private copy
 * and put in place by a rename.
 */
#include "catalogue/catalogue.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/inifile.h"
#include "data/recordfiles.h"

// A quote opens a quoted item only as the item's first character; inside it a delimiter is plain
// text and a doubled quote stands for one. With a comma, "a,""b""",c gives a,"b" and then c. A
// quote never closed takes the rest of the text. Empty text gives one empty item, not an empty
// list.
void Split(QChar Delimiter, const QString &Str, QStringList &ListOfStrings) {
    ListOfStrings.clear();
    const QChar quote = QLatin1Char('"');
    int i = 0;
    const int n = Str.size();
    while (true) {
        QString item;
        if (i < n && Str[i] == quote) {
            ++i;
            while (i < n) {
                if (Str[i] == quote) {
                    if (i + 1 < n && Str[i + 1] == quote) {
                        item += quote;
                        i += 2;
                        continue;
                    }
                    ++i;  // closing quote
                    break;
                }
                item += Str[i++];
            }
            // Text after the closing quote up to the delimiter still belongs to the item.
            while (i < n && Str[i] != Delimiter) item += Str[i++];
        } else {
            qsizetype end = Str.indexOf(Delimiter, i);
            if (end < 0) end = n;
            item = Str.mid(i, end - i);
            i = int(end);
        }
        ListOfStrings.append(item);
        // Tested before stepping over the delimiter, so that a, gives a and an empty last item.
        if (i >= n) break;
        ++i;  // the delimiter
    }
}

QStringList listPdfFiles(const QString &folder) {
    // A directory iterator and a sort of the bare names, each folded once: QDir::entryList
    // keeps a file information record per entry and folds the names anew at every comparison.
    std::vector<std::pair<QString, QString>> named;  // folded name, name
    QDirIterator it(folder, {QStringLiteral("*.pdf")}, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        named.emplace_back(name.toCaseFolded(), name);
    }
    // Pairs compare by folded name first, then by the name itself, so names differing only in case
    // still have a fixed order. catalogueDocumentFor takes the first match in this order.
    std::sort(named.begin(), named.end());
    QStringList names;
    names.reserve(qsizetype(named.size()));
    for (auto &entry : named) names.append(std::move(entry.second));
    return names;
}

CatalogueEntry readCatalogueEntry(const IniFile &catalogue, const QString &file) {
    // The values are picked by position below: a key added or moved here must be moved there too.
    static const QStringList keys = {QStringLiteral("course"),  QStringLiteral("area"),
                                     QStringLiteral("version"), QStringLiteral("section"),
                                     QStringLiteral("date"),    QStringLiteral("approved")};
    const QStringList values = catalogue.readStrings(file, keys);
    CatalogueEntry entry;
    entry.file = file;
    entry.course = values[0];
    entry.area = values[1];
    entry.version = values[2];
    entry.section = values[3];
    entry.date = values[4];
    entry.approved = values[5];
    return entry;
}

// An empty filter admits every entry; otherwise the filter must occur, in the same letter case,
// within the course or the section.
bool filterAdmits(const QString &filter, const CatalogueEntry &entry) {
    return filter.isEmpty() || entry.course.contains(filter, Qt::CaseSensitive) ||
           entry.section.contains(filter, Qt::CaseSensitive);
}

namespace {
QStringList normalisedItems(const QString &text) {
    QStringList items;
    Split(QLatin1Char(','), text, items);
    for (QString &item : items) item = item.remove(QLatin1Char('"')).trimmed().toUpper();
    return items;
}
}  // namespace

// Parses the restriction on each call; to test many areas, keep one AreaRestriction.
bool restrictionAdmits(const QString &restrictValue, const QString &area) {
    return AreaRestriction(restrictValue).admits(area);
}

// Whether there is a restriction is kept apart from the list, since even an empty value splits
// into one empty item.
AreaRestriction::AreaRestriction(const QString &restrictValue)
    : m_restricted(!restrictValue.isEmpty()), m_allowed(normalisedItems(restrictValue)) {}

bool AreaRestriction::admits(const QString &area) const {
    if (!m_restricted) return true;
    // Under a restriction, an entry without an area is refused.
    if (area.isEmpty()) return false;
    // Plain ASCII areas without quotes, the usual kind, are read in place.
    bool plain = true;
    for (QChar c : area) plain &= c.unicode() < 0x80 && c != QLatin1Char('"');
    if (plain) {
        for (QStringView item : QStringView(area).split(QLatin1Char(','))) {
            item = item.trimmed();
            for (const QString &allowed : m_allowed)
                if (item.compare(allowed, Qt::CaseInsensitive) == 0) return true;
        }
        return false;
    }
    // Upper-casing can change a text's length (ß becomes SS), so other areas go through the same
    // normalising as the allowed list and are then compared exactly.
    for (const QString &item : normalisedItems(area))
        if (m_allowed.contains(item)) return true;
    return false;
}

void writeCatalogueEntry(const QString &cataloguePath, const CatalogueEntry &entry) {
    IniFile catalogue(cataloguePath);
    catalogue.writeString(entry.file, QStringLiteral("version"), entry.version);
    catalogue.writeString(entry.file, QStringLiteral("course"), entry.course);
    catalogue.writeString(entry.file, QStringLiteral("area"), entry.area);
    catalogue.writeString(entry.file, QStringLiteral("section"), entry.section);
    catalogue.writeString(entry.file, QStringLiteral("approved"), entry.approved);
    catalogue.writeString(entry.file, QStringLiteral("date"), entry.date);
    catalogue.save();
}

// Returns false with the reason in why, which must not be null; an exception from saving the copy
// passes to the caller. With no catalogue there yet, the copy starts empty and the new file holds
// this entry alone.
bool writeSharedCatalogueEntry(const QString &sharedFolder, const CatalogueEntry &entry,
                               QString *why) {
    const QString shared = QDir(sharedFolder).filePath(QLatin1String(kCatalogueFile));
    const QTemporaryDir work;
    if (!work.isValid()) {
        *why = QStringLiteral("no temporary folder could be made");
        return false;
    }
    const QString copy = work.filePath(QLatin1String(kCatalogueFile));
    // exists() is false for a link whose target is gone; isSymLink() keeps such a link from
    // passing for a missing catalogue.
    const QFileInfo there(shared);
    if ((there.exists() || there.isSymLink()) &&
        copyWithoutReplacing(shared, copy, why) != CopyResult::Filed)
        return false;
    writeCatalogueEntry(copy, entry);
    // Placed beside the catalogue because a rename cannot cross file systems.
    const QString incoming = shared + QStringLiteral(".incoming");
    QFile::remove(incoming);
    if (copyWithoutReplacing(copy, incoming, why) != CopyResult::Filed) return false;
    // A rename replaces whatever has the name, a link included, in one step.
    if (std::rename(QFile::encodeName(incoming).constData(),
                    QFile::encodeName(shared).constData()) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        // Removed only after the reason is read, as the removal may change errno.
        QFile::remove(incoming);
        return false;
    }
    return true;
}

bool isPlainFileName(const QString &name) {
    // The same rule as for the folder of an employee's records.
    return isSafeFolderName(name);
}

// The course must match exactly, letter case included, and admits is asked only about entries
// whose course does.
std::optional<CatalogueEntry> catalogueDocumentFor(
    const QString &folder, const QString &course,
    const std::function<bool(const QString &area)> &admits) {
    const IniFile catalogue(QDir(folder).filePath(QLatin1String(kCatalogueFile)));
    for (const QString &file : listPdfFiles(folder)) {
        const CatalogueEntry entry = readCatalogueEntry(catalogue, file);
        if (entry.course == course && admits(entry.area)) return entry;
    }
    return std::nullopt;
}
