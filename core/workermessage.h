#pragma once
// The two message values: what an operation raises (WorkerMessage) and one
// entry of the message dialog (Message).
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QTime>

class WorkerMessage
{
public:
    enum Type { Info = 0, Warning = 1, Error = 2 };

    WorkerMessage(const qint32 &type = 0, const QString &title = QString(),
                  const QString &detail = QString(), const QString &file = QString());
    // Copies keep the time of the original and register nothing.
    WorkerMessage(const WorkerMessage &other) = default;
    WorkerMessage &operator=(const WorkerMessage &other) = default;

    // "INFO", "VAROVÁNÍ", "CHYBA" (translated, upper case); null for other codes.
    QString typeName() const;
    // "hh:mm:ss TYPE: title" [+ "\n" detail] [+ "\nFILE: " file]
    QString toString() const;
    // The detail as plain text: its HTML turned into text, or the detail
    // itself when it is marked plain.
    QString plainDetail() const;

    qint32 type;
    QString title;
    QString detail;
    QString file;
    QTime time;
    // The detail is plain text (it quotes a peer, whose "<" is no markup).
    bool detailIsPlain = false;

private:
    static void registerMetaType();
};
Q_DECLARE_METATYPE(WorkerMessage)

class Message
{
public:
    Message();
    explicit Message(const QDateTime &time);
    Message(const QDateTime &time, const QString &title);
    Message(const QDateTime &time, const QString &title, const QString &text);
    explicit Message(const QString &title);
    Message(const QString &title, const QString &text);

    QDateTime time() const { return m_time; }
    // The detail text; null when the entry has only a main text.
    QString text() const { return m_text; }
    // The main text.
    QString title() const { return m_title; }

    // Registers the type under the name "Message" so that queued calls can
    // carry it; safe to call from any thread, any number of times.
    static int registerMetaType();

private:
    QDateTime m_time;
    QString m_text;
    QString m_title;
};
Q_DECLARE_METATYPE(Message)
