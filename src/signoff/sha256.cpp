/*
 * Hashes bytes with SHA-256 through an OpenSSL digest context that each object owns alone, so a
 * copy takes over the running state and both can go on apart. Bytes go in by add, and digest or
 * hex can be read at any point without ending the state. A context or digest call that fails
 * throws std::bad_alloc, whatever its cause.
 */
#include "signoff/sha256.h"

#include <openssl/evp.h>
#include <new>

namespace {

[[noreturn]] void outOfMemory() {
    throw std::bad_alloc();
}

// Fetched once: OpenSSL otherwise looks the algorithm up again for every digest begun.
const EVP_MD *sha256() {
    // Kept for the life of the program and not freed; if the fetch fails, EVP_sha256() stands in.
    static EVP_MD *fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

EVP_MD_CTX *freshContext() {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, sha256(), nullptr) != 1) outOfMemory();
    return context;
}

}  // namespace

Sha256::Sha256() : m_context(freshContext()) {}

Sha256::Sha256(const Sha256 &other) : m_context(EVP_MD_CTX_new()), m_length(other.m_length) {
    if (!m_context || EVP_MD_CTX_copy_ex(m_context, other.m_context) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here; freeing
        // null does nothing.
        EVP_MD_CTX_free(m_context);
        outOfMemory();
    }
}

Sha256 &Sha256::operator=(const Sha256 &other) {
    if (this != &other) {
        if (EVP_MD_CTX_copy_ex(m_context, other.m_context) != 1) outOfMemory();
        m_length = other.m_length;
    }
    return *this;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_context);
}

void Sha256::add(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    if (EVP_DigestUpdate(m_context, bytes.data(), size_t(bytes.size())) != 1) outOfMemory();
    m_length += bytes.size();
}

QByteArray Sha256::hex() const {
    return digest().toHex();
}

QByteArray Sha256::digest() const {
    // The result is taken from a copy, so this state can go on.
    Sha256 last(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(last.m_context, digest, &size) != 1) outOfMemory();
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

QByteArray Sha256::digestOf(QByteArrayView bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), digest, &size, sha256(), nullptr) != 1)
        outOfMemory();
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}
