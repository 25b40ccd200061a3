/*
 * Reads, filters and writes the details kept for PDF files in an ini catalogue, where the file
 * name is the section and each detail is a key. Entries pass between these functions as
 * CatalogueEntry values, and no state is kept between calls. The two admit functions decide
 * whether an entry is listed: one by typed text, the other by comparing comma-separated areas, for
 * which it uses Split.
 */
#include "workspace/catalogue.h"

#include <QDir>

#include "app/inifile.h"

// Quotes at the start of an item protect delimiters, and a doubled quote inside them stands for
// one. With a comma, the text a,"b,""c""", gives three items: a, then b,"c", then an empty one
// after the last comma. Empty input gives one empty item, and a missing closing quote takes the
// rest of the text.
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
            while (i < n && Str[i] != Delimiter) item += Str[i++];
        }
        ListOfStrings.append(item);
        // Tested after the append, so a delimiter at the very end leads to one more pass and its
        // empty item.
        if (i >= n) break;
        ++i;  // the delimiter
    }
}

// Returns bare names without the folder. The pattern ignores case, so A.PDF is found too, and a
// folder that does not exist gives an empty list.
QStringList listPdfFiles(const QString &folder) {
    QDir dir(folder);
    return dir.entryList({QStringLiteral("*.pdf")}, QDir::Files | QDir::Hidden | QDir::System,
                         QDir::Name | QDir::IgnoreCase);
}

CatalogueEntry readCatalogueEntry(const IniFile &catalogue, const QString &file) {
    static const QStringList keys = {QStringLiteral("course"),  QStringLiteral("area"),
                                     QStringLiteral("version"), QStringLiteral("section"),
                                     QStringLiteral("date"),    QStringLiteral("approved")};
    // The values are picked by position below, so a change to the order of keys must be made there
    // as well.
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

// Case counts here: "fire" does not find "Fire Safety". An empty filter admits everything.
bool filterAdmits(const QString &filter, const CatalogueEntry &entry) {
    return filter.isEmpty() || entry.course.contains(filter, Qt::CaseSensitive) ||
           entry.section.contains(filter, Qt::CaseSensitive);
}

namespace {
// Brings both sides of the comparison to one form, so quotes, outer spaces and case do not matter.
QStringList normalisedItems(const QString &text) {
    QStringList items;
    Split(QLatin1Char(','), text, items);
    for (QString &item : items) item = item.remove(QLatin1Char('"')).trimmed().toUpper();
    return items;
}
}  // namespace

// One shared item is enough: "Fire, First Aid" admits the area "first aid". The order of the first
// two tests matters, as an entry without an area passes when there is no restriction and fails
// under one.
bool restrictionAdmits(const QString &restrictValue, const QString &area) {
    if (restrictValue.isEmpty()) return true;
    if (area.isEmpty()) return false;
    const QStringList allowed = normalisedItems(restrictValue);
    for (const QString &item : normalisedItems(area))
        if (allowed.contains(item)) return true;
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

// Both kinds of slash are refused on every platform, so an accepted name has no folder part in
// that sense.
bool isPlainFileName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}
