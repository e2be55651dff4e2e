#include "registers/documentcertificationform.h"

#include <QAbstractItemModel>
#include <QDate>

#include "db/database.h"
#include "db/transaction.h"
#include "registers/certificationbook.h"
#include "ui_documentcertificationform.h"

DocumentCertificationForm::DocumentCertificationForm(QWidget *parent)
    : DocumentForm(parent), m_ui(std::make_unique<Ui::DocumentCertificationForm>())
{
    m_ui->setupUi(this);
    proposeNumber();
    m_ui->f_type->setText(QStringLiteral("A"));
}

DocumentCertificationForm::~DocumentCertificationForm() = default;

QString DocumentCertificationForm::title()
{
    return tr("Ověření");
}

QString DocumentCertificationForm::label() const
{
    return QStringLiteral("%1/%2 %3").arg(m_ui->f_number->value()).arg(m_ui->f_year->value()).arg(m_ui->f_name->text()).trimmed();
}

void DocumentCertificationForm::proposeNumber()
{
    m_ui->f_year->setValue(QDate::currentDate().year());
    m_ui->f_number->setValue(Db::Database::database(nullptr)->nextCertificationNumber(m_ui->f_year->value()));
}

void DocumentCertificationForm::load(const QVariant &id)
{
    m_id = id.toInt();
    m_loadedDates.clear();
    proposeNumber();
    const QList<Db::dbt_certifications> rows = Db::Database::database(nullptr)->certifications(m_id);
    if (rows.size() == 1)
        load(rows.first());
}

void DocumentCertificationForm::load(const Db::dbt_certifications &row)
{
    m_id = row.certification;
    m_project = row.project;
    m_loadedDates = row.dates;
    m_ui->f_number->setValue(row.number);
    m_ui->f_project->setText(QString::number(row.project));
    m_ui->f_year->setValue(row.year);
    m_ui->f_name->setText(row.name);
    m_ui->f_notice->setPlainText(row.notice);
    // A reload replaces the rows; setDates() adds to them.
    QAbstractItemModel *dates = m_ui->f_dates->model();
    dates->removeRows(0, dates->rowCount());
    m_ui->f_dates->setDates(row.dates);
    m_ui->f_type->setText(row.type);
    m_ui->f_certifier_name->setText(row.certifier_name);
    m_ui->f_cadaster_area->setText(row.cadaster_area);
    m_ui->f_cadaster_office->setText(row.cadaster_office);
    m_ui->f_confirm_number->setText(row.confirm_number);
    m_ui->f_confirm_date->setDateTime(row.confirm_date);
    m_ui->f_confirmator_name->setText(row.confirmator_name);
    m_ui->f_gp_name->setText(row.gp_name);
}

Db::dbt_certifications DocumentCertificationForm::record() const
{
    Db::dbt_certifications row;
    row.certification = m_id;
    row.number = m_ui->f_number->value();
    row.year = m_ui->f_year->value();
    row.project = m_project;
    row.name = m_ui->f_name->text();
    row.gp_name = m_ui->f_gp_name->text();
    row.notice = m_ui->f_notice->toPlainText();
    row.type = m_ui->f_type->text();
    row.certifier_name = m_ui->f_certifier_name->text();
    row.cadaster_area = m_ui->f_cadaster_area->text();
    row.cadaster_office = m_ui->f_cadaster_office->text();
    row.confirm_number = m_ui->f_confirm_number->text();
    row.confirm_date = m_ui->f_confirm_date->dateTime();
    row.confirmator_name = m_ui->f_confirmator_name->text();
    row.dates = CertificationBook::storedDates(m_ui->f_dates->dates());
    return row;
}

QString DocumentCertificationForm::refusedDate() const
{
    const QStringList dates = m_ui->f_dates->refusedTexts();
    if (!dates.isEmpty())
        return tr("Datum ověření „%1“ není platné datum. Opravte je, nebo řádek odstraňte.").arg(dates.first());
    const QString confirmed = m_ui->f_confirm_date->typedText().trimmed();
    if (!confirmed.isEmpty() && !m_ui->f_confirm_date->dateTime().isValid())
        return tr("Datum potvrzení „%1“ není platné datum. Opravte je, nebo je smažte.").arg(confirmed);
    return QString();
}

QVariant DocumentCertificationForm::save()
{
    // Stored, a refused text would be an empty date: a dropped row or no confirmation date.
    m_saveError = refusedDate();
    if (!m_saveError.isEmpty())
        return QVariant();
    Db::Database *db = Db::Database::database(nullptr);
    // What is read for the row and its write are one immediate transaction:
    // no other writer (a project's deletion, a run's book step) comes between.
    Db::Transaction t(db);
    if (!t.isActive())
        return QVariant();
    const std::optional<Db::dbt_certifications> row = storableRecord();
    const QVariant id = row ? db->saveCertification(*row) : QVariant();
    if (!id.isValid() || id.toInt() <= 0) {
        t.rollback();
        return QVariant();
    }
    // A failed commit rolls back itself.
    t.commit();
    return t.isOk() ? id : QVariant();
}

std::optional<Db::dbt_certifications> DocumentCertificationForm::storableRecord()
{
    Db::Database *db = Db::Database::database(nullptr);
    Db::dbt_certifications row = record();
    // The project is only shown: the link is the store's, which unlinks the
    // entries of a deleted project so that a later one under its id inherits
    // none. Keeping the user's values must not link them back.
    row.project = 0;
    if (m_id > 0) {
        const QList<Db::dbt_certifications> stored = db->certifications(m_id);
        // A row gone meanwhile is not made again; the window says so.
        if (Db::Database::lastSelectFailed() || stored.size() != 1)
            return std::nullopt;
        row.project = stored.first().project;
        // The store replaces the dates whole.
        row.dates = CertificationBook::keptDates(row.dates, m_loadedDates, stored.first().dates);
    }
    // Before the store's constraint would refuse it with its own words.
    const QList<Db::dbt_certifications> holders = db->certificationsByNumber(row.number, row.year);
    if (Db::Database::lastSelectFailed())
        return std::nullopt;
    for (const Db::dbt_certifications &holder : holders) {
        if (holder.certification != m_id) {
            m_saveError = tr("V knize ověření už je jiný záznam s číslem %1/%2. Zvolte jiné číslo ověření.")
                              .arg(row.number)
                              .arg(row.year);
            return std::nullopt;
        }
    }
    return row;
}

QString DocumentCertificationForm::saveError() const
{
    return m_saveError;
}

void DocumentCertificationForm::dropEvent(QDropEvent *event)
{
    Q_UNUSED(event)
}
