#pragma once
// A signing certificate of the user's personal system store, found again by
// its alias (friendly display name) each time it is initialised.
#include "certificates/certificate.h"
#include "certificates/windowscertificatestore.h"

class CertificateWcs : public Certificate
{
    Q_OBJECT
public:
    explicit CertificateWcs(QObject *parent = nullptr);
    ~CertificateWcs() override;

    bool init(const Db::dbt_certificates &row) override;
    QString commonName() const override;
    bool signData(const QByteArray &data, QByteArray *signature) override;
    bool isTrusted() const override;
    bool isValidEngineer() const override;
    QDateTime validFrom() const override;
    QDateTime validTo() const override;
    bool signPdfFile(const QString &file, const TsaAccess &tsa, Fexlo *fexlo) override;

    // The settings key of the user manual's address, linked from the hint
    // about an alias that occurs more than once (empty by default: no link).
    static const char *const ManualUrlKey;

private:
    void setCertificate(const WindowsCertificateContext &context);

    WindowsCertificateStore store;
    WindowsCertificateContext certificate;
};
