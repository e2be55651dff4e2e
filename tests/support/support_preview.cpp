// Shows the support dialogs for a look under Xvfb (screenshots of the Czech
// texts); not a test. Argument: about [tab], logsender, news.
#include <QApplication>
#include <QTabWidget>

#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/msgcenter.h"
#include "login/currentuser.h"
#include "support/about.h"
#include "support/logsender.h"
#include "support/newversioncheck.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The names are set before MsgCenter and currentUser are created.
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    new MsgCenter(&app);
    // Called only for its effect; the result is discarded.
    currentUser(&app);
    // value(1) is empty when no argument is given, which falls through to the news branch.
    const QString what = app.arguments().value(1);
    if (what == QLatin1String("about")) {
        About *about = About::instance();
        // A missing or non-numeric tab argument gives 0, the first tab.
        about->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(app.arguments().value(2).toInt());
        about->show();
    } else if (what == QLatin1String("logsender")) {
        // The sample path contains a space.
        auto *sender = new LogSender(nullptr, {QStringLiteral("/tmp/a b.pdf")});
        sender->show();
    } else {
        // Any argument other than about or logsender, including none, shows the new-version
        // message.
        MessageDialog::addEvent(Message(NewVersionCheck::tr("Nainstalujte si novou verzi"),
                                        NewVersionCheck::newVersionText(QStringLiteral("0.3.38"),
                                                                        QStringLiteral("https://example.cz/stilmar"),
                                                                        QStringLiteral("Opravy podpisu\nNový dialog"))));
    }
    return app.exec();
}
