#pragma once
// A one-column list of texts with the newest on top: the problems and the
// cadastral areas that the file list's check finds.
#include <QStandardItemModel>

class FormListModel : public QStandardItemModel
{
public:
    explicit FormListModel(QObject *parent = nullptr);

    void clearItems();
    // Puts the text in a new first row.
    FormListModel &insertTop(const QString &text);
    // The texts from the top down.
    QStringList texts() const;
};
