/*
 * Exercises MMessageBox's static warning and info helpers, which block while the box is open. Each
 * test schedules a zero-delay timer that fires inside that modal loop, finds the box as the active
 * modal widget, records what it shows and closes it. The values the lambda captured by reference
 * are checked only after the helper returns. box() covers titles, text, icon and three ways of
 * closing. The layout tests measure the box against the screen's available geometry for very wide
 * and very tall texts, and defaultText checks a box built directly.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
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
        // This column selects how the lambda closes the box: clicking pushButton_2, pressing
        // Escape, or calling close().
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
        // The timer fires inside the helper's modal loop, so the active modal widget is the box.
        // If it is not an MMessageBox, the lambda returns early and seen stays false, which fails
        // the test.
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
        // The guard closes whatever modal widget is open after five seconds, so a missed timer
        // cannot hang the run.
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
        // The guard still being active shows that the box was closed by the lambda, not by the
        // timeout.
        QVERIFY(guard.isActive());
        QVERIFY(seen);
        // Without an explicit title, both helpers use the same default title.
        QCOMPARE(title, withTitle ? QStringLiteral("Upozornění") : QStringLiteral("Dotaz"));
        QCOMPARE(shownText, text);
        // An icon is expected for both kinds, even when the text is empty.
        QVERIFY(hasIcon);
    }

    // A line longer than the screen is wide (the lost-key notice names the
    // key file under a long home folder) wraps inside a box that fits on the
    // screen, and the label is tall enough for every wrapped line; a line of
    // text is not squeezed into a column narrower than 60 characters.
    void longLinesWrapOnTheScreen_data()
    {
        QTest::addColumn<QString>("text");
        // The long home path contains spaces, parentheses, an apostrophe, an ampersand and a dash,
        // and it is inserted through %1 to make a line wider than a typical screen.
        const QString home = QStringLiteral("/home/Zakázky (2026)/Novák's & syn – zeměměřické práce/"
                                            "kancelář Hluboká nad Vltavou/home");
        QTest::newRow("lost key under a long home")
            << QStringLiteral("Uložená hesla nelze přečíst: klíč, kterým je program chránil, se ztratil nebo ho "
                              "nahradil jiný (soubor klíče %1/.config/Stilmar/stilmar.key). Je třeba je zadat "
                              "znovu:\nheslo uživatele „Jan Novák“\nheslo k poštovnímu serveru (Nastavení)\n"
                              "Máte-li zálohu souboru klíče, ukončete program a vraťte ji na místo.")
                   .arg(home);
        QTest::newRow("one long sentence")
            << QStringLiteral("Nastavení nelze uložit do souboru %1/.config/Stilmar/varnel.conf: Chybí oprávnění "
                              "k souboru nebo adresáři. Nastavení nebylo uloženo.")
                   .arg(home);
        QTest::newRow("open folders named at start")
            << QStringLiteral("Do těchto složek mohou zapisovat i jiní uživatelé: /home/jan/.local. Program je "
                              "ponechal, jak jsou; jiný uživatel v nich může nahradit složky programu. Odeberte jim "
                              "právo zápisu (chmod go-w).");
        // The short row checks that the 60-character minimum width still holds when no line needs
        // wrapping.
        QTest::newRow("short sentence") << QStringLiteral("Nikdo není přihlášen.");
    }
    void longLinesWrapOnTheScreen()
    {
        QFETCH(QString, text);
        QRect screen;
        QRect frame;
        int labelHeight = 0;
        int needed = 0;
        int labelWidth = 0;
        int lineWidth = 0;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<MMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            auto *label = box->findChild<QLabel *>(QStringLiteral("f_message"));
            screen = box->screen()->availableGeometry();
            frame = box->frameGeometry();
            labelHeight = label->height();
            // heightForWidth gives the height the wrapped text needs at the label's current width,
            // which is compared with the height the label actually got.
            needed = label->heightForWidth(label->width());
            labelWidth = label->width();
            const QFontMetrics metrics(label->font());
            for (const QString &line : text.split(QLatin1Char('\n')))
                lineWidth = qMax(lineWidth, metrics.horizontalAdvance(line));
            // The expected width is the widest line, capped at 60 average characters. A wider line
            // may wrap, but the label must be at least as wide as the smaller of the two; with an
            // average of 7 px, a 1000 px line caps at 420 px.
            lineWidth = qMin(lineWidth, 60 * metrics.averageCharWidth());
            box->close();
        });
        MMessageBox::warning(nullptr, QStringLiteral("Klíč pro ochranu hesel se ztratil"), text);
        // An empty screen rectangle means the lambda never saw the box.
        QVERIFY(!screen.isEmpty());
        // Only the width is checked here; the tall-text test below checks the whole frame.
        QVERIFY2(frame.width() <= screen.width(),
                 qPrintable(QStringLiteral("box %1 px wide, screen %2 px").arg(frame.width()).arg(screen.width())));
        QVERIFY2(needed > 0 && labelHeight >= needed,
                 qPrintable(QStringLiteral("label %1 px high, text needs %2 px").arg(labelHeight).arg(needed)));
        QVERIFY2(labelWidth >= lineWidth,
                 qPrintable(QStringLiteral("label %1 px wide, a line needs %2 px").arg(labelWidth).arg(lineWidth)));
    }

    // A text taller than the screen (the lost-key notice naming dozens of
    // users' passwords) keeps the box within the screen, and its last line,
    // the advice after the list, can be scrolled to and read.
    void tallTextStaysOnTheScreen()
    {
        // 82 lines in total: an introduction, 80 user lines and a closing line of advice, enough
        // to exceed a screen's height.
        QStringList lines{QStringLiteral("Soubor klíče /home/jan/.config/Stilmar/stilmar.key, kterým program chránil "
                                         "hesla, chybí. Uložená hesla proto nelze přečíst a je třeba je zadat znovu:")};
        for (int i = 1; i <= 80; ++i)
            lines << QStringLiteral("heslo uživatele „Uživatel %1“").arg(i);
        lines << QStringLiteral("Máte-li zálohu souboru klíče, ukončete program a vraťte ji na místo.");
        QRect screen;
        QRect frame;
        bool lastLineSeen = false;
        bool okOnScreen = false;
        QString shownText;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<MMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            screen = box->screen()->availableGeometry();
            frame = box->frameGeometry();
            auto *label = box->findChild<QLabel *>(QStringLiteral("f_message"));
            shownText = label->text();
            auto *ok = box->findChild<QPushButton *>(QStringLiteral("pushButton_2"));
            // The OK button must be shown and lie wholly inside the box's own rectangle, so it can
            // be reached without scrolling the box off the screen.
            okOnScreen = ok->isVisible() && box->rect().contains(QRect(ok->mapTo(box, QPoint(0, 0)), ok->size()));
            // As far down as the user can scroll, the label's last line is inside the box.
            for (QWidget *w = label->parentWidget(); w && w != box; w = w->parentWidget())
                if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            const int lineHeight = label->fontMetrics().lineSpacing();
            const bool wholeLabel = label->height() >= label->heightForWidth(label->width());
            // The last line is a 1 px wide strip, one line-spacing high, at the label's bottom
            // edge, mapped into the box's coordinates.
            const QRect lastLine(label->mapTo(box, QPoint(0, label->height() - lineHeight)), QSize(1, lineHeight));
            QRect visible = box->rect();
            for (QWidget *w = label->parentWidget(); w && w != box; w = w->parentWidget())
                visible &= QRect(w->mapTo(box, QPoint(0, 0)), w->size());
            // The label must also be laid out at its full wrapped height; otherwise its bottom
            // strip would not be the text's real last line.
            lastLineSeen = wholeLabel && visible.contains(lastLine);
            box->close();
        });
        MMessageBox::warning(nullptr, QStringLiteral("Klíč pro ochranu hesel se ztratil"), lines.join(QLatin1Char('\n')));
        QVERIFY(!screen.isEmpty());
        QCOMPARE(shownText, lines.join(QLatin1Char('\n')));
        // The whole frame, title bar included, must fit inside the available geometry, not just
        // its width.
        QVERIFY2(screen.contains(frame),
                 qPrintable(QStringLiteral("box %1x%2 at %3,%4, screen %5x%6")
                                .arg(frame.width())
                                .arg(frame.height())
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(screen.width())
                                .arg(screen.height())));
        QVERIFY(okOnScreen);
        QVERIFY(lastLineSeen);
    }

    void defaultText()
    {
        MMessageBox box;
        // A box built directly, without the helpers, shows a default text in f_message.
        QCOMPARE(box.findChild<QLabel *>(QStringLiteral("f_message"))->text(), QStringLiteral("Zpráva aplikace Stilmar"));
    }
};

QTEST_MAIN(TestMMessageBox)
#include "tst_mmessagebox.moc"
