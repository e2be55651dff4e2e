#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStyleFactory>

#include <cstdio>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "core/splash.h"
#include "projects/documentproject.h"
#include "projects/projectarguments.h"
#include "registers/registers.h"
#include "shell/entry.h"
#include "shell/preferences.h"
#include "shell/singleinstance.h"
#include "shell/startup.h"
#include "shell/stilmar.h"

int main(int argc, char *argv[])
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    Entry::probeTemporaryDirectory();

    // The identity decides where the settings live; set before anything reads them.
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.3.37"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("Stilmar"));
    QApplication app(argc, argv);
    MSettings::useProfileLocation();
    QString refusal;
    QString notice;
    if (!MSettings::makeProfilePrivate(&refusal, &notice)) {
        // Another user's settings or key would decide where the log goes and
        // could read every secret saved: nothing of them is used.
        Dialogs::warning(nullptr, QCoreApplication::translate("Splash", "Program nelze spustit"), refusal);
        return 1;
    }
    SingleInstance instance;
    if (instance.isRunning()) {
        // Only paths travel, made absolute here: the running instance has another working directory.
        const QStringList paths = ProjectArguments::filePaths(app.arguments(), QDir::currentPath());
        const QByteArray json = QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact);
        if (!instance.sendMessage(QString::fromUtf8(json), 5000)) {
            std::fprintf(stderr, "stilmar: %s\n", qPrintable(instance.errorString()));
            return 1;
        }
        return 0;
    }
    // Said by the start that opens a window, not by each hand-off to it.
    if (!notice.isEmpty())
        Dialogs::warning(nullptr, QCoreApplication::translate("Splash", "Složky přístupné jiným uživatelům"), notice);

    // The record kinds the lists, the factory and the login dialog open.
    Registers::registerDocumentKinds();
    DocumentProject::registerKind();

    QApplication::setStartDragDistance(8);
    Entry::setUpLanguage(app.arguments());

    QFile css(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("stilmar.css")));
    if (css.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(css.readAll()));

    Splash::setStartupSteps(&Shell::startUp);
    Preferences::installOpeners();
    Splash *splash = Splash::instance();
    splash->setVisible(true);
    // Hand-offs may come before the main window exists; they are held.
    QObject::connect(&instance, &SingleInstance::messageReceived, &app, &Stilmar::handOff);
    return app.exec();
}
