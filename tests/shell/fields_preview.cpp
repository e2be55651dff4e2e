// Pictures of the whole screen for a look under Xvfb at what the keyboard and
// the questions do: an area editor just opened with letters typed at once, a
// certification entry whose typed date is refused at "Uložit", and the
// first-run wizard after "< Zpět" and "Další >" and at "Storno".
// fields_preview OUTPUT-DIRECTORY; ends by itself.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "db/database.h"
#include "framework/documentfactory.h"
#include "framework/documentwidget.h"
#include "registers/formlistdates.h"
#include "registers/registers.h"
#include "shell/initwizard.h"
#include "previewsetup.h"

namespace {

QString s_out;

void settle()
{
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QTest::qWait(25);
    }
}

void shoot(const QString &name)
{
    settle();
    QApplication::primaryScreen()->grabWindow(0).save(QDir(s_out).filePath(name + QStringLiteral(".png")));
}

// Shoots the screen while the next modal box is up, then closes it with Escape.
void shootNextBox(const QString &name)
{
    QTimer::singleShot(800, [name] {
        shoot(name);
        if (QWidget *box = QApplication::activeModalWidget())
            QTest::keyClick(box, Qt::Key_Escape);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    s_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir tmp;
    setUpPreview(&app, tmp);
    auto *db = new Db::Database(&app);
    Registers::registerDocumentKinds();

    // Typed right after opening: the letters land in "Číslo".
    DocumentWidget *area = createDocumentWindow("katastr", nullptr);
    area->resize(640, 300);
    area->show();
    area->slotLoad(QVariant());
    QApplication::setActiveWindow(area);
    settle();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("607754"));
    shoot(QStringLiteral("focus-area-new"));
    delete area;

    // "29.2." in a year without it, typed into the dates list and saved.
    Db::dbt_certifications entry;
    entry.year = 2026;
    entry.number = 12;
    entry.name = QStringLiteral("Zaměření Hluboká");
    entry.dates = {QDateTime(QDate(2025, 3, 5), QTime(10, 0))};
    const int id = db->saveCertification(entry).toInt();
    DocumentWidget *book = createDocumentWindow("certification", nullptr);
    book->resize(640, 360);
    book->show();
    book->slotLoad(id);
    QApplication::setActiveWindow(book);
    settle();
    auto *dates = book->findChild<FormlistDates *>(QStringLiteral("f_dates"));
    book->findChild<QTabWidget *>(QStringLiteral("f_tabwidget"))->setCurrentWidget(dates->parentWidget());
    dates->addItemAction()->trigger();
    settle();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("29.2."));
    shootNextBox(QStringLiteral("refused-date"));
    book->saveButton()->click();
    shoot(QStringLiteral("refused-date-after"));
    delete book;

    // The user page filled, back and forth, then Storno.
    InitWizard wizard(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    wizard.show();
    QApplication::setActiveWindow(&wizard);
    wizard.next();
    QWizardPage *user = wizard.currentPage();
    const QList<QPair<const char *, QString>> typed{{"f_user_name", QStringLiteral("Ing. Jana Dvořáková")},
                                                    {"f_user_passwd", QStringLiteral("tajne")},
                                                    {"f_user_passwd2", QStringLiteral("tajne")},
                                                    {"f_user_email", QStringLiteral("jana@example.cz")}};
    for (const auto &field : typed)
        user->findChild<QLineEdit *>(QLatin1String(field.first))->setText(field.second);
    wizard.back();
    settle();
    wizard.next();
    shoot(QStringLiteral("wizard-back-and-forth"));
    shootNextBox(QStringLiteral("wizard-storno"));
    wizard.button(QWizard::CancelButton)->click();
    shoot(QStringLiteral("wizard-after-no"));
    return 0;
}
