#include "signoff/recorddigests.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <stdexcept>

#include "signoff/pdfsafety.h"
#include "signoff/sha256.h"

namespace {

ObjectId idOf(QPDFObjGen object) {
    return {object.getObj(), object.getGen()};
}

// A record's pages digested the same way however the file lays them out: objects by what they
// hold, never by number; streams by their data decoded where the general filters decode it;
// each page with what it inherits from the page tree, which linearizing moves onto the page.
class PageDigester {
public:
    explicit PageDigester(QPDF &pdf) {
        pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (size_t i = 0; i < pages.size(); ++i)
            pageIndex.emplace(pages[i].getObjectHandle().getObjGen(), int(i));
    }

    size_t pageCount() const { return pages.size(); }

    // The digests of pages [from, to), with what earlier pages left of the decoding budget.
    std::vector<QByteArray> digestPages(size_t from, size_t to) {
        std::vector<QByteArray> out;
        out.reserve(to - from);
        for (size_t i = from; i < to; ++i) out.push_back(pageDigest(pages[i].getObjectHandle()));
        return out;
    }
    std::vector<QByteArray> digestPages() { return digestPages(0, pages.size()); }

    // Every indirect object digested (pages included) and every tree node a page took an
    // attribute from, from now on.
    void noteDrawnFrom(std::set<ObjectId> *into) { drawnFrom = into; }
    // Whether a stream could not be read or decoded, or ran out of the budget.
    bool metTrouble() const { return trouble; }
    qint64 decodeBudgetLeft() const { return decodeLeft; }
    void setDecodeBudgetLeft(qint64 left) { decodeLeft = left; }

private:
    // Nesting deeper than any real page needs is cut short, and a hostile file's object graph
    // costs each object once.
    static constexpr int kMaxDepth = 64;
    // Decoded stream data, summed over the record: past it, data is taken as stored.
    static constexpr qint64 kDecodeBudget = qint64(256) << 20;

    struct HashPipe final : Pipeline {
        Sha256 hash;
        qint64 *budget;
        explicit HashPipe(qint64 *left) : Pipeline("digest", nullptr), budget(left) {}
        void write(unsigned char const *data, size_t length) override {
            if (budget) {
                *budget -= qint64(length);
                if (*budget < 0) throw std::length_error("decoded stream data over budget");
            }
            hash.add(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(length)));
        }
        void finish() override {}
    };

    std::vector<QPDFPageObjectHelper> pages;
    std::map<QPDFObjGen, int> pageIndex;
    std::map<QPDFObjGen, QByteArray> memo;
    std::set<QPDFObjGen> open;
    qint64 decodeLeft = kDecodeBudget;
    std::set<ObjectId> *drawnFrom = nullptr;
    bool trouble = false;

    static QByteArray sha(const QByteArray &bytes) { return Sha256::digestOf(bytes); }

    static QByteArray number(QPDFObjectHandle &object) {
        if (object.isInteger()) return QByteArray::number(qlonglong(object.getIntValue()));
        bool ok = false;
        const double value = QByteArray::fromStdString(object.getRealValue()).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return "?" + QByteArray::fromStdString(object.getRealValue());
        // 612 and 612.0 are one number to a reader.
        if (value == std::floor(value) && std::fabs(value) < 9.0e15)
            return QByteArray::number(qlonglong(value));
        return QByteArray::number(value, 'g', 12);
    }

    QByteArray pageDigest(QPDFObjectHandle page) {
        if (drawnFrom) drawnFrom->insert(idOf(page.getObjGen()));
        QByteArray out = "page";
        std::map<std::string, QPDFObjectHandle> keys;
        for (auto item : page.ditems())
            if (item.first != "/Parent") keys.emplace(item.first, item.second);
        for (const char *inherited : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
            if (keys.count(inherited)) continue;
            QPDFObjectHandle node = page.getKey("/Parent");
            std::set<QPDFObjGen> seen;
            for (int up = 0; up < kMaxDepth && node.isDictionary(); ++up) {
                if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
                if (node.hasKey(inherited)) {
                    if (drawnFrom) drawnFrom->insert(idOf(node.getObjGen()));
                    keys.emplace(inherited, node.getKey(inherited));
                    break;
                }
                node = node.getKey("/Parent");
            }
        }
        for (auto &[key, value] : keys)
            out += QByteArray::fromStdString(key) + '\0' + digest(value, 1);
        return sha(out);
    }

    QByteArray streamData(QPDFObjectHandle stream, bool *decoded) {
        // Decoded with the general filters when they apply; otherwise (images kept as JPEG, a
        // filter that fails, a budget spent) the data as stored, with its filters.
        *decoded = false;
        try {
            HashPipe pipe(&decodeLeft);
            bool attempted = false;
            if (stream.pipeStreamData(&pipe, &attempted, 0, qpdf_dl_generalized, true, true) &&
                attempted) {
                *decoded = true;
                return pipe.hash.digest();
            }
        } catch (const std::exception &) {
            trouble = true;
        }
        HashPipe raw(nullptr);
        try {
            stream.pipeStreamData(&raw, nullptr, 0, qpdf_dl_none, true, false);
        } catch (const std::exception &) {
            trouble = true;
            return sha("unreadable");
        }
        return raw.hash.digest();
    }

    // Every digest is 32 bytes, so that the digests of an array's items or a dictionary's
    // values, put one after another, can be told apart.
    QByteArray direct(QPDFObjectHandle object, int depth) {
        if (depth > kMaxDepth) return sha("deep");
        switch (object.getTypeCode()) {
            case ::ot_null:
                return sha("z");
            case ::ot_boolean:
                return sha(object.getBoolValue() ? "b1" : "b0");
            case ::ot_integer:
            case ::ot_real:
                return sha("n" + number(object));
            case ::ot_string:
                return sha("s" + QByteArray::fromStdString(object.getStringValue()));
            case ::ot_name:
                return sha("/" + QByteArray::fromStdString(object.getName()));
            case ::ot_array: {
                QByteArray out = "a";
                for (QPDFObjectHandle item : object.aitems()) out += digest(item, depth + 1);
                return sha(out);
            }
            case ::ot_dictionary:
                return sha("d" + dictionary(object, depth, false));
            case ::ot_stream: {
                bool decoded = false;
                const QByteArray data = streamData(object, &decoded);
                return sha("t" + dictionary(object.getDict(), depth, decoded) + data);
            }
            default:
                return sha("?");
        }
    }

    // Keys in order, whatever order the file has; /Parent links point back up the tree and say
    // nothing of the page; a stream's length and, once decoded, its filters are its layout.
    QByteArray dictionary(QPDFObjectHandle dict, int depth, bool decodedStream) {
        std::map<std::string, QPDFObjectHandle> keys;
        for (auto item : dict.ditems()) keys.emplace(item.first, item.second);
        QByteArray out;
        for (auto &[key, value] : keys) {
            if (key == "/Parent" || key == "/Length") continue;
            if (decodedStream && (key == "/Filter" || key == "/DecodeParms" || key == "/DL"))
                continue;
            out += QByteArray::fromStdString(key) + '\0' + digest(value, depth + 1);
        }
        return out;
    }

    QByteArray digest(QPDFObjectHandle object, int depth) {
        if (!object.isIndirect()) return direct(object, depth);
        const QPDFObjGen id = object.getObjGen();
        if (drawnFrom) drawnFrom->insert(idOf(id));
        // Another page is named by its place in the document, not by its content.
        if (auto page = pageIndex.find(id); page != pageIndex.end())
            return sha("p" + QByteArray::number(page->second));
        if (auto known = memo.find(id); known != memo.end()) return known->second;
        if (!open.insert(id).second) return sha("cycle");
        const QByteArray result = direct(object, depth);
        open.erase(id);
        memo.emplace(id, result);
        return result;
    }
};

QByteArray partDigest(const std::vector<QByteArray> &pages, size_t from, size_t to) {
    Sha256 hash;
    for (size_t i = from; i < to; ++i) hash.add(pages[i]);
    return hash.hex();
}

// A value of the information as text; one that is not text is told by its kind, and a plain
// one by itself, never by an object's number.
std::string infoValue(QPDFObjectHandle value) {
    if (value.isString()) return "s" + value.getUTF8Value();
    if (value.isScalar()) return "v" + value.unparseResolved();
    return "o" + std::string(value.getTypeName());
}

QString infoDigestOf(QPDF &pdf) {
    std::map<std::string, std::string> keys;
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (info.isDictionary())
        for (auto item : info.ditems())
            if (item.first.rfind("/Quillet", 0) == 0)
                keys.emplace(item.first, infoValue(item.second));
    Sha256 hash;
    // Each with its length: a value may hold any character.
    for (const auto &[key, value] : keys)
        for (const std::string *part : {&key, &value})
            hash.add(QByteArray::number(qulonglong(part->size())) + ':' +
                     QByteArray::fromStdString(*part));
    return QString::fromLatin1(hash.hex());
}

}  // namespace

size_t DigestedFile::split(int procedurePages) const {
    return procedurePages < 0 ? pages.size() : std::min(size_t(procedurePages), pages.size());
}

QString DigestedFile::procedurePart(int procedurePages) const {
    return QString::fromLatin1(partDigest(pages, 0, split(procedurePages)));
}

QString DigestedFile::restPart(int procedurePages) const {
    return QString::fromLatin1(partDigest(pages, split(procedurePages), pages.size()));
}

QString DigestedFile::pagesDigest(int procedurePages) const {
    const size_t at = split(procedurePages);
    return QStringLiteral("v1:%1:%2:%3:%4")
        .arg(at)
        .arg(pages.size() - at)
        .arg(procedurePart(procedurePages), restPart(procedurePages));
}

RecordDigests DigestedFile::digests(int procedurePages) const {
    if (!read) return {};
    return {pagesDigest(procedurePages), info};
}

DigestedFile digestFile(const QByteArray &bytes) {
    DigestedFile file;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("record", bytes.constData(), size_t(bytes.size()));
        // A file built to exhaust a reader is no record: nothing walks its pages.
        if (!structureWithinLimits(pdf, nullptr)) return {};
        file.pages = PageDigester(pdf).digestPages();
        file.info = infoDigestOf(pdf);
        file.read = true;
    } catch (const std::exception &) {
        return {};
    }
    return file;
}

std::shared_ptr<const ProcedurePages> digestProcedurePages(const QByteArray &bytes) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("procedure", bytes.constData(), size_t(bytes.size()));
        if (!structureWithinLimits(pdf, nullptr)) return nullptr;
        auto digested = std::make_shared<ProcedurePages>();
        PageDigester digester(pdf);
        digester.noteDrawnFrom(&digested->drawnFrom);
        digested->pages = digester.digestPages();
        digested->decodeLeft = digester.decodeBudgetLeft();
        // Met again in a record, trouble might be met at another point of the reading.
        if (digester.metTrouble() || pdf.anyWarnings()) return nullptr;
        return digested;
    } catch (const std::exception &) {
        return nullptr;
    }
}

RecordDigests joinedRecordDigests(QPDF &record, const std::function<QByteArray()> &bytes,
                                  int procedurePages, const ProcedurePages *procedure,
                                  const UpdateWritten &update, bool appendedWithinLimits) {
    const auto afresh = [&] { return digestFile(bytes()).digests(procedurePages); };
    if (!procedure || !appendedWithinLimits || procedurePages < 0 ||
        size_t(procedurePages) != procedure->pages.size())
        return afresh();
    // Drawn from nothing the update wrote: read from the same bytes as when they were digested.
    for (const ObjectId &written : update.changed)
        if (procedure->drawnFrom.count(written)) return afresh();
    for (const ObjectId &written : update.added)
        if (procedure->drawnFrom.count(written)) return afresh();
    try {
        PageDigester digester(record);
        const size_t count = digester.pageCount();
        if (count < procedure->pages.size() || count > size_t(kMaxPages)) return afresh();
        DigestedFile file;
        file.pages = procedure->pages;
        digester.setDecodeBudgetLeft(procedure->decodeLeft);
        std::set<ObjectId> drawnFrom;
        digester.noteDrawnFrom(&drawnFrom);
        const std::vector<QByteArray> rest = digester.digestPages(procedure->pages.size(), count);
        // The pages after draw on what the update added alone: digested as after the
        // procedure's, whatever those left behind.
        for (const ObjectId &object : drawnFrom)
            if (!update.added.count(object)) return afresh();
        file.pages.insert(file.pages.end(), rest.begin(), rest.end());
        file.info = infoDigestOf(record);
        if (digester.metTrouble() || record.anyWarnings()) return afresh();
        file.read = true;
        return file.digests(procedurePages);
    } catch (const std::exception &) {
        return afresh();
    }
}
