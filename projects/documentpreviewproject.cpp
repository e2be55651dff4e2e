/*
 * Fills the read-only pane for the selected project. slotLoad clears every label, reads the
 * project row, then its files, owner and cadastral office by separate queries, and shows what each
 * of them finds. The file tree restores its saved layout when built and saves it when destroyed.
 * The book number is an internal link handled by slotOpenLink; the folder link opens outside the
 * program.
 */
#include "projects/documentpreviewproject.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "framework/documentfactory.h"
#include "core/log.h"
#include "db/database.h"
#include "projects/formlistfiledelegate.h"
#include "projects/formlistfilemodel.h"
#include "projects/outputlocation.h"
#include "projects/projectfilenames.h"
#include "ui_documentpreviewproject.h"

DocumentPreviewProject::DocumentPreviewProject(QWidget *parent)
    : AbstractDocumentPreview(parent)
    , m_ui(std::make_unique<Ui::DocumentPreviewProject>())
    , m_files(new FormlistFileModel(this))
{
    m_ui->setupUi(this);
    m_ui->f_treeview->setItemDelegate(new FormlistFileDelegate(this));
    m_ui->f_treeview->setModel(m_files);
    // The three mark columns start 30 wide. restoreState comes after, so a saved layout overrides
    // these widths.
    for (int column : {FormlistFileModel::Gp, FormlistFileModel::Zpmz, FormlistFileModel::Request})
        m_ui->f_treeview->setColumnWidth(column, 30);
    m_ui->f_treeview->setObjectName(QStringLiteral("f_treeview_documentpreviewproject"));
    m_ui->f_treeview->restoreState();
    m_ui->f_treeview->widenColumnsToContents();
    m_ui->f_adresar->setOpenExternalLinks(true);
    connect(m_ui->f_cislo_overeni, &QLabel::linkActivated, this, &DocumentPreviewProject::slotOpenLink);
}

DocumentPreviewProject::~DocumentPreviewProject()
{
    m_ui->f_treeview->saveState();
}

void DocumentPreviewProject::slotLoad(const QVariant &id)
{
    // Cleared first, so no value of the previously shown project stays under one that lacks it,
    // e.g. a project without an office keeps no recipient.
    for (QLabel *label : {m_ui->f_name, m_ui->f_ku, m_ui->f_zpmz, m_ui->f_gp_number, m_ui->f_zalozeno,
                          m_ui->f_podepsano, m_ui->f_razitko, m_ui->f_odeslano, m_ui->f_odesilatel,
                          m_ui->f_prijemce, m_ui->f_adresar, m_ui->f_cislo_overeni})
        label->clear();

    Db::Database *db = Db::Database::database(nullptr);
    const QList<Db::dbt_projects> projects = db->projects(id.toInt());
    // Zero rows (the project is gone, or the read failed) and several rows alike leave the pane
    // empty, with no files either.
    if (projects.size() != 1) {
        // No project: no files of the previous one under empty labels either.
        m_files->removeRows(0, m_files->rowCount());
        return;
    }
    const Db::dbt_projects &p = projects.first();
    // The date format passes through tr, so a translation can change it. An invalid date prints as
    // an empty string.
    const QString format = tr("dd.MM.yyyy");
    m_ui->f_name->setText(p.name);
    m_ui->f_gp_number->setText(p.gp_number);
    m_ui->f_zalozeno->setText(p.zalozeno.toString(format));
    m_ui->f_podepsano->setText(p.podepsano.toString(format));
    m_ui->f_razitko->setText(p.razitko.toString(format));
    m_ui->f_odeslano->setText(p.odeslano.toString(format));
    m_ui->f_cislo_overeni->setText(
        QStringLiteral("<a href=\"overeni:///%1-%2\">%1 / %2</a>").arg(p.overeni).arg(p.rok));

    // Emptied again here, since the early return above is the only other place that clears the
    // file list.
    m_files->removeRows(0, m_files->rowCount());
    for (const Db::dbt_files &file : db->projectFiles(p.project)) {
        // Each file is classified by its exact type code. Any other code gets none of the three
        // marks but is still listed.
        const bool request = file.type == QLatin1String("RQST");
        const bool gp = file.type == QLatin1String("GP");
        const bool zpmz = file.type == QLatin1String("ZPMZ");
        // The output mark shows the stored flag.
        m_files->insertFile(request, gp, zpmz, file.output, QFileInfo(file.path).size(), file.path, file.hash);
        // The request's folder becomes the folder link, shown with native separators. With several
        // requests, the last one read wins.
        if (request) {
            const QString folder = QFileInfo(file.path).absolutePath();
            m_ui->f_adresar->setText(OutputLocation::fileLink(folder, QDir::toNativeSeparators(folder)));
        }
        // The ZPMZ number comes from a GP or ZPMZ file's path. A later file that yields a number
        // overwrites an earlier one; a path yielding none leaves the label as it was.
        if (gp || zpmz) {
            const QString number = ProjectFileNames::zpmzNumberIn(file.path);
            if (!number.isNull())
                m_ui->f_zpmz->setText(number);
        }
    }

    // Widened after the rows are in, so the columns fit this project's paths and sizes.
    m_ui->f_treeview->widenColumnsToContents();

    // The sender and the office show only when exactly one row matches. The office's name goes
    // into f_ku and its e-mail becomes the recipient.
    const QList<Db::dbt_users> users = db->users(p.user);
    if (users.size() == 1)
        m_ui->f_odesilatel->setText(users.first().email);
    const QList<Db::dbt_cadaster_offices> offices = db->cadasterOffices(p.office);
    if (offices.size() == 1) {
        m_ui->f_ku->setText(offices.first().name);
        m_ui->f_prijemce->setText(offices.first().email);
    }
}

void DocumentPreviewProject::slotOpenLink(const QString &link)
{
    qDebug().noquote() << STILMAR_FUNC << Log::quoted(link);
    // The scheme prefix is removed wherever it occurs. What is left must split into exactly two
    // parts: "12-7" gives number 12 and year 7, while "12" or "1-2-3" open nothing.
    QString rest = link;
    rest.remove(QStringLiteral("overeni:///"));
    const QStringList parts = rest.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return;
    const QList<Db::dbt_certifications> entries =
        Db::Database::database(nullptr)->certificationsByNumber(parts.at(0).toInt(), parts.at(1).toInt());
    // Exactly one entry must match. None or several open nothing, rather than guessing which one
    // was meant.
    if (entries.size() != 1)
        return;
    // The book's editor belongs to the registers; it is reached by its record kind.
    openDocumentWindow(QByteArrayLiteral("certification"), this, QVariant(entries.first().certification));
}
