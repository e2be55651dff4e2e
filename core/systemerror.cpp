/*
 * Turns an errno value into a Czech sentence for the user. Common disk and permission errors get
 * their own sentence, and EACCES and EPERM share one. Zero gives an unknown-error sentence. Any
 * other number is shown with the C library's strerror text, decoded from the local 8-bit encoding.
 */
#include "core/systemerror.h"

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
    case EIO:
        return tr("Chyba čtení nebo zápisu na disk (disk může být vadný nebo odpojený).");
    case 0:
        return tr("Neznámá chyba.");
    default:
        return tr("Systémová chyba %1: %2").arg(errnum).arg(QString::fromLocal8Bit(std::strerror(errnum)));
    }
}
