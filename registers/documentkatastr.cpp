#include "registers/documentkatastr.h"

#include "core/msgcenter.h"
#include "db/database.h"
#include "registers/registerform.h"
#include "registers/documentkatastrform.h"

DocumentKatastr::DocumentKatastr(QWidget *parent) : DocumentWidget(parent), m_form(new DocumentKatastrForm(this))
{
    setForm(m_form);
    connect(MsgCenter::instance(), &MsgCenter::cadasterAreaChanged, this, &DocumentWidget::slotRecordChanged);
}

DocumentKatastr::~DocumentKatastr() = default;

QString DocumentKatastr::settingsName() const
{
    return QStringLiteral("document_katastr");
}

void DocumentKatastr::deleteDocument(const QVariant &id)
{
    Db::Database::database(nullptr)->deleteCadasterArea(id.toInt());
}

std::optional<QByteArray> DocumentKatastr::storedState(const QVariant &id)
{
    Db::Database *db = Db::Database::database(nullptr);
    return RegisterForm::rowState(db->cadasterAreas(id.toInt()), [&](const Db::dbt_cadaster_areas &r) {
        return RegisterForm::packed(r.number, r.name, r.office_number);
    });
}
