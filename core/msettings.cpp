#include "core/msettings.h"

#include "core/splash.h"

MSettings *MSettings::m_instance = nullptr;

MSettings *MSettings::instance()
{
    if (!m_instance)
        new MSettings(Splash::instance());
    return m_instance;
}

// Qt 6 keeps INI files in UTF-8, so no codec needs setting.
MSettings::MSettings(QObject *parent) : QSettings(parent)
{
    m_instance = this;
}

void MSettings::setValue(const QString &key, const QVariant &value)
{
    QSettings::setValue(key, value);
    QSettings::sync();
}

void MSettings::remove(const QString &key)
{
    QSettings::remove(key);
    QSettings::sync();
}

QVariant MSettings::value(const QString &key, const QVariant &defaultValue) const
{
    return QSettings::value(key, defaultValue);
}
