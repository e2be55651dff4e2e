#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "core/mmessagebox.h"

class TestMMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void box_data()
    {
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("withTitle");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("closeBy"); // 0 OK, 1 Escape, 2 close()
        QTest::newRow("warning, OK") << true << false << QStringLiteral("Nikdo není přihlášen.") << 0;
        QTest::newRow("warning with title, Escape") << true << true << QStringLiteral("Text") << 1;
        QTest::newRow("info, empty text, closed") << false << false << QString() << 2;
        QTest::newRow("info with title, OK") << false << true << QStringLiteral("Hotovo") << 0;
    }
    void box()
    {
        QFETCH(bool, warning);
        QFETCH(bool, withTitle);
        QFETCH(QString, text);
        QFETCH(int, closeBy);
        QString title, shownText;
        bool hasIcon = false;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<MMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            title = box->windowTitle();
            shownText = box->findChild<QLabel *>(QStringLiteral("f_message"))->text();
            hasIcon = !box->findChild<QLabel *>(QStringLiteral("f_icon"))->pixmap().isNull();
            if (closeBy == 0)
                box->findChild<QPushButton *>(QStringLiteral("pushButton_2"))->click();
            else if (closeBy == 1)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
        });
        QTimer guard;
        guard.setSingleShot(true);
        guard.callOnTimeout([] {
            if (QWidget *w = QApplication::activeModalWidget())
                w->close();
        });
        guard.start(5000);
        if (warning && withTitle)
            MMessageBox::warning(nullptr, QStringLiteral("Upozornění"), text);
        else if (warning)
            MMessageBox::warning(nullptr, text);
        else if (withTitle)
            MMessageBox::info(nullptr, QStringLiteral("Upozornění"), text);
        else
            MMessageBox::info(nullptr, text);
        QVERIFY(guard.isActive());
        QVERIFY(seen);
        QCOMPARE(title, withTitle ? QStringLiteral("Upozornění") : QStringLiteral("Dotaz"));
        QCOMPARE(shownText, text);
        QVERIFY(hasIcon);
    }

    void defaultText()
    {
        MMessageBox box;
        QCOMPARE(box.findChild<QLabel *>(QStringLiteral("f_message"))->text(), QStringLiteral("Zpráva aplikace Stilmar"));
    }
};

QTEST_MAIN(TestMMessageBox)
#include "tst_mmessagebox.moc"
