#include "signoff/pdfjoin.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPdfDocument>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>
#include <map>
#include <optional>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>

#include "signoff/pdfsafety.h"
#include "signoff/recorddigests.h"
#include "signoff/seal.h"

namespace {

// Procedures taken (rememberProcedure). Each entry holds the bytes, so while it is kept their
// buffer can be neither freed nor written to (writing to a shared array detaches it): an array
// starting where they start, as long, holds them.
struct TakenProcedure {
    QByteArray bytes;
    Sha256 hashed;
    // What each record's update goes over: the bytes themselves, or the procedure rewritten
    // once where they take no update (linearized, locked, repaired); empty when not even that
    // does. Their hash state, and their pages' digests where they could be taken once.
    QByteArray base;
    Sha256 baseHashed;
    std::shared_ptr<const ProcedurePages> basePages;
    int basePageCount = -1;    // its pages, when known
    bool baseIsInert = false;  // nothing in it acts in a reader: nothing to take out
};
constexpr size_t kProceduresRemembered = 4;
QMutex takenLock;
std::vector<TakenProcedure> taken;

std::optional<TakenProcedure> takenProcedure(const QByteArray &bytes) {
    QMutexLocker locked(&takenLock);
    for (const TakenProcedure &procedure : taken)
        if (procedure.bytes.isSharedWith(bytes)) return procedure;
    return std::nullopt;
}

// libqpdf takes file names in UTF-8 on every platform (on Windows it turns them into wide names
// itself); the local 8-bit encoding would lose "é" there.
QByteArray qpdfFileName(const QString &path) {
    return QDir::toNativeSeparators(path).toUtf8();
}

// Offset of the last cross-reference section, from the "startxref" at the end of the file.
qint64 lastXrefOffset(const QByteArray &pdf) {
    const qsizetype at = pdf.lastIndexOf("startxref");
    if (at < 0) return -1;
    bool ok = false;
    const qint64 offset =
        pdf.mid(at + 9, 32).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    return ok && offset > 0 && offset < pdf.size() ? offset : -1;
}

// Every indirect object reachable from start, start included.
void collectIndirect(QPDFObjectHandle object, std::set<QPDFObjGen> &seen,
                     std::vector<QPDFObjectHandle> &found) {
    if (object.isIndirect()) {
        if (!seen.insert(object.getObjGen()).second) return;
        found.push_back(object);
    }
    if (object.isStream()) {
        collectIndirect(object.getDict(), seen, found);
    } else if (object.isDictionary()) {
        for (const std::string &key : object.getKeys())
            collectIndirect(object.getKey(key), seen, found);
    } else if (object.isArray()) {
        for (int i = 0; i < object.getArrayNItems(); ++i)
            collectIndirect(object.getArrayItem(i), seen, found);
    }
}

// An object of the file as text for an update, without its number.
QByteArray serialise(QPDFObjectHandle object) {
    QByteArray out;
    if (object.isStream()) {
        const std::shared_ptr<Buffer> data = object.getRawStreamData();
        QPDFObjectHandle dict = object.getDict().shallowCopy();
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(qint64(data->getSize())));
        out += QByteArray::fromStdString(dict.unparseResolved());
        out += "\nstream\n";
        out += QByteArray(reinterpret_cast<const char *>(data->getBuffer()),
                          qsizetype(data->getSize()));
        out += "\nendstream";
    } else {
        out += QByteArray::fromStdString(object.unparseResolved());
    }
    return out;
}

// What a whole record must show when read back: its page count, and the content of its last
// page, which is the appended page's own.
struct Expected {
    int pages = 0;
    int firstPages = 0;  // of them, the first file's
    std::string lastPageContent;
};

// The content bytes of a page as stored (not decoded), its content streams one after another.
std::string pageContent(QPDFPageObjectHelper page) {
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    std::string bytes;
    auto add = [&bytes](QPDFObjectHandle stream) {
        if (!stream.isStream()) return;
        const std::shared_ptr<Buffer> data = stream.getRawStreamData();
        bytes.append(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    };
    if (contents.isArray()) {
        for (int i = 0; i < contents.getArrayNItems(); ++i) add(contents.getArrayItem(i));
    } else {
        add(contents);
    }
    return bytes;
}

// firstPages: the first file's pages, when known before.
Expected expectedJoin(QPDF &first, QPDF &second, int firstPages = -1) {
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(second).getAllPages();
    Expected expected;
    expected.firstPages =
        firstPages >= 0 ? firstPages : int(QPDFPageDocumentHelper(first).getAllPages().size());
    expected.pages = expected.firstPages + int(pages.size());
    if (!pages.empty()) expected.lastPageContent = pageContent(pages.back());
    return expected;
}

// The record's bytes read back by libqpdf: no damage repaired on the way, the pages expected,
// and the appended page last. Guards against any join that looks done but is not whole. Once
// whole, the record as read is handed to andThen.
bool isWhole(const QByteArray &record, const Expected &expected,
             const std::function<void(QPDF &)> &andThen = {}) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("record", record.constData(), size_t(record.size()));
        const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (int(pages.size()) != expected.pages || pages.empty()) return false;
        const bool lastIsOurs = pageContent(pages.back()) == expected.lastPageContent;
        if (!lastIsOurs || pdf.anyWarnings()) return false;
        if (andThen) andThen(pdf);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A file cut short lacks the end-of-file mark in its last kilobyte (where readers look for it).
bool endsLikeAPdf(const QByteArray &bytes) {
    return bytes.size() >= 8 && bytes.left(1024).contains("%PDF-") &&
           bytes.right(1024).contains("%%EOF");
}

bool endsLikeAPdf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 8) return false;
    if (!file.read(1024).contains("%PDF-")) return false;
    file.seek(qMax<qint64>(0, file.size() - 1024));
    return file.readAll().contains("%%EOF");
}

void appendBigEndian(QByteArray &out, quint64 value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
}

// Cross-reference entries come in runs of consecutive object numbers: run(first, count) opens
// each run, entry(offset, generation) follows for each of its objects.
template <typename Run, typename Entry>
void forEachRun(const std::map<int, std::pair<qint64, int>> &offsets, Run run, Entry entry) {
    for (auto it = offsets.begin(); it != offsets.end();) {
        auto end = it;
        int count = 0;
        while (end != offsets.end() && end->first == it->first + count) {
            ++end;
            ++count;
        }
        run(it->first, count);
        for (; it != end; ++it) entry(it->second.first, it->second.second);
    }
}

// The pages of appended copied into base and hung at the end of its page tree's root. Returns
// every object that is new or changed in base. Unlike adding pages one by one through the page
// helpers, this leaves the procedure's own pages and their inherited attributes untouched.
std::vector<QPDFObjectHandle> hangPagesInto(QPDF &base, QPDF &appended) {
    QPDFObjectHandle pages = base.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = pages.getKey("/Kids");
    if (!pages.isIndirect() || !pages.isDictionary() || !kids.isArray())
        throw std::runtime_error("the page tree has no root with kids");
    std::vector<QPDFObjectHandle> newObjects;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> copiedPages;
    for (QPDFPageObjectHelper &helper : QPDFPageDocumentHelper(appended).getAllPages()) {
        QPDFObjectHandle page = helper.getObjectHandle();
        page.removeKey("/Parent");  // copied alone, then hung into this file's page tree
        QPDFObjectHandle copy = base.copyForeignObject(page);
        collectIndirect(copy, seen, newObjects);
        copiedPages.push_back(copy);
    }
    for (QPDFObjectHandle &copy : copiedPages) {
        copy.replaceKey("/Parent", pages);
        // Under the root the page would inherit what the root sets for the procedure's pages
        // (a rotation, a crop): it keeps its own look instead.
        if (pages.hasKey("/Rotate") && !copy.hasKey("/Rotate"))
            copy.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
        if (pages.hasKey("/CropBox") && !copy.hasKey("/CropBox") && copy.hasKey("/MediaBox"))
            copy.replaceKey("/CropBox", copy.getKey("/MediaBox"));
        kids.appendItem(copy);
    }
    pages.replaceKey("/Count", QPDFObjectHandle::newInteger(pages.getKey("/Count").getIntValue() +
                                                            qint64(copiedPages.size())));
    newObjects.push_back(pages);
    // A /Kids array kept as an object of its own changed too: it is written anew as well.
    if (kids.isIndirect()) newObjects.push_back(kids);
    return newObjects;
}

// The record's document information: the procedure's own kept, the signing's added.
QPDFObjectHandle recordInfo(QPDF &pdf, const DocumentInfo &info) {
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle own = pdf.getTrailer().getKey("/Info");
    // The procedure's own entries stay, except any of ours: a record signed onto an earlier
    // record must not keep that record's signers.
    if (own.isDictionary())
        for (const std::string &key : own.getKeys())
            if (key.rfind("/Quillet", 0) != 0) dict.replaceKey(key, own.getKey(key));
    for (const auto &[key, text] : info)
        dict.replaceKey(key.toStdString(), QPDFObjectHandle::newUnicodeString(text.toStdString()));
    return dict;
}

// That information in a new object the trailer names. Nothing changes when there is none to
// add.
void setRecordInfo(QPDF &pdf, const DocumentInfo &info) {
    if (info.isEmpty()) return;
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(recordInfo(pdf, info)));
}

// An object of appended written for the update: its references to appended's objects by the
// numbers they get in the record (numbered), its page tree nodes as null, as a copy leaves
// them; a stream with its data as stored and its length.
QByteArray unparsedFor(QPDFObjectHandle object, const std::map<QPDFObjGen, int> &numbered,
                       bool top) {
    if (!top && object.isIndirect()) {
        const auto number = numbered.find(object.getObjGen());
        return number == numbered.end() ? QByteArray("null")
                                        : QByteArray::number(number->second) + " 0 R";
    }
    if (object.isArray()) {
        QByteArray out = "[";
        for (QPDFObjectHandle item : object.aitems())
            out += ' ' + unparsedFor(item, numbered, false);
        return out + " ]";
    }
    if (object.isDictionary() || object.isStream()) {
        QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
        QByteArray out = "<<";
        for (const std::string &key : dict.getKeys()) {
            if (object.isStream() && key == "/Length") continue;
            out += ' ' + QByteArray::fromStdString(QPDFObjectHandle::newName(key).unparse()) + ' ' +
                   unparsedFor(dict.getKey(key), numbered, false);
        }
        if (!object.isStream()) return out + " >>";
        const std::shared_ptr<Buffer> data = object.getRawStreamData();
        out += " /Length " + QByteArray::number(qint64(data->getSize())) + " >>\nstream\n";
        out += QByteArray(reinterpret_cast<const char *>(data->getBuffer()),
                          qsizetype(data->getSize()));
        return out + "\nendstream";
    }
    return QByteArray::fromStdString(object.unparse());
}

// The pages of appended hung at the end of base's page tree, as the objects of an update: each
// object reachable from them numbered from next on and written as text, without making them
// objects of base (that would have libqpdf read every object of base first). The page tree's
// root (and its kids, when an object of their own) written anew with them. Like copying the
// pages into base and hanging them there, and like that it leaves the procedure's own pages and
// their inherited attributes untouched.
std::vector<std::pair<QPDFObjGen, QByteArray>> pagesHungAsText(QPDF &base, QPDF &appended, int next,
                                                               UpdateWritten *written) {
    QPDFObjectHandle pages = base.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = pages.getKey("/Kids");
    if (!pages.isIndirect() || !pages.isDictionary() || !kids.isArray())
        throw std::runtime_error("the page tree has no root with kids");
    std::vector<QPDFObjectHandle> hung;
    for (QPDFPageObjectHelper &helper : QPDFPageDocumentHelper(appended).getAllPages())
        hung.push_back(helper.getObjectHandle());
    // Every object they reach but their page tree, numbered in the order reached.
    std::map<QPDFObjGen, int> numbered;
    std::vector<QPDFObjectHandle> reached;
    std::vector<QPDFObjectHandle> stack(hung.rbegin(), hung.rend());
    std::set<QPDFObjGen> seen;
    while (!stack.empty()) {
        QPDFObjectHandle object = stack.back();
        stack.pop_back();
        if (object.isIndirect()) {
            if (!seen.insert(object.getObjGen()).second) continue;
            if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Pages")) continue;
            numbered.emplace(object.getObjGen(), next++);
            reached.push_back(object);
        }
        QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
        if (dict.isDictionary()) {
            const std::set<std::string> keys = dict.getKeys();
            for (auto key = keys.rbegin(); key != keys.rend(); ++key)
                if (*key != "/Parent") stack.push_back(dict.getKey(*key));
        } else if (dict.isArray()) {
            for (int i = dict.getArrayNItems() - 1; i >= 0; --i)
                stack.push_back(dict.getArrayItem(i));
        }
    }
    const QByteArray root = QByteArray::number(pages.getObjGen().getObj()) + ' ' +
                            QByteArray::number(pages.getObjGen().getGen()) + " R";
    std::set<QPDFObjGen> hungIds;
    for (QPDFObjectHandle &page : hung) hungIds.insert(page.getObjGen());
    std::vector<std::pair<QPDFObjGen, QByteArray>> objects;
    QByteArray newKids;
    for (QPDFObjectHandle &object : reached) {
        const int number = numbered.at(object.getObjGen());
        QByteArray text;
        if (hungIds.count(object.getObjGen())) {
            // Hung under the root; there it would inherit what the root sets for the
            // procedure's pages (a rotation, a crop): it keeps its own look instead.
            QPDFObjectHandle page = object.shallowCopy();
            page.removeKey("/Parent");
            if (pages.hasKey("/Rotate") && !page.hasKey("/Rotate"))
                page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
            if (pages.hasKey("/CropBox") && !page.hasKey("/CropBox") && page.hasKey("/MediaBox"))
                page.replaceKey("/CropBox", page.getKey("/MediaBox"));
            text = unparsedFor(page, numbered, true);
            text.insert(text.size() - 2, "/Parent " + root + ' ');
            newKids += ' ' + QByteArray::number(number) + " 0 R";
        } else {
            text = unparsedFor(object, numbered, true);
        }
        objects.emplace_back(QPDFObjGen(number, 0), text);
        written->added.insert({number, 0});
    }
    // The root, and its kids where they are an object of their own, with the new pages last.
    QByteArray kidsText = "[";
    for (QPDFObjectHandle kid : kids.aitems())
        kidsText += ' ' + QByteArray::fromStdString(kid.unparse());
    kidsText += newKids + " ]";
    QByteArray rootText = "<<";
    for (const std::string &key : pages.getKeys()) {
        rootText += ' ' + QByteArray::fromStdString(QPDFObjectHandle::newName(key).unparse()) + ' ';
        if (key == "/Count")
            rootText += QByteArray::number(qint64(pages.getKey("/Count").getIntValue()) +
                                           qint64(hung.size()));
        else if (key == "/Kids" && !kids.isIndirect())
            rootText += kidsText;
        else
            rootText += QByteArray::fromStdString(pages.getKey(key).unparse());
    }
    if (!pages.hasKey("/Count")) rootText += " /Count " + QByteArray::number(qint64(hung.size()));
    objects.emplace_back(pages.getObjGen(), rootText + " >>");
    written->changed.insert({pages.getObjGen().getObj(), pages.getObjGen().getGen()});
    if (kids.isIndirect()) {
        objects.emplace_back(kids.getObjGen(), kidsText);
        written->changed.insert({kids.getObjGen().getObj(), kids.getObjGen().getGen()});
    }
    return objects;
}

// The pages appended stand on their own: within the structure limits by themselves, with their
// own size and resources (nothing taken from the tree they are hung into).
bool appendedStandAlone(QPDF &appended) {
    if (!structureWithinLimits(appended, nullptr)) return false;
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(appended).getAllPages()) {
        QPDFObjectHandle object = page.getObjectHandle();
        if (!object.getKey("/MediaBox").isArray() || !object.getKey("/Resources").isDictionary())
            return false;
    }
    return true;
}

// The pages of second appended to first as an incremental update: the bytes of first stay as
// they are and only the new objects, the changed page tree root and a new cross-reference
// section follow. Much faster than rewriting a large procedure. Returns false when the file
// does not lend itself to it (encrypted, linearized, damaged), and the caller rewrites instead.
// written gets what the update wrote, standAlone whether the appended pages stand on their own.
// known: the first file as taken before, with its pages counted and whether anything in it acts.
bool appendIncrementally(const QByteArray &original, const QByteArray &second, QByteArray *update_,
                         Expected *expected, const DocumentInfo &info, bool checked,
                         UpdateWritten *written, bool *standAlone,
                         const TakenProcedure *known = nullptr) {
    // A linearized file announces itself at its start: no need to parse it to find out.
    if (original.left(1024).contains("/Linearized")) return false;
    const qint64 prevXref = lastXrefOffset(original);
    if (prevXref < 0) return false;

    QPDF base;
    base.setSuppressWarnings(true);
    base.processMemoryFile("procedure", original.constData(), size_t(original.size()));
    if (base.anyWarnings() || base.isEncrypted() || base.isLinearized()) return false;
    if (!checked && !structureWithinLimits(base, nullptr)) return false;  // the rewrite says why
    QPDFObjectHandle trailer = base.getTrailer();
    QPDFObjectHandle pages = trailer.getKey("/Root").getKey("/Pages");
    if (!pages.isIndirect() || !pages.isDictionary() || !pages.getKey("/Kids").isArray() ||
        !trailer.getKey("/Size").isInteger())
        return false;

    QPDF appended;
    appended.setSuppressWarnings(true);
    appended.processMemoryFile("page", second.constData(), size_t(second.size()));
    if (appended.anyWarnings() || appended.isEncrypted()) return false;
    *expected = expectedJoin(base, appended, known ? known->basePageCount : -1);
    *standAlone = appendedStandAlone(appended);

    *written = UpdateWritten();
    // New objects are numbered after every object the file has, whatever its /Size says.
    int next = int(trailer.getKey("/Size").getIntValue());
    for (const auto &[og, entry] : base.getXRefTable()) next = std::max(next, og.getObj() + 1);
    std::vector<std::pair<QPDFObjGen, QByteArray>> newObjects =
        pagesHungAsText(base, appended, next, written);
    next += int(written->added.size());
    // What would act in a reader is left out of the record; the procedure's bytes stay as they
    // are, the objects that held it are written anew in the update.
    if (!known || !known->baseIsInert)
        for (QPDFObjectHandle &object : removeActiveContent(base))
            if (!written->changed.count(
                    {object.getObjGen().getObj(), object.getObjGen().getGen()})) {
                written->changed.insert({object.getObjGen().getObj(), object.getObjGen().getGen()});
                newObjects.emplace_back(object.getObjGen(), serialise(object));
            }
    // The record's information, a new object the trailer names (none to add: the procedure's).
    QByteArray infoRef;
    if (!info.isEmpty()) {
        const QPDFObjGen infoId(next, 0);
        newObjects.emplace_back(infoId,
                                QByteArray::fromStdString(recordInfo(base, info).unparse()));
        written->added.insert({next, 0});
        infoRef = QByteArray::number(next) + " 0 R";
        ++next;
    }

    // The update follows the original's bytes: the changed objects with their offsets, which
    // count from the start of the file.
    QByteArray &update = *update_;
    update.clear();
    const qint64 position = original.size();
    if (!original.endsWith('\n') && !original.endsWith('\r')) update += '\n';
    std::map<int, std::pair<qint64, int>> offsets;  // object -> (offset, generation)
    int maxObject = next - 1;
    for (const auto &[og, text] : newObjects) {
        offsets[og.getObj()] = {position + update.size(), og.getGen()};
        maxObject = std::max(maxObject, og.getObj());
        update += QByteArray::number(og.getObj()) + ' ' + QByteArray::number(og.getGen()) +
                  " obj\n" + text + "\nendobj\n";
    }

    QByteArray extra;  // the rest of the trailer
    for (const char *key : {"/Root", "/Info", "/ID"})
        if (key == std::string("/Info") && !infoRef.isEmpty())
            extra += "/Info " + infoRef + ' ';
        else if (trailer.hasKey(key))
            extra += QByteArray(key) + ' ' +
                     QByteArray::fromStdString(trailer.getKey(key).unparse()) + ' ';
    const bool xrefStream = !original.mid(prevXref, 4).startsWith("xref");
    const int self =
        endUpdate(update, position, offsets, maxObject + 1, prevXref, xrefStream, extra);
    if (self > 0) written->added.insert({self, 0});
    return true;
}

// The whole document rewritten by qpdf: for files an incremental update does not suit.
// libqpdf's output appended to a byte array of ours.
class ToByteArray final : public Pipeline {
public:
    explicit ToByteArray(QByteArray &bytes) : Pipeline("record", nullptr), m_bytes(bytes) {}
    void write(unsigned char const *data, size_t length) override {
        m_bytes.append(reinterpret_cast<const char *>(data), qsizetype(length));
    }
    void finish() override {}

private:
    QByteArray &m_bytes;
};

// The document written whole, its streams as they are (nothing to gain from decoding and
// re-encoding them), and unlocked: a procedure locked by its owner is joined into a record
// anyone can print. About expectedSize bytes are kept ready.
QByteArray writtenWhole(QPDF &document, qsizetype expectedSize) {
    QByteArray bytes;
    bytes.reserve(expectedSize + 64 * 1024);
    ToByteArray sink(bytes);
    QPDFWriter writer(document);
    writer.setOutputPipeline(&sink);
    writer.setPreserveEncryption(false);
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setObjectStreamMode(qpdf_o_preserve);
    writer.write();
    return bytes;
}

// Read from memory and written to memory: libqpdf seeks for every object, and on a file each
// seek is a system call.
QByteArray rewrite(const QByteArray &first, const QByteArray &second, Expected *expected,
                   const DocumentInfo &info, bool checked) {
    QPDF base;
    base.processMemoryFile("procedure", first.constData(), size_t(first.size()));
    QString why;
    if (!checked && !structureWithinLimits(base, &why)) throw std::runtime_error(why.toStdString());
    QPDF appended;
    appended.processMemoryFile("page", second.constData(), size_t(second.size()));
    *expected = expectedJoin(base, appended);
    QPDFObjectHandle root = base.getRoot().getKey("/Pages");
    if (root.isIndirect() && root.isDictionary() && root.getKey("/Kids").isArray()) {
        hangPagesInto(base, appended);
    } else {  // an odd page tree: the page helpers rebuild it
        QPDFPageDocumentHelper pages(base);
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(appended).getAllPages())
            pages.addPage(page, false);
    }
    removeActiveContent(base);
    setRecordInfo(base, info);
    // The record is about the procedure's size: room for it at once, not grown step by step.
    return writtenWhole(base, first.size() + second.size());
}

// The first file rewritten alone, so that it takes an update: not linearized, not locked,
// repaired where it was damaged, without what would act in a reader.
QByteArray rewrittenForUpdates(const QByteArray &first, bool checked) {
    QPDF base;
    base.processMemoryFile("procedure", first.constData(), size_t(first.size()));
    QString why;
    if (!checked && !structureWithinLimits(base, &why)) throw std::runtime_error(why.toStdString());
    removeActiveContent(base);
    return writtenWhole(base, first.size());
}

QByteArray readAll(const QString &path, bool *ok) {
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok) return QByteArray();
    QByteArray bytes = file.readAll();
    *ok = file.error() == QFileDevice::NoError;
    return bytes;
}

// A join made in memory.
struct Joined {
    QByteArray record;         // the whole of it
    bool incremental = false;  // record opens with the first file's bytes
    QByteArray base;           // what the update went over (the first file or its rewrite); empty
                               // when the whole record was written by qpdf
    qsizetype updateSize = 0;  // the update's bytes, after base
    RecordDigests digests;     // when asked for
    std::optional<Sha256> hashed;  // the record's hash state, when it was taken for a seal
};

// A seal put on the record as it is joined, and the hash state after a base the join may go
// over, so that neither is hashed twice.
struct SealStep {
    RecordSealing sealing;
    std::function<Sha256(const QByteArray &base)> hashedBase;
};

// The record sealed: the seal's update appended to it and what it wrote noted in written. state
// is the hash after the record's bytes; the hash after the sealed record is returned.
Sha256 sealJoined(QByteArray &record, Sha256 state, const SealStep &step, UpdateWritten *written) {
    SealWritten sealWritten;
    const QByteArray update =
        step.sealing.seal->sealUpdate(record, state, *step.sealing.text, &sealWritten);
    record.append(update);
    state.add(update);
    if (written) {
        written->changed.insert(sealWritten.changed.begin(), sealWritten.changed.end());
        written->added.insert(sealWritten.added.begin(), sealWritten.added.end());
    }
    return state;
}

// The join in memory, over base where it was taken before (the first file's or its rewrite's
// bytes, with the digests of their pages), else over the first file or its rewrite, else by a
// rewrite of the whole. False, with the reason, when the two cannot be joined into a record that
// reads back whole. checked: the first file's structure was found within the limits before.
bool joinInMemory(const QByteArray &firstBytes, const QString &first, const QByteArray &secondBytes,
                  const DocumentInfo &info, bool checked, const TakenProcedure *known,
                  bool digested, Joined *joined, QString *reason, const SealStep *seal = nullptr) {
    auto fail = [reason](const QString &why) {
        if (reason) *reason = why;
        return false;
    };
    *joined = Joined();
    Expected expected;
    // An update over base, read back whole, and the record's digests taken from that reading.
    const auto updated = [&](const QByteArray &base, bool baseChecked,
                             const TakenProcedure *taken) {
        const ProcedurePages *pages = taken ? taken->basePages.get() : nullptr;
        QByteArray update;
        UpdateWritten written;
        bool standAlone = false;
        try {
            if (!appendIncrementally(base, secondBytes, &update, &expected, info, baseChecked,
                                     &written, &standAlone, taken))
                return false;
        } catch (const std::exception &) {
            return false;  // not suited: the ways below report real damage
        }
        QByteArray record;
        record.reserve(base.size() + update.size() + (seal ? 64 * 1024 : 0));
        record.append(base).append(update);
        if (seal) {
            Sha256 state = seal->hashedBase(base);
            state.add(update);
            joined->hashed = sealJoined(record, state, *seal, &written);
        }
        RecordDigests digests;
        const bool whole = isWhole(record, expected, [&](QPDF &read) {
            if (digested)
                digests = joinedRecordDigests(
                    read, [&] { return record; }, expected.firstPages, pages, written, standAlone);
        });
        if (!whole) return false;
        joined->record = record;
        joined->base = base;
        joined->updateSize = record.size() - base.size();
        joined->digests = digests;
        return true;
    };
    try {
        if (known && !known->base.isEmpty() && updated(known->base, true, known)) {
            joined->incremental = known->base.isSharedWith(firstBytes);
            return true;
        }
        if (updated(firstBytes, checked, nullptr)) {
            joined->incremental = true;
            return true;
        }
        if (updated(rewrittenForUpdates(firstBytes, checked), true, nullptr)) return true;
        // Neither takes an update: the whole record written by qpdf.
        QByteArray record = rewrite(firstBytes, secondBytes, &expected, info, checked);
        if (seal) {
            Sha256 state;
            state.add(record);
            joined->hashed = sealJoined(record, state, *seal, nullptr);
        }
        if (!isWhole(record, expected))
            return fail(
                QStringLiteral("The joined file of \"%1\" does not read back whole.").arg(first));
        joined->record = record;
        if (digested) joined->digests = digestFile(record).digests(expected.firstPages);
        return true;
    } catch (const std::exception &error) {
        return fail(QString::fromUtf8(error.what()));
    }
}

}  // namespace

bool joinsIntoARecord(const QByteArray &first, const QByteArray &second, QString *reason,
                      QByteArray *base) {
    Joined joined;
    if (!joinInMemory(first, QStringLiteral("the procedure"), second,
                      {{QByteArray(kInfoProcedureSha256), QString(64, QLatin1Char('0'))}}, false,
                      nullptr, false, &joined, reason))
        return false;
    if (base) *base = joined.base;
    return true;
}

bool joinPdfs(const QString &first, const QString &second, const QString &output, QString *reason) {
    JoinOutcome outcome;
    return joinPdfs(first, second, output, DocumentInfo(), &outcome, reason);
}

namespace {
// A file to be joined, read whole; false with the reason when it is not there or cannot be read.
bool readJoinedFile(const QString &path, QByteArray *bytes, QString *reason) {
    if (!QFileInfo(path).isFile()) {
        if (reason) *reason = QStringLiteral("\"%1\" does not exist.").arg(path);
        return false;
    }
    bool read = false;
    *bytes = readAll(path, &read);
    if (!read && reason) *reason = QStringLiteral("\"%1\" cannot be read.").arg(path);
    return read;
}
}  // namespace

bool joinPdfs(const QString &first, const QString &second, const QString &output,
              const DocumentInfo &givenInfo, JoinOutcome *outcome, QString *reason) {
    QByteArray firstBytes;
    if (!readJoinedFile(first, &firstBytes, reason)) return false;
    return joinPdfs(firstBytes, first, second, output, givenInfo, outcome, reason);
}

bool joinPdfs(const QByteArray &firstBytes, const QString &first, const QString &second,
              const QString &output, const DocumentInfo &givenInfo, JoinOutcome *outcome,
              QString *reason) {
    QByteArray secondBytes;
    if (!readJoinedFile(second, &secondBytes, reason)) return false;
    return joinPdfs(firstBytes, first, secondBytes, second, output, givenInfo, outcome, reason);
}

bool joinPdfs(const QByteArray &firstBytes, const QString &first, const QByteArray &secondBytes,
              const QString &second, const QString &output, const DocumentInfo &givenInfo,
              JoinOutcome *outcome, QString *reason) {
    return joinPdfs(firstBytes, first, secondBytes, second, output, givenInfo, RecordSealing(),
                    outcome, reason);
}

bool joinPdfs(const QByteArray &firstBytes, const QString &first, const QByteArray &secondBytes,
              const QString &second, const QString &output, const DocumentInfo &givenInfo,
              const RecordSealing &sealing, JoinOutcome *outcome, QString *reason) {
    auto fail = [reason](const QString &why) {
        if (reason) *reason = why;
        return false;
    };
    for (const auto &[input, bytes] :
         {std::pair(first, firstBytes), std::pair(second, secondBytes)})
        if (!endsLikeAPdf(bytes))
            return fail(QStringLiteral("\"%1\" is not a whole PDF file.").arg(input));

    // The procedure's hash is of the bytes joined, not of a file that may change meanwhile:
    // as taken when they were read (takeProcedure), or now. The record's hash goes on from the
    // state after the bytes its update follows, so those are hashed once. A join without
    // information has no use for hashes or digests and spends no time on them.
    *outcome = JoinOutcome();
    const bool proving = !givenInfo.isEmpty();
    DocumentInfo info = givenInfo;
    const std::optional<TakenProcedure> known = takenProcedure(firstBytes);
    Sha256 procedureHash;
    if (proving || sealing.seal) {
        if (known) {
            procedureHash = known->hashed;
        } else {
            procedureHash.add(firstBytes);
        }
    }
    if (proving) {
        outcome->procedureSha256 = procedureHash.hex();
        info.append(
            {QByteArray(kInfoProcedureSha256), QString::fromLatin1(outcome->procedureSha256)});
    }
    // The bytes an update goes over, as hashed before.
    const auto hashedBase = [&](const QByteArray &base) {
        if (base.isSharedWith(firstBytes)) return procedureHash;
        if (known && base.isSharedWith(known->base)) return known->baseHashed;
        Sha256 hash;
        hash.add(base);
        return hash;
    };
    const SealStep seal{sealing, hashedBase};

    Joined joined;
    if (!joinInMemory(firstBytes, first, secondBytes, info, known.has_value(),
                      known ? &*known : nullptr, proving, &joined, reason,
                      sealing.seal ? &seal : nullptr))
        return false;
    if (proving) {
        Sha256 recordHash;
        if (joined.hashed) {
            recordHash = *joined.hashed;
        } else if (joined.base.isEmpty()) {
            recordHash.add(joined.record);
        } else {
            if (joined.base.isSharedWith(firstBytes))
                recordHash = procedureHash;
            else if (known && joined.base.isSharedWith(known->base))
                recordHash = known->baseHashed;
            else
                recordHash.add(joined.base);
            recordHash.add(QByteArrayView(joined.record).last(joined.updateSize));
        }
        // The bytes written are the record's last form: nothing is added after this.
        outcome->recordSha256 = recordHash.hex();
        outcome->digests = joined.digests;
    }
    outcome->incremental = joined.incremental;
    if (joined.incremental) outcome->procedureSize = firstBytes.size();
    outcome->recordSize = joined.record.size();
    outcome->recordBytes = joined.record;  // shared, not copied

    QTemporaryFile part(output + QStringLiteral(".XXXXXX.part"));
    part.setAutoRemove(true);
    if (!part.open()) return fail(QStringLiteral("Cannot write beside \"%1\".").arg(output));
    const bool written = part.write(joined.record) == joined.record.size();
    if (!written || !part.flush())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(output, part.errorString()));
    part.close();
    if (QFileInfo::exists(output))
        return fail(QStringLiteral("\"%1\" already exists.").arg(output));
    if (!part.rename(output)) return fail(QStringLiteral("Cannot create \"%1\".").arg(output));
    part.setAutoRemove(false);
    // Temporary files are private to their owner; a record is read by others too.
    QFile::setPermissions(
        output, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

bool opensAsPdf(const QString &path, QString *why) {
    const auto fail = [&](const QString &reason) {
        if (why) *why = reason;
        return false;
    };
    const QFileInfo info(path);
    if (!info.exists()) return fail(QStringLiteral("the file does not exist"));
    if (!info.isFile()) return fail(QStringLiteral("it is not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
    return opensAsPdf(bytes, why);
}

bool opensAsPdf(const QByteArray &bytes, QString *why, int *pages) {
    const auto fail = [&](const QString &reason) {
        if (why) *why = reason;
        return false;
    };
    if (!endsLikeAPdf(bytes)) return fail(QStringLiteral("it is not a PDF document"));
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("document", bytes.constData(), size_t(bytes.size()));
        // Before anything walks the pages: a file built to stop a reader is refused here.
        if (!structureWithinLimits(pdf, why)) return false;
        const size_t count = QPDFPageDocumentHelper(pdf).getAllPages().size();
        if (count == 0) return fail(QStringLiteral("it has no pages"));
        if (pages) *pages = int(count);
    } catch (const QPDFExc &error) {
        if (error.getErrorCode() == qpdf_e_password)
            return fail(QStringLiteral("it needs a password to be opened"));
        return fail(QStringLiteral("it is not a readable PDF document (%1)")
                        .arg(QString::fromUtf8(error.what())));
    } catch (const std::exception &error) {
        return fail(QStringLiteral("it is not a readable PDF document (%1)")
                        .arg(QString::fromUtf8(error.what())));  // names in UTF-8
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument shown;
    shown.load(&buffer);
    if (shown.status() != QPdfDocument::Status::Ready || shown.pageCount() < 1)
        return fail(QStringLiteral("it cannot be shown as a PDF document"));
    return true;
}

QByteArray sha256Hex(const QByteArray &bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

void forgetProcedure(const QByteArray &bytes) {
    if (bytes.isEmpty()) return;
    QMutexLocker locked(&takenLock);
    taken.erase(std::remove_if(taken.begin(), taken.end(),
                               [&](const TakenProcedure &procedure) {
                                   return procedure.bytes.isSharedWith(bytes);
                               }),
                taken.end());
}

void rememberProcedure(const QByteArray &bytes, const Sha256 &hashed, const QByteArray &base) {
    QByteArray kept = bytes;
    // Bytes without a buffer of their own (QByteArray::fromRawData) may change under any copy,
    // and a state of other bytes is of no use: neither is remembered.
    if (!kept.data_ptr().isMutable() || hashed.length() != bytes.size()) return;
    TakenProcedure procedure{kept, hashed, {}, {}, {}};
    if (!base.isEmpty()) {
        procedure.base = base.isSharedWith(bytes) ? kept : base;
        if (base.isSharedWith(bytes))
            procedure.baseHashed = hashed;
        else
            procedure.baseHashed.add(base);
        procedure.basePages = digestProcedurePages(procedure.base);
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("procedure", procedure.base.constData(),
                                  size_t(procedure.base.size()));
            procedure.basePageCount = int(QPDFPageDocumentHelper(pdf).getAllPages().size());
            procedure.baseIsInert = !hasActiveContent(pdf);
        } catch (const std::exception &) {
            procedure.basePageCount = -1;
            procedure.baseIsInert = false;
        }
    }
    QMutexLocker locked(&takenLock);
    for (auto it = taken.begin(); it != taken.end(); ++it)
        if (it->bytes.isSharedWith(bytes)) {
            taken.erase(it);
            break;
        }
    if (taken.size() == kProceduresRemembered) taken.erase(taken.begin());
    taken.push_back(procedure);
}

namespace {
QMap<QString, QString> documentInfoOf(QPDF &pdf) {
    QMap<QString, QString> found;
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary()) return found;
    for (const std::string &key : info.getKeys()) {
        QPDFObjectHandle value = info.getKey(key);
        if (value.isString())
            found.insert(QString::fromStdString(key.substr(1)),
                         QString::fromStdString(value.getUTF8Value()));
    }
    return found;
}
}  // namespace

QMap<QString, QString> readDocumentInfo(const QString &path) {
    if (!QFileInfo(path).isFile() || !endsLikeAPdf(path)) return {};
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(qpdfFileName(path).constData());
        return documentInfoOf(pdf);
    } catch (const std::exception &) {
        return {};
    }
}

QMap<QString, QString> readDocumentInfo(const QByteArray &bytes) {
    if (!endsLikeAPdf(bytes)) return {};
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("record", bytes.constData(), size_t(bytes.size()));
        return documentInfoOf(pdf);
    } catch (const std::exception &) {
        return {};
    }
}

int pdfPageCount(const QString &path) {
    if (!QFileInfo(path).isFile() || !endsLikeAPdf(path)) return -1;
    const QByteArray name = qpdfFileName(path);
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(name.constData());
        if (!structureWithinLimits(pdf, nullptr)) return -1;
        return int(QPDFPageDocumentHelper(pdf).getAllPages().size());
    } catch (const std::exception &) {
        return -1;
    }
}

bool opensAsPdf(const QString &path) {
    return opensAsPdf(path, nullptr);
}

qint64 lastCrossReference(const QByteArray &pdf) {
    return lastXrefOffset(pdf);
}

int endUpdate(QByteArray &update, qint64 position, std::map<int, std::pair<qint64, int>> offsets,
              int size, qint64 prev, bool stream, const QByteArray &trailerKeys) {
    const qint64 xrefOffset = position + update.size();
    int self = 0;
    if (!stream) {
        update += "xref\n";
        forEachRun(
            offsets,
            [&](int first, int count) {
                update += QByteArray::number(first) + ' ' + QByteArray::number(count) + '\n';
            },
            [&](qint64 offset, int generation) {
                update += QByteArray::number(offset).rightJustified(10, '0') + ' ' +
                          QByteArray::number(generation).rightJustified(5, '0') + " n\r\n";
            });
        update += "trailer\n<< /Size " + QByteArray::number(size) + " /Prev " +
                  QByteArray::number(prev) + ' ' + trailerKeys + ">>\n";
    } else {
        // A file indexed by cross-reference streams is updated with one as well.
        self = size;
        offsets[self] = {xrefOffset, 0};
        QByteArray entries, index;
        forEachRun(
            offsets,
            [&](int first, int count) {
                index += QByteArray::number(first) + ' ' + QByteArray::number(count) + ' ';
            },
            [&](qint64 offset, int generation) {
                entries += char(1);
                appendBigEndian(entries, quint64(offset), 8);
                appendBigEndian(entries, quint64(generation), 2);
            });
        update += QByteArray::number(self) + " 0 obj\n<< /Type /XRef /Size " +
                  QByteArray::number(self + 1) + " /W [1 8 2] /Index [" + index.trimmed() +
                  "] /Prev " + QByteArray::number(prev) + ' ' + trailerKeys + "/Length " +
                  QByteArray::number(entries.size()) + " >>\nstream\n" + entries +
                  "\nendstream\nendobj\n";
    }
    update += "startxref\n" + QByteArray::number(xrefOffset) + "\n%%EOF\n";
    return self;
}
