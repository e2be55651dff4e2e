#pragma once
// The application's settings object: every write and removal reaches the
// store before the call returns, and keys under "general/" survive a restart
// (Qt's INI format would read them back as "General/").
#include <QSettings>
#include <QVariant>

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
    // A value written by hand with an unquoted comma ("a, b") reads as the
    // text it says, not as Qt's list of its parts.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool contains(const QString &key) const;

    // The key under which the file keeps a value ("general/x" as "General/x").
    static QString storedKey(const QString &key);

    // A value as value() reads it (commas included), for code in any thread: read by a settings
    // object of the calling thread on the same store.
    static QVariant read(const QString &key, const QVariant &defaultValue = QVariant());

private:
    // A list as Qt's INI format reads an unquoted comma, joined with ", " (the
    // program stores no lists); any other value as it is.
    static QVariant joined(const QVariant &value);
    static QVariant valueIn(const QSettings &settings, const QString &key, const QVariant &defaultValue);

    static MSettings *m_instance;
};
