#include <QApplication>

#include "core/splash.h"
#include "registers/registers.h"
#include "shell/startup.h"

int main(int argc, char *argv[])
{
    // The identity decides where the settings live; set before anything reads them.
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.3.37"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("Stilmar"));
    QApplication app(argc, argv);
    // The record kinds the lists, the factory and the login dialog open.
    Registers::registerDocumentKinds();

    Splash::setStartupSteps(&Shell::startUp);
    Splash *splash = Splash::instance();
    splash->setVisible(true);
    return app.exec();
}
