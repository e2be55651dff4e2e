/*
 * Hashes and checks login passwords with OpenSSL's PBKDF2-HMAC-SHA256. hash draws a random salt,
 * derives the key with Iterations rounds and writes the dollar-separated text. verify first tries
 * parse: a hash is derived again with its stored salt and rounds and the keys are compared in
 * constant time, while any other value is taken as a plain password and compared through SHA-256
 * digests. parse and decodeBase64 accept only canonical text, so needsRehash treats anything else
 * as plain.
 */
#include "login/password.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Password {

namespace {

const QLatin1String Scheme("pbkdf2-sha256");
constexpr int SaltSize = 16;
constexpr int KeySize = 32;
// Stored values with more rounds than this are not taken as hashes, so a
// damaged row cannot make one check run for hours.
constexpr qint64 MaxIterations = 100000000;

struct Parsed
{
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

// An empty result means OpenSSL failed, and callers treat it as failure.
QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray key(KeySize, '\0');
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), utf8.size(), reinterpret_cast<const unsigned char *>(salt.constData()),
                          salt.size(), iterations, EVP_sha256(), key.size(),
                          reinterpret_cast<unsigned char *>(key.data()))
        != 1)
        return QByteArray();
    return key;
}

// Strict base64: only the canonical padded text of exactly size bytes.
bool decodeBase64(const QString &text, int size, QByteArray *out)
{
    const QByteArray ascii = text.toLatin1();
    // The round trip rejects text with characters outside Latin-1, which toLatin1 would turn into
    // '?'.
    if (QString::fromLatin1(ascii) != text)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must give back the same text, which rejects missing padding or stray trailing
    // bits. A 16-byte salt, for example, is exactly 24 characters ending in "==".
    if (!decoded || decoded.decoded.size() != size || decoded.decoded.toBase64() != ascii)
        return false;
    *out = decoded.decoded;
    return true;
}

bool parse(const QString &stored, Parsed *parsed)
{
    // "$scheme$rounds$salt$key" splits into an empty first field and four more.
    const QStringList fields = stored.split(QLatin1Char('$'));
    // A value with an extra '$' splits into more than five fields and is taken as a plain
    // password.
    if (fields.size() != 5 || !fields.at(0).isEmpty() || fields.at(1) != Scheme)
        return false;
    const QString &rounds = fields.at(2);
    // At most nine digits keeps the number below 10^9 before conversion. With no leading zero each
    // count has one spelling, and "0" is rejected.
    if (rounds.isEmpty() || rounds.size() > 9 || rounds.startsWith(QLatin1Char('0')))
        return false;
    for (const QChar c : rounds)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const qint64 iterations = rounds.toLongLong();
    // With MaxIterations at 10^8 the value fits int for the cast below.
    if (iterations < 1 || iterations > MaxIterations)
        return false;
    parsed->iterations = int(iterations);
    return decodeBase64(fields.at(3), SaltSize, &parsed->salt) && decodeBase64(fields.at(4), KeySize, &parsed->key);
}

bool equalBytes(const QByteArray &a, const QByteArray &b)
{
    // Sizes are compared first; CRYPTO_memcmp then takes the same time wherever the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

QString hash(const QString &password)
{
    QByteArray salt(SaltSize, '\0');
    // Without random bytes no hash is made, and the null result tells the caller to store nothing.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), salt.size()) != 1)
        return QString();
    const QByteArray key = derive(password, salt, Iterations);
    if (key.isEmpty())
        return QString();
    return QStringLiteral("$%1$%2$%3$%4")
        .arg(Scheme, QString::number(Iterations), QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(key.toBase64()));
}

bool isHash(const QString &stored)
{
    Parsed parsed;
    return parse(stored, &parsed);
}

bool verify(const QString &typed, const QString &stored)
{
    if (stored.isNull())
        return false;
    Parsed parsed;
    if (parse(stored, &parsed)) {
        const QByteArray key = derive(typed, parsed.salt, parsed.iterations);
        // A failed derivation never matches.
        return !key.isEmpty() && equalBytes(key, parsed.key);
    }
    // Digests of both sides have one length, so the comparison does not
    // stop early where the texts differ or reveal the stored length.
    const QByteArray a = QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256);
    return equalBytes(a, b);
}

bool needsRehash(const QString &stored)
{
    return !stored.isNull() && !isHash(stored);
}

} // namespace Password
