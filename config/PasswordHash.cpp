// Salted PBKDF2-HMAC-SHA256 hashes of the operator password.
#include "config/PasswordHash.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>

#include <array>

namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kIterations = 100000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// A file could carry any count; a huge one would freeze the window while checking.
constexpr int kMaxIterations = 10000000;

struct ParsedHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

bool parseHash(const QString &stored, ParsedHash &out)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    out.iterations = parts[1].toInt(&ok);
    if (!ok || out.iterations < 1 || out.iterations > kMaxIterations)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[3].toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || (*salt).isEmpty() || (*hash).isEmpty())
        return false;
    out.salt = *salt;
    out.hash = *hash;
    return true;
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                        int keyLength)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    QByteArray key;
    for (quint32 block = 1; key.size() < keyLength; ++block) {
        const std::array<char, 4> blockIndex{char(block >> 24), char(block >> 16),
                                              char(block >> 8), char(block)};
        mac.reset();
        mac.addData(salt);
        mac.addData(blockIndex.data(), qsizetype(blockIndex.size()));
        QByteArray u = mac.result();
        QByteArray t = u;
        for (int i = 1; i < iterations; ++i) {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (qsizetype j = 0; j < t.size(); ++j)
                t[j] = char(t[j] ^ u[j]);
        }
        key += t;
    }
    key.truncate(keyLength);
    return key;
}

QString hashPassword(const QString &plain)
{
    std::array<quint32, kSaltBytes / sizeof(quint32)> saltWords;
    QRandomGenerator::system()->fillRange(saltWords.data(), saltWords.size());
    const QByteArray salt(reinterpret_cast<const char *>(saltWords.data()), kSaltBytes);
    const QByteArray hash = pbkdf2Sha256(plain.toUtf8(), salt, kIterations, kHashBytes);
    return QStringList{kScheme, QString::number(kIterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(hash.toBase64())}
        .join(QLatin1Char('$'));
}

bool isPasswordHash(const QString &stored)
{
    ParsedHash parsed;
    return parseHash(stored, parsed);
}

bool passwordMatches(const QString &stored, const QString &candidate)
{
    ParsedHash parsed;
    if (!parseHash(stored, parsed))
        return constantTimeEquals(stored.toUtf8(), candidate.toUtf8());
    const QByteArray computed =
        pbkdf2Sha256(candidate.toUtf8(), parsed.salt, parsed.iterations, int(parsed.hash.size()));
    return constantTimeEquals(computed, parsed.hash);
}
