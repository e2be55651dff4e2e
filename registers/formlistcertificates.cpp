/*
 * Keeps one user's certificates in a standard item model, one row per certificate, with the
 * database-facing data hidden under custom roles on the Type cell and only the name, alias and
 * validity shown. Rows enter through load() from the database, through addFile() from a PKCS #12
 * file opened by KeyStoreFile, or through slotAddWcs() from a system-store pick; all of these end
 * in addRecord(), which inserts at the top. record() rebuilds a certificates record from those
 * roles, so addRecord() and record() must keep the same roles in step. Stored and listed
 * certificates are matched only by id: removedIds() finds those no longer listed, which both
 * canRemoveDeleted() and save() rely on.
 */
#include "registers/formlistcertificates.h"

#include <QAction>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardItemModel>
#include <QToolButton>
#include <algorithm>
#include <memory>

#include "certificates/certificate.h"
#include "certificates/certificateinternal.h"
#include "certificates/certificatewcs.h"
#include "core/dialogs.h"
#include "core/log.h"
#include "core/msettings.h"
#include "core/splash.h"
#include "db/database.h"
#include "framework/documentlistdelegate.h"
#include "framework/mtreeview.h"
#include "registers/keystorefile.h"
#include "registers/storecertificatepick.h"

namespace {

// Settings key that slotAdd() reads to open the file dialog and writes back, so the dialog reopens
// in the folder last used.
const char *const FileDialogPathKey = "general/filedialog-path";

Db::Database *database()
{
    return Db::Database::database(nullptr);
}

// A stored secret as cell data of plain values, which the editor's change
// check can compare.
QVariant secretData(const Db::StoredSecret &secret)
{
    // The four values keep a fixed order that storedSecret() reads back by position, so the two
    // functions must change together.
    return QVariantList{secret.read, secret.unread, secret.column, secret.plain};
}

Db::StoredSecret storedSecret(const QVariant &data)
{
    const QVariantList values = data.toList();
    Db::StoredSecret secret;
    // Anything other than a list of exactly four values, such as a cell with no such data, gives a
    // default StoredSecret.
    if (values.size() == 4) {
        secret.read = values.at(0).toBool();
        secret.unread = values.at(1).toBool();
        secret.column = values.at(2);
        secret.plain = values.at(3).toString();
    }
    return secret;
}

} // namespace

FormlistCertificates::FormlistCertificates(QWidget *parent) : Formlist(parent)
{
    // Without a splash instance the signal stays unconnected, so messages from this list and its
    // certificates go nowhere; only a debug line records it.
    if (Splash *splash = Splash::instance())
        connect(this, &FormlistCertificates::sigMessage, splash, &Splash::slotShowMessage);
    else
        qDebug().noquote() << STILMAR_FUNC << "connect(FormlistCertificates::sigMessage, SPLASH::slotShowMessage)";

    addItemAction()->setText(tr("Přidat certifikát ze souboru"));
    addItemAction()->setToolTip(tr("Přidá certifikát ze souboru"));

    auto *wcs = new QAction(QIcon(QStringLiteral(":/windows.svg")), tr("Přidat certifikát ze systémového úložiště"), this);
    wcs->setObjectName(QStringLiteral("f_add_wcs"));
    wcs->setToolTip(tr("Přidá certifikát ze systémového úložiště"));
    connect(wcs, &QAction::triggered, this, &FormlistCertificates::slotAddWcs);
    addToolButton()->addAction(wcs);
    // The button's main part still triggers the add-from-file action, and its arrow opens the menu
    // holding the system-store action.
    addToolButton()->setPopupMode(QToolButton::MenuButtonPopup);
    view()->addAction(wcs);

    // Rows are read-only and taken whole, so the list changes only by adding and removing
    // certificates.
    view()->setSelectionMode(QAbstractItemView::SingleSelection);
    view()->setSelectionBehavior(QAbstractItemView::SelectRows);
    view()->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

FormlistCertificates::~FormlistCertificates() = default;

QString FormlistCertificates::listName() const
{
    return QStringLiteral("formlist_certificate");
}

QAbstractItemModel *FormlistCertificates::createModel()
{
    // The column count and the header labels follow the Column enum's order; a new column must be
    // added in both.
    auto *model = new QStandardItemModel(0, ColumnCount, this);
    // The program's date pattern; Qt's Czech short format cuts the year.
    auto *delegate = new DocumentlistDelegate(this);
    delegate->setColumnType(ValidFrom, DocumentlistDelegate::DateTime);
    delegate->setColumnType(ValidTo, DocumentlistDelegate::DateTime);
    view()->setItemDelegate(delegate);
    model->setHorizontalHeaderLabels(
        {tr("Typ úložiště"), tr("Jméno"), tr("Alias"), tr("Platí od"), tr("Platí do")});
    return model;
}

QStandardItemModel *FormlistCertificates::items()
{
    // createModel() always builds a QStandardItemModel, which this cast relies on.
    return static_cast<QStandardItemModel *>(model());
}

int FormlistCertificates::rowCount()
{
    return items()->rowCount();
}

void FormlistCertificates::error(const QString &title)
{
    emit sigMessage(WorkerMessage(WorkerMessage::Error, title));
}

void FormlistCertificates::load(const QVariant &user)
{
    const QList<Db::dbt_certificates> rows = database()->userCertificates(user.toInt());
    // Rows from a previously loaded user are cleared before the new user's rows are added.
    items()->removeRows(0, items()->rowCount());
    // UniqueConnection keeps repeated loads from calling the slot more than once per change.
    connect(view()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FormlistCertificates::slotCurrentChanged, Qt::UniqueConnection);
    // Each record is inserted at the top, so the list shows the query's rows in reverse: A, B, C
    // appear as C, B, A.
    for (const Db::dbt_certificates &row : rows)
        addRecord(row, false);
    resizeColumnsToContents();
    // A certificate that cannot be read is shown at once with its line.
    for (int row = 0; row < rowCount(); ++row)
        if (isUnread(row)) {
            view()->setCurrentIndex(items()->index(row, Name));
            break;
        }
    // Emitted even when no row is unread, so listeners drop any state left over from the previous
    // user.
    slotCurrentChanged(view()->currentIndex());
}

void FormlistCertificates::slotCurrentChanged(const QModelIndex &current)
{
    emit currentUnreadChanged(current.isValid() && isUnread(current.row()));
}

bool FormlistCertificates::isUnread(int row)
{
    // Both secrets are kept on the Type cell, like the rest of the row's hidden data.
    const QModelIndex first = items()->index(row, Type);
    return storedSecret(first.data(StoredKeyRole)).unread
        || storedSecret(first.data(StoredPasswordRole)).unread;
}

void FormlistCertificates::addRecord(const Db::dbt_certificates &record, const bool &makeCurrent)
{
    if (record.isNull)
        return;
    QList<QStandardItem *> cells;
    // The stored type stays as it is; the cell shows it in words.
    auto *type = new QStandardItem(Certificate::typeName(record.keystore_type));
    type->setData(record.keystore_type, TypeRole);
    // A type not recognised here still gets a row, only without an icon and with an error message.
    if (record.keystore_type == QLatin1String("INTERNAL"))
        type->setIcon(QIcon(QStringLiteral(":/cert-internal.svg")));
    else if (record.keystore_type == QLatin1String("Windows-MY"))
        type->setIcon(QIcon(QStringLiteral(":/cert-windows.svg")));
    else
        error(tr("Neznámý typ certifikátu"));
    type->setData(record.certificate, IdRole);
    type->setData(record.key, KeyRole);
    type->setData(record.password, PasswordRole);
    type->setData(secretData(record.stored_key), StoredKeyRole);
    type->setData(secretData(record.stored_password), StoredPasswordRole);
    cells << type << new QStandardItem(record.name) << new QStandardItem(record.alias);
    auto *from = new QStandardItem;
    // The values are kept as QDateTime in EditRole so the delegate can format them and record()
    // can read them back as dates.
    from->setData(record.valid_from, Qt::EditRole);
    auto *to = new QStandardItem;
    to->setData(record.valid_to, Qt::EditRole);
    cells << from << to;
    // Inserting at row 0 shifts every existing row down by one.
    items()->insertRow(0, cells);
    if (makeCurrent) {
        // A certificate added by the user fits its names and dates.
        resizeColumnsToContents();
        const QModelIndex first = items()->index(0, 0);
        view()->scrollTo(first, QAbstractItemView::EnsureVisible);
        view()->setCurrentIndex(first);
    }
}

Db::dbt_certificates FormlistCertificates::record(const int &row, const int &user)
{
    QStandardItemModel *m = items();
    Db::dbt_certificates r;
    const QModelIndex first = m->index(row, Type);
    r.certificate = first.data(IdRole).toInt();
    r.user = user;
    r.keystore_type = first.data(TypeRole).toString();
    r.name = m->index(row, Name).data(Qt::EditRole).toString();
    r.alias = m->index(row, Alias).data(Qt::EditRole).toString();
    r.key = first.data(KeyRole).toByteArray();
    // A row without password keeps a null text, stored as NULL.
    const QVariant password = first.data(PasswordRole);
    r.password = password.toString();
    r.stored_key = storedSecret(first.data(StoredKeyRole));
    r.stored_password = storedSecret(first.data(StoredPasswordRole));
    r.valid_from = m->index(row, ValidFrom).data(Qt::EditRole).toDateTime();
    r.valid_to = m->index(row, ValidTo).data(Qt::EditRole).toDateTime();
    r.isNull = false;
    return r;
}

QList<int> FormlistCertificates::removedIds(int user)
{
    QSet<int> listed;
    for (int row = 0; row < rowCount(); ++row)
        listed.insert(items()->index(row, Type).data(IdRole).toInt());
    QList<int> removed;
    // The database is queried afresh, so the comparison is against what is stored now, not what
    // load() saw.
    for (const Db::dbt_certificates &stored : database()->userCertificates(user))
        if (!listed.contains(stored.certificate))
            removed << stored.certificate;
    return removed;
}

bool FormlistCertificates::canRemoveDeleted(const QVariant &user)
{
    bool ok = true;
    for (int id : removedIds(user.toInt()))
        ok = database()->canDeleteCertificate(id) && ok;
    return ok;
}

bool FormlistCertificates::save(const QVariant &user, QList<int> *storedIds)
{
    const int owner = user.toInt();
    // Taken before any row is stored: a row's own id, not what its save
    // returned, decides that its certificate stays.
    const QList<int> removed = removedIds(owner);
    // Cleared so that each id's index equals its row number.
    storedIds->clear();
    for (int row = 0; row < rowCount(); ++row) {
        const QVariant id = database()->saveCertificate(record(row, owner));
        // A missing or non-positive id stops the save at once; earlier writes stay for the caller
        // to roll back.
        if (!id.isValid() || id.toInt() <= 0)
            return false;
        storedIds->append(id.toInt());
    }
    // Deletions run only after every row has been stored.
    for (int id : removed)
        if (!database()->deleteCertificate(id))
            return false;
    return true;
}

void FormlistCertificates::setStoredIds(const QList<int> &ids)
{
    // Ids come in row order from save(), so rows must not be added, removed or reordered between
    // save() and this call, or ids land on the wrong rows.
    for (int row = 0; row < ids.size() && row < rowCount(); ++row)
        items()->setData(items()->index(row, Type), ids.at(row), IdRole);
}

void FormlistCertificates::slotAdd()
{
    const QString dir = MSettings::instance()->value(QLatin1String(FileDialogPathKey)).toString();
    const QString path = Dialogs::openFileName(this, tr("Vyberte soubor s certifikátem"), dir,
                                               tr("PKCS #12 (*.p12 *.pfx)"));
    if (path.isEmpty())
        return;
    // Only the folder is kept: choosing "keys/a.p12" stores "keys".
    MSettings::instance()->setValue(QLatin1String(FileDialogPathKey), QFileInfo(path).path());
    addFile(path);
}

void FormlistCertificates::addFile(const QString &path)
{
    CertificateInternal certificate;
    // The certificate lives only for this call; its messages reach the list's listeners while it
    // exists.
    if (!connect(&certificate, &Certificate::sigMessage, this, &FormlistCertificates::sigMessage))
        qDebug().noquote() << STILMAR_FUNC << "connect(CertificateInternal::sigMessage, FormlistCertificates::sigMessage)";
    if (path.isEmpty())
        return;
    Db::dbt_certificates row;
    const KeyStoreFile::Result result = KeyStoreFile::open(path, this, certificate, &row);
    // The key store reports a damaged file itself; "Storno" needs no word.
    if (result != KeyStoreFile::Opened) {
        if (!KeyStoreFile::message(result).isNull())
            error(KeyStoreFile::message(result));
        return;
    }
    // open() fills the row only when it returns Opened.
    addRecord(row, true);
}

void FormlistCertificates::slotAddWcs()
{
    StoreCertificatePick pick(this);
    // Cancelling the dialog or picking nothing adds no row.
    if (Dialogs::exec(&pick) != QDialog::Accepted || pick.record().isNull)
        return;
    const Db::dbt_certificates row = pick.record();
    {
        // The block limits the system-store certificate to the init() check; the row is added
        // after it is gone.
        CertificateWcs certificate;
        if (!connect(&certificate, &Certificate::sigMessage, this, &FormlistCertificates::sigMessage))
            qDebug().noquote() << STILMAR_FUNC << "connect(CertificateWcs::sigMessage, FormlistCertificates::sigMessage)";
        // Reports a missing or shared alias; the row is added either way.
        certificate.init(row);
    }
    addRecord(row, true);
}

void FormlistCertificates::slotDel()
{
    QList<int> rows;
    // With whole-row selection every cell of a row is selected, so one selected row of five
    // columns gives five indexes that collapse to one row number.
    for (const QModelIndex &index : view()->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    // Rows are removed from the bottom up so that each removal leaves the lower row numbers still
    // to be processed unchanged.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const int id = items()->index(*it, Type).data(IdRole).toInt();
        // A row with id 0 has never been stored and always goes; a stored one goes only if the
        // database allows deleting it.
        if (id == 0 || database()->canDeleteCertificate(id))
            items()->removeRow(*it);
    }
}
