#pragma once
// The signing certificate as the rest of the program sees it: a PKCS #12 key
// store held in the database (CertificateInternal) or a certificate of the
// personal system store (CertificateWcs).
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>

#include "certificates/tsaaccess.h"
#include "core/workermessage.h"

namespace Db {
struct dbt_certificates;
struct dbt_timeauths;
} // namespace Db

class Fexlo;

class Certificate : public QObject
{
    Q_OBJECT
public:
    explicit Certificate(QObject *parent = nullptr);
    ~Certificate() override;

    // Binds the object to the certificate of the row; false (after the
    // reasons went out through sigMessage) when it cannot be used.
    virtual bool init(const Db::dbt_certificates &row) = 0;
    virtual QString commonName() const = 0;
    // A PKCS #7 signature of the data, in DER, made in memory: the caller
    // writes it (see PartFile), so a failed write is told as the disk's.
    // The data, not a file read again, so the signature covers exactly the
    // bytes the caller wrote.
    virtual bool signData(const QByteArray &data, QByteArray *signature) = 0;
    virtual bool isTrusted() const = 0;
    virtual bool isValidEngineer() const = 0;
    // Null when the date is not available.
    virtual QDateTime validFrom() const = 0;
    virtual QDateTime validTo() const = 0;
    // Signs the PDF in place through the driver (never null), time-stamped as
    // the access says.
    virtual bool signPdfFile(const QString &file, const TsaAccess &tsa, Fexlo *fexlo) = 0;

    // A new object for the key-store type of a certificates row ("INTERNAL"
    // or "Windows-MY"); null for any other type.
    static Certificate *create(const QString &keystoreType, QObject *parent = nullptr);
    // The words a user reads for a key-store type ("Soubor PKCS #12" for
    // "INTERNAL"); an unknown type is shown as it is stored.
    static QString typeName(const QString &keystoreType);

    // A driver owned by this certificate whose messages come out of our
    // sigMessage instead of the message dialog.
    Fexlo *createFexlo();
    // The login of the authority row; noTsa for a null row. The URL is left
    // null for the caller to set.
    static TsaAccess tsaAccess(const Db::dbt_timeauths *timeauth);
    bool updatePdfVersion(QFile &file);
    bool checkValidity();
    // Stricter: the certificate must stay valid for another 24 hours.
    bool checkSigningValidity();
    // Signs one PDF in place, time-stamped through the authority (its url,
    // then url2), or without a time stamp for a null row.
    bool signPdf(QFile &file, const Db::dbt_timeauths *timeauth);

signals:
    void sigMessage(WorkerMessage message);

private:
    bool checkPeriod(int notYetValidType, QDateTime *validTo);
};
