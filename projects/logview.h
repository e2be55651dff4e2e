#pragma once
// The message log of a processing run: one row per message with a running
// number, time, level, file, title and detail, and an icon by its type.
#include <QStandardItemModel>

#include "core/workermessage.h"
#include "framework/mtreeview.h"

class LogView : public MTreeView
{
    Q_OBJECT
public:
    enum Column { Number, Time, Level, File, FullPath, Title, Detail, ColumnCount };

    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

public slots:
    void slotMessage(WorkerMessage message);
    // Removes the rows; the running number goes on counting.
    void clear();

private:
    int m_number = 0;
    QStandardItemModel *m_model;
};
