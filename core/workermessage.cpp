/*
 * Implements the two message values. A WorkerMessage stamps its creation time and registers its
 * metatype when built; typeName and toString render it as one log text, and plainDetail strips
 * HTML unless the detail is marked plain. Message constructors take the current date-time when no
 * time is given.
 */
#include "core/workermessage.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include "core/utils.h"

WorkerMessage::WorkerMessage(const qint32 &type, const QString &title, const QString &detail,
                             const QString &file)
    : type(type), title(title), detail(detail), file(file), time(QTime::currentTime())
{
    registerMetaType();
}

QString WorkerMessage::typeName() const
{
    switch (type) {
    case Info:
        return QCoreApplication::translate("WorkerMessage", "Info").toUpper();
    case Warning:
        return QCoreApplication::translate("WorkerMessage", "Varování").toUpper();
    case Error:
        return QCoreApplication::translate("WorkerMessage", "Chyba").toUpper();
    // An unknown code leaves the type blank, so toString gives "12:00:00 : title".
    default:
        return QString();
    }
}

QString WorkerMessage::toString() const
{
    QString text = QStringLiteral("%1 %2: %3")
                       .arg(time.toString(QStringLiteral("hh:mm:ss")), typeName(), title);
    // Tested for null, not empty: an empty detail still adds a bare line break.
    if (!detail.isNull())
        text = QStringLiteral("%1\n%2").arg(text, detail);
    if (!file.isNull())
        text = QStringLiteral("%1\nFILE: %2").arg(text, file);
    return text;
}

QString WorkerMessage::plainDetail() const
{
    return detailIsPlain ? detail : Utils::htmlToPlainText(detail);
}

void WorkerMessage::registerMetaType()
{
    static QMutex mutex;
    static bool registered = false;
    QMutexLocker locker(&mutex);
    // The flag makes later calls a locked check only; the name lookup skips registering when
    // "WorkerMessage" is already known.
    if (!registered) {
        if (!QMetaType::fromName("WorkerMessage").isValid())
            qRegisterMetaType<WorkerMessage>("WorkerMessage");
        registered = true;
    }
}

Message::Message() : m_time(QDateTime::currentDateTime()) {}

Message::Message(const QDateTime &time) : m_time(time) {}

Message::Message(const QDateTime &time, const QString &title) : m_time(time), m_title(title) {}

Message::Message(const QDateTime &time, const QString &title, const QString &text)
    : m_time(time), m_text(text), m_title(title)
{
}

Message::Message(const QString &title) : m_time(QDateTime::currentDateTime()), m_title(title) {}

Message::Message(const QString &title, const QString &text)
    : m_time(QDateTime::currentDateTime()), m_text(text), m_title(title)
{
}

int Message::registerMetaType()
{
    return qRegisterMetaType<Message>("Message");
}
