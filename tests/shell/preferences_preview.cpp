// Opens "Nastavení" over a main window on a database with two users, for a
// look under Xvfb at editors opened from its lists and at the list previews;
// the users list starts with its preview saved at width 0, as a first session
// that never showed it leaves it. Ends by itself after the seconds given
// (default 300).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>

#include "core/msettings.h"
#include "db/database.h"
#include "registers/registers.h"
#include "shell/preferences.h"
#include "previewsetup.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 300;
    QTemporaryDir tmp;
    MSettings *settings = setUpPreview(&app, tmp);
    {
        QSplitter zero;
        zero.addWidget(new QLabel(&zero));
        zero.addWidget(new QLabel(&zero));
        zero.setSizes({0, 858});
        settings->setValue(QStringLiteral("documentlist_f_tab_users_user_splitterState"), zero.saveState());
    }
    auto *db = new Db::Database(&app);
    for (const char *name : {"Jan Novák", "Cibulka Ema"}) {
        Db::dbt_users u;
        u.name = QString::fromUtf8(name);
        u.company = QStringLiteral("Geodezie Brno s.r.o.");
        u.idnumber = QStringLiteral("654876");
        db->saveUser(u);
    }
    Registers::registerDocumentKinds();

    QMainWindow main;
    main.setWindowTitle(QStringLiteral("Stilmar"));
    main.setCentralWidget(new QLabel(QStringLiteral("Hlavní okno"), &main));
    main.resize(1100, 760);
    main.move(0, 0);
    main.show();
    QTimer::singleShot(200, &main, [&main] { Preferences::openDialog(&main, false); });
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec();
}
