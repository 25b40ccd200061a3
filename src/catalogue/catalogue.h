#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

class IniFile;

// The document catalogue: training.ini beside the procedure PDFs, one section per file name with
// the keys course, area, version, section, date and approved.

inline constexpr char kCatalogueFile[] = "training.ini";

struct CatalogueEntry {
    QString file;  // the section name: the PDF's file name
    QString course;
    QString area;
    QString version;
    QString section;
    QString date;  // as stored, "dd/mm/yyyy" when written here
    QString approved;
};

// Items of Str separated by Delimiter only (blanks do not separate). An item that begins with a
// double quote runs to its closing quote; a doubled quote inside stands for one quote and
// delimiters inside belong to the item; the quotes are not part of it.
void Split(QChar Delimiter, const QString &Str, QStringList &ListOfStrings);

// The *.pdf files of the folder (not folders), by name.
QStringList listPdfFiles(const QString &folder);

// The entry of a file; every missing key reads as empty text.
CatalogueEntry readCatalogueEntry(const IniFile &catalogue, const QString &file);

// The first document of the folder, by file name, whose catalogue entry names the course and
// whose area the predicate admits; none when there is no such document.
std::optional<CatalogueEntry> catalogueDocumentFor(
    const QString &folder, const QString &course,
    const std::function<bool(const QString &area)> &admits);

// The list filter: an empty filter admits all; otherwise it must occur in course or section,
// letter case respected.
bool filterAdmits(const QString &filter, const CatalogueEntry &entry);

// The view restriction: an empty restrict value admits all; otherwise some item of the restrict
// value must equal some item of area (items split at commas, quotes removed, trimmed,
// compared upper-cased). An empty area never matches.
bool restrictionAdmits(const QString &restrictValue, const QString &area);

// The same test with the restrict value's items taken once, for a whole listing.
class AreaRestriction {
public:
    explicit AreaRestriction(const QString &restrictValue);
    bool admits(const QString &area) const;

private:
    bool m_restricted;
    QStringList m_allowed;
};

// Writes the six keys of the entry's section in the order version, course, area, section,
// approved, date, keeping every other line of the file and its encoding.
void writeCatalogueEntry(const QString &cataloguePath, const CatalogueEntry &entry);

// The same into the shared documents folder's catalogue, which the whole group can write: it is
// read through a private copy without following a link, changed there, and put in place in one
// rename, so that no workstation reads half a catalogue. False, with the reason, when it
// could not be.
bool writeSharedCatalogueEntry(const QString &sharedFolder, const CatalogueEntry &entry,
                               QString *why);

// One plain file name: not empty, not "." or "..", no folder separator, nothing Windows
// refuses in a name. Only such a name can stand for a document inside the documents folder.
bool isPlainFileName(const QString &name);
