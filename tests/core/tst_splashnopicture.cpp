#include <QLabel>
#include <QSettings>
#include <QtTest>

#include "core/log.h"
#include "core/splash.h"

// Without its picture, or with a damaged one, the splash still runs the
// whole start-up. The damaged variant is this test built with a resource
// of its own in the picture's place.
class TestSplashNoPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.3.37"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        QSettings().clear();
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void startsWithoutPicture()
    {
        Q_CLEANUP_RESOURCE(core_resources);
#ifdef STILMAR_DAMAGED_PICTURE
        QVERIFY(QFile::exists(QStringLiteral(":/splash.svg")));
#else
        QVERIFY(!QFile::exists(QStringLiteral(":/splash.svg")));
#endif
        Splash *splash = Splash::instance();
        splash->show();
        QVERIFY(splash->findChild<QLabel *>(QStringLiteral("label"))->pixmap().isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!Log::logFileName().isEmpty(), 10000);
        QVERIFY(Log::memoryLog().contains(QStringLiteral("Info::info() Verze 0.3.37\r\n")));
        QVERIFY(splash->isVisible());
    }
};

QTEST_MAIN(TestSplashNoPicture)
#include "tst_splashnopicture.moc"
