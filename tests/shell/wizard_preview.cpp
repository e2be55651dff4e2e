// Shows one page of the first-run wizard with sample input, for a look at
// the Czech texts under Xvfb: wizard_preview PAGE [PKCS12-FILE-WITHOUT-PASSWORD].
// Ends by itself after a few seconds.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "core/dialogs.h"
#include "core/msettings.h"
#include "db/database.h"
#include "platform/dataprotection.h"
#include "shell/initwizard.h"
#include "previewsetup.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // A missing or non-numeric first argument gives 0, so the wizard then starts on page id 0.
    const int page = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    // tmp lives until main returns, so whatever setUpPreview places in it lasts through
    // app.exec().
    QTemporaryDir tmp;
    MSettings *settings = setUpPreview(&app, tmp);
    settings->setValue(QStringLiteral("smtp/host"), QStringLiteral("smtp.seznam.cz"));
    settings->setValue(QStringLiteral("smtp/user"), QStringLiteral("jana.dvorakova"));
    // The password is stored through DataProtection::protect, not as plain text.
    settings->setValue(QStringLiteral("smtp/password"), Platform::DataProtection::protect(QStringLiteral("x")));
    // The database is parented to app, which owns and deletes it.
    new Db::Database(&app);

    InitWizard wizard(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    // The start page must be set before show() so the wizard opens on it.
    wizard.setStartId(page);
    wizard.show();
    if (page == InitWizard::UserPage) {
        auto *w = wizard.page(page);
        w->findChild<QLineEdit *>(QStringLiteral("f_user_passwd"))->setText(QStringLiteral("tajne"));
        // The repeated password differs from the first by one character, so the page is shown with
        // a mismatching pair.
        w->findChild<QLineEdit *>(QStringLiteral("f_user_passwd2"))->setText(QStringLiteral("tajn"));
        w->findChild<QLineEdit *>(QStringLiteral("f_user_email"))->setText(QStringLiteral("jana@example.cz"));
        if (argc > 2) {
            // The file is queued before the click, so the load started by f_load_file picks up
            // argv[2].
            Dialogs::setNextFilesForTesting({QString::fromLocal8Bit(argv[2])});
            w->findChild<QPushButton *>(QStringLiteral("f_load_file"))->click();
        }
    }
    // Quits after 6000 ms so a run under Xvfb needs no input.
    QTimer::singleShot(6000, &app, &QApplication::quit);
    return app.exec();
}
