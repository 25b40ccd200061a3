#include "core/cp1252.h"

#include <array>

namespace cp1252 {
namespace {

// Bytes 0x80..0x9F; 0 marks the five bytes that have no character.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int byteFor(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == c && c != 0) return 0x80 + i;
    // C1 controls stand for the undefined bytes they were read from; the others have a byte
    // that reads back as another character.
    if (c >= 0x80 && c < 0xA0 && kHighControls[c - 0x80] == 0) return c;
    return -1;
}

}  // namespace

QString decode(const QByteArray &bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        if (u >= 0x80 && u < 0xA0) {
            const char16_t c = kHighControls[u - 0x80];
            *out++ = QChar(c ? c : u);  // undefined bytes map to C1 controls, as Windows does
        } else {
            *out++ = QChar(u);
        }
    }
    return text;
}

bool canEncode(const QString &text) {
    for (QChar c : text)
        if (byteFor(c.unicode()) < 0) return false;
    return true;
}

QByteArray encode(const QString &text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        const int b = byteFor(c.unicode());
        bytes.append(static_cast<char>(b < 0 ? '?' : b));
    }
    return bytes;
}

}  // namespace cp1252
