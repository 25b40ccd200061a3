#pragma once

#include <QByteArray>
#include <QByteArrayView>

struct evp_md_ctx_st;

// SHA-256 on OpenSSL, which uses the processor's SHA instructions where it has them. A state
// may be copied and taken further: the hash of bytes that go on from others continues from
// theirs instead of hashing them again.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256 &other);
    Sha256 &operator=(const Sha256 &other);
    ~Sha256();

    void add(QByteArrayView bytes);
    // Lower-case hex of what was added so far; more may be added after.
    QByteArray hex() const;
    // The same as its 32 bytes.
    QByteArray digest() const;
    // The 32 bytes of one run of bytes, without a state to keep.
    static QByteArray digestOf(QByteArrayView bytes);
    qint64 length() const { return m_length; }

private:
    evp_md_ctx_st *m_context;
    qint64 m_length = 0;
};
