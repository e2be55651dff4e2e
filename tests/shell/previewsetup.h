#pragma once
// What the preview programs share: the program's names, a fresh settings
// store, the hub, and a key and database file in the given directory.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "core/msettings.h"
#include "core/msgcenter.h"
#include "platform/dataprotection.h"

inline MSettings *setUpPreview(QApplication *app, const QTemporaryDir &tmp)
{
    QCoreApplication::setApplicationName(QStringLiteral("varnel-preview"));
    QCoreApplication::setOrganizationName(QStringLiteral("Stilmar"));
    Platform::DataProtection::setKeyFilePathForTesting(tmp.filePath(QStringLiteral("key")));
    QSettings().clear();
    new MsgCenter(app);
    MSettings *settings = MSettings::instance();
    settings->setValue(QStringLiteral("database/file"), tmp.filePath(QStringLiteral("db.sqlite3")));
    return settings;
}
