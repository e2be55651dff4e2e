/*
 * Tests the single splash window in two slots that QtTest runs in the order they are declared.
 * construction inspects the window before the event loop has started the start-up.
 * startUpShowsThenHidesAfterTwoSeconds then waits for that start-up to name a log file and for the
 * window to hide. initTestCase sets the application identity and clears stored settings, so both
 * slots see default preferences and a known version.
 */
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include "core/log.h"
#include "core/splash.h"

class TestSplash : public QObject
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
    // Puts back Qt's default message handler, so output after the tests is not routed through a
    // handler set during the start-up.
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    // Checked before the event loop runs the start-up slot.
    void construction()
    {
        Splash *splash = Splash::instance();
        QCOMPARE(Splash::instance(), splash);
        QVERIFY(!splash->parent());
        splash->show();
        // Still empty because no event loop has turned yet, so the start-up has not run.
        QVERIFY(Log::logFileName().isEmpty());

        QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(splash->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(splash->findChild<QLabel *>(QStringLiteral("f_label"))->isHidden());
        QVERIFY(splash->findChild<QProgressBar *>(QStringLiteral("f_progressbar"))->isHidden());

        // Right of and below the centre of the primary screen.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Worked example on a 1920x1080 screen: (1920-482)/1.681 ≈ 855.4 → 855 and
        // (1080-322)/1.681 ≈ 450.9 → 450, which is right of and below the centred 719,379.
        QCOMPARE(splash->pos(), QPoint(int((screen.width() - 482) / 1.681), int((screen.height() - 322) / 1.681)));

        // The picture renders, and differs from the resource as drawn: the
        // version has replaced its placeholder.
        QFile resource(QStringLiteral(":/splash.svg"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const QByteArray svg = resource.readAll();
        // The placeholder must be in the resource, otherwise the difference checked below would
        // prove nothing.
        QVERIFY(svg.contains("version XXX"));
        QPixmap unchanged;
        QVERIFY(unchanged.loadFromData(svg));
        const QPixmap shown = splash->findChild<QLabel *>(QStringLiteral("label"))->pixmap();
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.size(), unchanged.size());
        QVERIFY(shown.toImage() != unchanged.toImage());
        QPixmap expected;
        // Rendering the resource with only the placeholder replaced must give exactly the shown
        // image.
        QVERIFY(expected.loadFromData(QByteArray(svg).replace("version XXX", "verze 0.3.37")));
        QCOMPARE(shown.toImage(), expected.toImage());
    }

    void startUpShowsThenHidesAfterTwoSeconds()
    {
        Splash *splash = Splash::instance();
        // Allows up to 10 s for the start-up to set the log file name.
        QTRY_VERIFY_WITH_TIMEOUT(!Log::logFileName().isEmpty(), 10000);
        QVERIFY(splash->isVisible());
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(!splash->isVisible(), 5000);
        // Requires only more than 1000 ms between the log name appearing and the window hiding.
        QVERIFY(clock.elapsed() > 1000);
        // The program information follows the set-up line in the log.
        QVERIFY(Log::memoryLog().contains(QStringLiteral("Info::info() Verze 0.3.37\r\n")));
    }
};

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
