// The manifest "Overeni_UOZI.txt": the certification, the signer and the
// SHA-512 digest of every listed output, fixed to the byte.
#include "worker/documentprojectworker.h"

#include <QDate>
#include <QFileInfo>

#include <memory>

#include <openssl/evp.h>

#include "certificates/certificate.h"
#include "platform/partfile.h"
#include "platform/systemerror.h"

namespace {
constexpr qint64 BlockSize = 1 << 20;
const char *const CrLf = "\r\n";

struct MdCtxFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
} // namespace

// The digest of the whole file, read in blocks; a file that cannot be read
// to its end fails the run (never the digest of a part).
QByteArray DocumentProjectWorker::fileDigest(const QString &path) const
{
    QFile file(path);
    const auto unreadable = [&] {
        error(tr("Nepodařilo se přečíst soubor."),
              tr("Zkontrolujte, zda máte oprávnění číst soubory ve výstupním adresáři."), file);
    };
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        unreadable();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1)
        unreadable();
    std::unique_ptr<char[]> buffer(new char[BlockSize]);
    for (;;) {
        const qint64 n = file.read(buffer.get(), BlockSize);
        if (n < 0)
            unreadable();
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.get(), size_t(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &length) != 1)
        unreadable();
    return QByteArray(reinterpret_cast<const char *>(md), int(length));
}

void DocumentProjectWorker::stepCreateManifest()
{
    QByteArray text;
    text += QStringLiteral("Náležitostmi a přesností odpovídá právním předpisům.").toUtf8() + CrLf;
    text += QByteArray::number(certificationNumber) + '/' + QByteArray::number(certificationYear) + CrLf;
    text += QDate::currentDate().toString(QStringLiteral("d.M.yyyy")).toUtf8() + CrLf;
    text += signingCertificate->commonName().toUtf8() + CrLf;
    text += QByteArray("----") + CrLf;

    // Digested from the copies: only while they are still the run's.
    checkFolder();
    bool listed = false;
    for (const ProjectFileInfo &file : qAsConst(files)) {
        const QString target = outputFilePath(file);
        if (!QFile::exists(target))
            fileVanished(QFile(target));
        if (!file.zpmz && !dsps)
            continue;
        reportProgress(tr("Zapisuji soubory do \"Overeni_UOZI.txt\""));
        ++fileCounter;
        info(tr("Vkládám název a hash souboru do \"Overeni_UOZI.txt\".") + countSuffix(), QFile(file.path));
        text += folder.zpmzDir().relativeFilePath(target).toUtf8() + ';' + fileDigest(target).toHex().toUpper() + CrLf;
        // The request travels with the manifest inside it: the line holds
        // for the bytes before the attachments, and only this log says how
        // many there are.
        if (packIntoRequest && target == requestPath)
            info(tr("Žádanka %1 je v \"Overeni_UOZI.txt\" uvedena před přiložením souborů: otisk platí pro "
                    "prvních %2 bajtů odeslané žádanky (konec na značce %%EOF).")
                     .arg(QFileInfo(target).fileName())
                     .arg(QFileInfo(target).size()),
                 QFile(target));
        listed = true;
    }
    if (!listed && !dsps)
        error(tr("V projektu není žádný ZPMZ soubor."), tr("Přidejte do projektu ZPMZ soubory."));

    // Digesting a large project takes its time.
    checkFolder();
    QFile manifest(manifestPath());
    reportProgress(tr("Ukládám \"Overeni_UOZI.txt\""));
    info(tr("Ukládám \"Overeni_UOZI.txt\"."), manifest);
    // Signed and stamped under its temporary name: the manifest gets its
    // own name last, so a folder with a manifest holds its .p7s and .tsr.
    manifestPart = std::make_unique<PartFile>(manifest.fileName());
    if (!manifestPart->open())
        error(tr("Nepodařilo se otevřít soubor k zápisu."), systemErrorText(manifestPart->error()), manifest);
    if (!manifestPart->write(text))
        error(tr("Nepodařilo se zapsat soubor."), systemErrorText(manifestPart->error()), manifest);
    manifestPart->closeHandle();
    // Signed and time-stamped from these bytes: a file read again could end
    // early on a read error and the signature would cover a part.
    manifestBytes = text;
    recordOutput(manifestTemporaryPath());
    // Listed here, before its signature, for the archive's order.
    outputs << manifest.fileName();
}
