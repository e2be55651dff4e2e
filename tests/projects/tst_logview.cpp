// The processing log: a message longer than its column is wrapped onto more
// lines instead of being cut, and takes one line again when there is room.
#include <QtTest>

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
};

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
