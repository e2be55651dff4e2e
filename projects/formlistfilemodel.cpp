/*
 * Holds a project's file rows in six columns whose translated headers follow the Column order.
 * Each local URL dropped on the model is passed on as one addFile signal with a native path, and
 * filesAdded follows the whole drop. insertFile always puts the new row at the top, so the newest
 * file comes first. The digest is kept under its own role in the Request column.
 */
#include "projects/formlistfilemodel.h"

#include <QDebug>
#include <QDir>
#include <QMimeData>
#include <QUrl>

#include "core/log.h"

FormlistFileModel::FormlistFileModel(QObject *parent)
    : QStandardItemModel(0, ColumnCount, parent)
{
    // These texts are only marked for translation here; tr translates them when the header is set.
    // Their order must match Column.
    const char *headers[ColumnCount] = {
        QT_TRANSLATE_NOOP("FormlistFileModel", "Žádanka"), QT_TRANSLATE_NOOP("FormlistFileModel", "GP"),
        QT_TRANSLATE_NOOP("FormlistFileModel", "ZPMZ"),    QT_TRANSLATE_NOOP("FormlistFileModel", "Výstup"),
        QT_TRANSLATE_NOOP("FormlistFileModel", "Velikost"), QT_TRANSLATE_NOOP("FormlistFileModel", "Název"),
    };
    for (int c = 0; c < ColumnCount; ++c)
        setHeaderData(c, Qt::Horizontal, tr(headers[c]), Qt::EditRole);
}

QStringList FormlistFileModel::mimeTypes() const
{
    // File managers on Linux offer dropped files as "text/uri-list" only;
    // without it every such drop would be refused before it reaches us.
    return {QStringLiteral("app-pelu/quobrinet"), QStringLiteral("text/plain"), QStringLiteral("text/uri-list")};
}

bool FormlistFileModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int, int, const QModelIndex &)
{
    // An ignored drop adds nothing and is refused.
    if (action == Qt::IgnoreAction)
        return false;
    QStringList urls;
    for (const QUrl &url : data->urls())
        urls.append(url.toString());
    qDebug().noquote() << STILMAR_FUNC << "(" + urls.join(QStringLiteral(", ")) + ")";
    qDebug().noquote() << STILMAR_FUNC << data->text();
    qDebug().noquote() << STILMAR_FUNC << data->html();

    bool any = false;
    // Non-local URLs are skipped. If none is local, any stays false and the drop is refused, but
    // filesAdded is still emitted.
    for (const QUrl &url : data->urls()) {
        // toLocalFile decodes "%20" and UTF-8 escapes and keeps the leading "/".
        if (!url.isLocalFile())
            continue;
        any = true;
        emit addFile(QDir::toNativeSeparators(url.toLocalFile()));
    }
    emit filesAdded();
    return any;
}

Qt::ItemFlags FormlistFileModel::flags(const QModelIndex &index) const
{
    // Every index is drop-enabled, including the invalid root, so a drop on a row or on the empty
    // area reaches dropMimeData.
    return QStandardItemModel::flags(index) | Qt::ItemIsDropEnabled;
}

void FormlistFileModel::insertFile(bool request, bool gp, bool zpmz, bool output, qint64 size, const QString &path,
                                   const QByteArray &digest)
{
    insertRow(0);
    setData(index(0, Gp), gp, Qt::EditRole);
    setData(index(0, Zpmz), zpmz, Qt::EditRole);
    setData(index(0, Request), request, Qt::EditRole);
    setData(index(0, Output), output, Qt::EditRole);
    setData(index(0, Size), size, Qt::EditRole);
    setData(index(0, Name), path, Qt::EditRole);
    // The digest is stored under DigestRole, so it sits beside the Request flag without replacing
    // it.
    setData(index(0, Request), digest, DigestRole);
}
