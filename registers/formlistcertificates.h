#pragma once
// The editable list of one user's signing certificates on the user editor's
// tab "Certifikáty": rows come from a PKCS #12 file (key bytes and password
// kept in the row) or from the personal system store "MY" (name and validity
// only). Nothing reaches the database before the user form saves.
//
// The form's save runs in three steps so that nothing is half-applied:
// canRemoveDeleted() before the transaction (a removal the store would
// refuse refuses the whole save), save() inside it (false at the first
// failure; the caller rolls back), and setStoredIds() after the commit.
#include <QList>
#include <QVariant>

#include "core/workermessage.h"
#include "db/records.h"
#include "framework/formlist.h"

class QStandardItemModel;

class FormlistCertificates : public Formlist
{
    Q_OBJECT
public:
    enum Column { Type, Name, Alias, ValidFrom, ValidTo, ColumnCount };
    enum Role {
        IdRole = Qt::UserRole,
        KeyRole = Qt::UserRole + 1,
        PasswordRole = Qt::UserRole + 2,
        TypeRole = Qt::UserRole + 3,
        // The row's secret columns as loaded.
        StoredKeyRole = Qt::UserRole + 4,
        StoredPasswordRole = Qt::UserRole + 5
    };

    explicit FormlistCertificates(QWidget *parent = nullptr);
    ~FormlistCertificates() override;

    // The user's stored certificates become the list's rows.
    void load(const QVariant &user);

    // Whether every stored certificate of the user that is no longer listed
    // may be deleted; each refusal shows the store's reason. Changes nothing.
    bool canRemoveDeleted(const QVariant &user);
    // Stores every row under the user and deletes the user's certificates no
    // longer listed, inside the caller's transaction. The ids the rows got
    // are put in storedIds (row order); they enter the rows only through
    // setStoredIds(), after the commit. False at the first failure.
    bool save(const QVariant &user, QList<int> *storedIds);
    void setStoredIds(const QList<int> &ids);

    // Adds the certificate of a PKCS #12 file, asking for its password until
    // it opens or the user gives up.
    void addFile(const QString &path);
    // Inserts a row at the top; a null record adds nothing.
    void addRecord(const Db::dbt_certificates &record, const bool &makeCurrent);
    // The row as a certificates record of the user.
    Db::dbt_certificates record(const int &row, const int &user);
    int rowCount();
    // Whether the row's key store or its password could not be opened.
    bool isUnread(int row);

signals:
    void sigMessage(WorkerMessage message);
    // The current row is one whose key store could not be opened, or no longer.
    void currentUnreadChanged(bool unread);

public slots:
    // Lets the user choose a PKCS #12 file and adds it.
    void slotAdd() override;
    // Adds a certificate chosen from the system store "MY".
    void slotAddWcs();
    // Removes the selected row when it may go.
    void slotDel() override;

protected:
    QString listName() const override;
    QAbstractItemModel *createModel() override;

private slots:
    void slotCurrentChanged(const QModelIndex &current);

private:
    QStandardItemModel *items();
    // The stored certificates of the user that no row holds any more.
    QList<int> removedIds(int user);
    void error(const QString &title);
};
