// The plant's seal on a record: made as the record is filed, checked by pdfsig, openssl cms and
// qpdf, read by the record's check with and without a database, refused at Start when its key
// cannot be used.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <cctype>
#include <functional>
#include <memory>

#include <sys/stat.h>

#include "core/inifile.h"
#include "core/uglobal.h"
#include "procedurepdf.h"
#include "signoff/fpdfSign.h"
#include "signoff/fpdfView.h"
#include "signoff/pdfjoin.h"
#include "signoff/procedurebytes.h"
#include "signoff/recordinfo.h"
#include "signoff/recordproof.h"
#include "signoff/seal.h"
#include "signoff/signedrecord.h"
#include "signofffixture.h"
#include "wholefile.h"

namespace {

// Opens the PKCS#12 files made in these tests, a stranger's and an author's included, so a row
// that swaps one certificate for another does not change the password as well. The tests of
// refused seals also search the message for it: the text shown to the person must not contain it.
constexpr char kPassword[] = "Pl@nt seal 7";
// The CN of each certificate that makeCertificate makes, a stranger's as well as the plant's. The
// subject therefore cannot tell the two apart in the rows where a stranger signs; only the key and
// what follows from it can.
constexpr char kSubject[] = "Test Plant Seal";

// A certificate authority of the tests: its key and self-signed certificate.
struct Authority {
    // Both pointers are shared, so an Authority can be returned and copied freely. The OpenSSL
    // free functions are handed over where the pointers are set, in makeAuthority; a pointer set
    // here without its own deleter would be released with delete, which is wrong for these types.
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> certificate;
};

// Writes through a memory BIO. The pointer BIO_get_mem_data gives is into the BIO's own buffer, so
// the bytes must be copied and written before BIO_free. A certificate that could not be encoded
// shows as a length of 0 and gives false, with no file written.
bool writePem(const QString &path, X509 *cert) {
    BIO *pem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pem, cert);
    char *data = nullptr;
    const long length = BIO_get_mem_data(pem, &data);
    const bool ok = length > 0 && writeWholeFile(path, QByteArray(data, int(length)));
    BIO_free(pem);
    return ok;
}

// A new certificate of key named CN=cn,O=Quillet Tests, valid from notBefore to notAfter,
// signed by issuer (self-signed without one); an authority's when authority is set. keyUsage:
// the extension's value for a leaf ("" for none), a signer's by default.
X509 *newCertificate(EVP_PKEY *key, const char *cn, const QDateTime &notBefore,
                     const QDateTime &notAfter, const Authority *issuer, bool authority,
                     const char *keyUsage = "digitalSignature,nonRepudiation") {
    // The caller owns what is returned and must release it with X509_free; null means that it
    // could not be made. The subject has to be set before the issuer name is taken, because a
    // self-signed certificate copies its own subject as issuer.
    X509 *cert = X509_new();
    if (!cert) return nullptr;
    // The version field counts from zero, so 2 stands for X.509 version 3, the one that may carry
    // the extensions added below.
    X509_set_version(cert, 2);
    // The serial number is the same for each certificate made here. Two self-signed ones of the
    // same subject thus agree in issuer and serial number too, which makes the stranger's
    // certificate as like the plant's as it can be without the plant's key.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 4711);
    ASN1_TIME_set(X509_getm_notBefore(cert), time_t(notBefore.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(cert), time_t(notAfter.toSecsSinceEpoch()));
    X509_NAME *name = X509_get_subject_name(cert);
    // O is added before CN, while the texts the tests expect name the last entry first: "CN=Test
    // Plant Seal,O=Quillet Tests". Swapping the two calls would turn that text round and break
    // those comparisons.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Quillet Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    // Without an issuer the certificate stands in for its own signer, here and in the extension
    // context below. Its subject is complete by now, so copying it as the issuer name gives a
    // proper self-signed certificate.
    X509 *signer = issuer ? issuer->certificate.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    X509_set_pubkey(cert, key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, signer, cert, nullptr, nullptr, 0);
    bool ok = true;
    // For an authority the keyUsage argument is ignored: it gets the usages for signing
    // certificates and revocation lists and CA:TRUE, both critical. A leaf gets the caller's usage
    // and CA:FALSE, so it cannot itself pass as the issuer of another certificate.
    const std::pair<int, const char *> extensions[] = {
        {NID_key_usage, authority ? "critical,keyCertSign,cRLSign" : keyUsage},
        {NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE"}};
    for (const auto &[nid, value] : extensions) {
        // An empty value leaves the extension out altogether, which is how a certificate with no
        // key usage is made. OpenSSL would not make an extension out of an empty list of usages.
        if (!*value) continue;
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext stores a copy, so the extension is freed here whether or not it was added,
        // and freeing null does nothing. Once ok is false, later extensions are still created and
        // freed but no longer added.
        ok = ok && extension && X509_add_ext(cert, extension, -1) == 1;
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above; a field changed afterwards would make it fail. X509_sign returns the signature's
    // size, so 0 or less is a failure.
    if (!ok || X509_sign(cert, issuer ? issuer->key.get() : key, EVP_sha256()) <= 0) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

// An authority valid for ten years around the tests' clocks, or from notBefore to notAfter;
// its certificate as PEM at pem.
Authority makeAuthority(const QString &pem, QDateTime notBefore = {}, QDateTime notAfter = {}) {
    Authority made;
    made.key.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each end falls back on its own: a caller may give only one of the two. The defaults of five
    // years either way are counted from the real clock, not the scripted one.
    if (!notBefore.isValid()) notBefore = now.addYears(-5);
    if (!notAfter.isValid()) notAfter = now.addYears(5);
    if (made.key)
        made.certificate.reset(newCertificate(made.key.get(), "Test Plant Authority", notBefore,
                                              notAfter, nullptr, true),
                               X509_free);
    // An authority that cannot be made ends the whole test program, so callers use the result
    // without checking it. The certificate is null also when the key could not be made, since it
    // is then not tried.
    if (!made.certificate || !writePem(pem, made.certificate.get())) qFatal("no test authority");
    return made;
}

// How a test certificate is made besides its validity.
struct Making {
    const Authority *issuer = nullptr;  // self-signed without one
    bool carryIssuer = false;           // the issuer's certificate in the PKCS#12 beside it
    const char *keyUsage = "digitalSignature,nonRepudiation";  // "": none
};

// A PKCS#12 file of a new certificate and its key, made as making says, valid from notBefore to
// notAfter, under password; the certificate also as PEM beside it (path + ".pem"). Each call
// makes a new key: two certificates made alike differ only in it.
bool makeCertificate(const QString &path, const char *password, const QDateTime &notBefore,
                     const QDateTime &notAfter, const Making &making) {
    // Failures fall through: no key gives no certificate, no certificate gives no PKCS#12, and ok
    // is then false. The free functions at the end accept null, so there is one way out whatever
    // failed.
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *cert = key ? newCertificate(key, kSubject, notBefore, notAfter, making.issuer, false,
                                      making.keyUsage)
                     : nullptr;
    // The stack only borrows the issuer's certificate, since pushing takes no reference. It is
    // therefore released with sk_X509_free, which frees the stack alone; sk_X509_pop_free would
    // also free the certificate the Authority still owns.
    STACK_OF(X509) *carried = sk_X509_new_null();
    if (making.carryIssuer && making.issuer)
        sk_X509_push(carried, making.issuer->certificate.get());
    // PKCS12_create puts copies of the certificates in the file it builds, so the stack can go
    // right after it. The five zeros leave the ciphers, the iteration counts and the key type at
    // the library's defaults.
    PKCS12 *p12 =
        cert ? PKCS12_create(password, "seal", key, cert, carried, 0, 0, 0, 0, 0) : nullptr;
    sk_X509_free(carried);
    bool ok = p12 != nullptr;
    if (ok) {
        // With a null pointer passed in, i2d_PKCS12 allocates the buffer itself and leaves it to
        // the caller, to be released with OPENSSL_free. The bytes are copied and written before
        // that.
        unsigned char *der = nullptr;
        const int size = i2d_PKCS12(p12, &der);
        ok = size > 0 && writeWholeFile(path, QByteArray(reinterpret_cast<char *>(der), size)) &&
             writePem(path + QStringLiteral(".pem"), cert);
        OPENSSL_free(der);
    }
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    // Mode 0640, with nothing for other users: a seal whose certificate file others can read is
    // refused at Start, as the row "certificate readable by others" shows. A helper that left the
    // default mode would depend on the umask of whoever runs the tests.
    return ok &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

bool makeCertificate(const QString &path, const char *password, const QDateTime &notBefore,
                     const QDateTime &notAfter, const Authority *issuer = nullptr) {
    // The short form for most callers: key usage as for a signer, and an issuer, if given, that
    // signs the certificate but is not carried in the file. Rows about a carried issuer or another
    // key usage call the longer form.
    Making making;
    making.issuer = issuer;
    return makeCertificate(path, password, notBefore, notAfter, making);
}

// The seal set up in the sign-off's config.ini: a certificate valid around both the scripted
// clock and the real one, its password in a file, both readable by owner and group only.
struct SealedSignoff {
    // Declared first because it is constructed first: the two paths below are made from its
    // folder, and its scripted clock decides the validity of the certificate.
    Signoff s;
    QString certificate;
    QString passwordFile;

    explicit SealedSignoff(const QString &sql = QString(kEmployees)) : s(sql) {
        certificate = s.folder.path(QStringLiteral("plant.p12"));
        passwordFile = s.folder.path(QStringLiteral("plant.pass"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The seal is used at the scripted clock, while other steps take the real time, so the
        // validity has to cover both. If today is 400 days after the scripted clock, it runs from
        // a year before that clock to a year after today, which is 365 + 400 + 365 days or so.
        const QDateTime from = std::min(now, s.ui.clock).addYears(-1);
        const QDateTime to = std::max(now, s.ui.clock).addYears(1);
        // A test goes on without asking whether the seal was set up, so a certificate that cannot
        // be made stops the program here, where the cause is plain, and not in a later comparison.
        if (!makeCertificate(certificate, kPassword, from, to)) qFatal("no test certificate");
        // The file ends in a newline, as one written with an editor does, while the PKCS#12 was
        // made without it. The seal opens only if the newline is not taken as part of the
        // password.
        writeWholeFile(passwordFile, QByteArray(kPassword) + "\n");
        QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner);
        s.folder.writeConfig(
            {{"seal/certificate", certificate}, {"seal/passwordfile", passwordFile}});
    }
};

// An exitCode of -1 stands for a program that did not start, did not finish in time or crashed. As
// the default it also makes an empty Tool count as a failure wherever 0 is asked for.
struct Tool {
    int exitCode = -1;
    QString output;  // standard output and error together
};

// Waits up to 60 seconds for the program. One that is not installed makes waitForFinished return
// false at once, so it gives the empty Tool: exitCode -1 and no output. Tests that compare the
// exit code or look for a text in the output then fail rather than pass unnoticed.
Tool run(const QString &program, const QStringList &arguments,
         const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // Both channels go into one text, so a tool's verdict is found whether it prints it as output
    // or as an error, and a failing test can show the whole of what was said.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// What pdfsig says of the record's last signature: valid, and over the whole file.
struct PdfSig {
    bool valid = false;
    bool wholeFile = false;
    QString said;
};

PdfSig pdfsig(const QString &record) {
    const Tool tool = run(QStringLiteral("pdfsig"), {record});
    PdfSig sig;
    sig.said = tool.output;
    sig.valid = tool.output.contains(QStringLiteral("Signature Validation: Signature is Valid"));
    // The two phrases differ in the case of one letter, so the first does not match inside the
    // second. The whole output is searched: with several signatures, one that does not cover the
    // file makes wholeFile false. For a record sealed over a signed procedure that is expected,
    // which is why those rows do not ask pdfsig.
    sig.wholeFile = tool.output.contains(QStringLiteral("Total document signed")) &&
                    !tool.output.contains(QStringLiteral("Not total document signed"));
    return sig;
}

// The last signature's byte ranges and contents, as a reader finds them in the bytes.
bool signedParts(const QByteArray &bytes, QByteArray *covered, QByteArray *signature) {
    // The bytes are read as Latin-1, one character for each byte, so that binary data neither
    // fails to convert nor moves the positions. Only a range that begins at 0 matches. The last
    // match in file order is kept, since each later update is appended behind the earlier ones.
    static const QRegularExpression range(
        QStringLiteral("/ByteRange\\s*\\[\\s*0\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]"));
    QRegularExpressionMatch last;
    for (const QRegularExpressionMatch &match : range.globalMatch(QString::fromLatin1(bytes)))
        last = match;
    if (!last.hasMatch()) return false;
    // For /ByteRange [0 1000 3002 500] the covered part is bytes 0 to 999 followed by the 500
    // bytes from 3002. The hole between them holds the signature in hex between angle brackets:
    // mid(1001, 2000) leaves out the bracket at 1000 and the one at 3001, and its 2000 digits
    // decode to 1000 bytes.
    const qint64 b = last.captured(1).toLongLong(), c = last.captured(2).toLongLong(),
                 d = last.captured(3).toLongLong();
    *covered = bytes.left(b) + bytes.mid(c, d);
    *signature = QByteArray::fromHex(bytes.mid(b + 1, c - b - 2));
    return true;
}

// openssl cms accepts the record's signature over its byte ranges, with the certificate as
// the only one trusted.
bool opensslAccepts(const QByteArray &record, const QString &certificatePem) {
    // The folder holds the files passed to openssl and is removed with them on return. The
    // signature is detached: the content is given separately, so what is verified is the bytes
    // named by the range and not a copy inside the signature.
    QTemporaryDir dir;
    QByteArray covered, signature;
    if (!signedParts(record, &covered, &signature)) return false;
    // The signature as DER, without the hole's zero padding: its length read from its header,
    // since the DER itself may end in a zero byte.
    const auto byte = [&](int i) { return int(static_cast<unsigned char>(signature[i])); };
    // 0x30 0x82 opens a DER sequence whose length is in the next two bytes, high byte first. With
    // 30 82 07 D0 the content has 0x07D0 = 2000 bytes, so with its header the signature has 2004
    // and the rest is padding. Other headers fall to the second way, which drops zero bytes from
    // the end. byte() goes through unsigned char, or a length byte of 0x80 and above would count
    // as negative.
    if (signature.size() >= 4 && byte(0) == 0x30 && byte(1) == 0x82)
        signature.truncate(4 + (byte(2) << 8 | byte(3)));
    else
        while (signature.endsWith('\0')) signature.chop(1);
    const QString der = dir.filePath(QStringLiteral("sig.der"));
    const QString content = dir.filePath(QStringLiteral("signed.bin"));
    writeWholeFile(der, signature);
    writeWholeFile(content, covered);
    // The option -binary keeps openssl from converting line ends, which would change the hashed
    // bytes. The purpose "any" lifts the demand for an e-mail certificate, since the seal's has no
    // such usage. The verified content goes to a file, so the output holds only messages.
    const Tool tool =
        run(QStringLiteral("openssl"), {"cms", "-verify", "-binary", "-inform", "DER", "-in", der,
                                        "-content", content, "-CAfile", certificatePem, "-purpose",
                                        "any", "-out", dir.filePath(QStringLiteral("out"))});
    if (tool.exitCode != 0) qWarning("openssl cms: %s", qPrintable(tool.output));
    // Both the exit code and the message are asked for, so success does not hang on one sign
    // alone. The output of a refusal is printed as a warning above, because the caller only learns
    // false.
    return tool.exitCode == 0 && tool.output.contains(QStringLiteral("Verification successful"));
}

bool qpdfCheckClean(const QString &record) {
    const Tool tool = run(QStringLiteral("qpdf"), {"--check", record});
    // qpdf ends with another code than 0 for warnings as well as for errors, so a file it could
    // read only by repairing it does not count as clean.
    return tool.exitCode == 0 && tool.output.contains(QStringLiteral("No syntax or stream"));
}

// An incremental update after the record's end, giving it another title; dropForm: its
// catalogue written anew without the signature form, so that the seal is no longer named;
// overwritten: objects written anew with these bodies.
QByteArray withUpdateAppended(const QByteArray &record, bool dropForm = false,
                              const std::map<int, QByteArray> &overwritten = {}) {
    // The references are taken from the text of the file, not by parsing it, and the last match
    // counts, which is the newest where updates were appended. The form's pattern matches only a
    // dictionary written straight into the catalogue with no dictionary inside it.
    static const QRegularExpression root(QStringLiteral("/Root\\s+((\\d+)\\s+\\d+\\s+R)"));
    static const QRegularExpression size(QStringLiteral("/Size\\s+(\\d+)"));
    static const QRegularExpression form(QStringLiteral("/AcroForm\\s*<<[^<>]*>>"));
    QString rootRef, rootNumber, sizeText;
    for (const auto &match : root.globalMatch(QString::fromLatin1(record))) {
        rootRef = match.captured(1);
        rootNumber = match.captured(2);
    }
    for (const auto &match : size.globalMatch(QString::fromLatin1(record)))
        sizeText = match.captured(1);
    // The new object's number lies past those the file uses: with /Size 40 it is 45, and 46 is
    // passed to endUpdate as the size. Numbers 40 to 44 stay unused, which the format allows. As
    // each call reads the size afresh, updates can be stacked.
    const int object = sizeText.toInt() + 5;
    QByteArray update = "\n";
    std::map<int, std::pair<qint64, int>> offsets;
    if (dropForm) {
        // Looks for the newest body of the catalogue. The newline in front keeps "12 0 obj" from
        // being found inside "112 0 obj", and the 1 added steps over it. The copy stops before
        // "endobj", which is written again after the form is taken out.
        const qsizetype at = record.lastIndexOf("\n" + rootNumber.toLatin1() + " 0 obj") + 1;
        QString body = QString::fromLatin1(record.mid(at, record.indexOf("endobj", at) - at));
        body.remove(form);
        // An offset counts from the start of the finished file, so it is the record's size plus
        // what the update holds so far, and must be noted before the body is appended. With a
        // record of 5000 bytes and the leading newline, the first object lies at 5001. The second
        // value is the generation, 0.
        offsets[rootNumber.toInt()] = {record.size() + update.size(), 0};
        update += body.toLatin1() + "endobj\n";
    }
    // Writing an object's number again replaces it for a reader of the last revision, while its
    // former body stays in the bytes further up. The record's own bytes are not touched, so its
    // byte range still holds.
    for (const auto &[number, body] : overwritten) {
        offsets[number] = {record.size() + update.size(), 0};
        update += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    offsets[object] = {record.size() + update.size(), 0};
    update += QByteArray::number(object) + " 0 obj\n<< /Title (Altered) >>\nendobj\n";
    // The update names the record's last cross-reference section as its predecessor and is written
    // in the same form: a section that begins with "xref" is a table, otherwise it is a stream.
    // The catalogue stays the root, and the new object with the altered title becomes the
    // document's information.
    const qint64 prev = lastCrossReference(record);
    endUpdate(update, record.size(), offsets, object + 1, prev,
              !record.mid(prev, 4).startsWith("xref"),
              "/Root " + rootRef.toLatin1() + " /Info " + QByteArray::number(object) + " 0 R ");
    return record + update;
}

// The number of the object whose body, the last written, holds marker.
int objectHolding(const QByteArray &bytes, const QByteArray &marker) {
    // Finds the marker first, then goes back to the nearest " 0 obj" before it and over the digits
    // in front. For "17 0 obj" the search stops at the space after 17, two steps back reach the 1,
    // and the result is 17. If the marker or the object's start is not found the result is -1. It
    // reads plain objects of generation 0 only, not those packed in object streams.
    const qsizetype at = bytes.lastIndexOf(marker);
    const qsizetype start = bytes.lastIndexOf(" 0 obj", at);
    qsizetype digits = start;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(bytes[digits - 1]))) --digits;
    return at < 0 || start < 0 ? -1 : bytes.mid(digits, start - digits).toInt();
}

// The seal hidden from a reader of the last revision: its value and field written as null and
// the form dropped, then padding updates after it, more than a record has.
QByteArray withSealHidden(const QByteArray &record) {
    // Both numbers are looked up in the record as filed, where the markers lie in the seal's value
    // and in its form field. If either is missing the result is empty, which the caller takes as a
    // failure of the test's own preparation.
    const int value = objectHolding(record, "/Type /Sig");
    const int field = objectHolding(record, "/FT /Sig");
    if (value < 0 || field < 0) return {};
    // The first update does the hiding; the 70 after it change only the title. Reading the file
    // back from its end, a check meets those 70 first, and the seal's own revision lies 71 updates
    // below the last one. The sealed bytes themselves remain at the front of the file unchanged.
    QByteArray bytes = withUpdateAppended(record, true, {{value, "null"}, {field, "null"}});
    for (int i = 0; i < 70; ++i) bytes = withUpdateAppended(bytes);
    return bytes;
}

// Cross-reference streams appended to record, each listing entries objects more: a file of
// fewer revisions than the most a record has, but of more objects than any record.
QByteArray withCrowdedRevisions(const QByteArray &record, int revisions, int entries) {
    static const QRegularExpression root(QStringLiteral("/Root\\s+(\\d+\\s+\\d+\\s+R)"));
    QString rootRef;
    for (const auto &match : root.globalMatch(QString::fromLatin1(record)))
        rootRef = match.captured(1);
    QByteArray bytes = record;
    for (int i = 0; i < revisions; ++i) {
        // Taken afresh in each round, so that each section names the one before it and the chain
        // leads back to the record's own. The newline must be added before the offset is noted,
        // since the offset is where the object's number begins.
        const qint64 prev = lastCrossReference(bytes);
        bytes += '\n';
        const qint64 at = bytes.size();
        QByteArray rows;
        for (int e = 0; e < entries; ++e) {
            // One entry in the widths [1 4 1]: type 1 for an object in use, its offset in four
            // bytes with the high one first, and generation 0. The entries all give the offset of
            // this stream itself, so they compress to almost nothing: 24000 entries are 144000
            // bytes before compression.
            const char row[6] = {1, char(at >> 24), char(at >> 16), char(at >> 8), char(at), 0};
            rows.append(row, 6);
        }
        // qCompress puts the uncompressed length in four bytes before the zlib data. A PDF reader
        // expects the zlib data at once, so the four are cut off.
        const QByteArray data = qCompress(rows).mid(4);  // the zlib stream alone
        // The streams are numbered behind the objects they list, and /Size is one more than the
        // highest number. With 24000 entries and 50 revisions the listed objects are 1 to 24000,
        // the streams are 24001 to 24050 and /Size is 24051.
        bytes += QByteArray::number(entries + 1 + i) + " 0 obj\n<< /Type /XRef /Size " +
                 QByteArray::number(entries + 1 + revisions) + " /W [1 4 1] /Index [1 " +
                 QByteArray::number(entries) + "] /Prev " + QByteArray::number(prev) + " /Root " +
                 rootRef.toLatin1() + " /Filter /FlateDecode /Length " +
                 QByteArray::number(data.size()) + " >>\nstream\n" + data +
                 "\nendstream\nendobj\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
    }
    return bytes;
}

// A file whose one signature value lies in an object stream, one cross-reference stream
// listing the value and another the object stream; valueFirst: the one listing the value lies
// first in the file and names the other as /Prev, as the first page's section of a linearized
// file does.
QByteArray withValueInObjectStream(bool valueFirst) {
    // Built by hand so that the order of the two sections in the file is known. The objects are a
    // catalogue with one empty page, an object stream 21 that holds the signature value as object
    // 20, and the cross-reference streams 22 and 23.
    QByteArray out = "%PDF-1.5\n";
    std::map<int, qint64> at;
    // Notes where each object starts before writing it; the cross-reference entries further down
    // are made from these offsets, so the objects have to be written before the entries are
    // listed.
    const auto object = [&](int number, const QByteArray &body) {
        at[number] = out.size();
        out += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    // The object stream's index: object 20 begins at offset 0 behind it. The index is 5 bytes
    // long, which /First gives as the place where the objects begin.
    const QByteArray header = "20 0 ";
    const QByteArray packed =
        qCompress(header + "<< /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >>").mid(4);
    object(21, "<< /Type /ObjStm /N 1 /First " + QByteArray::number(header.size()) +
                   " /Filter /FlateDecode /Length " + QByteArray::number(packed.size()) +
                   " >>\nstream\n" + packed + "\nendstream");
    // A cross-reference stream numbered number: each entry's number, type and two fields.
    const auto section = [](int number, const std::vector<std::array<qint64, 4>> &entries,
                            const QByteArray &extra) {
        // Gives each entry its own subsection of one, such as "20 1", so the numbers need not
        // follow each other. The rows use the widths [1 4 1], with the middle field cut into four
        // bytes, high byte first.
        QByteArray index, rows;
        for (const auto &[n, type, second, third] : entries) {
            index += QByteArray::number(n) + " 1 ";
            const char row[6] = {char(type),        char(second >> 24), char(second >> 16),
                                 char(second >> 8), char(second),       char(third)};
            rows.append(row, 6);
        }
        const QByteArray data = qCompress(rows).mid(4);
        return QByteArray::number(number) + " 0 obj\n<< /Type /XRef /Size 30 /W [1 4 1] /Index [" +
               index + "] /Root 1 0 R " + extra + " /Filter /FlateDecode /Length " +
               QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    };
    // Padding the offset to ten digits makes a section equally long whatever it points to. That
    // allows its size to be measured with 0 in place of an offset that is not yet known.
    const auto prev = [](qint64 offset) {
        return "/Prev " + QByteArray::number(offset).rightJustified(10, '0');
    };
    // Type 2 marks an object kept in an object stream: object 20 lies in stream 21 at index 0. The
    // entries of type 1 after it give the offset in the file and the generation. To reach the
    // value a reader thus needs both sections, one for object 20 and one for stream 21.
    const std::vector<std::array<qint64, 4>> value{{20, 2, 21, 0}};
    const std::vector<std::array<qint64, 4>> objects{
        {1, 1, at[1], 0}, {2, 1, at[2], 0}, {3, 1, at[3], 0}, {21, 1, at[21], 0}};
    qint64 last = out.size();
    // Here the first section must name the second, which is not written yet. Its place is the
    // first one's start plus the first one's size, measured with a dummy offset of the same width.
    // startxref still gives the first section, from which the second is reached.
    if (valueFirst) {
        const qint64 other = last + section(22, value, prev(0)).size();
        out += section(22, value, prev(other)) + section(23, objects, {});
    } else {
        // The usual order of an updated file: the section with the plain objects comes first, then
        // the one with the value, which names it as /Prev. last moves on to the later section, the
        // one startxref must give.
        out += section(23, objects, {});
        const qint64 other = last;
        last = out.size();
        out += section(22, value, prev(other));
    }
    return out + "startxref\n" + QByteArray::number(last) + "\n%%EOF\n";
}

// A seal by the certificate of the PKCS#12 file p12 (its password kPassword in a file beside
// it) put on bytes as their last update, as the program puts the plant's.
QByteArray sealedBy(const QString &p12, const QByteArray &bytes, const QDateTime &when) {
    // The password file gets mode 0600 before the seal is loaded, since a seal whose password
    // others can read is refused. The same moment serves twice: the certificate must be valid at
    // it when loaded, and it is the signing time put in the seal.
    const QString passwordFile = p12 + QStringLiteral(".pass");
    writeWholeFile(passwordFile, QByteArray(kPassword) + "\n");
    QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner);
    QString why;
    const std::shared_ptr<const RecordSeal> seal =
        RecordSeal::load({p12, passwordFile, QString()}, when, &why);
    // A seal that does not load gives an empty array and the reason as a warning. Callers check
    // that the result is not empty, as the later checks would otherwise run on an empty file.
    if (!seal) {
        qWarning("%s", qPrintable(why));
        return {};
    }
    // The hash is fed with the very bytes that the update will follow, and both are passed on.
    // What sealUpdate returns is only the update, so it is joined to the unchanged bytes here.
    Sha256 hashed;
    hashed.add(bytes);
    return bytes + seal->sealUpdate(bytes, hashed, {QStringLiteral("Approved"), when}, nullptr);
}

// quillet --verify on record, run as another site runs it: the program alone in a folder of
// its own, no working database, no central one. layOut, when given, puts the trust file
// beside the program: config.ini names it as [seal] trust=plant.pem.
QString verifyWithoutDatabase(const QString &record, int *exitCode,
                              const std::function<bool(const QString &)> &layOut = {}) {
    // Everything lives in a temporary folder: the copied program, its config.ini and the trust
    // file. Nothing of this installation's settings is beside the program, so a good verdict can
    // rest only on what the test put there.
    QTemporaryDir alone;
    const QString program = alone.filePath(QStringLiteral("quillet"));
    QFile::copy(QStringLiteral(QUILLET_PATH), program);
    // Names a database file that is not there, so no hash of the record can be looked up. The
    // entry is given rather than left out, which fixes where the program looks instead of leaving
    // it to a default.
    QByteArray config =
        "[database_local]\nEmployee=" + alone.filePath(QStringLiteral("none.fdb")).toUtf8() + "\n";
    if (layOut) {
        // When the file cannot be laid out the program is not run and exitCode keeps its former
        // value. The text returned holds none of the phrases the tests look for, so the test fails
        // at its next check.
        if (!layOut(alone.filePath(QStringLiteral("plant.pem"))))
            return QStringLiteral("no layout");
        // The trust file is named relative, without the folder, so these tests also show that the
        // name is taken from where the program and its config.ini lie.
        config += "[seal]\ntrust=plant.pem\n";
    }
    writeWholeFile(alone.filePath(QStringLiteral("config.ini")), config);
    QFile::setPermissions(alone.filePath(QStringLiteral("config.ini")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The record must be checkable on a machine without a screen, such as a server reached by
    // terminal. Without these variables no display can be opened and no replacement for one is
    // chosen by the test's own environment.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    const Tool tool = run(program, {QStringLiteral("--verify"), record}, environment);
    *exitCode = tool.exitCode;
    return tool.output;
}

// What this installation trusts as the sign-off's config.ini names it; problems are a
// failure here.
SealTrust trustAsSetUp() {
    QStringList problems;
    SealTrust trust = plantTrust(&problems);
    if (!problems.isEmpty()) qWarning("%s", qPrintable(problems.join(QLatin1Char('\n'))));
    return trust;
}

}  // namespace

// QtTest runs the slots in the order declared. A slot whose name ends in _data is not a test but
// fills the table for the slot of that name, so the two must be renamed together, though they need
// not stand side by side. Each test builds its own Signoff, but globals such as gsSaveDir and
// gsCourseType are shared by the whole program.
class TestSeal : public QObject {
    Q_OBJECT
private slots:
    void sealedRecordChecksOutWithEveryReader();
    void recordIsSealedOverEveryShapeOfProcedure_data();
    void recordIsSealedOverEveryShapeOfProcedure();
    void noSealConfiguredFilesTheRecordUnsealed();
    void changedSealedRecordIsToldByEveryReader_data();
    void changedSealedRecordIsToldByEveryReader();
    void sealedRecordStandsWithoutDatabase();
    void sealOnlyAsksWhereTheRecordLies_data();
    void sealOnlyAsksWhereTheRecordLies();
    void sealTrustDecidesTheVerdict_data();
    void onlyATrustedSealIsJudged_data();
    void onlyATrustedSealIsJudged();
    void sealTrustDecidesTheVerdict();
    void trustIsJudgedAtTheSigningTime_data();
    void trustIsJudgedAtTheSigningTime();
    void sealOnlyAppendsToTheRecordOfToday();
    void sealThatCannotBeUsedIsRefusedAtStart_data();
    void sealThatCannotBeUsedIsRefusedAtStart();
    void sealMeantForSignaturesIsTaken_data();
    void sealMeantForSignaturesIsTaken();
    void sealCertificateEndingIsToldAtStartAndFinish_data();
    void sealCertificateEndingIsToldAtStartAndFinish();
    void noRecordIsSealedOnceItsCertificateEnded();
    void demoSealsItsRecords();
    void signatureInAnObjectStreamIsRead_data();
    void signatureInAnObjectStreamIsRead();
};

// Three independent programs judge the same file before the record's own check does, so an error
// made alike in sealing and in checking would still be noticed. The file is read once and those
// bytes serve the later checks.
void TestSeal::sealedRecordChecksOutWithEveryReader() {
    SealedSignoff sealed;
    const QString record = signOff(sealed.s);
    QVERIFY2(
        QFileInfo::exists(record),
        qPrintable(sealed.s.ui.messages.isEmpty() ? QString() : sealed.s.ui.messages.back().text));
    const QByteArray bytes = readWholeFile(record);

    const PdfSig sig = pdfsig(record);
    QVERIFY2(sig.valid && sig.wholeFile, qPrintable(sig.said));
    // The time in the seal is that of the scripted clock and not of the computer the test runs on.
    // A fixed text can be expected only for that reason.
    QVERIFY2(sig.said.contains(QStringLiteral("Signing Time: Mar 02 2026 10:00:00")),
             qPrintable(sig.said));
    // The reason names the training (this pdfsig does not show it).
    QVERIFY(
        bytes.contains("/Reason (Training record: Hand Washing, staff number 1001, "
                       "Aoife Dunmore)"));
    QVERIFY(opensslAccepts(bytes, sealed.certificate + QStringLiteral(".pem")));
    QVERIFY(qpdfCheckClean(record));

    // The hash kept is of the sealed file, and the check names the seal.
    const SealTrust trust = trustAsSetUp();
    // Asked with the working database and the folder it was filed in. The verdict "ok" then rests
    // on the kept hash; had the hash been taken before the seal was added, the file would no
    // longer match it.
    const RecordCheck check = checkRecord(record, workingOnly(), {gsSaveDir, QString()}, trust);
    QCOMPARE(verdictText(check), QStringLiteral("ok"));
    QVERIFY2(check.reason.startsWith(QStringLiteral("as filed: staff number 1001")),
             qPrintable(check.reason));
    QVERIFY2(check.reason.contains(QStringLiteral(
                 "sealed by CN=Test Plant Seal,O=Quillet Tests, unchanged since sealing")),
             qPrintable(check.reason));
    // The seal alone, without database or folder. intact says that its signature holds, trusted
    // that its certificate is accepted here, and appended counts the bytes behind what it covers,
    // which must be 0 just after filing.
    const SealCheck seal = checkSeal(bytes, trust);
    QVERIFY(seal.intact);
    QVERIFY2(seal.trusted, qPrintable(seal.untrusted));
    QCOMPARE(seal.appended, 0);
}

// The shapes differ in how objects and cross-references are stored, and the seal's update has to
// continue each in a form readers accept. The rows with --linearize are the ones expected to be
// rewritten first; the others keep the procedure's own bytes at the front of the record.
void TestSeal::recordIsSealedOverEveryShapeOfProcedure_data() {
    QTest::addColumn<QStringList>("qpdf");  // how the procedure is rewritten, none: as built
    QTest::addColumn<int>("revisions");     // incremental updates of the procedure as built
    QTest::addColumn<bool>("rewritten");    // at Start, to take the record's update
    QTest::newRow("a classic cross-reference table") << QStringList() << 0 << false;
    QTest::newRow("incremental updates") << QStringList() << 2 << false;
    QTest::newRow("object and cross-reference streams")
        << QStringList{QStringLiteral("--object-streams=generate")} << 0 << false;
    QTest::newRow("linearized, rewritten at Start")
        << QStringList{QStringLiteral("--linearize")} << 0 << true;
    QTest::newRow("linearized with object streams")
        << QStringList{QStringLiteral("--linearize"), QStringLiteral("--object-streams=generate")}
        << 0 << true;
}

void TestSeal::recordIsSealedOverEveryShapeOfProcedure() {
    QFETCH(QStringList, qpdf);
    QFETCH(int, revisions);
    QFETCH(bool, rewritten);
    SealedSignoff sealed;
    // The updates come from the test's own builder and the other shapes from qpdf, so a row uses
    // one or the other. A row that gave both would silently lose its qpdf options.
    if (revisions > 0) {
        ProcedureShape shape;
        shape.revisions = revisions;
        QVERIFY(writeWholeFile(sealed.s.procedure, buildProcedure(3, shape)));
    } else {
        QVERIFY(writeBuiltProcedure(sealed.s.procedure, qpdf));
    }
    const QByteArray procedure = readWholeFile(sealed.s.procedure);
    // Makes sure the prepared file really has the shape the row is named after. If qpdf stopped
    // producing it, the row would otherwise pass without testing anything of its own.
    if (qpdf.contains(QStringLiteral("--object-streams=generate")))
        QVERIFY(procedure.contains("/ObjStm") && procedure.contains("/XRef"));
    if (qpdf.contains(QStringLiteral("--linearize"))) QVERIFY(procedure.contains("/Linearized"));
    const QString record = signOff(sealed.s);
    QVERIFY2(
        QFileInfo::exists(record),
        qPrintable(sealed.s.ui.messages.isEmpty() ? QString() : sealed.s.ui.messages.back().text));
    const QByteArray bytes = readWholeFile(record);
    const PdfSig sig = pdfsig(record);
    QVERIFY2(sig.valid && sig.wholeFile, qPrintable(sig.said));
    QVERIFY(opensslAccepts(bytes, sealed.certificate + QStringLiteral(".pem")));
    QVERIFY2(qpdfCheckClean(record),
             qPrintable(run(QStringLiteral("qpdf"), {"--check", record}).output));
    QCOMPARE(pdfPages(record), 4);
    // Over the procedure's own bytes where it takes an update, else over its rewrite.
    QCOMPARE(bytes.startsWith(procedure), !rewritten);
    // The seal must be named in the reason as well as the verdict being "ok", because the hash in
    // the database would be enough for that verdict by itself.
    const RecordCheck check =
        checkRecord(record, workingOnly(), {gsSaveDir, QString()}, trustAsSetUp());
    QCOMPARE(verdictText(check), QStringLiteral("ok"));
    QVERIFY2(check.reason.contains(QStringLiteral("unchanged since sealing")),
             qPrintable(check.reason));
}

void TestSeal::noSealConfiguredFilesTheRecordUnsealed() {
    Signoff s(kEmployees);  // its config.ini has no [seal]
    auto form = s.form();
    QVERIFY(!form->seal);
    QVERIFY(s.ui.messages.isEmpty());
    // Both questions are answered No, and the answer to the translator question is queued before
    // Finish, which asks it. Finish files the record, so the file is looked for only afterwards.
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.answers = {false};  // "Was a translator required?" No
    form->cmdFinishClick();
    const QString record = s.record(QStringLiteral("1001"), 1);
    QVERIFY(QFileInfo::exists(record));
    const QByteArray filed = readWholeFile(record);
    // Looks for a signature in two ways: the key in the raw bytes and the check's own reading.
    // Trust plays no part in whether a file is sealed, so an empty SealTrust is enough.
    QVERIFY(!filed.contains("/ByteRange"));
    QVERIFY(!checkSeal(filed, SealTrust()).sealed);

    // The same page and information joined without a seal give the same bytes.
    const QMap<QString, QString> said = readDocumentInfo(record);
    DocumentInfo info = signingInfo(s.training(), stageText(QStringLiteral("First"), false),
                                    form->gdEmp, form->gdManager, QDateTime());
    info.append({kInfoTrainingKey, said.value(QStringLiteral("QuilletTrainingKey"))});
    QVERIFY(!said.value(QStringLiteral("QuilletTrainingKey")).isEmpty());
    QVERIFY(!said.contains(QStringLiteral("QuilletRecordNo")));  // named by sealed records only
    const QByteArray page = readWholeFile(programFile(QStringLiteral("sign.pdf")));
    const QString again = s.folder.path(QStringLiteral("again.pdf"));
    JoinOutcome joined;
    centralsync::RecordHash kept;
    QString failure;
    // Joined without the last argument, the seal. The comparison of the whole files below holds
    // only if the join puts nothing in the file that changes from one run to the next, such as the
    // time of day or a random identifier.
    QVERIFY2(joinRecord(page, programFile(QStringLiteral("sign.pdf")), s.training(), info, again,
                        &joined, &kept, &failure),
             qPrintable(failure));
    QCOMPARE(readWholeFile(again), filed);
}

// Each row names a change, the words the check must use for it, and whether pdfsig notices it too.
// Only the row with a stranger's seal expects pdfsig to be content: the stranger's signature is
// the last one, holds, and covers the whole file.
void TestSeal::changedSealedRecordIsToldByEveryReader_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("pdfsigTells");  // pdfsig reads only the last signature
    QTest::newRow("a byte of the procedure") << "procedure"
                                             << "its seal is broken" << true;
    QTest::newRow("a byte of the signature's padding") << "padding"
                                                       << "its seal is broken" << true;
    QTest::newRow("an update appended") << "appended"
                                        << "bytes appended after its seal" << true;
    QTest::newRow("an update that drops the form naming the seal")
        << "unform"
        << "bytes appended after its seal" << true;
    QTest::newRow("a stranger's seal of the plant's subject after the plant's")
        << "forged"
        << "bytes appended after its seal" << false;
    QTest::newRow("the seal nulled, its form dropped, more padding updates than a record has")
        << "hidden"
        << "bytes appended after its seal" << true;
    // With the key of the range renamed, a search for signatures finds none, and the record would
    // look like one that was never sealed. The check is expected to recognise the trusted
    // certificate in the bytes instead and report that.
    QTest::newRow("the seal's byte range renamed, so that no revision holds a signature")
        << "unnamed"
        << "a signature by a certificate trusted here lies in its bytes" << true;
    // Here neither the number of revisions nor the file's size stands out; the work lies in the
    // entries they list together. The check must give up and say so, and the verdict is still
    // "changed" rather than an open question.
    QTest::newRow("revisions of more objects than any record, fewer than the most revisions")
        << "crowded"
        << "cannot be checked within reason" << true;
}

void TestSeal::changedSealedRecordIsToldByEveryReader() {
    QFETCH(QString, change);
    QFETCH(QString, said);
    QFETCH(bool, pdfsigTells);
    SealedSignoff sealed;
    const QString record = signOff(sealed.s);
    QByteArray bytes = readWholeFile(record);
    QVERIFY(!bytes.isEmpty());
    if (change == QLatin1String("procedure")) {
        // Starts looking at 20 to step over the file's header. If the first object ends in ">>", a
        // newline and "endobj", two back is the last ">". It becomes a space, or a newline if it
        // was a space already, so the byte surely changes while the length and the offsets stay as
        // they were.
        const qsizetype at = bytes.indexOf("endobj", 20) - 2;  // inside the first object
        bytes[at] = bytes[at] == ' ' ? '\n' : ' ';
    } else if (change == QLatin1String("padding")) {
        // "/Contents <" has 11 characters, so hole is the first hex digit and end the closing
        // bracket. The last digit is padding, which the QVERIFY makes sure of. It lies in the gap
        // the byte range leaves out, so neither the covered bytes nor the signature itself
        // changes, and only a look at the padding can tell.
        const qsizetype hole = bytes.lastIndexOf("/Contents <") + 11;
        const qsizetype end = bytes.indexOf('>', hole);
        QVERIFY(bytes[end - 1] == '0');
        bytes[end - 1] = '1';
    } else if (change == QLatin1String("forged")) {
        // The stranger's certificate has the plant's subject but another key. Its seal is put
        // behind the plant's as a proper update, so the plant's signature still holds over its own
        // part and only the bytes after it give the change away.
        const QString stranger = sealed.s.folder.path(QStringLiteral("stranger.p12"));
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(makeCertificate(stranger, kPassword, now.addYears(-1), now.addYears(1)));
        bytes = sealedBy(stranger, bytes, now);
        QVERIFY(!bytes.isEmpty());
    } else if (change == QLatin1String("hidden")) {
        bytes = withSealHidden(bytes);
        QVERIFY(!bytes.isEmpty());
    } else if (change == QLatin1String("unnamed")) {
        const qsizetype at = bytes.lastIndexOf("/ByteRange");
        QVERIFY(at > 0);
        // "/ByteRange" has 10 characters, so 9 from its start is the final "e", and the key
        // becomes "/ByteRangX". The length stays the same, so offsets in the file remain right.
        bytes[at + 9] = 'X';
    } else if (change == QLatin1String("crowded")) {
        // 50 revisions of 24000 entries make 1200000 entries to go through, though the compressed
        // file stays small.
        bytes = withCrowdedRevisions(bytes, 50, 24000);
    } else {
        // Serves two rows: "appended" only adds an altered title, while "unform" also writes the
        // catalogue anew without the form that names the seal.
        bytes = withUpdateAppended(bytes, change == QLatin1String("unform"));
    }
    const QString altered = sealed.s.folder.path(QStringLiteral("altered.pdf"));
    QVERIFY(writeWholeFile(altered, bytes));

    const PdfSig sig = pdfsig(altered);
    // It is enough that pdfsig denies one of the two, validity or covering the whole file: an
    // appended update leaves the signature valid but no longer over the whole file.
    if (pdfsigTells) QVERIFY2(!(sig.valid && sig.wholeFile), qPrintable(sig.said));
    // With the database that holds its hash, and with none at all; its certificate trusted.
    const SealTrust trust = trustAsSetUp();
    // Asked twice: with the database, where the hash no longer matches, and with nothing but the
    // seal. Both must say "changed" and give the same reason, so the explanation does not depend
    // on whether a database answers.
    const RecordCheck withDatabase =
        checkRecord(altered, workingOnly(), {gsSaveDir, QString()}, trust);
    QCOMPARE(verdictText(withDatabase), QStringLiteral("changed"));
    QVERIFY2(withDatabase.reason.contains(said), qPrintable(withDatabase.reason));
    const RecordCheck alone = checkRecord(altered, {}, {}, trust);
    QCOMPARE(verdictText(alone), QStringLiteral("changed"));
    QVERIFY2(alone.reason.contains(said), qPrintable(alone.reason));
}

// Shows what the seal is worth away from the plant: with the certificate trusted the record is
// confirmed, without it the answer stays open. The exit code follows the verdict, 0 for confirmed
// and 1 for the others, so a script can rely on it.
void TestSeal::sealedRecordStandsWithoutDatabase() {
    QTemporaryDir kept;
    const QString record = kept.filePath(QStringLiteral("1.pdf"));
    const QString pem = kept.filePath(QStringLiteral("plant.pem"));
    {
        // The sign-off exists only within these braces. What is used afterwards is the two copies
        // in kept, the record and the public certificate, which is all that another site would
        // receive.
        SealedSignoff sealed;
        QVERIFY(QFile::copy(signOff(sealed.s), record));
        QVERIFY(QFile::copy(sealed.certificate + QStringLiteral(".pem"), pem));
    }
    // The plant's certificate given to --verify beside it.
    int exitCode = -1;
    // The copy is made inside the function because the folder the certificate must go to is
    // created there. A failed copy returns false and so ends in a failed check.
    const QString said = verifyWithoutDatabase(
        record, &exitCode, [&](const QString &trust) { return QFile::copy(pem, trust); });
    QVERIFY2(said.contains(QStringLiteral("ok (seal only): ")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("sealed by CN=Test Plant Seal,O=Quillet Tests, "
                                          "unchanged since sealing")),
             qPrintable(said));
    QCOMPARE(exitCode, 0);

    // Without it, the same intact seal proves nothing there.
    const QString untrusted = verifyWithoutDatabase(record, &exitCode);
    QVERIFY2(untrusted.contains(QStringLiteral("unknown: ")), qPrintable(untrusted));
    QVERIFY2(untrusted.contains(QStringLiteral("a certificate not trusted here")) &&
                 untrusted.contains(QStringLiteral("set [seal] trust=")),
             qPrintable(untrusted));
    QCOMPARE(exitCode, 1);

    // A trust file that is no file is said, by name, and the check goes on without it.
    const QString refused = verifyWithoutDatabase(
        record, &exitCode, [](const QString &trust) { return QDir().mkpath(trust); });
    QVERIFY2(refused.contains(QStringLiteral("note: The seal's trust file ")) &&
                 refused.contains(QStringLiteral("plant.pem ([seal] trust=) is not a file")),
             qPrintable(refused));
    QVERIFY2(refused.contains(QStringLiteral("unknown: ")), qPrintable(refused));
    QCOMPARE(exitCode, 1);

    // A record without a seal has nothing to stand on there.
    Signoff plain(kEmployees);
    const QString unsealed = signOff(plain);
    QVERIFY(QFileInfo::exists(unsealed));
    const QString plainSaid = verifyWithoutDatabase(
        unsealed, &exitCode, [&](const QString &trust) { return QFile::copy(pem, trust); });
    QVERIFY2(plainSaid.contains(QStringLiteral("unknown: ")), qPrintable(plainSaid));
    QCOMPARE(exitCode, 1);
}

// A seal shows that a file is unchanged but not that it lies where it belongs. These rows keep the
// bytes the same and vary only the folder and the name.
void TestSeal::sealOnlyAsksWhereTheRecordLies_data() {
    QTest::addColumn<bool>("shared");   // the copy is in the shared save folder, else the local
    QTest::addColumn<QString>("lies");  // <staff folder>/<name> there
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("said");
    QTest::newRow("where it was filed") << false << "1001/1.pdf"
                                        << "ok (seal only)"
                                        << "unchanged since sealing";
    QTest::newRow("copied into another employee's folder")
        << false << "1002/1.pdf"
        << "changed"
        << "it lies as 1.pdf of staff number 1002, but it is the record filed as 1.pdf of "
           "staff number 1001, training key ";
    QTest::newRow("renamed to another number")
        << false << "1001/2.pdf"
        << "changed"
        << "it lies as 2.pdf of staff number 1001, but it is the record filed as 1.pdf of "
           "staff number 1001";
    // The name is not a plain record number, so it states nothing that could contradict the
    // record's own details, and the seal alone decides.
    QTest::newRow("under a name that claims no place") << false << "1001/copy of 1.pdf"
                                                       << "ok (seal only)"
                                                       << "unchanged since sealing";
    // The record was filed as 1.pdf but lies as 7.pdf. In the shared folder records have numbers
    // of their own, so a differing number is no contradiction there, while a differing staff
    // folder, as in the next row, still is.
    QTest::newRow("shared folder, under its central number") << true << "1001/7.pdf"
                                                             << "ok (seal only)"
                                                             << "unchanged since sealing";
    QTest::newRow("shared folder, another employee's folder")
        << true << "1003/7.pdf"
        << "changed"
        << "it lies as 7.pdf of staff number 1003, but it is the record filed as 1.pdf of "
           "staff number 1001";
}

void TestSeal::sealOnlyAsksWhereTheRecordLies() {
    QFETCH(bool, shared);
    QFETCH(QString, lies);
    QFETCH(QString, verdict);
    QFETCH(QString, said);
    SealedSignoff sealed;
    const QString record = signOff(sealed.s);
    QVERIFY(QFileInfo::exists(record));
    const QString folder =
        shared ? sealed.s.folder.path(QStringLiteral("shared")) : QString(gsSaveDir);
    const QString copy = folder + QLatin1Char('/') + lies;
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    // In the first row the copy's path is the record's own, and QFile::copy does not overwrite a
    // file that exists, so nothing is copied there.
    if (copy != record) QVERIFY(QFile::copy(record, copy));
    // The first member is the local save folder, the second the shared one. Only the one that
    // holds the copy is given, so the check judges the place by the rules of that folder.
    const SaveFolders folders =
        shared ? SaveFolders{QString(), folder} : SaveFolders{folder, QString()};
    // No hash is asked: the seal alone speaks for it.
    const RecordCheck check = checkRecord(copy, {}, folders, trustAsSetUp());
    QCOMPARE(verdictText(check), verdict);
    QVERIFY2(check.reason.contains(said), qPrintable(check.reason));
    // A record in the wrong place is still named as sealed by the plant: the message must separate
    // "this is not the file that belongs here" from "this file was altered".
    QVERIFY2(check.reason.contains(QStringLiteral("sealed by CN=Test Plant Seal")),
             qPrintable(check.reason));
}

// The table varies who signed, what is trusted and whether the database is asked. A seal that is
// not trusted gives "unknown" on its own and does not spoil the "ok" of a matching hash. The last
// rows are trust files that must not be used; each is refused with its own message.
void TestSeal::sealTrustDecidesTheVerdict_data() {
    QTest::addColumn<QString>("signer");  // plant, issued (by the authority), expired (since)
    QTest::addColumn<QString>("trust");   // what [seal] trust= names, or how else it is set up
    QTest::addColumn<bool>("database");   // the working database, which holds its hash, asked
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("said");  // in the reason
    QTest::addColumn<QString>("refused");   // the trust file's problem; empty: none

    const QString unchanged =
        QStringLiteral("sealed by CN=Test Plant Seal,O=Quillet Tests, unchanged since sealing");
    // Ends just before the fingerprint itself, because a new key is made in each run and the
    // digits cannot be known in advance.
    const QString notTrusted = QStringLiteral(
        "sealed by CN=Test Plant Seal,O=Quillet Tests, a certificate not trusted here (SHA-256 "
        "fingerprint ");
    QTest::newRow("the plant's certificate in trust=")
        << "plant"
        << "plant" << false << "ok (seal only)" << QStringList{unchanged} << "";
    QTest::newRow("the plant's among others in trust=")
        << "plant"
        << "bundle" << false << "ok (seal only)" << QStringList{unchanged} << "";
    QTest::newRow("the plant's certificate as [seal] certificate= alone")
        << "plant"
        << "own" << false << "ok (seal only)" << QStringList{unchanged} << "";
    QTest::newRow("issued by the authority in trust=")
        << "issued"
        << "authority" << false << "ok (seal only)" << QStringList{unchanged} << "";
    // The certificate covers the moment of sealing but has ended by today. The record must still
    // be confirmed, since the plant's records are kept far longer than a certificate runs.
    QTest::newRow("expired since, valid when sealed")
        << "expired"
        << "plant" << false << "ok (seal only)" << QStringList{unchanged} << "";
    QTest::newRow("a stranger's certificate of the plant's subject")
        << "plant"
        << "stranger" << false << "unknown"
        << QStringList{notTrusted,
                       QStringLiteral("neither it nor an authority that issued it is among")}
        << "";
    QTest::newRow("issued by an authority not trusted")
        << "issued"
        << "stranger" << false << "unknown" << QStringList{notTrusted} << "";
    // The hash in the database confirms the file by itself. The reason must still say that the
    // seal is by a certificate not trusted here, so the remark is not lost behind the good
    // verdict.
    QTest::newRow("the database holds its hash, sealed by a stranger")
        << "plant"
        << "stranger" << true << "ok"
        << QStringList{QStringLiteral("as filed: staff number 1001"), notTrusted} << "";
    QTest::newRow("nothing trusted")
        << "plant"
        << "none" << false << "unknown"
        << QStringList{notTrusted, QStringLiteral("no certificate is trusted here: set [seal] "
                                                  "trust= in config.ini")}
        << "";
    QTest::newRow("trust= a text file")
        << "plant"
        << "text" << false << "unknown"
        << QStringList{notTrusted, QStringLiteral("([seal] trust=) could not be used")}
        << "([seal] trust=) holds no certificate";
    QTest::newRow("trust= a damaged certificate")
        << "plant"
        << "damaged" << false << "unknown" << QStringList{notTrusted}
        << "([seal] trust=) is not a PEM file of certificates that can be read";
    QTest::newRow("trust= writable by every user")
        << "plant"
        << "writable" << false << "unknown" << QStringList{notTrusted}
        << "([seal] trust=) can be changed by every user of this computer";
    QTest::newRow("trust= in a folder every user can write to")
        << "plant"
        << "open-folder" << false << "unknown" << QStringList{notTrusted}
        << "([seal] trust=) lies in a folder every user of this computer can write to";
    // The file's own folder is closed to others, but the one above it is open to all. Whoever can
    // write there could replace the inner folder as a whole, so each folder on the way counts.
    QTest::newRow("trust= below a folder every user can write to")
        << "plant"
        << "open-parent" << false << "unknown" << QStringList{notTrusted}
        << "([seal] trust=) lies in a folder every user of this computer can write to";
    // The link lies in a proper folder and leads to one open to all. The folder of the file it
    // leads to must be judged, not only that of the link.
    QTest::newRow("trust= a link to a file in a folder every user can write to")
        << "plant"
        << "linked" << false << "unknown" << QStringList{notTrusted}
        << "([seal] trust=) lies in a folder every user of this computer can write to";
    QTest::newRow("trust= a folder") << "plant"
                                     << "folder" << false << "unknown" << QStringList{notTrusted}
                                     << "([seal] trust=) is not a file";
}

void TestSeal::sealTrustDecidesTheVerdict() {
    QFETCH(QString, signer);
    QFETCH(QString, trust);
    QFETCH(bool, database);
    QFETCH(QString, verdict);
    QFETCH(QStringList, said);
    QFETCH(QString, refused);
    SealedSignoff sealed;
    const QDateTime clock = sealed.s.ui.clock, now = QDateTime::currentDateTimeUtc();
    const QString authorityPem = sealed.s.folder.path(QStringLiteral("authority.pem"));
    const Authority authority = makeAuthority(authorityPem);
    // The certificate is replaced under the name config.ini already holds, and before the sign-off
    // reads it. The PEM beside it is written anew too, so plantPem below belongs to the
    // certificate that really signs.
    if (signer == QLatin1String("issued"))
        QVERIFY(makeCertificate(sealed.certificate, kPassword, clock.addYears(-1), now.addYears(1),
                                &authority));
    else if (signer == QLatin1String("expired"))  // today is after its end
        QVERIFY(
            makeCertificate(sealed.certificate, kPassword, clock.addYears(-1), clock.addDays(1)));
    // The record is sealed while the plant's configuration still stands. The trust to be tested is
    // written only after this, so a row's trust setting has no part in the sealing.
    const QString record = signOff(sealed.s);
    QVERIFY2(
        QFileInfo::exists(record),
        qPrintable(sealed.s.ui.messages.isEmpty() ? QString() : sealed.s.ui.messages.back().text));

    // The trust file beside the program, named relative to it; the seal's own key named
    // only where the row trusts by it.
    const QString trustName =
        trust == QLatin1String("open-folder")   ? QStringLiteral("open/trusted.pem")
        : trust == QLatin1String("open-parent") ? QStringLiteral("open/inner/trusted.pem")
                                                : QStringLiteral("trusted.pem");
    const QString trusted = sealed.s.folder.path(trustName);
    // Where a link named as the trust file leads.
    const QString target = sealed.s.folder.path(QStringLiteral("open/target.pem"));
    // Public certificates for the trust files. The stranger's has the same subject and is valid at
    // the same times as the plant's, which leaves the key as the only ground on which it can be
    // turned down.
    const QString plantPem = sealed.certificate + QStringLiteral(".pem");
    const QString strangerP12 = sealed.s.folder.path(QStringLiteral("stranger.p12"));
    QVERIFY(makeCertificate(strangerP12, kPassword, clock.addYears(-1), now.addYears(1)));
    const QByteArray strangerPem = readWholeFile(strangerP12 + QStringLiteral(".pem"));
    // Stays empty for the rows that need no file: folder, linked, own and none. In a bundle the
    // plant's certificate comes last, so it is found only if the whole file is read. The damaged
    // one has two characters in its middle replaced by "!!", which is not base64, while its length
    // and its first and last lines stay right.
    QByteArray content;
    if (trust == QLatin1String("plant") || trust == QLatin1String("writable") ||
        trust == QLatin1String("open-folder") || trust == QLatin1String("open-parent"))
        content = readWholeFile(plantPem);
    else if (trust == QLatin1String("bundle"))
        content = strangerPem + readWholeFile(authorityPem) + readWholeFile(plantPem);
    else if (trust == QLatin1String("authority"))
        content = readWholeFile(authorityPem);
    else if (trust == QLatin1String("stranger"))
        content = strangerPem;
    else if (trust == QLatin1String("text"))
        content = "The plant's seal: CN=Test Plant Seal,O=Quillet Tests\n";
    else if (trust == QLatin1String("damaged"))
        content = strangerPem.left(strangerPem.size() / 2) + "!!" +
                  strangerPem.mid(strangerPem.size() / 2 + 2);
    // For "linked" the certificate goes to target, in the folder "open", and trusted becomes a
    // link to it. QFile::link takes the existing file first and the link's name second.
    if (trust == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(trusted));
    else if (trust == QLatin1String("linked"))
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()) &&
                writeWholeFile(target, readWholeFile(plantPem)) && QFile::link(target, trusted));
    else if (!content.isEmpty())
        QVERIFY(QDir().mkpath(QFileInfo(trusted).absolutePath()) &&
                writeWholeFile(trusted, content));
    // Write access for others, with the owner's full access kept so the test can go on and clean
    // up. The execute bits are there because a folder cannot be entered without them.
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Permissions are changed last, after the files are written. In each row just one thing is
    // open to others: the file, its own folder, or the folder "open" further up or behind the
    // link.
    if (trust == QLatin1String("writable"))
        QVERIFY(QFile::setPermissions(
            trusted, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
    else if (trust == QLatin1String("open-folder"))
        QVERIFY(QFile::setPermissions(QFileInfo(trusted).absolutePath(), everyone));
    else if (trust == QLatin1String("open-parent") || trust == QLatin1String("linked"))
        QVERIFY(QFile::setPermissions(sealed.s.folder.path(QStringLiteral("open")), everyone));
    // "own" gives no trust file but names the seal's certificate and its password file, which
    // trusts the plant's by itself. The other rows clear both, or that would make the plant's
    // certificate trusted whatever the trust file says.
    const bool own = trust == QLatin1String("own");
    const bool named = !own && trust != QLatin1String("none");
    sealed.s.folder.writeConfig({{"seal/trust", named ? trustName : QString()},
                                 {"seal/certificate", own ? sealed.certificate : QString()},
                                 {"seal/passwordfile", own ? sealed.passwordFile : QString()}});

    QStringList problems;
    // Read after the new config.ini is written, since it goes by what is set there at the moment
    // of the call.
    const SealTrust trustHere = plantTrust(&problems);
    if (refused.isEmpty()) {
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    } else {
        // Exactly one problem, and it names the file by its full path even though config.ini has
        // it relative, so whoever reads it can find the file.
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.front().contains(QDir::toNativeSeparators(trusted) + QLatin1Char(' ') +
                                           refused),
                 qPrintable(problems.front()));
    }
    // Where no database answers, a copy away from the save folders stands on its seal alone.
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("record.pdf"));
    QVERIFY(QFile::copy(record, copy));
    const RecordCheck check =
        database ? checkRecord(record, workingOnly(), {gsSaveDir, QString()}, trustHere)
                 : checkRecord(copy, {}, {}, trustHere);
    QCOMPARE(verdictText(check), verdict);
    for (const QString &part : said)
        QVERIFY2(check.reason.contains(part), qPrintable(check.reason));
    // A confirmed record must not at the same time say that its certificate is not trusted; the
    // parts looked for above would not reveal such a remark.
    if (verdict == QLatin1String("ok (seal only)"))
        QVERIFY2(!check.reason.contains(QStringLiteral("not trusted")), qPrintable(check.reason));
}

// The procedure that is signed off may itself carry a signature: an earlier sealed record or its
// author's own. The rows set out when such a signature counts as the record's seal. One by a
// certificate not trusted here is only mentioned; one by the trusted certificate with bytes after
// it means "changed", unless the database or a newer seal speaks for the file.
void TestSeal::onlyATrustedSealIsJudged_data() {
    QTest::addColumn<QString>("procedure");  // earlier (sealed record), stranger, broken
    QTest::addColumn<bool>("sealHere");      // the record made where [seal] is set up
    QTest::addColumn<bool>("trusted");       // the plant's certificate trusted by the check
    QTest::addColumn<bool>("database");      // the working database, which holds its hash
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("said");
    const QString appended = QStringLiteral("bytes appended after its seal");
    const QString stranger = QStringLiteral("a certificate not trusted here");
    const QString notHeld = QStringLiteral("a signature that does not hold");
    QTest::newRow("follow-up on a sealed record made unsealed, nothing trusted, database")
        << "earlier" << false << false << true << "ok"
        << "signed by CN=Test Plant Seal,O=Quillet Tests, a certificate not trusted here";
    QTest::newRow("follow-up on a sealed record made unsealed, trusted, database")
        << "earlier" << false << true << true << "ok" << appended;
    // The new record begins with the bytes of the earlier sealed one and has its own page behind
    // them. Without a database and without a new seal, that cannot be told from a sealed record to
    // which something was added, so the verdict is "changed".
    QTest::newRow("follow-up on a sealed record made unsealed, trusted, no database")
        << "earlier" << false << true << false << "changed" << appended;
    QTest::newRow("follow-up on a sealed record sealed again, no database")
        << "earlier" << true << true << false << "ok (seal only)"
        << "unchanged since sealing";
    // After qpdf has written the file anew, the earlier seal's dictionary is still in it, but its
    // byte range belongs to the file it was made for. The check must name it as copied from
    // elsewhere and not call the record changed because of it.
    const QString copied = QStringLiteral("another file's seal, not taken as its own");
    QTest::newRow(
        "follow-up on a sealed record linearized, rewritten at Start, sealed again, "
        "no database")
        << "rewritten" << true << true << false << "ok (seal only)" << copied;
    QTest::newRow(
        "follow-up on a sealed record linearized with object streams, sealed again, "
        "no database")
        << "rewritten-objstm" << true << true << false << "ok (seal only)" << copied;
    QTest::newRow(
        "follow-up on a sealed record linearized, rewritten at Start, unsealed, "
        "database")
        << "rewritten" << false << true << true << "ok" << copied;
    QTest::newRow(
        "follow-up on a sealed record linearized, rewritten at Start, unsealed, "
        "no database")
        << "rewritten" << false << true << false << "unknown" << copied;
    QTest::newRow("procedure signed by a stranger, no seal, database")
        << "stranger" << false << false << true << "ok" << stranger;
    QTest::newRow("procedure signed by a stranger, no seal, no database")
        << "stranger" << false << true << false << "unknown"
        << "not taken as its seal";
    QTest::newRow("procedure signed by a stranger, sealed, no database")
        << "stranger" << true << true << false << "ok (seal only)" << stranger;
    QTest::newRow("procedure signed by a stranger, sealed, database")
        << "stranger" << true << true << true << "ok" << stranger;
    // The stranger's signature is broken before the sign-off, so it says nothing about the record
    // itself. The verdict comes from the database or the record's own seal; with neither it is
    // "unknown", not "changed".
    QTest::newRow("procedure whose stranger's signature fails, no seal, database")
        << "broken" << false << true << true << "ok" << notHeld;
    QTest::newRow("procedure whose stranger's signature fails, no seal, no database")
        << "broken" << false << true << false << "unknown" << notHeld;
    QTest::newRow("procedure whose stranger's signature fails, sealed, no database")
        << "broken" << true << true << false << "ok (seal only)" << notHeld;
}

void TestSeal::onlyATrustedSealIsJudged() {
    QFETCH(QString, procedure);
    QFETCH(bool, sealHere);
    QFETCH(bool, trusted);
    QFETCH(bool, database);
    QFETCH(QString, verdict);
    QFETCH(QString, said);
    SealedSignoff sealed;
    SignedTraining training;
    // The path is worked out beforehand because the sign-off is driven by hand below. In the
    // follow-up rows the earlier record takes number 1 of the same person, so the new one is
    // number 2.
    QString record = sealed.s.record(QStringLiteral("1001"), 1);
    if (procedure == QLatin1String("earlier") || procedure.startsWith(QLatin1String("rewritten"))) {
        QString earlier = signOff(sealed.s);
        QVERIFY(QFileInfo::exists(earlier));
        if (procedure.startsWith(QLatin1String("rewritten"))) {
            // Linearized, it is rewritten at Start, its seal's dictionary carried along.
            const QString linearized = sealed.s.folder.path(QStringLiteral("linearized.pdf"));
            // qpdf wants its options before the file names, so the one for object streams is put
            // in front. The result goes to a new file, and the earlier record in the save folder
            // stays as filed.
            QStringList arguments{QStringLiteral("--linearize"), earlier, linearized};
            if (procedure.endsWith(QLatin1String("objstm")))
                arguments.prepend(QStringLiteral("--object-streams=generate"));
            QCOMPARE(run(QStringLiteral("qpdf"), arguments).exitCode, 0);
            earlier = linearized;
        }
        training = sealed.s.training();
        QString why;
        QVERIFY2(loadProcedure(earlier, &training, &why), qPrintable(why));
        // Loading replaces the procedure in the training; this marks it as an earlier record of
        // the same staff number. The course type is set in the training and in the global alike,
        // so the two agree when the form starts.
        training.earlierRecordOf = QStringLiteral("1001");
        gsCourseType = training.courseType = QStringLiteral("Training");
        record = sealed.s.record(QStringLiteral("1001"), 2);
    } else {
        // Signed by its author, whose certificate reads like the plant's.
        const QString author = sealed.s.folder.path(QStringLiteral("author.p12"));
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(makeCertificate(author, kPassword, now.addYears(-1), now.addYears(1)));
        // The author signs the procedure with the same function that makes a seal, so it has the
        // same build as the plant's and differs only in the key.
        QByteArray bytes = sealedBy(author, readWholeFile(sealed.s.procedure), now);
        QVERIFY(!bytes.isEmpty());
        if (procedure == QLatin1String("broken")) {
            // As in the row that changes a byte of a sealed record, but here before the sign-off:
            // one byte of the first object changes and the length does not, so the file can still
            // be read while the signature fails.
            const qsizetype at = bytes.indexOf("endobj", 20) - 2;
            bytes[at] = bytes[at] == ' ' ? '\n' : ' ';
        }
        QVERIFY(writeWholeFile(sealed.s.procedure, bytes));
        training = sealed.s.training();
    }
    // Must come after the earlier record is sealed and before the form starts, since Start is
    // where the seal is loaded. The comparison of form->seal below confirms that the row runs with
    // or without a seal as meant.
    if (!sealHere)
        sealed.s.folder.writeConfig(
            {{"seal/certificate", QString()}, {"seal/passwordfile", QString()}});
    auto form = std::make_unique<TfrmPDFView>();
    QVERIFY(form->startTraining(training));
    QCOMPARE(bool(form->seal), sealHere);
    form->gdStart = sealed.s.ui.clock;
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    sealed.s.ui.answers = {false};
    form->cmdFinishClick();
    QVERIFY2(
        QFileInfo::exists(record),
        qPrintable(sealed.s.ui.messages.isEmpty() ? QString() : sealed.s.ui.messages.back().text));

    SealTrust trust;
    QString why;
    // The trust is put together here and not read from config.ini, because rows without a seal
    // have just cleared that. An empty SealTrust trusts nothing.
    if (trusted)
        QVERIFY2(trust.addPemFile(sealed.certificate + QStringLiteral(".pem"), &why),
                 qPrintable(why));
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("record.pdf"));
    QVERIFY(QFile::copy(record, copy));
    // With the database the record is judged where it was filed. Without it a copy outside the
    // save folders is judged, so that its place says nothing and only signatures count.
    const RecordCheck check =
        database ? checkRecord(record, workingOnly(), {gsSaveDir, QString()}, trust)
                 : checkRecord(copy, {}, {}, trust);
    QCOMPARE(verdictText(check), verdict);
    QVERIFY2(check.reason.contains(said), qPrintable(check.reason));
}

// The certificate runs for 30 days from its start. Day 10 lies within it, day 31 is one day past
// its end and day -1 is before it begins.
void TestSeal::trustIsJudgedAtTheSigningTime_data() {
    QTest::addColumn<int>("signedDaysAfterStart");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("why");
    // The certificate runs for 30 days.
    QTest::newRow("within its validity") << 10 << true << "";
    QTest::newRow("after its end") << 31 << false << "it had expired when the record was sealed";
    QTest::newRow("before its start")
        << -1 << false << "it was not yet valid when the record was sealed";
}

void TestSeal::trustIsJudgedAtTheSigningTime() {
    QFETCH(int, signedDaysAfterStart);
    QFETCH(bool, trusted);
    QFETCH(QString, why);
    // The start is fixed so far back that the certificate has ended by now. Were trust judged by
    // today's clock, the first row would be refused, so its passing shows that the time given is
    // the one used.
    const QDateTime start(QDate(2020, 6, 1), QTime(8, 0), Qt::UTC);
    const std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    QVERIFY(key);
    const std::shared_ptr<X509> certificate(
        newCertificate(key.get(), kSubject, start, start.addDays(30), nullptr, false), X509_free);
    QVERIFY(certificate);
    SealTrust trust;
    // The certificate is itself the trusted one, so it could not be refused for being unknown.
    // That leaves the time as the only reason for a refusal.
    trust.addCertificate(certificate.get());
    QString said;
    QCOMPARE(trust.trusts(certificate.get(), nullptr,
                          start.addDays(signedDaysAfterStart).toSecsSinceEpoch(), &said),
             trusted);
    // In the trusted row why is empty, and an empty text is contained in every other, so this
    // check bites only for the two refusals.
    QVERIFY2(said.contains(why), qPrintable(said));
}

void TestSeal::sealOnlyAppendsToTheRecordOfToday() {
    // The same page joined behind the same procedure at the same moment, with and without the
    // seal: the sealed record is the unsealed one, byte for byte, and its seal after it.
    SealedSignoff sealed;
    const SignedTraining training = sealed.s.training();
    QString why;
    // The seal is loaded straight from config.ini without a form, as the join is also called
    // directly here. It is held to the end of the test, since joinRecord gets only a plain pointer
    // to it.
    const std::shared_ptr<const RecordSeal> seal = plantSeal(sealed.s.ui.clock, &why);
    QVERIFY2(seal, qPrintable(why));
    const QByteArray page = readWholeFile(sealed.s.procedure);  // any one-page-or-more PDF
    const DocumentInfo info = {{kInfoStaffNo, QStringLiteral("1001")},
                               {kInfoTrainingKey, QStringLiteral("7")}};
    const QString plainPath = sealed.s.folder.path(QStringLiteral("plain.pdf"));
    const QString sealedPath = sealed.s.folder.path(QStringLiteral("sealed.pdf"));
    JoinOutcome plainJoin, sealedJoin;
    centralsync::RecordHash plainKept, sealedKept;
    QString failure;
    // The two joins differ in the path and in the seal. The scripted clock is not moved in
    // between, so a time written in the file would be the same in both.
    QVERIFY2(joinRecord(page, QStringLiteral("sign.pdf"), training, info, plainPath, &plainJoin,
                        &plainKept, &failure),
             qPrintable(failure));
    QVERIFY2(joinRecord(page, QStringLiteral("sign.pdf"), training, info, sealedPath, &sealedJoin,
                        &sealedKept, &failure, seal.get()),
             qPrintable(failure));
    const QByteArray plain = readWholeFile(plainPath), sealedBytes = readWholeFile(sealedPath);
    QVERIFY(!checkSeal(plain, SealTrust()).sealed);
    QVERIFY(!plain.contains("/ByteRange"));
    // Longer and beginning with the plain record: together these show that sealing only adds bytes
    // at the end and alters none before them. Either check alone would let something through, the
    // second for instance a seal that was left out.
    QVERIFY(sealedBytes.size() > plain.size());
    QVERIFY(sealedBytes.startsWith(plain));
    // What is kept is of the file as filed, however it was reached.
    QCOMPARE(sealedKept.recordSha256,
             QString::fromLatin1(
                 QCryptographicHash::hash(sealedBytes, QCryptographicHash::Sha256).toHex()));
    // The digests are worked out again from the finished file and compared with those kept during
    // the join. The procedure's own hash is the same with and without a seal, as the seal comes
    // after it.
    const RecordDigests digests = recordDigests(sealedBytes, training.procedurePages);
    QCOMPARE(sealedKept.pagesDigest, digests.pages);
    QCOMPARE(sealedKept.infoDigest, digests.info);
    QCOMPARE(sealedKept.procedureSha256, plainKept.procedureSha256);
}

// Each row spoils one thing in a setup that otherwise works and gives a piece of the message
// expected for it. The pieces are long enough to tell the causes apart, so a refusal for another
// reason does not pass.
void TestSeal::sealThatCannotBeUsedIsRefusedAtStart_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");
    QTest::newRow("password file readable by others") << "password-mode"
                                                      << "chmod o-rwx";
    QTest::newRow("certificate readable by others") << "certificate-mode"
                                                    << "chmod o-rwx";
    QTest::newRow("wrong password") << "password"
                                    << "does not open the seal's certificate";
    // The certificate ends at noon UTC, so the day in the message is the same in time zones less
    // than twelve hours away. An end near midnight would make this row depend on where it runs.
    QTest::newRow("expired certificate") << "expired"
                                         << "expired on 01/03/2026";
    QTest::newRow("missing certificate") << "missing"
                                         << "does not exist";
    QTest::newRow("no password file named") << "unnamed"
                                            << "go together";
    QTest::newRow("password file larger than a password") << "password-size"
                                                          << "is too large to be one";
    QTest::newRow("certificate larger than a certificate") << "certificate-size"
                                                           << "is too large to be one";
    QTest::newRow("password file a FIFO") << "password-fifo"
                                          << "is not a file";
    QTest::newRow("password file a link to a FIFO") << "password-fifo-link"
                                                    << "is not a file";
    // The text names the authority and not the plant's certificate, which is valid itself. Whoever
    // reads it must learn which of the two certificates in the file has to be replaced.
    QTest::newRow("issuer carried with it expired")
        << "issuer-expired"
        << "CN=Test Plant Authority,O=Quillet Tests carried in the seal's certificate";
    QTest::newRow("issuer carried with it not valid yet") << "issuer-future"
                                                          << "which issued it, is not valid yet";
    QTest::newRow("key usage for encipherment only") << "key-usage"
                                                     << "is not meant for signatures";
}

void TestSeal::sealThatCannotBeUsedIsRefusedAtStart() {
    QFETCH(QString, fault);
    QFETCH(QString, said);
    SealedSignoff sealed;
    const auto everyoneReads =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // Only the thing named by the row is changed. In the row for the oversized password file the
    // first line is still the right password, followed by 4096 more bytes, so only the size can be
    // the reason. The oversized certificate is one byte longer than 1024 * 1024. The last branch
    // clears the password file's name and leaves the certificate's.
    if (fault == QLatin1String("password-mode"))
        QFile::setPermissions(sealed.passwordFile, everyoneReads);
    else if (fault == QLatin1String("certificate-mode"))
        QFile::setPermissions(sealed.certificate, everyoneReads);
    else if (fault == QLatin1String("password"))
        writeWholeFile(sealed.passwordFile, "not the password\n");
    else if (fault == QLatin1String("expired"))
        QVERIFY(makeCertificate(sealed.certificate, kPassword, sealed.s.ui.clock.addYears(-2),
                                QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)));
    else if (fault == QLatin1String("missing"))
        QFile::remove(sealed.certificate);
    else if (fault == QLatin1String("password-size"))
        writeWholeFile(sealed.passwordFile, QByteArray(kPassword) + '\n' + QByteArray(4096, 'x'));
    else if (fault == QLatin1String("certificate-size"))
        writeWholeFile(sealed.certificate, QByteArray(1024 * 1024 + 1, '\0'));
    else if (fault.startsWith(QLatin1String("password-fifo"))) {
        // Nobody ever writes to it: a Start that opened it to read would wait for ever.
        const QString fifo = sealed.s.folder.path(QStringLiteral("password.fifo"));
        // Mode 0600 keeps the file's permissions in order, so the refusal must come from what kind
        // of file it is. In the first row config.ini names the FIFO itself, in the second a link
        // under the usual name. That name has to be free first, as a link cannot replace an
        // existing file.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile::remove(sealed.passwordFile);
        if (fault.endsWith(QLatin1String("link")))
            QVERIFY(QFile::link(fifo, sealed.passwordFile));
        else
            sealed.s.folder.writeConfig({{"seal/passwordfile", fifo}});
    } else if (fault.startsWith(QLatin1String("issuer"))) {
        const QDateTime clock = sealed.s.ui.clock;
        const bool expired = fault.endsWith(QLatin1String("expired"));
        // The expired authority ran from three years before the scripted clock to one day before
        // it; the future one begins a day after it. The certificate it issues is valid a year
        // either way, so by itself it would be accepted.
        const Authority authority =
            makeAuthority(sealed.s.folder.path(QStringLiteral("authority.pem")),
                          expired ? clock.addYears(-3) : clock.addDays(1),
                          expired ? clock.addDays(-1) : clock.addYears(3));
        Making making;
        making.issuer = &authority;
        making.carryIssuer = true;
        QVERIFY(makeCertificate(sealed.certificate, kPassword, clock.addYears(-1),
                                clock.addYears(1), making));
    } else if (fault == QLatin1String("key-usage")) {
        Making making;
        // Usages for encrypting only, in a certificate otherwise fit for use. The text is a
        // literal, so the pointer stays good for as long as making is used.
        making.keyUsage = "keyEncipherment,dataEncipherment";
        QVERIFY(makeCertificate(sealed.certificate, kPassword, sealed.s.ui.clock.addYears(-1),
                                sealed.s.ui.clock.addYears(1), making));
    } else
        sealed.s.folder.writeConfig({{"seal/passwordfile", QString()}});

    TfrmPDFView form;
    QVERIFY(!form.startTraining(sealed.s.training()));
    // One message and no more: the person is told of the fault once, and Start does not go on to
    // other questions after it.
    QCOMPARE(sealed.s.ui.messages.size(), 1);
    const QString message = sealed.s.ui.messages.front().text;
    QVERIFY2(message.contains(said), qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("The training was not started")));
    // The message may name files and causes but not what is in the password file, neither the
    // right password nor the wrong one that the row "wrong password" writes there.
    QVERIFY(!message.contains(QLatin1String(kPassword)));
    QVERIFY(!message.contains(QStringLiteral("not the password")));  // the file's own content
    QVERIFY(!form.seal);
}

// The counterpart of the row refused for its key usage. Either of the two signing usages is enough
// by itself, critical or not, and a certificate that names no usage is not limited by it.
void TestSeal::sealMeantForSignaturesIsTaken_data() {
    QTest::addColumn<QString>("keyUsage");  // "": none given
    QTest::addColumn<bool>("carryIssuer");
    QTest::newRow("digital signature alone") << "digitalSignature" << false;
    QTest::newRow("non-repudiation alone") << "critical,nonRepudiation" << false;
    QTest::newRow("no key usage given") << "" << false;
    QTest::newRow("its valid issuer carried with it") << "digitalSignature,nonRepudiation" << true;
}

void TestSeal::sealMeantForSignaturesIsTaken() {
    QFETCH(QString, keyUsage);
    QFETCH(bool, carryIssuer);
    SealedSignoff sealed;
    const QDateTime clock = sealed.s.ui.clock;
    const Authority authority = makeAuthority(sealed.s.folder.path(QStringLiteral("ca.pem")));
    // Holds the text that making.keyUsage points to, so it must live until the certificate is
    // made. Taking the pointer from a temporary would leave it dangling.
    const QByteArray usage = keyUsage.toLatin1();
    Making making;
    making.keyUsage = usage.constData();
    if (carryIssuer) {
        making.issuer = &authority;
        making.carryIssuer = true;
    }
    QVERIFY(makeCertificate(sealed.certificate, kPassword, clock.addYears(-1), clock.addYears(1),
                            making));
    const QString record = signOff(sealed.s);
    // A good seal raises no message at all. That is asked for besides the signature, because a
    // mere warning at Start would still let the record be filed.
    QVERIFY2(
        sealed.s.ui.messages.isEmpty(),
        qPrintable(sealed.s.ui.messages.isEmpty() ? QString() : sealed.s.ui.messages.front().text));
    const PdfSig sig = pdfsig(record);
    QVERIFY2(sig.valid && sig.wholeFile, qPrintable(sig.said));
}

// Two days are 2880 minutes, past the day within which Start warns, and 23 hours are 1380, within
// it. In the last row the certificate ends at minute 30 and Finish comes at minute 31, so the
// sign-off begins with a usable seal and ends without one.
void TestSeal::sealCertificateEndingIsToldAtStartAndFinish_data() {
    QTest::addColumn<int>("endsIn");       // minutes after Start
    QTest::addColumn<int>("finishAfter");  // minutes after Start
    QTest::addColumn<bool>("warned");      // at Start
    QTest::addColumn<bool>("recorded");
    QTest::newRow("ends in two days") << 2 * 24 * 60 << 20 << false << true;
    QTest::newRow("ends within a day, finished before") << 23 * 60 << 20 << true << true;
    QTest::newRow("ends during the sign-off") << 30 << 31 << true << false;
}

void TestSeal::sealCertificateEndingIsToldAtStartAndFinish() {
    QFETCH(int, endsIn);
    QFETCH(int, finishAfter);
    QFETCH(bool, warned);
    QFETCH(bool, recorded);
    SealedSignoff sealed;
    const QDateTime start = sealed.s.ui.clock;
    // Ends the given minutes after the scripted start, hence the factor of 60 for seconds. It
    // replaces the certificate of the fixture before the form is made.
    QVERIFY(makeCertificate(sealed.certificate, kPassword, start.addYears(-1),
                            start.addSecs(endsIn * 60)));
    const auto form = sealed.s.form();
    QVERIFY(form->seal);  // Start goes on either way
    // Start shows exactly one message when the end is near and none otherwise. The warning is no
    // refusal: the form has its seal in both cases.
    QCOMPARE(sealed.s.ui.messages.size(), warned ? 1 : 0);
    if (warned) {
        const QString said = sealed.s.ui.messages.front().text;
        QVERIFY2(
            said.contains(QStringLiteral("The seal's certificate ends on ") +
                          start.addSecs(endsIn * 60).toString(QStringLiteral("dd/MM/yyyy hh:mm"))),
            qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("renew the certificate")), qPrintable(said));
    }
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    sealed.s.ui.answers = {false};  // "Was a translator required?" No
    // The clock is moved only after Start and before Finish, so that the two see different times.
    // Moved earlier, Start would refuse the certificate in the last row and Finish would not be
    // reached.
    sealed.s.ui.clock = start.addSecs(finishAfter * 60);
    form->cmdFinishClick();
    const QString record = sealed.s.record(QStringLiteral("1001"), 1);
    QCOMPARE(QFileInfo::exists(record), recorded);
    if (recorded) {
        QVERIFY(pdfsig(record).valid);
        return;
    }
    // Nothing filed, the signer kept to be finished again, and the person told what to do.
    QVERIFY(!QDir(gsSaveDir + QStringLiteral("/1001")).exists() ||
            QDir(gsSaveDir + QStringLiteral("/1001")).isEmpty());
    // The signer is still in the list and the form has no result, so the sign-off counts as
    // unfinished and not as done without a record. The last message is looked at, since the
    // warning from Start stands before it.
    QCOMPARE(form->signers.size(), 1);
    QVERIFY(!form->result());
    const QString said = sealed.s.ui.messages.back().text;
    QVERIFY2(said.contains(QStringLiteral("expired on ")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("The training of Aoife Dunmore was not recorded")),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral(
                 "Please ask IT to renew the seal's certificate, then start the sign-off again.")),
             qPrintable(said));
}

void TestSeal::noRecordIsSealedOnceItsCertificateEnded() {
    // Whoever files a record, the seal itself refuses a moment its certificate does not cover.
    SealedSignoff sealed;
    const QDateTime start = sealed.s.ui.clock;
    // The certificate runs out one hour after the start. The seal is then loaded at the start,
    // while it is valid, and the clock is set to two hours, so the refusal can only come from the
    // moment of sealing.
    QVERIFY(
        makeCertificate(sealed.certificate, kPassword, start.addYears(-1), start.addSecs(60 * 60)));
    QString why;
    const std::shared_ptr<const RecordSeal> seal = plantSeal(start, &why);
    QVERIFY2(seal, qPrintable(why));
    const SignedTraining training = sealed.s.training();
    const QByteArray page = readWholeFile(sealed.s.procedure);
    const DocumentInfo info = {{kInfoStaffNo, QStringLiteral("1001")}};
    const QString path = sealed.s.folder.path(QStringLiteral("late.pdf"));
    sealed.s.ui.clock = start.addSecs(2 * 60 * 60);
    JoinOutcome joined;
    centralsync::RecordHash kept;
    QString failure;
    // A refused seal makes the whole join fail; the record is not filed unsealed in its place. The
    // check further down makes sure that nothing is left under its path either.
    QVERIFY(!joinRecord(page, QStringLiteral("sign.pdf"), training, info, path, &joined, &kept,
                        &failure, seal.get()));
    QVERIFY2(failure.contains(QStringLiteral("expired on")) &&
                 failure.contains(QStringLiteral("The record was not sealed with it.")),
             qPrintable(failure));
    QVERIFY(!QFileInfo::exists(path));
    // Within its validity the same join is sealed.
    sealed.s.ui.clock = start.addSecs(30 * 60);
    // The same seal object works again once the clock is back at half an hour: the refusal depends
    // on the moment asked about and does not stay with the seal. The path is free because the
    // failed join left no file.
    QVERIFY2(joinRecord(page, QStringLiteral("sign.pdf"), training, info, path, &joined, &kept,
                        &failure, seal.get()),
             qPrintable(failure));
    QVERIFY(checkSeal(readWholeFile(path), SealTrust()).sealed);
}

void TestSeal::demoSealsItsRecords() {
    // The step of scripts/demo that makes the demo plant's seal, on a demo's config.ini (the
    // whole script builds the program first): the seal it sets up is one Start takes, and it is
    // made once.
    const QString script = QFINDTESTDATA("../scripts/demo");
    QVERIFY(!script.isEmpty());
    Signoff s(kEmployees);
    // Sources the script and calls only its function seal_demo. In bash -c the arguments after the
    // command are $0, $1 and $2, so "demo" is just a name, the script is $1 and the folder $2.
    // Sourcing must therefore go no further than defining the functions.
    const auto sealDemo = [&] {
        QProcess bash;
        bash.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"), QStringLiteral("source \"$1\" && seal_demo \"$2\""),
                    QStringLiteral("demo"), script, s.folder.path(QString())});
        return bash.waitForFinished(60000) && bash.exitCode() == 0;
    };
    QVERIFY(sealDemo());
    const QByteArray p12 = readWholeFile(s.folder.path(QStringLiteral("plant-seal.p12")));
    QVERIFY(sealDemo());
    // The step is run twice and the file must be the same byte for byte. A seal made anew would
    // have another key, and records sealed before would no longer match the certificate handed
    // out.
    QCOMPARE(readWholeFile(s.folder.path(QStringLiteral("plant-seal.p12"))), p12);
    // Qt reports the rights of the file's owner and those of the current user in separate bits.
    // The mask 0x0777 drops the owner's and leaves user, group and others, which are compared with
    // read and write, read, and nothing.
    for (const char *name : {"plant-seal.p12", "plant-seal.pass"})
        QCOMPARE(QFile::permissions(s.folder.path(QLatin1String(name))) & 0x0777,
                 QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);  // 0640
    // An earlier demo's [seal] without trust= gets it, and nothing else.
    QCOMPARE(sealSettings(gsIniFile).trust, QStringLiteral("plant-seal.pem"));
    const QString ini = s.folder.path(QStringLiteral("config.ini"));
    QByteArray earlier = readWholeFile(ini);
    QVERIFY(earlier.contains("\ntrust=plant-seal.pem\n"));
    // Recreates a config.ini from before the entry existed by taking out that one line. The check
    // before it makes sure the line was there in just this form, or the replacement would do
    // nothing and the test would show nothing.
    earlier.replace("\ntrust=plant-seal.pem\n", "\n");
    QVERIFY(writeWholeFile(ini, earlier));
    QVERIFY(sealSettings(gsIniFile).trust.isEmpty());
    QVERIFY(sealDemo());
    // Adding the missing entry must not make a new seal: the file is compared with the one from
    // the first run.
    QCOMPARE(readWholeFile(s.folder.path(QStringLiteral("plant-seal.p12"))), p12);
    QCOMPARE(sealSettings(gsIniFile).trust, QStringLiteral("plant-seal.pem"));

    s.ui.clock = QDateTime::currentDateTime();  // the demo's certificate begins today
    {
        // The form is closed again at the end of this block, before signOff goes through a
        // sign-off of its own.
        const auto form = s.form();
        QVERIFY2(form->seal,
                 qPrintable(s.ui.messages.isEmpty() ? QString() : s.ui.messages.front().text));
        QCOMPARE(form->seal->subject(),
                 QStringLiteral("CN=Quillet Demo Plant Seal,O=Quillet Demo Plant"));
    }
    // Its records check out where plant-seal.pem alone is trusted, as at an auditor's.
    const QString record = signOff(s);
    QVERIFY(QFileInfo::exists(record));
    // Keeps only the trust file of the demo's settings. With the certificate still named, the seal
    // would be trusted by that alone, and a wrong plant-seal.pem would go unnoticed.
    SealSettings auditor = sealSettings(gsIniFile);
    auditor.certificate.clear();
    auditor.passwordFile.clear();
    QStringList problems;
    const SealTrust trust = sealTrust(auditor, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    const RecordCheck check = checkRecord(record, {}, {}, trust);
    QCOMPARE(verdictText(check), QStringLiteral("ok (seal only)"));
}

void TestSeal::signatureInAnObjectStreamIsRead_data() {
    QTest::addColumn<bool>("valueFirst");
    QTest::newRow("the section naming the value last, the other reached through its /Prev")
        << false;
    QTest::newRow("the section naming the value first, as a linearized file's first page") << true;
}

void TestSeal::signatureInAnObjectStreamIsRead() {
    QFETCH(bool, valueFirst);
    // The signature value is made up and its byte range covers nothing of meaning, so it cannot be
    // verified. What is tested is that it is found at all, through both sections and the
    // compressed stream, and reported as not judged instead of being passed over.
    const SealCheck check = checkSeal(withValueInObjectStream(valueFirst), SealTrust());
    QVERIFY(check.sealed);
    QVERIFY2(check.notJudged.join(QLatin1Char('\n'))
                 .contains(QStringLiteral("a signature whose signer cannot be told")),
             qPrintable(check.notJudged.join(QLatin1Char('\n'))));
}

// Makes the main function that runs the slots of TestSeal. The class with Q_OBJECT stands in a
// .cpp file, so the code moc generates for it has to be included below, after the class is
// complete.
QTEST_MAIN(TestSeal)
#include "tst_seal.moc"
