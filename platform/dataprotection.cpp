#include "platform/dataprotection.h"

#include "platform/datadirectory.h"
#include "platform/regularfile.h"
#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace DataProtection {

const char *const Prefix = "stilmar-protected:v1:";

namespace {
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

QMutex keyMutex;
QString keyPathOverride;
QString loadedPath;
QByteArray loadedKey;
bool keyLost = false;

QString defaultKeyPath()
{
    return Platform::configDirectory() + QStringLiteral("/stilmar.key");
}

// Why the key is missing, for the user; empty while it works. Guarded by keyMutex.
QString keyProblem;

QString translated(const char *text)
{
    return QCoreApplication::translate("DataProtection", text);
}

// The sentence for a key file of the user's own that others may read: the
// key may be the right one (a backup copied back takes the usual 0644), so
// it names the mode and the remedy, not a lost key. The path is quoted for
// the shell as the user would paste it.
QString openModeText(const QString &path, mode_t mode)
{
    const QString native = QDir::toNativeSeparators(path);
    QString quoted = native;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return translated("Soubor klíče %1 je váš, ale jeho práva (%2) dovolují přístup i jiným uživatelům, proto ho "
                      "program nepoužije. Nastavte mu práva 600 (například příkazem chmod 600 %3) a spusťte "
                      "program znovu.")
        .arg(native, QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0')),
             QLatin1Char('\'') + quoted + QLatin1Char('\''));
}

// Reads the key file whole; a missing file gives a null result without a
// problem. A key that is not the user's alone is not used: another user
// could have planted it, or read it.
QByteArray readKey(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    bool notRegular = false;
    const int fd = Platform::openRegularFile(AT_FDCWD, name, O_RDONLY | O_NOFOLLOW, &notRegular);
    if (fd < 0 && errno == ENOENT)
        return QByteArray();
    struct stat st = {};
    if (notRegular)
        ::lstat(name.constData(), &st); // for the message
    else if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        qWarning().noquote() << "DataProtection: cannot read key file" << path;
        keyProblem = translated("Soubor klíče %1 nelze přečíst (%2).")
                         .arg(QDir::toNativeSeparators(path), systemErrorText(error));
        return QByteArray();
    }
    if (notRegular || st.st_uid != ::getuid() || (st.st_mode & 077)) {
        if (fd >= 0)
            ::close(fd);
        qWarning().noquote() << "DataProtection: key file" << path << "is not the user's alone";
        if (!notRegular && st.st_uid == ::getuid()) {
            keyProblem = openModeText(path, st.st_mode);
            return QByteArray();
        }
        keyProblem = translated("Soubor klíče %1 není soukromý soubor uživatele, pod kterým program běží "
                                "(vlastník %2, práva %3); program ho nepoužije.")
                         .arg(QDir::toNativeSeparators(path))
                         .arg(st.st_uid)
                         .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
        return QByteArray();
    }
    QByteArray key(KeySize + 1, '\0');
    const ssize_t got = ::read(fd, key.data(), size_t(key.size()));
    ::close(fd);
    if (got == KeySize)
        return key.left(KeySize);
    qWarning().noquote() << "DataProtection: key file" << path << "is damaged";
    keyProblem = translated("Soubor klíče %1 je poškozený.").arg(QDir::toNativeSeparators(path));
    return QByteArray();
}

// Writes a key to a private temporary file and links it to the key's name:
// the name appears only with the whole key behind it, and a process that
// loses the race reads the winner's key instead of replacing it. Only into
// the user's own folder. Returns the key in the file, null on failure.
QByteArray writeKey(const QString &path, const QByteArray &key)
{
    const QString dir = QFileInfo(path).absolutePath();
    QString why;
    if (!Platform::makePrivateDirectory(dir, &why)) {
        keyProblem = why;
        return QByteArray();
    }
    why = Platform::foreignPlaceProblem(dir);
    if (!why.isEmpty()) {
        qWarning().noquote() << "DataProtection: the key's folder is not the user's alone:" << dir;
        keyProblem = translated("Soubor klíče %1 nelze zapsat: %2").arg(QDir::toNativeSeparators(path), why);
        return QByteArray();
    }
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp creates the file with mode 0600 whatever the umask.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        const int error = errno;
        qWarning().noquote() << "DataProtection: cannot write key file" << path;
        keyProblem = translated("Soubor klíče %1 nelze vytvořit (%2).")
                         .arg(QDir::toNativeSeparators(path), systemErrorText(error));
        return QByteArray();
    }
    bool written = ::write(fd, key.constData(), size_t(KeySize)) == KeySize && ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    bool linked = false;
    if (written) {
        linked = ::link(temporary.constData(), QFile::encodeName(path).constData()) == 0;
        error = errno;
    }
    ::unlink(temporary.constData());
    if (linked)
        return key;
    if (written && error == EEXIST)
        return readKey(path);
    qWarning().noquote() << "DataProtection: cannot write key file" << path;
    keyProblem = translated("Soubor klíče %1 nelze vytvořit (%2).")
                     .arg(QDir::toNativeSeparators(path), systemErrorText(error));
    return QByteArray();
}

QByteArray makeKey(const QString &path)
{
    QByteArray key(KeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), KeySize) != 1)
        return QByteArray();
    return writeKey(path, key);
}

// Reads the key file; makes it on first use when make is set. Opening a
// value never makes one: values protected with a lost key are named at every
// start until the user deals with them, and a key made meanwhile would be
// one more that a restored backup does not hold. Caller holds keyMutex.
QByteArray keyLocked(bool make = true)
{
    const QString path = keyPathOverride.isEmpty() ? defaultKeyPath() : keyPathOverride;
    if (path == loadedPath && loadedKey.size() == KeySize)
        return loadedKey;

    keyProblem.clear();
    QByteArray key = readKey(path);
    if (key.isEmpty() && keyProblem.isEmpty() && make)
        key = makeKey(path);
    if (key.isEmpty())
        return QByteArray();
    loadedPath = path;
    loadedKey = key;
    return key;
}

QByteArray key(bool make)
{
    QMutexLocker lock(&keyMutex);
    return keyLocked(make);
}

// The key for protecting a value, once its file is seen to hold it: a value
// protected with a key that is in no file would be lost at the next start.
// A missing file is written back from memory; a file holding another key is
// left alone and nothing is protected. Caller holds keyMutex.
QByteArray keyForProtectingLocked()
{
    const QByteArray k = keyLocked();
    if (k.isEmpty())
        return k;
    keyProblem.clear();
    QByteArray inFile = readKey(loadedPath);
    if (inFile.isEmpty() && keyProblem.isEmpty()) {
        qWarning().noquote() << "DataProtection: key file" << loadedPath << "is gone; writing it back";
        inFile = writeKey(loadedPath, k);
    }
    if (inFile.isEmpty())
        return QByteArray();
    if (inFile != k) {
        qWarning().noquote() << "DataProtection: key file" << loadedPath << "holds another key";
        keyProblem = translated("Soubor klíče %1 obsahuje jiný klíč, než se kterým program běží. Hesla by se "
                                "příště nedala přečíst, proto se neuloží. Vraťte původní soubor klíče, nebo "
                                "program spusťte znovu.")
                         .arg(QDir::toNativeSeparators(loadedPath));
        return QByteArray();
    }
    return k;
}

QByteArray prefixBytes() { return QByteArray(Prefix); }

QByteArray encrypt(const QByteArray &k, const QByteArray &plain)
{
    QByteArray nonce(NonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), NonceSize) != 1)
        return QByteArray();
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(TagSize, '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx
        && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(k.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) == 1
        && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipher.data()), &len,
                             reinterpret_cast<const unsigned char *>(plain.constData()),
                             int(plain.size())) == 1
        && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(cipher.data()) + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TagSize, tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return QByteArray();
    return prefixBytes() + (nonce + cipher + tag).toBase64();
}

bool decrypt(const QByteArray &k, const QByteArray &value, QByteArray *plain)
{
    const QByteArray raw = QByteArray::fromBase64(value.mid(prefixBytes().size()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() < NonceSize + TagSize)
        return false;
    const QByteArray nonce = raw.left(NonceSize);
    const QByteArray tag = raw.right(TagSize);
    const QByteArray cipher = raw.mid(NonceSize, raw.size() - NonceSize - TagSize);
    QByteArray out(cipher.size(), '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx
        && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(k.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) == 1
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                             reinterpret_cast<const unsigned char *>(cipher.constData()),
                             int(cipher.size())) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TagSize,
                               const_cast<char *>(tag.constData())) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok)
        *plain = out;
    return ok;
}
} // namespace

bool isProtected(const QByteArray &value) { return value.startsWith(prefixBytes()); }
bool isProtected(const QString &value) { return value.startsWith(QLatin1String(Prefix)); }

QByteArray protect(const QByteArray &plain)
{
    if (plain.isNull())
        return QByteArray();
    QMutexLocker lock(&keyMutex);
    const QByteArray k = keyForProtectingLocked();
    lock.unlock();
    if (k.isEmpty()) {
        // Storing the secret in the clear would be worse than not storing it;
        // the caller fails its save.
        qWarning().noquote() << "DataProtection: no key, value not protected";
        return QByteArray();
    }
    return encrypt(k, plain);
}

QString protect(const QString &plain)
{
    if (plain.isNull())
        return QString();
    QByteArray bytes = plain.toUtf8();
    if (bytes.isNull())
        bytes = QByteArray("");
    return QString::fromLatin1(protect(bytes));
}

QByteArray unprotect(const QByteArray &value)
{
    if (!isProtected(value))
        return value;
    const QByteArray k = key(false);
    QByteArray plain;
    if (k.isEmpty() || !decrypt(k, value, &plain)) {
        qWarning().noquote() << "DataProtection: a protected value cannot be opened with this user's key";
        return QByteArray();
    }
    if (plain.isNull())
        plain = QByteArray("");
    return plain;
}

QString unprotect(const QString &value)
{
    if (!isProtected(value))
        return value;
    const QByteArray plain = unprotect(value.toLatin1());
    if (plain.isNull())
        return QString();
    return plain.isEmpty() ? QStringLiteral("") : QString::fromUtf8(plain);
}

QByteArray derivedSecret(const QByteArray &purpose)
{
    const QByteArray k = key(true);
    if (k.isEmpty())
        return QByteArray();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), k.constData(), int(k.size()),
              reinterpret_cast<const unsigned char *>(purpose.constData()), size_t(purpose.size()),
              out, &len))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(out), int(len));
}

bool isAvailable(QString *problem)
{
    QMutexLocker lock(&keyMutex);
    const bool ok = !keyForProtectingLocked().isEmpty();
    if (!ok && problem)
        *problem = keyProblem.isEmpty() ? translated("Klíč pro ochranu hesel nelze vytvořit.") : keyProblem;
    return ok;
}

QString keyFileModeProblem()
{
    const QString path = keyFilePath();
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()
        || !(st.st_mode & 077))
        return QString();
    return openModeText(path, st.st_mode);
}

bool hasKeyFile()
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(keyFilePath()).constData(), &st) == 0 || errno != ENOENT;
}

void setKeyLost(bool lost)
{
    QMutexLocker lock(&keyMutex);
    keyLost = lost;
}

bool isKeyLost()
{
    QMutexLocker lock(&keyMutex);
    return keyLost;
}

QString keyFilePath()
{
    QMutexLocker lock(&keyMutex);
    return keyPathOverride.isEmpty() ? defaultKeyPath() : keyPathOverride;
}

void setKeyFilePathForTesting(const QString &path)
{
    QMutexLocker lock(&keyMutex);
    keyPathOverride = path;
    loadedPath.clear();
    loadedKey.clear();
}

} // namespace DataProtection
} // namespace Platform
