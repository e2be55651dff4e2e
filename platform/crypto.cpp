#include "platform/crypto.h"

#include <QStringList>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

namespace Platform {
namespace Crypto {

namespace {

std::function<void()> &setUpHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void init()
{
    // Loading "legacy" switches off the implicit default provider, so both
    // are loaded. Processing threads get here too: call_once makes a second
    // caller wait until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        if (setUpHook())
            setUpHook()();
        static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER *standard = OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
        // Given back before OpenSSL's own clean-up at exit (registered earlier,
        // so it runs later); dropped handles would stay behind as a leak.
        std::atexit([] {
            if (standard)
                OSSL_PROVIDER_unload(standard);
            if (legacy)
                OSSL_PROVIDER_unload(legacy);
        });
    });
}

void setSetUpHookForTesting(std::function<void()> hook)
{
    setUpHook() = std::move(hook);
}

QString errors()
{
    QStringList parts;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        parts << QString::fromLatin1(buf);
    }
    return parts.join(QLatin1String("; "));
}

Pkcs12Result parsePkcs12(const QByteArray &der, const std::vector<QByteArray> &passwords, Pkcs12Content *out)
{
    init();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(der.isEmpty() ? nullptr : d2i_PKCS12(nullptr, &p, der.size()),
                                                       PKCS12_free);
    ERR_clear_error();
    if (!p12)
        return Pkcs12Result::NotPkcs12;
    const bool mac = PKCS12_mac_present(p12.get());
    for (const QByteArray &password : passwords) {
        // None and empty differ in the file (no bytes, or a terminating
        // zero); PKCS12_parse tries both for an empty text.
        const char *pw = password.isEmpty() ? "" : password.constData();
        if (mac) {
            const bool fits = password.isEmpty()
                                  ? PKCS12_verify_mac(p12.get(), nullptr, 0) || PKCS12_verify_mac(p12.get(), "", 0)
                                  : PKCS12_verify_mac(p12.get(), pw, int(password.size()));
            ERR_clear_error();
            if (!fits)
                continue;
        }
        EVP_PKEY *key = nullptr;
        X509 *cert = nullptr;
        STACK_OF(X509) *ca = nullptr;
        const bool parsed = PKCS12_parse(p12.get(), pw, &key, &cert, &ca) == 1;
        ERR_clear_error();
        if (!parsed) {
            // Without a MAC a wrong password shows only here.
            if (!mac)
                continue;
            return Pkcs12Result::Broken;
        }
        *out = Pkcs12Content();
        out->key.reset(key, PKeyDeleter());
        out->certificate.reset(cert, X509Deleter());
        for (int i = 0; i < sk_X509_num(ca); ++i)
            out->others.emplace_back(sk_X509_value(ca, i), X509Deleter());
        sk_X509_free(ca);
        return Pkcs12Result::Ok;
    }
    return Pkcs12Result::BadPassword;
}

} // namespace Crypto
} // namespace Platform
