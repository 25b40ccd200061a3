#include "signoff/seal.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "core/inifile.h"
#include "core/uglobal.h"
#include "signoff/pdfjoin.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#if OPENSSL_VERSION_NUMBER < 0x30000000L || !defined(CMS_CADES)
#error "The seal needs OpenSSL 3, whose CMS_CADES names the signing certificate (ESS v2)"
#endif

namespace {

// The width the byte range's numbers are given before they are known.
constexpr int kRangeDigits = 10;
const QByteArray kRangeHole(kRangeDigits, '*');

// A file's path as the settings name it: relative ones beside the program.
QString settingPath(const QString &value) {
    const QString path = value.trimmed();
    if (path.isEmpty()) return path;
    return QDir::isAbsolutePath(path) ? path : QDir(programFolder()).filePath(path);
}

// The most a seal's files can hold: a PKCS#12 file of a certificate, its chain and key, and
// a password.
constexpr qint64 kMostCertificateBytes = 1024 * 1024;
constexpr qint64 kMostPasswordBytes = 4 * 1024;

// A file opened once, without waiting on what is no file (a FIFO, a device), so that what is
// judged is what is read: links are followed, and the file they lead to is the one looked at.
struct OnceOpened {
    enum Fault { None, Missing, NotFile, TooLarge, Unreadable };
    Fault fault = None;
    QString error;              // the system's words, for Unreadable
    bool openToOthers = false;  // any of read, write or run for every user
    bool writableByOthers = false;
    QByteArray bytes;
};

#ifdef Q_OS_UNIX
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file at path: looked at through its descriptor; read, up to most bytes, only when accept
// takes what it is.
template <typename Accept>
OnceOpened openOnce(const QString &path, qint64 most, Accept accept) {
    OnceOpened file;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        file.fault =
            error == ENOENT || error == ENOTDIR ? OnceOpened::Missing : OnceOpened::Unreadable;
        file.error = systemError(error);
        return file;
    }
    struct stat mode {};
    if (::fstat(fd, &mode) != 0) {
        file.fault = OnceOpened::Unreadable;
        file.error = systemError(errno);
    } else if (!S_ISREG(mode.st_mode)) {
        file.fault = OnceOpened::NotFile;
    } else {
        file.openToOthers = (mode.st_mode & S_IRWXO) != 0;
        file.writableByOthers = (mode.st_mode & S_IWOTH) != 0;
        if (mode.st_size > most) file.fault = OnceOpened::TooLarge;
    }
    if (file.fault == OnceOpened::None && accept(file)) {
        file.bytes.resize(most + 1);
        qint64 done = 0;
        while (done <= most) {
            const ssize_t got = ::read(fd, file.bytes.data() + done, size_t(most + 1 - done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                file.fault = OnceOpened::Unreadable;
                file.error = systemError(errno);
                break;
            }
            if (got == 0) break;
            done += got;
        }
        file.bytes.resize(done);
        if (done > most) file.fault = OnceOpened::TooLarge;  // it grew since
    }
    ::close(fd);
    return file;
}
#else
template <typename Accept>
OnceOpened openOnce(const QString &path, qint64 most, Accept accept) {
    OnceOpened file;
    const QFileInfo info(path);
    QFile input(path);
    if (!info.exists())
        file.fault = OnceOpened::Missing;
    else if (!info.isFile())
        file.fault = OnceOpened::NotFile;
    else if (info.size() > most)
        file.fault = OnceOpened::TooLarge;
    else if (accept(file) && !input.open(QIODevice::ReadOnly)) {
        file.fault = OnceOpened::Unreadable;
        file.error = input.errorString();
    } else if (input.isOpen()) {
        file.bytes = input.read(most + 1);
        if (file.bytes.size() > most) file.fault = OnceOpened::TooLarge;
    }
    return file;
}
#endif

// Why a file could not be opened or read, as subject followed by the fault ("does not exist",
// ...; tooLarge the words for a file past its size); false when there was no fault.
bool openFaultSaid(const OnceOpened &file, const QString &subject, const QString &tooLarge,
                   QString *why) {
    switch (file.fault) {
        case OnceOpened::Missing:
            *why = subject + QStringLiteral(" does not exist.");
            return true;
        case OnceOpened::NotFile:
            *why = subject + QStringLiteral(" is not a file.");
            return true;
        case OnceOpened::TooLarge:
            *why = subject + tooLarge;
            return true;
        case OnceOpened::Unreadable:
            *why = subject + QStringLiteral(" cannot be read (%1).").arg(file.error);
            return true;
        case OnceOpened::None:
            break;
    }
    return false;
}

// The file is there, readable, not open to every user of the machine and no larger than most;
// false with why.
bool readsPrivately(const QString &path, const QString &what, qint64 most, QByteArray *bytes,
                    QString *why) {
    const QString native = QDir::toNativeSeparators(path);
    OnceOpened file = openOnce(path, most, [](const OnceOpened &at) { return !at.openToOthers; });
    const QString subject = QStringLiteral("The seal's %1 %2").arg(what, native);
    if (openFaultSaid(file, subject,
                      QStringLiteral(" is too large to be one (more than %1 bytes).").arg(most),
                      why)) {
        OPENSSL_cleanse(file.bytes.data(), size_t(file.bytes.size()));
        return false;
    }
    if (file.openToOthers) {
        *why = QStringLiteral(
                   "The seal's %1 %2 is open to every user of this computer. Make it "
                   "readable by its owner and group only: chmod o-rwx %2")
                   .arg(what, native);
        return false;
    }
    *bytes = std::move(file.bytes);
    return true;
}

// OpenSSL's own reason for its last failure, for a detail; the queue is left empty.
QString openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return QStringLiteral("no reason given");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

QString nameText(const X509_NAME *name) {
    BIO *out = BIO_new(BIO_s_mem());
    if (!out) return {};
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    const QString text = QString::fromUtf8(data, int(size));
    BIO_free(out);
    return text;
}

QString fingerprintOf(const X509 *certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex(':').toUpper());
}

// "D:YYYYMMDDHHmmSS+HH'mm'", a PDF date with the offset from UTC it was taken in.
QByteArray pdfDate(const QDateTime &when) {
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return "D:" + when.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
           (offset < 0 ? '-' : '+') + QByteArray::number(minutes / 60).rightJustified(2, '0') +
           '\'' + QByteArray::number(minutes % 60).rightJustified(2, '0') + '\'';
}

QByteArray pdfText(const QString &text) {
    return QByteArray::fromStdString(
        QPDFObjectHandle::newUnicodeString(text.toStdString()).unparse());
}

// A dictionary written anew with the keys of set given those values (text as it goes into the
// file), its other keys as they are.
QByteArray dictionaryWith(QPDFObjectHandle dict, const std::map<std::string, QByteArray> &set) {
    QByteArray out = "<<";
    for (const std::string &name : dict.getKeys()) {
        if (set.count(name)) continue;
        out += ' ' + QByteArray::fromStdString(QPDFObjectHandle::newName(name).unparse()) + ' ' +
               QByteArray::fromStdString(dict.getKey(name).unparse());
    }
    for (const auto &[key, value] : set) out += ' ' + QByteArray::fromStdString(key) + ' ' + value;
    return out + " >>";
}

// The items of an array (none when it is not one) with one reference more.
QByteArray arrayWith(QPDFObjectHandle array, const QByteArray &reference) {
    QByteArray out = "[";
    if (array.isArray())
        for (QPDFObjectHandle item : array.aitems())
            out += ' ' + QByteArray::fromStdString(item.unparse());
    return out + ' ' + reference + " ]";
}

QByteArray reference(QPDFObjGen object) {
    return QByteArray::number(object.getObj()) + ' ' + QByteArray::number(object.getGen()) + " R";
}

}  // namespace

SealSettings sealSettings(const QString &iniFile) {
    const IniFile ini(iniFile);
    return {ini.readString(QStringLiteral("seal"), QStringLiteral("certificate")).trimmed(),
            ini.readString(QStringLiteral("seal"), QStringLiteral("passwordfile")).trimmed(),
            ini.readString(QStringLiteral("seal"), QStringLiteral("trust")).trimmed()};
}

QString sealReason(const QString &course, const QString &staffNo, const QString &name) {
    return QStringLiteral("Training record: %1, staff number %2, %3").arg(course, staffNo, name);
}

RecordSeal::~RecordSeal() {
    EVP_PKEY_free(m_key);
    X509_free(m_certificate);
    sk_X509_pop_free(m_chain, X509_free);
}

std::shared_ptr<RecordSeal> RecordSeal::opened(const SealSettings &settings, QString *why) {
    const QString certificate = settingPath(settings.certificate);
    const QString passwordFile = settingPath(settings.passwordFile);
    if (certificate.isEmpty() || passwordFile.isEmpty()) {
        *why = QStringLiteral(
                   "config.ini names %1 for the seal but not %2 ([seal] "
                   "certificate= and passwordfile= go together).")
                   .arg(certificate.isEmpty() ? QStringLiteral("a password file")
                                              : QStringLiteral("a certificate"),
                        certificate.isEmpty() ? QStringLiteral("the certificate")
                                              : QStringLiteral("its password file"));
        return nullptr;
    }
    QByteArray p12Bytes, password;
    if (!readsPrivately(certificate, QStringLiteral("certificate"), kMostCertificateBytes,
                        &p12Bytes, why) ||
        !readsPrivately(passwordFile, QStringLiteral("password file"), kMostPasswordBytes,
                        &password, why))
        return nullptr;
    const qsizetype lineEnd = password.indexOf('\n');
    if (lineEnd >= 0) password.truncate(lineEnd);
    if (password.endsWith('\r')) password.chop(1);

    const QString native = QDir::toNativeSeparators(certificate);
    std::shared_ptr<RecordSeal> seal(new RecordSeal);
    const unsigned char *at = reinterpret_cast<const unsigned char *>(p12Bytes.constData());
    PKCS12 *p12 = d2i_PKCS12(nullptr, &at, long(p12Bytes.size()));
    bool opened = false, wrongPassword = false;
    if (p12) {
        wrongPassword = PKCS12_verify_mac(p12, password.constData(), int(password.size())) != 1;
        opened = !wrongPassword && PKCS12_parse(p12, password.constData(), &seal->m_key,
                                                &seal->m_certificate, &seal->m_chain) == 1;
        PKCS12_free(p12);
    }
    OPENSSL_cleanse(password.data(), size_t(password.size()));
    if (wrongPassword) {
        ERR_clear_error();
        *why = QStringLiteral("The password in %1 does not open the seal's certificate %2.")
                   .arg(QDir::toNativeSeparators(passwordFile), native);
        return nullptr;
    }
    if (!opened || !seal->m_key || !seal->m_certificate) {
        *why = QStringLiteral(
                   "The seal's certificate %1 is not a PKCS#12 file holding a "
                   "certificate with its private key (%2).")
                   .arg(native, openSslError());
        return nullptr;
    }
    if (X509_check_private_key(seal->m_certificate, seal->m_key) != 1) {
        ERR_clear_error();
        *why = QStringLiteral("The private key in %1 is not that of its certificate.").arg(native);
        return nullptr;
    }
    seal->m_subject = nameText(X509_get_subject_name(seal->m_certificate));
    seal->m_path = native;
    return seal;
}

std::shared_ptr<const RecordSeal> RecordSeal::open(const SealSettings &settings, QString *why) {
    return opened(settings, why);
}

namespace {

// "dd/mm/yyyy" of a certificate's time.
QString dayText(const ASN1_TIME *time) {
    struct tm day {};
    ASN1_TIME_to_tm(time, &day);
    return QStringLiteral("%1/%2/%3")
        .arg(day.tm_mday, 2, 10, QLatin1Char('0'))
        .arg(day.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(day.tm_year + 1900);
}

// The issuer certificates carried beside the seal's own, valid at now; false with why.
bool issuersValidAt(stack_st_X509 *chain, const QString &native, const QDateTime &now,
                    QString *why) {
    time_t moment = time_t(now.toSecsSinceEpoch());
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        const X509 *issuer = sk_X509_value(chain, i);
        const QString name = nameText(X509_get_subject_name(issuer));
        if (X509_cmp_time(X509_get0_notAfter(issuer), &moment) < 0) {
            *why = QStringLiteral(
                       "The certificate %1 carried in the seal's certificate %2, which issued "
                       "it, expired on %3: the plant needs a new one.")
                       .arg(name, native, dayText(X509_get0_notAfter(issuer)));
            return false;
        }
        if (X509_cmp_time(X509_get0_notBefore(issuer), &moment) > 0) {
            *why = QStringLiteral(
                       "The certificate %1 carried in the seal's certificate %2, which issued "
                       "it, is not valid yet.")
                       .arg(name, native);
            return false;
        }
    }
    return true;
}

// A certificate whose key usage is given must name a signature's among its uses.
bool mayBeUsedToSign(X509 *certificate, const QString &native, QString *why) {
    const uint32_t flags = X509_get_extension_flags(certificate);  // (parses its extensions)
    if (!(flags & EXFLAG_KUSAGE)) return true;
    if (X509_get_key_usage(certificate) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) return true;
    *why = QStringLiteral(
               "The seal's certificate %1 is not meant for signatures (its key usage names "
               "neither digital signature nor non-repudiation): the plant needs one that is.")
               .arg(native);
    return false;
}

}  // namespace

bool RecordSeal::validAt(const QDateTime &when, QString *why) const {
    time_t moment = time_t(when.toSecsSinceEpoch());
    const ASN1_TIME *notAfter = X509_get0_notAfter(m_certificate);
    if (X509_cmp_time(notAfter, &moment) < 0) {
        *why = QStringLiteral(
                   "The seal's certificate %1 expired on %2: the plant needs a new "
                   "one.")
                   .arg(m_path, dayText(notAfter));
        return false;
    }
    if (X509_cmp_time(X509_get0_notBefore(m_certificate), &moment) > 0) {
        *why = QStringLiteral("The seal's certificate %1 is not valid yet.").arg(m_path);
        return false;
    }
    return true;
}

QDateTime RecordSeal::validUntil() const {
    struct tm end {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(m_certificate), &end) != 1) return {};
    return QDateTime(QDate(end.tm_year + 1900, end.tm_mon + 1, end.tm_mday),
                     QTime(end.tm_hour, end.tm_min, end.tm_sec), Qt::UTC);
}

std::shared_ptr<const RecordSeal> RecordSeal::load(const SealSettings &settings,
                                                   const QDateTime &now, QString *why) {
    const std::shared_ptr<RecordSeal> seal = opened(settings, why);
    if (!seal) return nullptr;
    const QString &native = seal->m_path;
    if (!seal->validAt(now, why) || !issuersValidAt(seal->m_chain, native, now, why) ||
        !mayBeUsedToSign(seal->m_certificate, native, why))
        return nullptr;
    // A signature tried now, so that none fails at Finish; its size gives the room a record
    // keeps for one, with some to spare (the time's encoding, a key's signature length).
    try {
        seal->m_signatureRoom = seal->signDigest(QByteArray(32, '\0'), now).size() + 512;
    } catch (const std::exception &error) {
        *why = QStringLiteral("No signature can be made with the seal's certificate %1 (%2).")
                   .arg(native, QString::fromUtf8(error.what()));
        return nullptr;
    }
    return seal;
}

QByteArray RecordSeal::signDigest(const QByteArray &digest, const QDateTime &when) const {
    // The content is never handed over: its digest, taken over the record's byte ranges, goes
    // into the signed attributes, and the signer info is signed over them.
    const unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_PARTIAL;
    CMS_ContentInfo *cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    QByteArray der;
    bool done = false;
    ASN1_TIME *time = ASN1_TIME_set(nullptr, time_t(when.toSecsSinceEpoch()));
    if (cms && time) {
        CMS_SignerInfo *signer =
            CMS_add1_signer(cms, m_certificate, m_key, EVP_sha256(), flags | CMS_CADES);
        bool ok = signer != nullptr;
        for (int i = 0; ok && i < sk_X509_num(m_chain); ++i)
            ok = CMS_add1_cert(cms, sk_X509_value(m_chain, i)) == 1;
        ok =
            ok &&
            CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                        OBJ_nid2obj(NID_pkcs7_data), -1) == 1 &&
            CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time, -1) == 1 &&
            CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                        digest.constData(), int(digest.size())) == 1 &&
            CMS_SignerInfo_sign(signer) == 1;
        unsigned char *out = nullptr;
        const int size = ok ? i2d_CMS_ContentInfo(cms, &out) : -1;
        if (size > 0) {
            der = QByteArray(reinterpret_cast<const char *>(out), size);
            done = true;
        }
        OPENSSL_free(out);
    }
    ASN1_TIME_free(time);
    CMS_ContentInfo_free(cms);
    if (!done)
        throw std::runtime_error("the signature could not be made: " +
                                 openSslError().toStdString());
    return der;
}

QByteArray RecordSeal::sealUpdate(const QByteArray &record, const Sha256 &hashed,
                                  const SealText &text, SealWritten *written) const {
    // Checked at Start, the certificate may have ended since: no record is sealed with it after.
    QString invalid;
    if (!validAt(text.when, &invalid))
        throw std::runtime_error(invalid.toStdString() + " The record was not sealed with it.");
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("record", record.constData(), size_t(record.size()));
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle root = trailer.getKey("/Root");
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    const qint64 prev = lastCrossReference(record);
    if (!root.isIndirect() || !root.isDictionary() || pages.empty() || prev < 0 ||
        !pages.back().getObjectHandle().isIndirect())
        throw std::runtime_error("the record has no catalogue, pages or cross-reference to seal");
    QPDFObjectHandle page = pages.back().getObjectHandle();
    int next = trailer.getKey("/Size").isInteger() ? int(trailer.getKey("/Size").getIntValue()) : 0;
    for (const auto &[og, entry] : pdf.getXRefTable()) next = std::max(next, og.getObj() + 1);
    const QPDFObjGen signature(next, 0), widget(next + 1, 0), appearance(next + 2, 0);

    // The field, its widget on the last page (invisible, printed, locked) and the signature.
    std::vector<std::pair<QPDFObjGen, QByteArray>> objects;
    const QByteArray room(2 * m_signatureRoom, '0');
    objects.emplace_back(signature,
                         "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter "
                         "/ETSI.CAdES.detached /ByteRange [0 " +
                             kRangeHole + ' ' + kRangeHole + ' ' + kRangeHole + "] /M (" +
                             pdfDate(text.when) + ") /Reason " + pdfText(text.reason) + " /Name " +
                             pdfText(m_subject) + " /Contents <" + room + "> >>");
    objects.emplace_back(widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Quillet seal " +
                                     QByteArray::number(next) + ") /F 132 /Rect [0 0 0 0] /P " +
                                     reference(page.getObjGen()) + " /V " + reference(signature) +
                                     " /AP << /N " + reference(appearance) + " >> >>");
    objects.emplace_back(appearance,
                         "<< /Type /XObject /Subtype /Form /BBox [0 0 0 0] /Length 0 "
                         ">>\nstream\n\nendstream");
    QPDFObjectHandle form = root.getKey("/AcroForm");
    QPDFObjectHandle formDict = form.isDictionary() ? form : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fields = formDict.getKey("/Fields");
    const QByteArray newForm = dictionaryWith(
        formDict, {{"/Fields", arrayWith(fields, reference(widget))}, {"/SigFlags", "3"}});
    objects.emplace_back(root.getObjGen(), dictionaryWith(root, {{"/AcroForm", newForm}}));
    objects.emplace_back(
        page.getObjGen(),
        dictionaryWith(page, {{"/Annots", arrayWith(page.getKey("/Annots"), reference(widget))}}));

    QByteArray update;
    const qint64 position = record.size();
    if (!record.endsWith('\n') && !record.endsWith('\r')) update += '\n';
    std::map<int, std::pair<qint64, int>> offsets;
    int maxObject = appearance.getObj();
    qsizetype signatureAt = 0;
    for (const auto &[og, body] : objects) {
        if (og == signature) signatureAt = update.size();
        offsets[og.getObj()] = {position + update.size(), og.getGen()};
        maxObject = std::max(maxObject, og.getObj());
        update += QByteArray::number(og.getObj()) + ' ' + QByteArray::number(og.getGen()) +
                  " obj\n" + body + "\nendobj\n";
    }
    QByteArray extra;
    for (const char *key : {"/Root", "/Info", "/ID"})
        if (trailer.hasKey(key))
            extra += QByteArray(key) + ' ' +
                     QByteArray::fromStdString(trailer.getKey(key).unparse()) + ' ';
    const bool stream = !record.mid(prev, 4).startsWith("xref");
    const int self = endUpdate(update, position, offsets, maxObject + 1, prev, stream, extra);

    // The byte ranges: everything but the signature's hex string, its brackets included.
    const qsizetype hole = update.indexOf("/Contents <", signatureAt) + 10;
    const qint64 holeStart = position + hole;
    const qint64 holeEnd = holeStart + room.size() + 2;
    const qint64 total = position + update.size();
    qsizetype range = update.indexOf(kRangeHole, signatureAt);
    for (qint64 value : {holeStart, holeEnd, total - holeEnd}) {
        update.replace(range, kRangeDigits,
                       QByteArray::number(value).leftJustified(kRangeDigits, ' '));
        range += kRangeDigits + 1;
    }
    Sha256 signedBytes(hashed);
    signedBytes.add(QByteArrayView(update).first(hole));
    signedBytes.add(QByteArrayView(update).sliced(hole + room.size() + 2));
    const QByteArray der = signDigest(signedBytes.digest(), text.when).toHex();
    if (der.size() > room.size()) throw std::runtime_error("the signature is larger than its room");
    update.replace(hole + 1, der.size(), der);

    if (written) {
        *written = SealWritten();
        for (QPDFObjGen added : {signature, widget, appearance})
            written->added.insert({added.getObj(), added.getGen()});
        if (self > 0) written->added.insert({self, 0});
        for (QPDFObjGen changed : {root.getObjGen(), page.getObjGen()})
            written->changed.insert({changed.getObj(), changed.getGen()});
    }
    return update;
}

std::shared_ptr<const RecordSeal> plantSeal(const QDateTime &now, QString *why) {
    why->clear();
    const SealSettings settings = sealSettings(gsIniFile);
    if (!settings.configured()) return nullptr;
    return RecordSeal::load(settings, now, why);
}

namespace {

// A signature dictionary's byte range and contents, as a reader finds them.
struct FoundSignature {
    qint64 range[4] = {0, 0, 0, 0};
    std::string contents;
    qint64 end() const { return range[2] + range[3]; }
    bool operator<(const FoundSignature &other) const {
        return std::tie(range[0], range[1], range[2], range[3], contents) <
               std::tie(other.range[0], other.range[1], other.range[2], other.range[3],
                        other.contents);
    }
};

// A signature's value: a dictionary with a byte range of four whole numbers and its contents.
bool signatureIn(QPDFObjectHandle object, FoundSignature *found) {
    if (!object.isDictionary()) return false;
    QPDFObjectHandle range = object.getKey("/ByteRange");
    QPDFObjectHandle contents = object.getKey("/Contents");
    if (!range.isArray() || range.getArrayNItems() != 4 || !contents.isString()) return false;
    for (int i = 0; i < 4; ++i) {
        if (!range.getArrayItem(i).isInteger()) return false;
        found->range[i] = range.getArrayItem(i).getIntValue();
    }
    found->contents = contents.getStringValue();
    return true;
}

// The walk over a file's revisions stops at what no record comes near: more revisions than
// this, more objects looked at, or more bytes looked through or decoded.
constexpr int kMostRevisions = 64;
constexpr qint64 kMostObjects = 1000000;
constexpr qint64 kMostBytes = qint64(256) << 20;

// The walk ran out of what it may spend on one file.
struct WalkSpent {};

// A pipeline keeping what a stream decodes to, up to most bytes.
class CappedOutput : public Pipeline {
public:
    CappedOutput(std::string *out, qint64 most)
        : Pipeline("capped", nullptr), m_out(out), m_most(most) {}
    void write(unsigned char const *data, size_t size) override {
        if (qint64(m_out->size() + size) > m_most) {
            m_over = true;
            throw std::length_error("decoded stream too large");
        }
        m_out->append(reinterpret_cast<const char *>(data), size);
    }
    void finish() override {}
    bool over() const { return m_over; }

private:
    std::string *m_out;
    qint64 m_most;
    bool m_over = false;
};

// A cross-reference entry: 1 an object at offset (second), 2 the index-th (third) object of
// the object stream numbered second.
struct CrossEntry {
    int number = 0;
    int type = 0;
    qint64 second = 0;
    qint64 third = 0;
};

// Every signature of every revision of a file: each cross-reference section, table or stream,
// read alone, oldest first, and of the objects it lists only those that could hold a signature
// parsed. Objects are reached through the sections, never by looking through the bytes, so
// nothing inside a stream passes for one.
class RevisionWalk {
public:
    explicit RevisionWalk(const QByteArray &bytes)
        : m_bytes(bytes),
          m_buffer(reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.constData())),
                   size_t(bytes.size())),
          m_input(std::make_shared<BufferInputSource>("record", &m_buffer)) {
        m_context.setSuppressWarnings(true);
        m_context.emptyPDF();
    }

    // The sections from the startxref offsets, and those their trailers name; readable: some
    // section could be read; beyond: why the walk stopped short, in words.
    std::vector<FoundSignature> signatures(const std::set<qint64> &offsets, bool *readable,
                                           QString *beyond) {
        std::set<qint64> pending(offsets), seen;
        *readable = false;
        try {
            while (!pending.empty()) {
                const qint64 offset = *pending.begin();
                pending.erase(pending.begin());
                if (offset <= 0 || offset >= m_bytes.size() || !seen.insert(offset).second)
                    continue;
                if (int(seen.size()) > kMostRevisions) {
                    *beyond =
                        QStringLiteral("it has more revisions than a record has (more than %1)")
                            .arg(kMostRevisions);
                    break;
                }
                std::vector<qint64> more;
                try {
                    readSection(offset, &more);
                    *readable = true;
                } catch (const std::exception &) {
                    continue;
                }
                for (qint64 next : more)
                    if (!seen.count(next)) pending.insert(next);
            }
            // An object stream a section names before the section that says where it lies (the
            // first page's section of a linearized file, read first).
            for (int number : m_later) lookInStream(number);
        } catch (const WalkSpent &) {
            *beyond = QStringLiteral(
                "it cannot be checked within reason: its revisions hold more objects than any "
                "record has");
        }
        return {m_found.begin(), m_found.end()};
    }

private:
    void spend(qint64 objects, qint64 bytes) {
        m_objects += objects;
        m_looked += bytes;
        if (m_objects > kMostObjects || m_looked > kMostBytes) throw WalkSpent();
    }

    void skipSpace(qint64 *at) const {
        while (*at < m_bytes.size() && std::isspace(static_cast<unsigned char>(m_bytes[*at])))
            ++*at;
    }
    bool number(qint64 *at, qint64 *value) const {
        skipSpace(at);
        qint64 start = *at, read = 0;
        while (*at < m_bytes.size() && *at - start < 12 &&
               std::isdigit(static_cast<unsigned char>(m_bytes[*at])))
            read = read * 10 + (m_bytes[(*at)++] - '0');
        *value = read;
        return *at > start;
    }

    // The object whose "n g obj" starts at offset; raw gets a stream's bytes as they lie.
    QPDFObjectHandle objectAt(qint64 offset, std::string *raw, int depth = 0) {
        m_input->seek(offset, SEEK_SET);
        QPDFTokenizer tokens;
        const QPDFTokenizer::Token number = tokens.readToken(m_input, "record", true);
        const QPDFTokenizer::Token generation = tokens.readToken(m_input, "record", true);
        const QPDFTokenizer::Token keyword = tokens.readToken(m_input, "record", true);
        if (number.getType() != QPDFTokenizer::tt_integer ||
            generation.getType() != QPDFTokenizer::tt_integer ||
            keyword.getType() != QPDFTokenizer::tt_word || keyword.getValue() != "obj")
            throw std::runtime_error("no object there");
        bool empty = false;
        QPDFObjectHandle object =
            QPDFObjectHandle::parse(m_input, "record", tokens, empty, nullptr, &m_context);
        spend(1, m_input->tell() - offset);
        if (!raw || !object.isDictionary()) return object;
        const QPDFTokenizer::Token next = tokens.readToken(m_input, "record", true);
        if (next.getType() != QPDFTokenizer::tt_word || next.getValue() != "stream") return object;
        qint64 start = m_input->tell();
        if (start < m_bytes.size() && m_bytes[start] == '\r') ++start;
        if (start < m_bytes.size() && m_bytes[start] == '\n') ++start;
        QPDFObjectHandle length = object.getKey("/Length");
        qint64 size = -1;
        if (length.isIndirect()) {
            const auto where = m_at.find(length.getObjGen());
            if (depth == 0 && where != m_at.end()) {
                QPDFObjectHandle held = objectAt(where->second, nullptr, depth + 1);
                if (held.isInteger()) size = held.getIntValue();
            }
        } else if (length.isInteger()) {
            size = length.getIntValue();
        }
        if (size < 0 || size > m_bytes.size() - start) throw std::runtime_error("no stream length");
        spend(0, size);
        raw->assign(m_bytes.constData() + start, size_t(size));
        return object;
    }

    // What a stream's bytes decode to, within what the walk may still spend.
    std::string decoded(QPDFObjectHandle dictionary, const std::string &raw) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&m_context, raw);
        stream.replaceDict(dictionary.shallowCopy());
        std::string out;
        CappedOutput capped(&out, kMostBytes - m_looked);
        bool ok = false;
        try {
            ok = stream.pipeStreamData(&capped, 0, qpdf_dl_generalized, true);
        } catch (const std::exception &) {
            ok = false;
        }
        if (capped.over()) throw WalkSpent();
        if (!ok) throw std::runtime_error("stream not decoded");
        spend(0, qint64(out.size()));
        return out;
    }

    // The section at offset: its entries looked at; the sections its trailer names go to more.
    void readSection(qint64 offset, std::vector<qint64> *more) {
        std::vector<CrossEntry> entries;
        QPDFObjectHandle trailer;
        qint64 start = offset;  // (some writers name the end of line before it)
        skipSpace(&start);
        if (m_bytes.mid(start, 4) == "xref") {
            qint64 at = start + 4;
            qint64 first = 0, count = 0;
            for (;;) {
                skipSpace(&at);
                if (m_bytes.mid(at, 7) == "trailer") break;
                if (!number(&at, &first) || !number(&at, &count))
                    throw std::runtime_error("no subsection");
                for (qint64 i = 0; i < count; ++i) {
                    qint64 place = 0, generation = 0;
                    if (!number(&at, &place) || !number(&at, &generation))
                        throw std::runtime_error("no entry");
                    skipSpace(&at);
                    const char kind = at < m_bytes.size() ? m_bytes[at++] : '\0';
                    if (kind != 'n' && kind != 'f') throw std::runtime_error("no entry");
                    spend(1, 20);
                    if (kind == 'n') entries.push_back({int(first + i), 1, place, generation});
                }
            }
            m_input->seek(at + 7, SEEK_SET);
            QPDFTokenizer tokens;
            bool empty = false;
            trailer =
                QPDFObjectHandle::parse(m_input, "trailer", tokens, empty, nullptr, &m_context);
            if (!trailer.isDictionary()) throw std::runtime_error("no trailer");
            QPDFObjectHandle hybrid = trailer.getKey("/XRefStm");
            if (hybrid.isInteger()) more->push_back(hybrid.getIntValue());
        } else {
            std::string raw;
            trailer = objectAt(offset, &raw);
            if (!trailer.isDictionary() || !trailer.getKey("/Type").isNameAndEquals("/XRef"))
                throw std::runtime_error("no cross-reference stream");
            entries = streamEntries(trailer, decoded(trailer, raw));
        }
        QPDFObjectHandle prev = trailer.getKey("/Prev");
        if (prev.isInteger()) more->push_back(prev.getIntValue());
        for (const CrossEntry &entry : entries)
            if (entry.type == 1) m_at[QPDFObjGen(entry.number, int(entry.third))] = entry.second;
        for (const CrossEntry &entry : entries) {
            if (entry.type == 1)
                lookAt(entry.second);
            else if (entry.type == 2 && !lookInStream(int(entry.second)))
                m_later.push_back(int(entry.second));
        }
    }

    std::vector<CrossEntry> streamEntries(QPDFObjectHandle dictionary, const std::string &data) {
        QPDFObjectHandle widths = dictionary.getKey("/W");
        if (!widths.isArray() || widths.getArrayNItems() != 3) throw std::runtime_error("no /W");
        int w[3];
        for (int i = 0; i < 3; ++i) {
            QPDFObjectHandle width = widths.getArrayItem(i);
            if (!width.isInteger() || width.getIntValue() < 0 || width.getIntValue() > 8)
                throw std::runtime_error("bad /W");
            w[i] = int(width.getIntValue());
        }
        std::vector<std::pair<qint64, qint64>> ranges;
        QPDFObjectHandle index = dictionary.getKey("/Index");
        if (index.isArray()) {
            for (int i = 0; i + 1 < index.getArrayNItems(); i += 2)
                if (index.getArrayItem(i).isInteger() && index.getArrayItem(i + 1).isInteger())
                    ranges.emplace_back(index.getArrayItem(i).getIntValue(),
                                        index.getArrayItem(i + 1).getIntValue());
        } else if (dictionary.getKey("/Size").isInteger()) {
            ranges.emplace_back(0, dictionary.getKey("/Size").getIntValue());
        }
        const size_t row = size_t(w[0] + w[1] + w[2]);
        std::vector<CrossEntry> entries;
        size_t at = 0;
        for (const auto &[first, count] : ranges) {
            for (qint64 i = 0; i < count && row > 0 && at + row <= data.size(); ++i) {
                qint64 field[3] = {w[0] == 0 ? 1 : 0, 0, 0};
                for (int f = 0; f < 3; ++f)
                    for (int b = 0; b < w[f]; ++b)
                        field[f] = (field[f] << 8) | static_cast<unsigned char>(data[at++]);
                spend(1, 0);
                entries.push_back({int(first + i), int(field[0]), field[1], field[2]});
            }
        }
        return entries;
    }

    // The object at offset, parsed only when its bytes could hold a signature's value.
    void lookAt(qint64 offset) {
        if (offset <= 0 || offset >= m_bytes.size() || !m_looked_at.insert(offset).second) return;
        qint64 end = m_bytes.indexOf("endobj", offset);
        if (end < 0) end = m_bytes.size();
        spend(1, end - offset);
        const std::string_view body(m_bytes.constData() + offset, size_t(end - offset));
        if (body.find("/ByteRange") == std::string_view::npos) return;
        try {
            gather(objectAt(offset, nullptr), 0);
        } catch (const std::exception &) {
        }
    }

    // The objects of the object stream numbered number, parsed only when its decoded bytes
    // could hold a signature's value; false when no section read so far says where it lies.
    bool lookInStream(int number) {
        const auto where = m_at.find(QPDFObjGen(number, 0));
        if (where == m_at.end()) return false;
        if (!m_looked_at.insert(-where->second).second) return true;
        try {
            std::string raw;
            QPDFObjectHandle dictionary = objectAt(where->second, &raw);
            if (!dictionary.isDictionary() ||
                !dictionary.getKey("/Type").isNameAndEquals("/ObjStm"))
                return true;
            const std::string data = decoded(dictionary, raw);
            if (data.find("/ByteRange") == std::string::npos) return true;
            QPDFObjectHandle count = dictionary.getKey("/N"), first = dictionary.getKey("/First");
            if (!count.isInteger() || !first.isInteger() || first.getIntValue() < 0 ||
                size_t(first.getIntValue()) > data.size())
                return true;
            Buffer held(reinterpret_cast<unsigned char *>(const_cast<char *>(data.data())),
                        data.size());
            auto input = std::make_shared<BufferInputSource>("object stream", &held);
            std::vector<qint64> offsets;
            QPDFTokenizer header;
            for (qint64 i = 0; i < count.getIntValue(); ++i) {
                header.readToken(input, "object stream", true);
                const QPDFTokenizer::Token at = header.readToken(input, "object stream", true);
                if (at.getType() != QPDFTokenizer::tt_integer) break;
                offsets.push_back(std::stoll(at.getValue()));
                spend(1, 0);
            }
            for (qint64 at : offsets) {
                if (at < 0 || first.getIntValue() + at >= qint64(data.size())) continue;
                input->seek(first.getIntValue() + at, SEEK_SET);
                QPDFTokenizer tokens;
                bool empty = false;
                gather(QPDFObjectHandle::parse(input, "object stream", tokens, empty, nullptr,
                                               &m_context),
                       0);
            }
        } catch (const std::exception &) {
        }
        return true;
    }

    // The signatures held in object or in what it holds directly.
    void gather(QPDFObjectHandle object, int depth) {
        if (depth > 16 || (depth > 0 && object.isIndirect())) return;
        spend(1, 0);
        if (object.isDictionary()) {
            FoundSignature here;
            if (signatureIn(object, &here)) m_found.insert(here);
            for (const std::string &key : object.getKeys()) gather(object.getKey(key), depth + 1);
        } else if (object.isArray()) {
            for (int i = 0; i < object.getArrayNItems(); ++i)
                gather(object.getArrayItem(i), depth + 1);
        }
    }

    const QByteArray &m_bytes;
    Buffer m_buffer;
    std::shared_ptr<InputSource> m_input;
    QPDF m_context;
    std::map<QPDFObjGen, qint64> m_at;  // where each object lies, by the sections read so far
    std::set<qint64> m_looked_at;       // objects (and, negated, object streams) looked at
    std::set<FoundSignature> m_found;
    std::vector<int> m_later;  // object streams not yet found where they lie
    qint64 m_objects = 0;
    qint64 m_looked = 0;
};

// The offsets every startxref of bytes names, read through the bytes.
std::set<qint64> startxrefOffsets(const QByteArray &bytes) {
    std::set<qint64> offsets;
    for (qsizetype at = bytes.indexOf("startxref"); at >= 0;
         at = bytes.indexOf("startxref", at + 9)) {
        qsizetype digit = at + 9;
        while (digit < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[digit])))
            ++digit;
        if (digit == at + 9) continue;
        qint64 value = 0;
        qsizetype end = digit;
        while (end < bytes.size() && end - digit < 12 &&
               std::isdigit(static_cast<unsigned char>(bytes[end])))
            value = value * 10 + (bytes[end++] - '0');
        if (end > digit) offsets.insert(value);
    }
    return offsets;
}

// Where each revision of bytes ends: after the %%EOF that follows a startxref, with or without
// the end of line after it.
std::set<qint64> revisionEnds(const QByteArray &bytes) {
    std::set<qint64> ends;
    for (qsizetype at = bytes.indexOf("startxref"); at >= 0;
         at = bytes.indexOf("startxref", at + 9)) {
        qsizetype end = at + 9;
        while (end < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[end])) ||
                                      std::isdigit(static_cast<unsigned char>(bytes[end]))))
            ++end;
        if (bytes.mid(end, 5) != "%%EOF") continue;
        end += 5;
        ends.insert(end);
        if (bytes.mid(end, 2) == "\r\n")
            ends.insert(end + 2);
        else if (end < bytes.size() && (bytes[end] == '\n' || bytes[end] == '\r'))
            ends.insert(end + 1);
    }
    return ends;
}

// Every signature of every revision of bytes: those the sections named by any startxref and
// their /Prev chains reach, read oldest first. readable: some revision could be read; beyond:
// why the file was not read whole, in words.
std::vector<FoundSignature> everySignature(const QByteArray &bytes, bool *readable,
                                           QString *beyond) {
    RevisionWalk walk(bytes);
    return walk.signatures(startxrefOffsets(bytes), readable, beyond);
}

// Each hex string of bytes after a /Contents that opens as a CMS signature, with no byte range
// to check it against.
std::vector<FoundSignature> signaturesInDamaged(const QByteArray &bytes,
                                                int most = kMostRevisions) {
    std::vector<FoundSignature> found;
    static const QRegularExpression contents(QStringLiteral("/Contents\\s*<([0-9A-Fa-f\\s]+)>"));
    const QString text = QString::fromLatin1(bytes);
    for (QRegularExpressionMatchIterator it = contents.globalMatch(text);
         it.hasNext() && int(found.size()) < most;) {
        FoundSignature here;
        here.contents = QByteArray::fromHex(it.next().captured(1).toLatin1()).toStdString();
        found.push_back(here);
    }
    return found;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The byte range covers the file from its start to the end of the signed revision but for
// exactly the signature's hex string; the string holds the signature and nothing but zeros
// after it. The signed bytes go to covered.
bool rangeWhole(const QByteArray &bytes, const FoundSignature &found, QByteArray *covered,
                QString *problem) {
    const qint64 *r = found.range;
    const qint64 end = r[2] + r[3];
    if (r[0] != 0 || r[1] <= 0 || r[2] <= r[1] + 1 || r[3] < 0 || end > bytes.size()) {
        *problem = QStringLiteral("its signature does not cover the file from its start");
        return false;
    }
    const QByteArrayView hole = QByteArrayView(bytes).sliced(r[1], r[2] - r[1]);
    const QByteArrayView digits = hole.sliced(1, hole.size() - 2);
    if (!hole.startsWith('<') || !hole.endsWith('>') ||
        !std::all_of(digits.begin(), digits.end(), isHexDigit) ||
        QByteArray::fromHex(digits.toByteArray()) != QByteArray::fromStdString(found.contents)) {
        *problem = QStringLiteral("its signature leaves out more than the signature itself");
        return false;
    }
    covered->reserve(r[1] + r[3]);
    covered->append(bytes.constData(), r[1]).append(bytes.constData() + r[2], r[3]);
    return true;
}

// When the signer says it signed: the signing time among the signed attributes of the first
// signer, which only the key's holder can set; none: false.
bool signingTime(CMS_ContentInfo *cms, qint64 *when) {
    CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const int at = signer ? CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1) : -1;
    const ASN1_TYPE *value =
        at >= 0 ? X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, at), 0) : nullptr;
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return false;
    struct tm moment {};
    if (ASN1_TIME_to_tm(value->value.utctime, &moment) != 1) return false;
    const QDateTime utc(QDate(moment.tm_year + 1900, moment.tm_mon + 1, moment.tm_mday),
                        QTime(moment.tm_hour, moment.tm_min, moment.tm_sec), Qt::UTC);
    if (!utc.isValid()) return false;
    *when = utc.toSecsSinceEpoch();
    return true;
}

// Whether the signature's signer is trusted here, at the time it signed.
void judgeTrust(CMS_ContentInfo *cms, X509 *signer, const SealTrust &trust, SealCheck *check) {
    qint64 when = QDateTime::currentSecsSinceEpoch();
    const bool dated = signingTime(cms, &when);
    STACK_OF(X509) *carried = CMS_get1_certs(cms);
    check->trusted = trust.trusts(signer, carried, when, &check->untrusted);
    sk_X509_pop_free(carried, X509_free);
    if (!check->trusted && !dated && !trust.empty())
        check->untrusted += QStringLiteral(" (the seal gives no signing time; checked at today)");
}

// The certificate the first signer of cms names, among those it carries; null when none. A
// signature that does not hold is still told by whose certificate it claims to be.
std::shared_ptr<X509> signerOf(CMS_ContentInfo *cms) {
    CMS_SignerInfo *info = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    STACK_OF(X509) *carried = info ? CMS_get1_certs(cms) : nullptr;
    std::shared_ptr<X509> signer;
    for (int i = 0; !signer && i < sk_X509_num(carried); ++i)
        if (CMS_SignerInfo_cert_cmp(info, sk_X509_value(carried, i)) == 0 &&
            X509_up_ref(sk_X509_value(carried, i)) == 1)
            signer.reset(sk_X509_value(carried, i), X509_free);
    sk_X509_pop_free(carried, X509_free);
    return signer;
}

// One signature checked over the bytes it names, with the certificate it carries, and that
// certificate against trust, whether the signature holds or not.
SealCheck checkSignature(const QByteArray &bytes, const FoundSignature &found, bool ranged,
                         const SealTrust &trust) {
    SealCheck check;
    check.sealed = true;
    QByteArray covered;
    const bool whole = ranged && rangeWhole(bytes, found, &covered, &check.problem);
    const QByteArray der = QByteArray::fromStdString(found.contents);
    const unsigned char *at = reinterpret_cast<const unsigned char *>(der.constData());
    CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &at, long(der.size()));
    const char *rest = reinterpret_cast<const char *>(at);
    const bool padded =
        cms && std::all_of(rest, der.constData() + der.size(), [](char c) { return c == '\0'; });
    BIO *content = whole ? BIO_new_mem_buf(covered.constData(), int(covered.size())) : nullptr;
    // The signature is checked here with the certificate it carries; whether that certificate
    // is one trusted here is judged after, at the time the seal was made, not today.
    const bool verified = padded && content &&
                          CMS_verify(cms, nullptr, nullptr, content, nullptr,
                                     CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    ERR_clear_error();
    if (const std::shared_ptr<X509> signer = cms ? signerOf(cms) : nullptr) {
        check.subject = nameText(X509_get_subject_name(signer.get()));
        check.fingerprint = fingerprintOf(signer.get());
        judgeTrust(cms, signer.get(), trust, &check);
    }
    ERR_clear_error();
    BIO_free(content);
    CMS_ContentInfo_free(cms);
    if (!ranged) {
        check.problem = QStringLiteral("it cannot be read as a PDF any more");
    } else if (!verified) {
        if (check.problem.isEmpty())
            check.problem = QStringLiteral("its signature does not match its bytes");
    } else {
        check.intact = true;
        check.appended = bytes.size() - found.end();
    }
    return check;
}

// A signature not taken as the record's seal, in words for the check's detail.
QString notJudgedText(const SealCheck &check) {
    if (check.subject.isEmpty())
        return QStringLiteral("a signature whose signer cannot be told (%1), not taken as its seal")
            .arg(check.problem);
    const QString by = QStringLiteral("%1, a certificate not trusted here (SHA-256 fingerprint %2)")
                           .arg(check.subject, check.fingerprint);
    if (check.intact && check.appended == 0) {
        QString said = QStringLiteral("sealed by ") + by;
        if (!check.untrusted.isEmpty()) said += QStringLiteral(": ") + check.untrusted;
        return said;
    }
    if (check.intact)
        return QStringLiteral("signed by %1 over the file's first %2 bytes, not taken as its seal")
            .arg(by)
            .arg(check.end);
    return QStringLiteral(
               "signed by %1, a signature that does not hold (%2), not taken as its "
               "seal")
        .arg(by, check.problem);
}

}  // namespace

SealCheck checkSeal(const QByteArray &bytes, const SealTrust &trust) {
    bool readable = false;
    QString beyond;
    std::vector<FoundSignature> found = everySignature(bytes, &readable, &beyond);
    std::set<std::string> read;
    for (const FoundSignature &signature : found) read.insert(signature.contents);
    const std::set<qint64> ends = revisionEnds(bytes);
    if (!readable) found = signaturesInDamaged(bytes);
    // The record's seal is a signature by a certificate trusted here: one that does not hold
    // before all, else the one reaching furthest. Any other signature is said, not judged.
    SealCheck seal;
    QStringList notJudged;
    for (const FoundSignature &signature : found) {
        SealCheck check = checkSignature(bytes, signature, readable, trust);
        check.end = signature.end();
        if (!check.trusted) {
            notJudged.append(notJudgedText(check));
            continue;
        }
        if (readable && !ends.count(check.end)) {
            // A copy of a seal carried over from another file (a sealed record rewritten into
            // this one): it signed that file, not this.
            notJudged.append(
                QStringLiteral("a copy of a seal by %1 (SHA-256 fingerprint %2) whose signed "
                               "bytes end at byte %3, where no revision of this file ends: "
                               "another file's seal, not taken as its own")
                    .arg(check.subject, check.fingerprint)
                    .arg(check.end));
            continue;
        }
        const bool first = !seal.trusted;
        const bool broken = !check.intact && (first || seal.intact);
        const bool further = check.intact && seal.intact && check.end > seal.end;
        if (first || broken || further) seal = check;
    }
    if (!readable && found.empty()) {
        // Too damaged to be read, and no signature in it can be told: sealed if it ever was.
        seal.sealed = bytes.contains("/ETSI.CAdES.detached") || bytes.contains("/ByteRange");
        SealCheck unreadable;
        unreadable.problem = QStringLiteral("it cannot be read as a PDF any more");
        if (seal.sealed) notJudged.append(notJudgedText(unreadable));
    }
    if (readable && !seal.trusted) {
        // A trusted signature that no revision holds as a signature was taken out of the file's
        // reach, not away: the record it sealed has been changed.
        for (const FoundSignature &signature : signaturesInDamaged(bytes, INT_MAX)) {
            if (read.count(signature.contents)) continue;
            SealCheck check = checkSignature(bytes, signature, false, trust);
            if (!check.trusted) continue;
            seal = check;
            seal.problem = QStringLiteral(
                "a signature by a certificate trusted here lies in its bytes, but no revision of "
                "the file holds it");
            break;
        }
    }
    seal.sealed = seal.sealed || !notJudged.isEmpty();
    seal.notJudged = notJudged;
    seal.beyond = beyond;
    return seal;
}

namespace {

// A certificate a verification failed on, in words: it or the authority above it.
QString certificateFailure(int error, int depth) {
    const QString which =
        depth <= 0 ? QStringLiteral("it") : QStringLiteral("a certificate that issued it");
    switch (error) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return which + QStringLiteral(" had expired when the record was sealed");
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return which + QStringLiteral(" was not yet valid when the record was sealed");
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return QStringLiteral(
                "neither it nor an authority that issued it is among the certificates trusted "
                "here");
        default:
            break;
    }
    return QStringLiteral("its chain to a certificate trusted here does not hold (%1)")
        .arg(QString::fromUtf8(X509_verify_cert_error_string(error)));
}

// A folder anyone may write to, but for one where only a file's owner may remove or rename it
// (the sticky bit, as on /tmp).
bool folderWritableByOthers(const QString &folder) {
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    struct stat mode {};
    const bool stated = fd >= 0 && ::fstat(fd, &mode) == 0;
    if (fd >= 0) ::close(fd);
    return stated && (mode.st_mode & S_IWOTH) && !(mode.st_mode & S_ISVTX);
#else
    Q_UNUSED(folder);
    return false;
#endif
}

// A PEM file of trusted certificates is public, but small; more than this is no such file.
constexpr qint64 kMostTrustBytes = 4 * 1024 * 1024;

}  // namespace

bool SealTrust::addPemFile(const QString &path, QString *why) {
    const QString native = QDir::toNativeSeparators(path);
    const QString named = QStringLiteral("The seal's trust file %1 ([seal] trust=)").arg(native);
    m_refused = native;  // until it is read whole
    const OnceOpened file =
        openOnce(path, kMostTrustBytes, [](const OnceOpened &at) { return !at.writableByOthers; });
    if (openFaultSaid(file, named, QStringLiteral(" is too large to be a file of certificates."),
                      why))
        return false;
    // Whoever can change what it holds, or put another file in its place, could make their own
    // certificate the plant's.
    if (file.writableByOthers) {
        *why = named + QStringLiteral(
                           " can be changed by every user of this computer. Make it writable "
                           "by its owner only: chmod o-w %1")
                           .arg(native);
        return false;
    }
    // Any folder above it, or above the file a link leads to, lets its writer put another in
    // its place.
    QStringList folders;
    for (const QString &file :
         {QFileInfo(path).absoluteFilePath(), QFileInfo(path).canonicalFilePath()}) {
        if (file.isEmpty()) continue;
        QDir folder = QFileInfo(file).dir();
        for (;;) {
            if (!folders.contains(folder.absolutePath())) folders.append(folder.absolutePath());
            if (folder.isRoot() || !folder.cdUp()) break;
        }
    }
    for (const QString &folder : folders) {
        if (!folderWritableByOthers(folder)) continue;
        *why = named + QStringLiteral(
                           " lies in a folder every user of this computer can write to. Make "
                           "the folder writable by its owner only: chmod o-w %1")
                           .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    const QByteArray &pem = file.bytes;
    BIO *in = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    std::vector<std::shared_ptr<X509>> found;
    while (X509 *certificate = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr)
        found.emplace_back(certificate, X509_free);
    BIO_free(in);
    // The reader stops at the end with "no start line"; anything else is a block it refused.
    const unsigned long last = ERR_peek_last_error();
    const bool wholeRead =
        ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    const QString detail = openSslError();
    ERR_clear_error();
    if (!wholeRead) {
        *why =
            named +
            QStringLiteral(" is not a PEM file of certificates that can be read (%1).").arg(detail);
        return false;
    }
    if (found.empty()) {
        *why = named + QStringLiteral(
                           " holds no certificate: it must be a PEM file of certificates "
                           "(\"-----BEGIN CERTIFICATE-----\").");
        return false;
    }
    for (const std::shared_ptr<X509> &certificate : found) addCertificate(certificate.get());
    m_refused.clear();
    return true;
}

void SealTrust::addCertificate(const x509_st *certificate) {
    if (!certificate) return;
    for (const std::shared_ptr<X509> &known : m_trusted)
        if (X509_cmp(known.get(), certificate) == 0) return;
    if (X509 *copy = X509_dup(certificate)) m_trusted.emplace_back(copy, X509_free);
}

bool SealTrust::trusts(x509_st *signer, stack_st_X509 *carried, qint64 signedAt,
                       QString *why) const {
    if (m_trusted.empty()) {
        *why = m_refused.isEmpty()
                   ? QStringLiteral(
                         "no certificate is trusted here: set [seal] trust= in config.ini to a "
                         "file of the plant's certificate")
                   : QStringLiteral(
                         "no certificate is trusted here: the trust file %1 ([seal] trust=) "
                         "could not be used")
                         .arg(m_refused);
        return false;
    }
    X509_STORE *store = X509_STORE_new();
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    bool ready = store && context;
    for (const std::shared_ptr<X509> &certificate : m_trusted)
        ready = ready && X509_STORE_add_cert(store, certificate.get()) == 1;
    ready = ready && X509_STORE_CTX_init(context, store, signer, carried) == 1;
    bool trusted = false;
    if (ready) {
        // Every certificate named is an anchor of its own: the plant's certificate itself, by
        // its bytes, or the authority that issued it, root or not.
        X509_STORE_CTX_set_flags(context, X509_V_FLAG_PARTIAL_CHAIN);
        X509_STORE_CTX_set_time(context, 0, time_t(signedAt));
        X509_STORE_CTX_set_purpose(context, X509_PURPOSE_ANY);
        trusted = X509_verify_cert(context) == 1;
        if (!trusted)
            *why = certificateFailure(X509_STORE_CTX_get_error(context),
                                      X509_STORE_CTX_get_error_depth(context));
    } else {
        *why = QStringLiteral("its certificate could not be checked (%1)").arg(openSslError());
    }
    ERR_clear_error();
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return trusted;
}

SealTrust sealTrust(const SealSettings &settings, QStringList *problems) {
    SealTrust trust;
    QString why;
    if (!settings.trust.isEmpty() && !trust.addPemFile(settingPath(settings.trust), &why))
        problems->append(why + QStringLiteral(" No certificate of it is trusted."));
    if (!settings.certificate.isEmpty()) {
        if (const std::shared_ptr<const RecordSeal> own = RecordSeal::open(settings, &why))
            trust.addCertificate(own->certificate());
        else
            problems->append(why + QStringLiteral(" The seal's own certificate is not trusted."));
    }
    return trust;
}

SealTrust plantTrust(QStringList *problems) {
    return sealTrust(sealSettings(gsIniFile), problems);
}
