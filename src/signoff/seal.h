#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <set>
#include <utility>

#include "signoff/sha256.h"

struct evp_pkey_st;
struct x509_st;
struct stack_st_X509;

// The plant's seal on its records: a PDF signature (a detached CMS signature over SHA-256 with
// the signing certificate named in it) added to a record as its last incremental update, so
// that any PDF reader can tell that the record is as it was filed, and by whose certificate.

// Where the seal's key is kept: config.ini's [seal] certificate= (a PKCS#12 file of the
// certificate and its private key) and [seal] passwordfile= (a file whose first line is its
// password). Relative paths are taken from the program folder. Both empty: no seal.
struct SealSettings {
    QString certificate;
    QString passwordFile;
    bool configured() const { return !certificate.isEmpty() || !passwordFile.isEmpty(); }
};
SealSettings sealSettings(const QString &iniFile);

// What a seal says of the record it is put on.
struct SealText {
    QString reason;  // the signature's /Reason
    QDateTime when;  // its /M and the signing time signed with it
};

// The reason a record's seal gives: the training's course, staff number and name.
QString sealReason(const QString &course, const QString &staffNo, const QString &name);

// Objects an update wrote: those written anew and those it added, by number and generation.
struct SealWritten {
    std::set<std::pair<int, int>> changed;
    std::set<std::pair<int, int>> added;
};

// A loaded key and certificate, checked: they belong together, the certificate is valid at the
// time given, a signature can be made with them.
class RecordSeal {
public:
    ~RecordSeal();
    RecordSeal(const RecordSeal &) = delete;
    RecordSeal &operator=(const RecordSeal &) = delete;

    // The seal the settings name, checked at now; null, with the reason in words for the person
    // (never the password), when the files are missing, unreadable, readable by every user,
    // the password does not open the certificate, or the certificate is not valid at now.
    static std::shared_ptr<const RecordSeal> load(const SealSettings &settings,
                                                  const QDateTime &now, QString *why);

    // The certificate's subject, as a reader shows it ("CN=...,O=...").
    QString subject() const { return m_subject; }

    // The update that seals record (a whole PDF ending with its cross-reference): a signature
    // field on its last page and the signature over every byte but its own. hashed: the SHA-256
    // state after record's bytes, which the signed digest continues. written gets what the
    // update wrote. Throws std::runtime_error when record cannot be sealed.
    QByteArray sealUpdate(const QByteArray &record, const Sha256 &hashed, const SealText &text,
                          SealWritten *written) const;

    // A detached CMS signature (DER) of content whose SHA-256 is digest, signed at when.
    QByteArray signDigest(const QByteArray &digest, const QDateTime &when) const;

private:
    RecordSeal() = default;

    evp_pkey_st *m_key = nullptr;
    x509_st *m_certificate = nullptr;
    stack_st_X509 *m_chain = nullptr;
    QString m_subject;
    qsizetype m_signatureRoom = 0;  // bytes kept for the signature in a record
};

// The seal of this workstation as config.ini (gsIniFile) names it, checked at now: null with an
// empty why when none is set up; null with why when one is set up and cannot be used.
std::shared_ptr<const RecordSeal> plantSeal(const QDateTime &now, QString *why);

// What a record's seal says of its bytes.
struct SealCheck {
    bool sealed = false;  // a signature is there
    bool intact = false;  // it verifies over exactly the bytes it names, which start the file
    qint64 appended = 0;  // bytes after the sealed revision (when intact)
    QString subject;      // of the certificate that signed it
    QString fingerprint;  // SHA-256 of that certificate, hex in pairs
    QString problem;      // why it is not intact, in plain words
};

// The last signature of bytes read as a PDF and checked with the certificate it carries.
SealCheck checkSeal(const QByteArray &bytes);
