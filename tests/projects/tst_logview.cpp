// The processing log: a message longer than its column is wrapped onto more
// lines instead of being cut, and takes one line again when there is room; a
// peer's text reads as it came, HTML made on purpose as its text.
#include <QtTest>
#include <QTextDocument>

#include "core/workermessage.h"
#include "projects/logview.h"

class TestLogView : public QObject
{
    Q_OBJECT
private slots:
    void longMessageWrapsWhole()
    {
        LogView log;
        log.resize(420, 300);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        log.slotMessage(WorkerMessage(WorkerMessage::Info, QStringLiteral("Hotovo")));
        log.slotMessage(WorkerMessage(WorkerMessage::Info,
                                      QStringLiteral("Vytvářím výstupní adresář: /home/geodet/Zakázky 2026/"
                                                     "Rozdělení pozemku v katastrálním území Valeč u Hradiště/vystup")));
        QAbstractItemModel *m = log.model();
        auto height = [&](int row) { return log.visualRect(m->index(row, LogView::Title)).height(); };
        QTRY_VERIFY2(height(1) >= 2 * height(0), qPrintable(QStringLiteral("%1 %2").arg(height(0)).arg(height(1))));
        // Room enough again: one line.
        log.resize(1800, 300);
        QTRY_COMPARE(height(1), height(0));
    }

    void detailShownAsMeant_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("shown");
        const QString status = QStringLiteral("Příčina: služba datových schránek zprávu nepřijala.\nISDS chybový kód: 0\n"
                                              "ISDS status: 1216 Hodnota prvku <dmAnnotation> je chybná");
        QTest::newRow("peer's text, tag on a later line") << status << true << status;
        const QString first = QStringLiteral("Text chyby: <b>Hodnota</b> prvku <dmAnnotation> &amp; je chybná\n  druhý řádek");
        QTest::newRow("peer's text, tag on the first line") << first << true << first;
        QTest::newRow("HTML made on purpose") << QStringLiteral("<b>Soubor</b> &amp; <i>podpis</i>") << false
                                              << QStringLiteral("Soubor & podpis");
    }

    // The Detail column and the message's tool tip both show the detail as
    // it is meant: a plain one whole, with its line breaks.
    void detailShownAsMeant()
    {
        QFETCH(QString, detail);
        QFETCH(bool, plain);
        QFETCH(QString, shown);
        LogView log;
        WorkerMessage message(WorkerMessage::Error, QStringLiteral("Odeslání zprávy selhalo."), detail);
        message.detailIsPlain = plain;
        log.slotMessage(message);
        QAbstractItemModel *m = log.model();
        QCOMPARE(m->index(0, LogView::Detail).data().toString(), shown);
        // A tool tip is rich text when its start looks like markup.
        const QString tip = m->index(0, LogView::Title).data(Qt::ToolTipRole).toString();
        QTextDocument document;
        document.setHtml(tip);
        const QString tipShown = Qt::mightBeRichText(tip) ? document.toPlainText() : tip;
        QCOMPARE(tipShown, shown);
    }
};

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
