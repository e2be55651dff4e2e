#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "core/splash.h"

class TestSettings : public QObject
{
    Q_OBJECT

    // The store as another settings object (or another process) sees it.
    static QVariant storedValue(const QString &key)
    {
        QSettings other(QCoreApplication::organizationName(), QCoreApplication::applicationName());
        return other.value(key);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.3.37"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("Stilmar"));
        QSettings().clear();
    }

    void singletonsAreChildrenOfTheSplash()
    {
        MSettings *settings = MSettings::instance();
        QCOMPARE(MSettings::instance(), settings);
        QCOMPARE(settings->parent(), Splash::instance());
        MsgCenter *hub = MsgCenter::instance();
        QCOMPARE(MsgCenter::instance(), hub);
        QCOMPARE(hub->parent(), Splash::instance());
    }

    void writesReachTheIniFileAtOnce()
    {
        const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/Stilmar/varnel.conf");
        MSettings::instance()->setValue(QStringLiteral("smtp/host"), QStringLiteral("posta.example.cz"));
        MSettings::instance()->setValue(QStringLiteral("smtp/user"), QStringLiteral("Jiří Šťastný"));
        QCOMPARE(storedValue(QStringLiteral("smtp/host")).toString(), QStringLiteral("posta.example.cz"));
        QCOMPARE(storedValue(QStringLiteral("smtp/user")).toString(), QStringLiteral("Jiří Šťastný"));
        QFile ini(file);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(ini.readAll());
        QVERIFY(text.contains(QStringLiteral("[smtp]")));
        QVERIFY(text.contains(QStringLiteral("host=posta.example.cz")));
        QVERIFY(text.contains(QStringLiteral("Jiří Šťastný")));
    }

    void valueAndDefaults()
    {
        MSettings *settings = MSettings::instance();
        QVERIFY(!settings->value(QStringLiteral("general/missing")).isValid());
        QCOMPARE(settings->value(QStringLiteral("general/missing"), true).toBool(), true);
        settings->setValue(QStringLiteral("general/showsplash"), false);
        QCOMPARE(settings->value(QStringLiteral("general/showsplash"), true).toBool(), false);
        // Keys are case-sensitive.
        settings->setValue(QStringLiteral("Export/csvSeparator"), QStringLiteral(";"));
        QVERIFY(!settings->value(QStringLiteral("export/csvseparator")).isValid());
    }

    void removeOfAGroupRemovesItsKeys()
    {
        MSettings *settings = MSettings::instance();
        settings->setValue(QStringLiteral("Export/decimal"), QStringLiteral(","));
        settings->setValue(QStringLiteral("Export/csvHeaders"), true);
        settings->setValue(QStringLiteral("Exports"), 1);
        QVERIFY(storedValue(QStringLiteral("Export/decimal")).isValid());
        settings->remove(QStringLiteral("Export"));
        QVERIFY(!storedValue(QStringLiteral("Export/decimal")).isValid());
        QVERIFY(!storedValue(QStringLiteral("Export/csvHeaders")).isValid());
        QVERIFY(storedValue(QStringLiteral("Exports")).isValid());
        settings->remove(QStringLiteral("Exports"));
        QVERIFY(!storedValue(QStringLiteral("Exports")).isValid());
    }

    // Senders and listeners connect by these signatures.
    void hubSignals()
    {
        const char *const signatures[] = {"preferencesChanged()", "loggedIn(int)", "loggedOut()",
                                          "certificateChanged(int)", "timeauthorityChanged(int)",
                                          "fileChanged(int)", "userChanged(int)", "projectChanged(int)",
                                          "certificationChanged(int)", "loginRqst()"};
        const QMetaObject &meta = MsgCenter::staticMetaObject;
        int previous = -1;
        for (const char *signature : signatures) {
            const int index = meta.indexOfSignal(signature);
            QVERIFY2(index > previous, signature);
            previous = index;
        }
        QSignalSpy spy(MsgCenter::instance(), SIGNAL(projectChanged(int)));
        emit MsgCenter::instance()->projectChanged(7);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toInt(), 7);
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
