#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "signoff/sha256.h"

struct evp_pkey_st;
struct x509_st;
struct stack_st_X509;

// The plant's seal on its records: a PDF signature (a detached CMS signature over SHA-256 with
// the signing certificate named in it) added to a record as its last incremental update, so
// that any PDF reader can tell that the record is as it was filed, and by whose certificate.

// Where the seal's key is kept: config.ini's [seal] certificate= (a PKCS#12 file of the
// certificate and its private key) and [seal] passwordfile= (a file whose first line is its
// password). Relative paths are taken from the program folder. Both empty: no seal. [seal]
// trust= names a PEM file of the certificates whose seals count as the plant's (its own, or
// the authority that issued it); it makes no seal.
struct SealSettings {
    QString certificate;
    QString passwordFile;
    QString trust;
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
    // the password does not open the certificate, the certificate or an issuer's carried with
    // it is not valid at now, or its key usage does not allow a signature.
    static std::shared_ptr<const RecordSeal> load(const SealSettings &settings,
                                                  const QDateTime &now, QString *why);
    // The same files opened and matched, at no time: what a seal's check trusts of them.
    static std::shared_ptr<const RecordSeal> open(const SealSettings &settings, QString *why);

    // The certificate is valid at when; false with why in words for the person.
    bool validAt(const QDateTime &when, QString *why) const;
    // The last moment it is valid (UTC).
    QDateTime validUntil() const;

    // The certificate's subject, as a reader shows it ("CN=...,O=...").
    QString subject() const { return m_subject; }
    const x509_st *certificate() const { return m_certificate; }

    // The update that seals record (a whole PDF ending with its cross-reference): a signature
    // field on its last page and the signature over every byte but its own. hashed: the SHA-256
    // state after record's bytes, which the signed digest continues. written gets what the
    // update wrote. Throws std::runtime_error when record cannot be sealed, as when the
    // certificate is not valid at text.when.
    QByteArray sealUpdate(const QByteArray &record, const Sha256 &hashed, const SealText &text,
                          SealWritten *written) const;

    // A detached CMS signature (DER) of content whose SHA-256 is digest, signed at when.
    QByteArray signDigest(const QByteArray &digest, const QDateTime &when) const;

private:
    RecordSeal() = default;
    static std::shared_ptr<RecordSeal> opened(const SealSettings &settings, QString *why);

    evp_pkey_st *m_key = nullptr;
    x509_st *m_certificate = nullptr;
    stack_st_X509 *m_chain = nullptr;
    QString m_subject;
    QString m_path;                 // the certificate file, as named to the person
    qsizetype m_signatureRoom = 0;  // bytes kept for the signature in a record
};

// The seal of this workstation as config.ini (gsIniFile) names it, checked at now: null with an
// empty why when none is set up; null with why when one is set up and cannot be used.
std::shared_ptr<const RecordSeal> plantSeal(const QDateTime &now, QString *why);

// The certificates this installation takes a seal from: a seal is the plant's only when its
// signing certificate is one of them (the same bytes, not merely the same name) or is issued
// under one of them, valid when the seal was made. Anyone can make a certificate that reads
// like the plant's; only one named here proves anything.
class SealTrust {
public:
    // The certificates of a PEM file; false, with why naming the file, when it is not a regular
    // file or not a PEM file of certificates (then nothing of it is taken).
    bool addPemFile(const QString &path, QString *why);
    void addCertificate(const x509_st *certificate);
    bool empty() const { return m_trusted.empty(); }

    // Whether signer, with the certificates the seal carries beside it (carried, may be null),
    // is trusted at signedAt (seconds since the epoch); false with why in words.
    bool trusts(x509_st *signer, stack_st_X509 *carried, qint64 signedAt, QString *why) const;

private:
    std::vector<std::shared_ptr<x509_st>> m_trusted;
    QString m_refused;  // a trust file refused, as named to the person
};

// What this installation trusts as config.ini names it: the certificates of [seal] trust= and
// the seal's own certificate where it opens. problems gets, in words, each file refused.
SealTrust sealTrust(const SealSettings &settings, QStringList *problems);
// The same for config.ini (gsIniFile).
SealTrust plantTrust(QStringList *problems);

// What a record's seal says of its bytes. Every signature of every revision is looked at; only
// one by a certificate trusted here whose bytes end where a revision of the file ends is judged
// as the record's seal: one that does not hold before any other, else the one whose bytes reach
// furthest. The fields below are of it.
struct SealCheck {
    bool sealed = false;    // a signature is there, the seal's or another's
    bool intact = false;    // it verifies over exactly the bytes it names, which start the file
    bool trusted = false;   // a signature by a certificate trusted here (SealTrust) was found
    qint64 appended = 0;    // bytes after the sealed revision (when intact)
    qint64 end = 0;         // where the bytes it signs end
    QString subject;        // of the certificate that signed it
    QString fingerprint;    // SHA-256 of that certificate, hex in pairs
    QString problem;        // why it is not intact, in plain words
    QString untrusted;      // why its certificate is not trusted, when not trusted
    QStringList notJudged;  // each signature by a certificate not trusted here, in words
    QString beyond;         // why the file cannot be a record whatever its seal, in words
};

// The signatures of bytes read as a PDF, each checked with the certificate it carries, and
// that certificate against trust.
SealCheck checkSeal(const QByteArray &bytes, const SealTrust &trust);
