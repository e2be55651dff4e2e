#pragma once
// The application's settings object: every write and removal reaches the
// store before the call returns, and keys under "general/" survive a restart
// (Qt's INI format would read them back as "General/").
#include <QList>
#include <QSettings>
#include <QVariant>

#include <optional>
#include <utility>

class MSettings : public QSettings
{
    Q_OBJECT
public:
    // Created on first use as a child of the splash object; GUI thread only.
    // Code in another thread makes a QSettings of its own on the same store.
    static MSettings *instance();
    explicit MSettings(QObject *parent);

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    void sync();
    // A value written by hand with an unquoted comma ("a, b") reads as the
    // text it says, not as Qt's list of its parts.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool contains(const QString &key) const;

    // Points Qt's settings at the profile's config directory. Called at
    // start, before anything reads a setting.
    static void useProfileLocation();

    // Makes the settings and data directories ("Stilmar" in the user's config
    // and data places) 0700 and the settings file 0600, whatever the umask.
    // Called at start, before anything writes them. False, with a Czech
    // message naming them in refusal, when one of them (or the key file) is
    // another user's or others can write to it: the program must not use
    // them. Parents that others can write to are left as they are and named
    // in notice (empty when there are none).
    static bool makeProfilePrivate(QString *refusal, QString *notice = nullptr);

    // Whether the settings file holds what this object holds: after a failed
    // write Qt keeps the values in memory to write later, and this object's
    // status stays an error even when a later write succeeds, so the file is
    // tried afresh. False with a Czech sentence naming the file in problem.
    bool isSaved(QString *problem = nullptr) const;

    // The key under which the file keeps a value ("general/x" as "General/x").
    static QString storedKey(const QString &key);

    // What keys hold in this object (under either spelling), as Qt holds
    // them: no value for an absent one.
    using Held = QList<std::pair<QString, std::optional<QVariant>>>;
    Held held(const QStringList &keys) const;
    // Puts the keys back as held, in memory only. After a refused write Qt
    // keeps the refused values to write later and hands them to every
    // reader; this makes them what they were before.
    void restore(const Held &held);

    // A value as value() reads it (commas included), for code in any thread: read by a settings
    // object of the calling thread on the same store.
    static QVariant read(const QString &key, const QVariant &defaultValue = QVariant());

private:
    // Qt replaces the settings file through a new one that takes the old
    // file's mode; with no file there the new one would get 0666 minus the
    // umask, and the next start would refuse it. Called before every write:
    // a file removed while the program runs is made again 0600 first.
    void recreateMissingFile() const;
    // A list as Qt's INI format reads an unquoted comma, joined with ", " (the
    // program stores no lists); any other value as it is.
    static QVariant joined(const QVariant &value);
    static QVariant valueIn(const QSettings &settings, const QString &key, const QVariant &defaultValue);

    static MSettings *m_instance;
};
