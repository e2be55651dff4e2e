#include "platform/systemerror.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

QString systemErrorText(int errnum)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SystemError", text); };
    switch (errnum) {
    case ENOSPC:
        return tr("Na disku není dost volného místa.");
    case EACCES:
    case EPERM:
        return tr("Chybí oprávnění k souboru nebo adresáři.");
    case ENOENT:
        return tr("Soubor nebo adresář neexistuje.");
    case EROFS:
        return tr("Disk je připojený jen pro čtení.");
    case EDQUOT:
        return tr("Byla překročena disková kvóta.");
    case ENAMETOOLONG:
        return tr("Název souboru nebo cesta je pro tento disk příliš dlouhá.");
    case ELOOP:
        return tr("Cesta vede přes symbolický odkaz, který program nenásleduje, nebo přes smyčku odkazů.");
    case EISDIR:
        return tr("Na místě souboru je adresář.");
    case ENOTDIR:
        return tr("Část cesty není adresář.");
    case EFBIG:
        return tr("Soubor je příliš velký (překračuje limit velikosti souboru).");
    case EIO:
        return tr("Chyba čtení nebo zápisu na disk (disk může být vadný nebo odpojený).");
    case 0:
        return tr("Neznámá chyba.");
    default:
        return tr("Systémová chyba %1: %2").arg(errnum).arg(QString::fromLocal8Bit(std::strerror(errnum)));
    }
}
