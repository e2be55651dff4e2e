#include "platform/dataprotection.h"

#include "platform/datadirectory.h"
#include "platform/regularfile.h"
#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QDateTime>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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
// Keys this process has read or made, by their file.
QMap<QString, QByteArray> knownKeys;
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
    return translated("Soubor klíče %1 je váš, ale jeho práva (%2) dovolují přístup i jiným uživatelům, proto ho "
                      "program nepoužije. Nastavte mu práva 600 (například příkazem chmod 600 %3) a spusťte "
                      "program znovu.")
        .arg(native, QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0')),
             shellQuotedPath(path));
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

// The key files: the key path's own file (the oldest) and its siblings
// "<stem>-<UTC stamp>.key", newer by their stamp. Never any other *.key, nor
// writeKey's temporary ("….key.XXXXXX"), and never judged by mtime, which a
// restored backup does not keep.
QString basePathLocked()
{
    return keyPathOverride.isEmpty() ? defaultKeyPath() : keyPathOverride;
}

QString stemOf(const QString &base)
{
    QString name = QFileInfo(base).fileName();
    if (name.endsWith(QLatin1String(".key")))
        name.chop(4);
    return name;
}

// The stamp of a sibling's name ("20261216T081500Z"), empty for any other name.
QString stampOf(const QString &name, const QString &stem)
{
    static const int StampSize = 16;
    if (name.size() != stem.size() + 1 + StampSize + 4 || !name.startsWith(stem + QLatin1Char('-'))
        || !name.endsWith(QLatin1String(".key")))
        return QString();
    const QString stamp = name.mid(stem.size() + 1, StampSize);
    for (int i = 0; i < StampSize; ++i) {
        const QChar c = stamp.at(i);
        const bool fits = i == 8 ? c == QLatin1Char('T') : i == 15 ? c == QLatin1Char('Z') : c.isDigit() && c.unicode() < 128;
        if (!fits)
            return QString();
    }
    return stamp;
}

QString stampedPathLocked()
{
    const QString base = basePathLocked();
    return QFileInfo(base).absolutePath() + QLatin1Char('/') + stemOf(base) + QLatin1Char('-')
           + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QStringLiteral(".key");
}

// Oldest first: the key path's own file, then the siblings by stamp.
bool olderKeyPath(const QString &a, const QString &b)
{
    const QString base = basePathLocked();
    if (a == base || b == base)
        return a == base && b != base;
    return QFileInfo(a).fileName() < QFileInfo(b).fileName();
}

// The key files there are, oldest first. The key path's own file counts when
// anything but "no such file" answers for it (a blocked folder is reported
// by readKey, not taken for a missing key).
QStringList keyFilesLocked()
{
    const QString base = basePathLocked();
    QStringList files;
    struct stat st = {};
    if (::lstat(QFile::encodeName(base).constData(), &st) == 0 || errno != ENOENT)
        files.append(base);
    const QString dir = QFileInfo(base).absolutePath();
    const QString stem = stemOf(base);
    QStringList stamped;
    if (DIR *d = ::opendir(QFile::encodeName(dir).constData())) {
        while (const dirent *entry = ::readdir(d)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (!stampOf(name, stem).isEmpty())
                stamped.append(dir + QLatin1Char('/') + name);
        }
        ::closedir(d);
    }
    std::sort(stamped.begin(), stamped.end());
    return files + stamped;
}

// Every key file read: those readKey accepts, and the first it refuses with
// its sentence. Keys seen are remembered, so a file removed under the running
// program can be written back. Caller holds keyMutex.
struct Scan
{
    QList<QPair<QString, QByteArray>> accepted; // oldest first
    QString refused;
    QString refusal;
};

Scan scanLocked()
{
    Scan scan;
    for (const QString &path : keyFilesLocked()) {
        keyProblem.clear();
        const QByteArray k = readKey(path);
        if (k.size() == KeySize) {
            scan.accepted.append({path, k});
            if (!knownKeys.contains(path))
                knownKeys.insert(path, k);
        } else if (!keyProblem.isEmpty() && scan.refused.isEmpty()) {
            scan.refused = path;
            scan.refusal = keyProblem;
        }
    }
    keyProblem.clear();
    return scan;
}

// The files of the keys this process knows, oldest first. Caller holds keyMutex.
QStringList knownPathsLocked()
{
    QStringList paths = knownKeys.keys();
    std::sort(paths.begin(), paths.end(), olderKeyPath);
    return paths;
}

// The keys this process knows, newest first, each once. Caller holds keyMutex.
QList<QByteArray> knownKeysLocked()
{
    const QStringList paths = knownPathsLocked();
    QList<QByteArray> keys;
    for (auto it = paths.crbegin(); it != paths.crend(); ++it)
        if (!keys.contains(knownKeys.value(*it)))
            keys.append(knownKeys.value(*it));
    return keys;
}

// The keys a protected value may be under, newest first: every key file
// readKey accepts and every key this process knows. Never makes a key.
QList<QByteArray> openingKeysLocked()
{
    const Scan scan = scanLocked();
    QList<QByteArray> keys;
    for (auto it = scan.accepted.crbegin(); it != scan.accepted.crend(); ++it)
        if (!keys.contains(it->second))
            keys.append(it->second);
    for (const QByteArray &k : knownKeysLocked())
        if (!keys.contains(k))
            keys.append(k);
    return keys;
}

enum class Making { AsNeeded, Stamped };

QByteArray makeKey(const QString &path)
{
    QByteArray key(KeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), KeySize) != 1)
        return QByteArray();
    return writeKey(path, key);
}

// The key for protecting a value: the newest key, once its file is seen to
// hold it (a value protected with a key that is in no file would be lost at
// the next start). A missing file is written back from memory under its own
// name; a file holding another key is left alone and nothing is protected;
// while any key file is refused, nothing is protected and no key is made.
// A key is made only when there is none at all: at the key path while no
// stored value waits for a lost key, otherwise under a stamped name, so that
// a backup put back at the key path replaces nothing. Caller holds keyMutex.
QByteArray keyForProtectingLocked(Making making = Making::AsNeeded)
{
    const Scan scan = scanLocked();
    if (!scan.refused.isEmpty()) {
        keyProblem = scan.refusal;
        return QByteArray();
    }
    const QStringList paths = knownPathsLocked();
    if (!paths.isEmpty()) {
        const QString path = paths.last();
        const QByteArray k = knownKeys.value(path);
        QByteArray inFile;
        for (const auto &file : scan.accepted)
            if (file.first == path)
                inFile = file.second;
        if (inFile.isEmpty()) {
            qWarning().noquote() << "DataProtection: key file" << path << "is gone; writing it back";
            inFile = writeKey(path, k);
            if (inFile.isEmpty())
                return QByteArray();
        }
        if (inFile != k) {
            qWarning().noquote() << "DataProtection: key file" << path << "holds another key";
            keyProblem = translated("Soubor klíče %1 obsahuje jiný klíč, než se kterým program běží. Hesla by se "
                                    "příště nedala přečíst, proto se neuloží. Vraťte původní soubor klíče, nebo "
                                    "program spusťte znovu.")
                             .arg(QDir::toNativeSeparators(path));
            return QByteArray();
        }
        return k;
    }
    const QString path = making == Making::Stamped || keyLost ? stampedPathLocked() : basePathLocked();
    const QByteArray k = makeKey(path);
    if (!k.isEmpty())
        knownKeys.insert(path, k);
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

QString shellQuotedPath(const QString &path)
{
    QString quoted = QDir::toNativeSeparators(path);
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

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
    // An empty secret has nothing to hide: it opens without any key.
    if (QByteArray::fromBase64(value.mid(prefixBytes().size()), QByteArray::AbortOnBase64DecodingErrors).size()
        == NonceSize + TagSize)
        return QByteArray("");
    // The tag tells which key a value is under. The keys in memory open
    // nearly every value without touching the disk; only a value none of
    // them opens sends us to the key files (a backup put back meanwhile).
    QList<QByteArray> known;
    {
        QMutexLocker lock(&keyMutex);
        known = knownKeysLocked();
    }
    QByteArray plain;
    for (const QByteArray &k : known)
        if (decrypt(k, value, &plain))
            return plain.isNull() ? QByteArray("") : plain;
    QList<QByteArray> keys;
    {
        QMutexLocker lock(&keyMutex);
        keys = openingKeysLocked();
    }
    for (const QByteArray &k : keys)
        if (!known.contains(k) && decrypt(k, value, &plain))
            return plain.isNull() ? QByteArray("") : plain;
    qWarning().noquote() << "DataProtection: a protected value cannot be opened with this user's keys";
    return QByteArray();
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

namespace {
QByteArray derived(const QByteArray &k, const QByteArray &purpose)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), k.constData(), int(k.size()),
              reinterpret_cast<const unsigned char *>(purpose.constData()), size_t(purpose.size()),
              out, &len))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(out), int(len));
}
} // namespace

QByteArray derivedSecret(const QByteArray &purpose)
{
    QMutexLocker lock(&keyMutex);
    const QByteArray k = keyForProtectingLocked(Making::Stamped);
    lock.unlock();
    return k.isEmpty() ? QByteArray() : derived(k, purpose);
}

QList<QByteArray> derivedSecrets(const QByteArray &purpose)
{
    QMutexLocker lock(&keyMutex);
    const QList<QByteArray> keys = openingKeysLocked();
    lock.unlock();
    QList<QByteArray> secrets;
    for (const QByteArray &k : keys) {
        const QByteArray secret = derived(k, purpose);
        if (!secret.isEmpty())
            secrets.append(secret);
    }
    return secrets;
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
    QMutexLocker lock(&keyMutex);
    for (const QString &path : keyFilesLocked()) {
        struct stat st = {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()
            && (st.st_mode & 077))
            return openModeText(path, st.st_mode);
    }
    return QString();
}

bool hasKeyFile()
{
    QMutexLocker lock(&keyMutex);
    return !keyFilesLocked().isEmpty();
}

QStringList keyFiles()
{
    QMutexLocker lock(&keyMutex);
    return keyFilesLocked();
}

bool keepKeyFileCopy()
{
    QMutexLocker lock(&keyMutex);
    const Scan scan = scanLocked();
    const QString base = basePathLocked();
    if (scan.accepted.isEmpty() || scan.accepted.first().first != base)
        return true;
    const QByteArray k = scan.accepted.first().second;
    for (int i = 1; i < scan.accepted.size(); ++i)
        if (scan.accepted.at(i).second == k)
            return true;
    // A copy, not a hard link: a backup copied over the key path writes into
    // that file's inode.
    const QString path = stampedPathLocked();
    const QByteArray written = writeKey(path, k);
    if (written != k) {
        qWarning().noquote() << "DataProtection: cannot keep the key of" << base << "as" << path;
        return false;
    }
    knownKeys.insert(path, k);
    qDebug().noquote() << "DataProtection: the key of" << base << "kept as" << path;
    return true;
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
    return basePathLocked();
}

void setKeyFilePathForTesting(const QString &path)
{
    QMutexLocker lock(&keyMutex);
    keyPathOverride = path;
    knownKeys.clear();
}

} // namespace DataProtection
} // namespace Platform
