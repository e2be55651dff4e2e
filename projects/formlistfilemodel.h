#pragma once
// The rows of a project's file list: one file per row with its type flags,
// its output mark, size, path and content digest. Files and folders dropped
// on it are announced one path at a time, then the end of the drop.
#include <QStandardItemModel>

class FormlistFileModel : public QStandardItemModel
{
    Q_OBJECT
public:
    enum Column { Request = 0, Gp = 1, Zpmz = 2, Output = 3, Size = 4, Name = 5, ColumnCount = 6 };
    // The SHA-1 digest of the file's content (20 bytes), in column Request.
    static constexpr int DigestRole = Qt::UserRole + 1;

    explicit FormlistFileModel(QObject *parent = nullptr);

    QStringList mimeTypes() const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A new first row; the path is kept exactly as given.
    void insertFile(bool request, bool gp, bool zpmz, bool output, qint64 size, const QString &path,
                    const QByteArray &digest);

signals:
    void addFile(QString path);
    void filesAdded();
};
