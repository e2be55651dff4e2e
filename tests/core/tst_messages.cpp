/*
 * Checks WorkerMessage and Message as value types: meta-type registration, queued delivery across
 * threads, defaults and copies, the type-name table, toString formatting and Message's
 * constructors. The first test asserts that the type name is still unknown, so it relies on
 * nothing having built a WorkerMessage earlier in this process. The queued connection in the next
 * test then depends on that registration, because it matches types by name. The data-driven tests
 * pair a _data function that fills rows with a body that fetches them.
 */
#include "core/workermessage.h"

#include <QThread>
#include <QtTest>

// Receives a WorkerMessage in its own thread through a queued connection.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // The receiver stays in the main thread, so queued calls to take() run there while QTRY
    // processes events; the list is therefore only touched from one thread.
    QList<WorkerMessage> received;
public slots:
    void take(WorkerMessage message) { received.append(message); }
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    // The string-based SIGNAL/SLOT connection matches this argument by its type name, so
    // WorkerMessage must be registered under exactly that name.
    void sigMessage(WorkerMessage message);
};

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: nothing has constructed a WorkerMessage yet.
    void firstConstructionInTwoThreadsRegistersOnce()
    {
        // The name must be unknown before this point, so its validity afterwards comes from the
        // constructions below.
        QVERIFY(!QMetaType::fromName("WorkerMessage").isValid());
        QList<QThread *> threads;
        for (int i = 0; i < 2; ++i)
            threads.append(QThread::create([] { WorkerMessage m(1, QStringLiteral("x")); }));
        for (QThread *t : threads)
            t->start();
        for (QThread *t : threads) {
            // A QThread must not be destroyed while it is running, so each one is waited for
            // before it is deleted.
            QVERIFY(t->wait(5000));
            delete t;
        }
        const QMetaType type = QMetaType::fromName("WorkerMessage");
        QVERIFY(type.isValid());
        // The name resolves to the same id as qMetaTypeId, meaning the type was registered only
        // once.
        QCOMPARE(type.id(), qMetaTypeId<WorkerMessage>());
    }

    void queuedSignalFromAnotherThread()
    {
        Receiver receiver;
        QThread thread;
        Sender *sender = new Sender;
        // The sender lives in the worker thread so that the emit below happens off the main
        // thread. It is deleted only after that thread has stopped.
        sender->moveToThread(&thread);
        // Connected by signature, as the program's relays are.
        QVERIFY(connect(sender, SIGNAL(sigMessage(WorkerMessage)), &receiver,
                        SLOT(take(WorkerMessage)), Qt::QueuedConnection));
        thread.start();
        // invokeMethod with a context object in another thread queues the functor to that thread's
        // event loop.
        QMetaObject::invokeMethod(sender, [sender] {
            emit sender->sigMessage(WorkerMessage(2, QStringLiteral("Chyba podpisu"),
                                                  QStringLiteral("<b>detail</b>"),
                                                  QStringLiteral("/tmp/a.pdf")));
        });
        // QTRY spins the main event loop, which is where the queued take() runs.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.received.size(), 1, 5000);
        thread.quit();
        QVERIFY(thread.wait(5000));
        delete sender;
        const WorkerMessage &m = receiver.received.first();
        QCOMPARE(m.type, 2);
        QCOMPARE(m.title, QStringLiteral("Chyba podpisu"));
        // plainDetail drops the markup, so <b>detail</b> reads back as detail.
        QCOMPARE(m.plainDetail(), QStringLiteral("detail"));
        QCOMPARE(m.file, QStringLiteral("/tmp/a.pdf"));
    }

    void defaultsAndCopies()
    {
        const QTime before = QTime::currentTime();
        const WorkerMessage m;
        QCOMPARE(m.type, 0);
        QVERIFY(m.title.isNull());
        QVERIFY(m.detail.isNull());
        QVERIFY(m.file.isNull());
        QVERIFY(m.time >= before && m.time <= QTime::currentTime());
        // The wait separates the copy from the original's creation by 20 ms, so equal times show
        // that the copy took the source's time and did not read the clock again.
        QTest::qWait(20);
        const WorkerMessage copy(m);
        QCOMPARE(copy.time, m.time);
        WorkerMessage assigned(1);
        assigned = m;
        QCOMPARE(assigned.time, m.time);
        // Assigning over a message of type 1 also replaces the type with the source's 0.
        QCOMPARE(assigned.type, 0);
    }

    void typeName_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("info") << 0 << QStringLiteral("INFO");
        QTest::newRow("warning") << 1 << QStringLiteral("VAROVÁNÍ");
        QTest::newRow("error") << 2 << QStringLiteral("CHYBA");
        // Types outside 0 to 2 give a null string; the row names are the type values.
        QTest::newRow("3") << 3 << QString();
        QTest::newRow("-1") << -1 << QString();
    }
    void typeName()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        const QString actual = WorkerMessage(type).typeName();
        QCOMPARE(actual, name);
        // Nullness is checked separately because QCOMPARE treats a null and an empty QString as
        // equal.
        QCOMPARE(actual.isNull(), name.isNull());
    }

    void toString_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        // The format is time, type name, a colon and the title. A non-null detail adds a line
        // after it, and a non-null file adds a FILE: line.
        QTest::newRow("warning with file")
            << 1 << QString() << QStringLiteral("x.pdf") << QStringLiteral("09:05:01 VAROVÁNÍ: abc\nFILE: x.pdf");
        // An unnamed type leaves nothing between the time and the colon.
        QTest::newRow("unnamed type") << 3 << QString() << QString() << QStringLiteral("09:05:01 : abc");
        // An empty detail that is not null still adds its newline.
        QTest::newRow("empty detail adds its line")
            << 0 << QStringLiteral("") << QString() << QStringLiteral("09:05:01 INFO: abc\n");
        QTest::newRow("detail and file")
            << 2 << QStringLiteral("d1\nd2") << QStringLiteral("") << QStringLiteral("09:05:01 CHYBA: abc\nd1\nd2\nFILE: ");
        // Argument markers inside the texts stay as they are.
        QTest::newRow("percent signs")
            << 0 << QStringLiteral("%1 %2") << QString() << QStringLiteral("09:05:01 INFO: abc\n%1 %2");
    }
    void toString()
    {
        QFETCH(int, type);
        QFETCH(QString, detail);
        QFETCH(QString, file);
        QFETCH(QString, text);
        WorkerMessage m(type, QStringLiteral("abc"), detail, file);
        // The 999 ms are dropped rather than rounded, so the text shows 09:05:01.
        m.time = QTime(9, 5, 1, 999);
        QCOMPARE(m.toString(), text);
    }

    void messageConstructors()
    {
        const QDateTime t(QDate(2024, 2, 29), QTime(23, 59, 59));
        const QDateTime before = QDateTime::currentDateTime();

        const Message one(QStringLiteral("hlavní"));
        QCOMPARE(one.title(), QStringLiteral("hlavní"));
        QVERIFY(one.text().isNull());
        // A message built without a time takes the current date-time, so it falls between the two
        // clock reads.
        QVERIFY(one.time() >= before && one.time() <= QDateTime::currentDateTime());

        const Message two(QStringLiteral("hlavní"), QStringLiteral("detail"));
        QCOMPARE(two.title(), QStringLiteral("hlavní"));
        QCOMPARE(two.text(), QStringLiteral("detail"));

        const Message timed(t, QStringLiteral("a"), QStringLiteral("b"));
        QCOMPARE(timed.time(), t);
        QCOMPARE(timed.title(), QStringLiteral("a"));
        QCOMPARE(timed.text(), QStringLiteral("b"));
        QVERIFY(Message(t, QStringLiteral("a")).text().isNull());
        QVERIFY(Message(t).title().isNull());
        // Even a default Message has a valid time.
        QVERIFY(Message().time().isValid());
    }

    void messageMetaTypeRegistrationIsStable()
    {
        // Repeated registration returns the same id, and that id is the one the name Message
        // resolves to.
        const int id = Message::registerMetaType();
        QCOMPARE(Message::registerMetaType(), id);
        QCOMPARE(QMetaType::fromName("Message").id(), id);
    }
};

QTEST_MAIN(TestMessages)
#include "tst_messages.moc"
