// The last steps of a run: the ZIP archive, the outputs attached into the
// request and its signature, delivery by e-mail and into a data box.
#include "worker/documentprojectworker.h"

#include <QFileInfo>

#include <memory>

#include "certificates/certificate.h"
#include "certificates/fexlo.h"
#include "certificates/mzip.h"
#include "core/log.h"
#include "delivery/datamailboxconnection.h"
#include "delivery/datamailboxserver.h"
#include "delivery/smtpsender.h"

namespace {
// The archive is made and replaced inside the output directory only.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String("..")) && QFileInfo(name).isRelative() && name != QLatin1String(".");
}
} // namespace

QString DocumentProjectWorker::outputPackagePath() const
{
    QString path;
    if (zip)
        path = folder.dir().absoluteFilePath(zipName);
    if (packIntoRequest)
        path = requestPath;
    return path;
}

void DocumentProjectWorker::checkZipName() const
{
    // The form appends ".zip" when it is missing; an empty name would come
    // out as the hidden file ".zip".
    const QString withSuffix =
        zipName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) ? zipName : zipName + QLatin1String(".zip");
    if (zipName.trimmed().isEmpty() || withSuffix == QLatin1String(".zip"))
        error(tr("Není zadaný název ZIP archivu."), tr("Zadejte název archivu, například zakazka.zip."));
    if (!isPlainFileName(zipName))
        error(tr("Název ZIP archivu není platný název souboru: „%1“").arg(zipName),
              tr("Zadejte název archivu bez lomítek a bez „..“, například zakazka.zip."));
    if (withSuffix.startsWith(QLatin1Char('.')))
        error(tr("Název ZIP archivu nesmí začínat tečkou: „%1“").arg(zipName),
              tr("Soubor s takovým názvem by byl skrytý. Zadejte název archivu, například zakazka.zip."));
}

void DocumentProjectWorker::stepZip()
{
    if (!zip)
        return;
    const QFile archive(folder.dir().absoluteFilePath(zipName));
    reportProgress(tr("Balím soubory do ZIP archivu"));
    info(tr("Balím soubory do ZIP archivu."), archive);
    checkFolder();
    if (!MZip::zip(zipName, folder.dir().absolutePath(), outputs))
        error(tr("Nepodařilo se vytvořit ZIP archiv."),
              tr("Zkontrolujte, zda máte oprávnění zapisovat do výstupního adresáře."), archive);
    // Packed by name: checked again now, when the archive holds what was
    // under those names.
    recordOutput(archive.fileName());
    checkFolder();
    stage = Stage::Packed;
    emit sigStep(StepPacked);
}

void DocumentProjectWorker::stepAttachToRequest()
{
    reportProgress(tr("Přikládám soubory do žádanky"));
    emit sigStep(StepPacked);
    attachOutputsToRequest();
    emit sigStep(StepPacked);
}

void DocumentProjectWorker::attachOutputsToRequest()
{
    info(tr("Přikládám soubory do žádanky."), QFile(requestPath));
    // Every output before the first attachment and after the last; between
    // them what each attachment reads and writes.
    checkFolder();
    for (const QString &path : qAsConst(outputs)) {
        if (path == requestPath)
            continue;
        checkFolder({requestPath, path});
        attachFile(requestPath, requestPath, path, QString(), QString());
        recordOutput(requestPath);
    }
    checkFolder();
    stage = Stage::Packed;
}

void DocumentProjectWorker::attachFile(const QString &input, const QString &output, const QString &file,
                                       const QString &newName, const QString &description)
{
    auto *fexlo = new Fexlo(this);
    fexlo->showMessages = false;
    forwardMessages(fexlo, "Fexlo");
    const bool attached = fexlo->attach(input, output, file, newName, description);
    fexlo->deleteLater();
    if (!attached)
        error(tr("Nepodařilo se přiložit soubory k žádance."), QString());
}

void DocumentProjectWorker::stepSignRequestWithAttachments()
{
    if (!packIntoRequest)
        return;
    // One file, signed once: no count of the project's files.
    QFile request(requestPath);
    info(tr("Podepisuji žádanku s přílohami."), request);
    certificateLine(STILMAR_FUNC);
    checkFolder();
    if (!signingCertificate->signPdf(request, nullptr))
        error(tr("Nepodařilo se podepsat žádanku."), request);
    recordOutput(requestPath);
}

void DocumentProjectWorker::stepSendMail()
{
    if (!sendMail)
        return;
    reportProgress(tr("Posílám e-mail"));
    info(tr("Posílám e-mail."));
    info(tr("Odesilatel: %1 <%2>").arg(senderName, senderAddress));
    info(tr("Příjemce: %1 <%2>").arg(recipientName, recipientAddress));
    info(tr("Předmět: %1").arg(subject));

    // An e-mail without its package would reach the office as if complete.
    const QString package = outputPackagePath();
    if (package.isNull())
        error(tr("Není co odeslat: výstup není zabalený do ZIP archivu ani přiložený k žádance."),
              tr("Zvolte zabalení výstupu do ZIP archivu nebo do žádanky."));
    if (!QFileInfo(package).isFile())
        error(tr("Soubor k odeslání neexistuje."), tr("Zpracujte projekt znovu."), QFile(package));

    // Sent as the folder holds it: only while it is still the run's result.
    checkFolder();
    std::unique_ptr<SMTP> smtp(new SMTP(this));
    forwardMessages(smtp.get(), "SMTP");
    smtp->setSender(senderAddress, senderName);
    smtp->addTo(recipientAddress, recipientName);
    smtp->setSubject(subject);
    smtp->setText(body);
    smtp->addAttachment(package);
    if (copyToMe)
        smtp->addBcc(senderAddress, senderName);
    if (!smtp->send()) {
        if (smtp->mayHaveArrived())
            error(tr("Odeslání e-mailu nebylo potvrzeno, e-mail mohl být doručen."),
                  tr("Před dalším odesláním ověřte u příjemce, zda e-mail dostal."));
        error(tr("Nepodařilo se odeslat poštu."), QString());
    }
    stage = Stage::Delivered;
    emit sigStep(StepMailed);
}

void DocumentProjectWorker::stepSendDataBox()
{
    if (!sendDataMailbox)
        return;
    reportProgress(tr("Posílám zprávu do datové schránky"));
    info(tr("Posílám zprávu do datové schránky."));
    std::unique_ptr<DataMailboxConnection> connection(new DataMailboxConnection());
    forwardMessages(connection.get(), "DataMailboxConnection");
    if (testDataMailbox) {
        info(tr("Používá se testovací datová schránka"));
        DataMailboxServer::testing.initializeConnection(connection.get());
    } else {
        DataMailboxServer::production.initializeConnection(connection.get());
    }
    connection->setCredentials(dataMailboxUser, dataMailboxPassword);
    QFile request(requestPath);
    checkFolder();
    connection->sendPdf(dataMailboxRecipient, subject, request);
    stage = Stage::Delivered;
}
