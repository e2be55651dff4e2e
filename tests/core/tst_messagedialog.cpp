/*
 * Drives the MessageDialog singleton through its static entry points and checks what its labels
 * and buttons show. The helpers find the one MessageDialog among the top-level widgets and read
 * its children by object name, so every check depends on those names. initTestCase fixes the
 * application identity, clears stored settings and waits for start-up to finish. init then closes
 * any dialog left by the previous test and shows the splash, so each test starts with no dialog
 * and can see whether the dialog hides the splash.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include "core/log.h"
#include "core/messagedialog.h"
#include "core/splash.h"

class TestMessageDialog : public QObject
{
    Q_OBJECT

    static MessageDialog *dialog()
    {
        // Returns the first MessageDialog among the top-level widgets, or null when there is none.
        // The helpers below dereference the result, so they may only be called while a dialog
        // exists.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<MessageDialog *>(w))
                return d;
        return nullptr;
    }
    // Children are looked up by object name. A renamed widget in the dialog makes this return null
    // and the test crash rather than fail.
    static QLabel *label(const char *name) { return dialog()->findChild<QLabel *>(QLatin1String(name)); }
    static QPushButton *button(const char *name)
    {
        return dialog()->findChild<QPushButton *>(QLatin1String(name));
    }
    // Reads the position-of-total text, e.g. 1/3 when the first of three entries is shown.
    static QString counter() { return label("f_number")->text(); }

private slots:
    void initTestCase()
    {
        // The identity must be set before QSettings() is constructed, because a default QSettings
        // picks its store from these names; clearing it gives each run empty stored settings.
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.3.37"));
        QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
        QSettings().clear();
        // Let the start-up slot finish first, so it does not show the splash
        // again behind the tests' back.
        Splash::instance()->show();
        // This test treats a non-empty log file name as the sign that start-up has run;
        // processEvents then delivers whatever is still queued.
        QTRY_VERIFY_WITH_TIMEOUT(!Log::logFileName().isEmpty(), 10000);
        QCoreApplication::processEvents();
    }
    // Passing null restores Qt's default message handler for teardown.
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    // Every test starts without a dialog.
    void init()
    {
        if (dialog()) {
            // Cancel ends the dialog by deferred deletion. Sending the posted DeferredDelete
            // events destroys it now; otherwise dialog() would still find it and the check below
            // would fail.
            button("f_cancel")->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(!dialog());
        // With the splash visible at the start, a later !isVisible() shows that the dialog hid it.
        Splash::instance()->show();
    }

    void pagingAndCounter()
    {
        MessageDialog::message(QStringLiteral("první"));
        QVERIFY(dialog());
        QVERIFY(dialog()->isVisible());
        QVERIFY(dialog()->isModal());
        QVERIFY(!Splash::instance()->isVisible());
        // With a single entry, both paging buttons are disabled.
        QCOMPARE(counter(), QStringLiteral("1/1"));
        QVERIFY(!button("f_previous")->isEnabled());
        QVERIFY(!button("f_next")->isEnabled());
        // A one-text message shows its text in both places.
        QCOMPARE(label("f_description")->text(), QStringLiteral("první"));
        QCOMPARE(label("f_message")->text(), QStringLiteral("první"));

        // Adding an entry moves the view to it (2/2), so only Previous is enabled. The title goes
        // to f_description and the detail to f_message.
        MessageDialog::addEvent(Message(QStringLiteral("druhá"), QStringLiteral("<b>podrobnosti</b>")));
        QCOMPARE(counter(), QStringLiteral("2/2"));
        QVERIFY(button("f_previous")->isEnabled());
        QVERIFY(!button("f_next")->isEnabled());
        QCOMPARE(label("f_description")->text(), QStringLiteral("druhá"));
        QCOMPARE(label("f_message")->text(), QStringLiteral("<b>podrobnosti</b>"));

        button("f_previous")->click();
        QCOMPARE(counter(), QStringLiteral("1/2"));
        QCOMPARE(label("f_description")->text(), QStringLiteral("první"));
        QVERIFY(!button("f_previous")->isEnabled());
        QVERIFY(button("f_next")->isEnabled());
        button("f_next")->click();
        QCOMPARE(counter(), QStringLiteral("2/2"));
    }

    void equalMessageIsShownNotAdded()
    {
        // These three messages share one time and differ only in title or text, so all three are
        // kept (3/3).
        const QDateTime t(QDate(2024, 2, 29), QTime(23, 59, 59));
        MessageDialog::addEvent(Message(t, QStringLiteral("a"), QStringLiteral("d")));
        MessageDialog::addEvent(Message(t, QStringLiteral("b"), QStringLiteral("d")));
        MessageDialog::addEvent(Message(t, QStringLiteral("a"), QStringLiteral("e")));
        QCOMPARE(counter(), QStringLiteral("3/3"));
        Splash::instance()->show();
        // Re-adding an exact copy of the first message does not grow the list. The dialog shows
        // the existing entry instead, so the counter reads 1/3.
        MessageDialog::addEvent(Message(t, QStringLiteral("a"), QStringLiteral("d")));
        QCOMPARE(counter(), QStringLiteral("1/3"));
        // Duplicates hide the splash too.
        QVERIFY(!Splash::instance()->isVisible());
        // Another time is another message.
        MessageDialog::addEvent(Message(t.addMSecs(1), QStringLiteral("a"), QStringLiteral("d")));
        // A time one millisecond later makes the message distinct, so it is appended as the fourth
        // entry.
        QCOMPARE(counter(), QStringLiteral("4/4"));
    }

    void sameWorkerMessageTwiceIsOneEntry()
    {
        WorkerMessage m(WorkerMessage::Warning, QStringLiteral("Certifikát brzy vyprší"),
                        QStringLiteral("za 3 dny"));
        m.time = QTime(10, 0, 0);
        // The splash receives the same message before the dialog does, yet the test expects a
        // single entry, 1/1.
        Splash::instance()->slotShowMessage(m);
        MessageDialog::message(m);
        QCOMPARE(counter(), QStringLiteral("1/1"));
        QCOMPARE(label("f_description")->text(), QStringLiteral("Certifikát brzy vyprší"));
        QCOMPARE(label("f_message")->text(), QStringLiteral("za 3 dny"));
        // WorkerMessage carries only a QTime, so the expected text is today's date as d.M.yyyy
        // followed by 10:00:00.
        QCOMPARE(label("f_time")->text(), QDate::currentDate().toString(QStringLiteral("d.M.yyyy")) + QStringLiteral(" 10:00:00"));
        QVERIFY(!Splash::instance()->isVisible());
    }

    void timeRow()
    {
        MessageDialog::addEvent(Message(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), QStringLiteral("s časem")));
        QVERIFY(label("f_time")->isVisible());
        QVERIFY(label("fl_time")->isVisible());
        // The time is zero-padded: 7:8:9 is shown as 07:08:09, while the day and month are not
        // padded.
        QCOMPARE(label("f_time")->text(), QStringLiteral("5.3.2024 07:08:09"));
        MessageDialog::addEvent(Message(QDateTime(), QStringLiteral("bez času")));
        // An invalid QDateTime hides both the value and its caption.
        QVERIFY(!label("f_time")->isVisible());
        QVERIFY(!label("fl_time")->isVisible());
    }

    void closingAndHiding()
    {
        MessageDialog::message(QStringLiteral("x"));
        MessageDialog::message(QStringLiteral("y"));
        // Escape only hides: the list stays.
        QTest::keyClick(dialog(), Qt::Key_Escape);
        QVERIFY(!dialog()->isVisible());
        MessageDialog::message(QStringLiteral("z"));
        // Escape only hid the dialog, so the earlier two entries are still there and the new one
        // makes 3/3 rather than 1/1.
        QCOMPARE(counter(), QStringLiteral("3/3"));
        // "Zavřít" ends the dialog and its list.
        button("f_cancel")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog());
        MessageDialog::message(QStringLiteral("x"));
        // After Cancel and the deferred delete, the next message starts a new list at 1/1.
        QCOMPARE(counter(), QStringLiteral("1/1"));
    }

    void messagesFromAnotherThread()
    {
        // Both entry points are called from a worker thread. The thread is joined and deleted
        // first, and QTRY then processes events for up to five seconds until the dialog exists
        // with both entries.
        QThread *thread = QThread::create([] {
            MessageDialog::message(WorkerMessage(WorkerMessage::Error, QStringLiteral("z vlákna"),
                                                 QStringLiteral("chyba")));
            MessageDialog::message(QStringLiteral("text z vlákna"));
        });
        thread->start();
        QVERIFY(thread->wait(5000));
        delete thread;
        QTRY_VERIFY_WITH_TIMEOUT(dialog() && counter() == QStringLiteral("2/2"), 5000);
        // The last message added is the one shown; paging back reaches the WorkerMessage with its
        // title and detail.
        QCOMPARE(label("f_description")->text(), QStringLiteral("text z vlákna"));
        button("f_previous")->click();
        QCOMPARE(label("f_description")->text(), QStringLiteral("z vlákna"));
        QCOMPARE(label("f_message")->text(), QStringLiteral("chyba"));
    }
};

// QTEST_MAIN supplies main() and, in a widgets build, the QApplication that the dialog and splash
// need.
QTEST_MAIN(TestMessageDialog)
#include "tst_messagedialog.moc"
