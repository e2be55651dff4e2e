#pragma once
// The two cadastral registers as the register tests address them: table, key,
// the number no widget shows, the mandatory fields, and a row's id by a condition.
#include "registerstest.h"

namespace RegistersTest {

struct CadastralKind
{
    QString table;
    QString key;
    QString hidden; // the column that no widget shows
    QStringList mandatory;
};

inline CadastralKind kind(const QByteArray &doctype)
{
    if (doctype == "office")
        return {QStringLiteral("cadaster_offices"), QStringLiteral("office"), QStringLiteral("parent_number"),
                {QStringLiteral("f_number"), QStringLiteral("f_name"), QStringLiteral("f_email")}};
    return {QStringLiteral("cadaster_areas"), QStringLiteral("cadaster"), QStringLiteral("office_number"),
            {QStringLiteral("f_number"), QStringLiteral("f_name")}};
}

inline int idOf(const QByteArray &doctype, const QString &where)
{
    const CadastralKind k = kind(doctype);
    return sql(QStringLiteral("select %1 from %2 where %3;").arg(k.key, k.table, where)).toInt();
}

} // namespace RegistersTest
