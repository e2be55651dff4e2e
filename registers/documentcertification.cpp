/*
 * Connects the certification editor window to its form and the store. It reloads through
 * DocumentWidget::slotRecordChanged whenever the hub emits certificationChanged. Deletion, the
 * stored state and the read-failure flag all go to Db::Database by the integer form of the
 * document id.
 */
#include "registers/documentcertification.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "registers/documentcertificationform.h"

DocumentCertification::DocumentCertification(QWidget *parent)
    : DocumentWidget(parent), m_form(new DocumentCertificationForm(this))
{
    setForm(m_form);
    connect(MsgCenter::instance(), &MsgCenter::certificationChanged, this, &DocumentWidget::slotRecordChanged);
}

DocumentCertification::~DocumentCertification() = default;

QString DocumentCertification::settingsName() const
{
    return QStringLiteral("document_certification");
}

bool DocumentCertification::deleteDocument(const QVariant &id)
{
    // The callback tells deleteCertification whether this window still has id loaded.
    return Db::Database::database(nullptr)->deleteCertification(id.toInt(), [this, id] { return stillLoaded(id); });
}

std::optional<QByteArray> DocumentCertification::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    // The entry's rows as read by id become bytes through RegisterForm::rowState and rowBytes.
    return RegisterForm::rowState(db->certifications(id.toInt()), [&](const Db::dbt_certifications &r) {
        return RegisterForm::rowBytes(r);
    });
}

bool DocumentCertification::storeUnread() const
{
    // Reports the store's flag for the most recent select, which the read in storedState sets.
    return Db::Database::lastSelectFailed();
}
