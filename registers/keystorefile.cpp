#include "registers/keystorefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "certificates/certificateinternal.h"
#include "core/dialogs.h"
#include "platform/regularfile.h"
#include "registers/certificatepassworddialog.h"

namespace KeyStoreFile {

Result open(const QString &path, QWidget *parent, CertificateInternal &certificate, Db::dbt_certificates *row)
{
    if (!QFileInfo::exists(path))
        return Missing;
    // Chosen in a file dialog in the window's thread: a pipe named like a key
    // store must not hold the window until someone writes into it.
    const int fd = Platform::openRegularFile(AT_FDCWD, QFile::encodeName(path), O_RDONLY);
    if (fd < 0)
        return Unreadable;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Unreadable;
    }
    const QByteArray bytes = file.readAll();
    const bool whole = file.error() == QFileDevice::NoError;
    file.close();
    if (!whole)
        return Unreadable;
    if (!certificate.loadPkcs12(bytes))
        return NotKeyStore;

    QString password; // null: no password at all
    while (!certificate.setPassword(password, true)) {
        // The first, silent try is no password at all; only a typed one is wrong.
        if (!password.isNull())
            Dialogs::warning(parent, QCoreApplication::translate("KeyStoreFile", "Certifikát"),
                             QCoreApplication::translate("KeyStoreFile", "Heslo k certifikátu není správné."));
        CertificatePasswordDialog dialog(parent);
        if (Dialogs::exec(&dialog) != QDialog::Accepted)
            return Rejected;
        password = dialog.password();
    }
    // OpenSSL pairs a certificate only with its key: a keyless one is among the extra certificates.
    if (!certificate.hasPrivateKey())
        return certificate.hasCertificate() || certificate.hasExtraCertificates() ? NoPrivateKey : NoCertificate;
    if (!certificate.hasCertificate())
        return NoCertificate;

    *row = Db::dbt_certificates();
    row->keystore_type = QStringLiteral("INTERNAL");
    row->name = certificate.commonName();
    row->key = bytes;
    row->password = password;
    row->valid_from = certificate.validFrom();
    row->valid_to = certificate.validTo();
    row->isNull = false;
    return Opened;
}

QString message(Result result)
{
    auto tr = [](const char *text) { return QCoreApplication::translate("KeyStoreFile", text); };
    switch (result) {
    case Missing:
        return tr("Soubor s certifikátem neexistuje.");
    case Unreadable:
        return tr("Soubor s certifikátem nelze otevřít.");
    case NoCertificate:
        return tr("Úložiště neobsahuje certifikát.");
    case NoPrivateKey:
        return tr("Certifikát neobsahuje soukromý klíč.");
    default:
        return QString();
    }
}

} // namespace KeyStoreFile
