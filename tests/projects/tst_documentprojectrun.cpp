// Whole processing runs started from the project window as a user starts
// them: a new window, a survey folder dropped on it, the page button through
// the tabs, "Zpracovat", the wait for the end. The peers are real and local:
// the PDF utility of this build, Debian's zip, a time-stamp authority over
// HTTPS with a Basic login, aiosmtpd with STARTTLS and AUTH LOGIN, the mock
// data-box service and a recording HTTPS upload service. The weight lies on
// what the form hands to the run and what it records of it.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QTabWidget>
#include <QToolButton>
#include <QAction>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include "certificates/fexlo.h"
#include "core/dialogs.h"
#include "core/documentregistry.h"
#include "core/messagedialog.h"
#include "core/msettings.h"
#include "core/settingkeys.h"
#include "db/database.h"
#include "delivery/datamailboxconnection.h"
#include "delivery/datamailboxserver.h"
#include "delivery/mail/smtpclient.h"
#include "login/currentuser.h"
#include "framework/mproxymodel.h"
#include "framework/mtreeview.h"
#include "projects/documentlistproject.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "projects/formlistfile.h"
#include "projects/logview.h"
#include "registers/registerform.h"
#include "support/logsender.h"
#include "support/service.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/mockisds.h"
#include "tests/fixtures/readsfail.h"
#include "tests/fixtures/testhttpserver.h"
#include "worker/outputfolder.h"
#include "tests/fixtures/testfiles.h"
#include "tests/fixtures/testsmtp.h"
#include "tests/fixtures/testtsa.h"
#include "tests/fixtures/workertestbed.h"
#include "tests/registers/listtest.h"
#include "worker/documentprojectworker.h"

namespace {

const QString OfficeMail = QStringLiteral("podatelna@kp-praha.example.cz");
const QString RefusedMail = QStringLiteral("odmitnuto@kp-praha.example.cz");
const QString OfficeBox = QStringLiteral("kpp7abc");
const QString BoxUser = QStringLiteral("uzivat");
const QString BoxPassword = QStringLiteral("Heslo-123");
const QString Sender = QStringLiteral("jan.novak@example.cz");
const QString Certifier = QStringLiteral("Zkušební Zeměměřič");
const QString Area = QStringLiteral("601527 Běchovice");

// Every debug line of the program that speaks of a locked database, and
// those of the certification entry.
QMutex lockedMutex;
QStringList lockedLines;
QStringList certificationLines;
QStringList uniqueLines;
QtMessageHandler previousHandler = nullptr;

void catchLocked(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("database is locked"), Qt::CaseInsensitive)) {
        QMutexLocker lock(&lockedMutex);
        lockedLines << message;
    }
    if (message.contains(QLatin1String("saveCertification"))) {
        QMutexLocker lock(&lockedMutex);
        certificationLines << message;
    }
    if (message.contains(QLatin1String("UNIQUE constraint failed"))) {
        QMutexLocker lock(&lockedMutex);
        uniqueLines << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

template <typename T>
T *child(QObject *parent, const char *name)
{
    T *w = parent->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

bool pdfSigned(const QString &pdf, QByteArray *report)
{
    *report = WorkerTestBed::run(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), pdf});
    return report->contains("Signature is Valid") && report->contains("Total document signed");
}

using RegistersTest::typeText;

// The rows of a model column, top to bottom.
QStringList column(const QAbstractItemModel *model, int col)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, col).data().toString();
    return texts;
}

// The attachment of a received message with that disposition.
QJsonObject attachment(const QJsonObject &mail)
{
    for (const QJsonValue &part : mail.value(QStringLiteral("message")).toObject().value(QStringLiteral("parts")).toArray())
        if (part.toObject().value(QStringLiteral("disposition")).toString() == QLatin1String("attachment"))
            return part.toObject();
    return QJsonObject();
}

} // namespace

class TestDocumentProjectRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void zpmzZipAndMail();
    void refusedRecipient();
    void dspsAttachAndMail();
    void dataBox();
    void secondRun_data();
    void secondRun();
    void reopen_data();
    void reopen();
    void certifierUnknown_data();
    void certifierUnknown();
    void untrustedAuthority();
    void duplicateNumber();
    void renumberedDuringRun();
    void newProjectOnAFreedId();
    void noOfficeWithoutDelivery();
    void failedSave_data();
    void failedSave();
    void runDateNotStored_data();
    void runDateNotStored();
    void closedDuringRun_data();
    void closedDuringRun();
    void deletedDuringRun_data();
    void deletedDuringRun();
    void staleWindow_data();
    void staleWindow();
    void deletableAfterFirstRun_data();
    void deletableAfterFirstRun();
    void storedWithoutCreationTime();
    void changedElsewhereIsAsked_data();
    void changedElsewhereIsAsked();
    void changedElsewhereAtZpracovat_data();
    void changedElsewhereAtZpracovat();
    void registersFollowTheStore_data();
    void registersFollowTheStore();
    void refusedSaveIsNotUsed_data();
    void refusedSaveIsNotUsed();
    void dataBoxNoLongerUsable_data();
    void dataBoxNoLongerUsable();
    void changedDuringRun_data();
    void changedDuringRun();
    void emptiedDuringRun_data();
    void emptiedDuringRun();
    void sharedOutputFolder_data();
    void sharedOutputFolder();
    void madeAgainOnEmptiedFolder();
    void changedAfterDelivery();

private:
    // A new input folder with a complete "zpmz" survey, or the files of a
    // "dsps" project; its path.
    QString makeSurvey(const QString &name, bool dsps = false);
    DocumentProject *openWindow();
    // A project of the survey's files stored by a window's save (archive only); its id.
    int storedProject(const QString &input, const QString &name);
    // A new window showing the stored project, as the list opens it.
    DocumentProject *reopenWindow(int id);
    // A further window beside the current one; deleted by the caller.
    DocumentProject *openOtherWindow();
    void dropFolder(DocumentProject *window, const QString &folder);
    // The page button through the tabs, the project name (and the GP
    // number, when not null) typed on the way.
    void walkToProcessing(DocumentProject *window, const QString &name, const QString &gp = QString());
    void click(QWidget *form, const char *name);
    // A new window with a "dsps" project's files, the office picked by the
    // user and the option clicked.
    DocumentProject *openDsps(const QString &name, const char *option);
    // "Zpracovat", then the wait for the end of the run.
    bool process(DocumentProject *window);
    Db::dbt_projects project(DocumentProject *window);
    void setOfficeMail(const QString &mail);
    // The paths the window lists, from the top down.
    QStringList shownFiles(DocumentProject *window);
    // The project's row and its files as another program reads them.
    QString storedRow(int id);
    // The logged-in user's row, changed by the function and stored by this
    // program (announced) or by another program (sqlite3, told to nobody).
    void changeOwner(const std::function<void(Db::dbt_users &)> &change, bool announced);
    QStringList logTitles(DocumentProject *window);
    int messageDialogCount() const;

    WorkerTestBed bed;
    std::unique_ptr<TestTsa> tsa;
    std::unique_ptr<TestSmtp> smtp;
    std::unique_ptr<TestHttpServer> upload;
    MockPki isdsPki;
    QTemporaryDir isdsDir;
    Db::Database *db = nullptr;
    Db::dbt_cadaster_offices office;
    int timeAuthority = 0;
    QPointer<DocumentProject> window;
    // Projects of earlier scenarios, opened again by reopen().
    QMap<QString, int> runProjects;
    // The progress bar's texts during the last process().
    QStringList barTexts;
};

void TestDocumentProjectRun::initTestCase()
{
    previousHandler = qInstallMessageHandler(catchLocked);
    Dialogs::resetForTesting();
    QString error;
    QVERIFY2(bed.setUp(&error), qPrintable(error));
    db = Db::Database::database(nullptr);

    // The authority over HTTPS with a Basic login; the run's client and the
    // PDF utility both trust the test root through their seams.
    TestTsa::Options options;
    options.https = true;
    options.user = QStringLiteral("razitko");
    options.password = QStringLiteral("tajne-razitko");
    tsa = std::make_unique<TestTsa>(bed.pki(), options);
    QVERIFY2(tsa->start(&error), qPrintable(error));
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(bed.pki().caCertificate());
    DocumentProjectWorker::setExtraCaCertificatesForTesting(ca);
    timeAuthority = bed.addTimeAuthority(tsa->url(), QString(), options.user, options.password);
    QVERIFY(timeAuthority > 0);

    smtp = std::make_unique<TestSmtp>(bed.pki(), bed.path(QStringLiteral("smtp")));
    QVERIFY2(smtp->start(&error), qPrintable(error));
    SmtpClient::setExtraCaCertificatesForTesting(ca);
    MSettings *settings = MSettings::instance();
    settings->setValue(QStringLiteral("smtp/host"), QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("smtp/port"), smtp->starttlsPort());
    settings->setValue(QStringLiteral("smtp/connection"), QStringLiteral("TLS"));
    settings->setValue(QStringLiteral("smtp/authmethod"), QStringLiteral("LOGIN"));
    settings->setValue(QStringLiteral("smtp/user"), QString::fromLatin1(TestSmtp::User));
    settings->setValue(QStringLiteral("smtp/password"), QString::fromLatin1(TestSmtp::Password));
    settings->setValue(QStringLiteral("datovka/test"), true);

    QVERIFY2(isdsPki.create(isdsDir.path()), qPrintable(isdsPki.error));
    DataMailboxConnection::setTimeoutsForTesting(10);

    upload = std::make_unique<TestHttpServer>(bed.path(QStringLiteral("upload")), &bed.pki());
    QVERIFY2(upload->start(&error), qPrintable(error));
    Service::addCaCertificatesForTesting(ca);
    settings->setValue(QStringLiteral("service/upload-url"), upload->origin());

    // The register of a fresh database, with the office of Běchovice made
    // reachable only here.
    const QList<Db::dbt_cadaster_offices> offices = db->cadasterOfficesByNumber(QStringLiteral("101"));
    QCOMPARE(offices.size(), 1);
    office = offices.first();
    office.email = OfficeMail;
    office.ds = OfficeBox;
    QVERIFY(db->saveCadasterOffice(office).toInt() == office.office);

    Db::dbt_users user = currentUser()->user();
    user.mail_subject = QStringLiteral("GP %GP");
    user.mail_body = QStringLiteral("Dobrý den,\nzasílám GP %GP v k.ú. %KUN pro %KPN.\n");
    user.mail_zipname = QStringLiteral("vystup.zip");
    user.ds_username = BoxUser;
    user.ds_password = BoxPassword;
    user.default_certificate = bed.internalCertificate();
    user.default_timeauth = timeAuthority;
    QVERIFY(db->saveUser(user).toInt() == user.user);
    currentUser()->setUser(user.user);
}

void TestDocumentProjectRun::cleanupTestCase()
{
    delete window;
    smtp->stop();
    upload->stop();
    tsa->stop();
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&lockedMutex);
    QVERIFY2(lockedLines.isEmpty(), qPrintable(lockedLines.join(QLatin1Char('\n'))));
}

void TestDocumentProjectRun::init()
{
    Dialogs::resetForTesting();
    smtp->clear();
    setOfficeMail(OfficeMail);
    changeOwner(
        [](Db::dbt_users &user) {
            user.email = Sender;
            user.ds_username = BoxUser;
        },
        true);
}

void TestDocumentProjectRun::cleanup()
{
    delete window;
    QMutexLocker lock(&lockedMutex);
    QVERIFY2(lockedLines.isEmpty(), qPrintable(lockedLines.join(QLatin1Char('\n'))));
}

void TestDocumentProjectRun::setOfficeMail(const QString &mail)
{
    office.email = mail;
    QVERIFY(db->saveCadasterOffice(office).toInt() == office.office);
}

QStringList TestDocumentProjectRun::shownFiles(DocumentProject *w)
{
    QStringList paths;
    for (const ProjectFileInfo &file : child<FormlistFile>(w->projectForm(), "f_files")->files(true))
        paths << file.path;
    return paths;
}

QString TestDocumentProjectRun::storedRow(int id)
{
    return DbTest::sqliteValue(db->fileName(), QStringLiteral("select * from projects where project = %1; "
                                                              "select path from files where project = %1;")
                                                   .arg(id));
}

void TestDocumentProjectRun::changeOwner(const std::function<void(Db::dbt_users &)> &change, bool announced)
{
    Db::dbt_users user = db->users(currentUser()->id()).value(0);
    change(user);
    if (announced) {
        QCOMPARE(db->saveUser(user).toInt(), user.user);
        return;
    }
    DbTest::sqliteValue(db->fileName(),
                        QStringLiteral("update users set email = '%1', ds_username = '%2' where user = %3;")
                            .arg(user.email, user.ds_username)
                            .arg(user.user));
}

QString TestDocumentProjectRun::makeSurvey(const QString &name, bool dsps)
{
    const QString dir = bed.path(name + QStringLiteral("/zakázka 12"));
    QDir().mkpath(dir);
    const auto write = [&](const QString &file, const QByteArray &bytes) {
        QFile f(dir + QLatin1Char('/') + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    write(QStringLiteral("zadost.pdf"), WorkerTestBed::pdfBytes(QStringLiteral("Žádost o potvrzení")));
    write(QStringLiteral("601527_GP_00012.pdf"), WorkerTestBed::pdfBytes(QStringLiteral("Geometrický plán")));
    if (dsps) {
        write(QStringLiteral("601527_ZPMZ_00012_dsps.pdf"), WorkerTestBed::pdfBytes(QStringLiteral("DSPS")));
        return dir;
    }
    write(QStringLiteral("601527_ZPMZ_00012_popispole.pdf"), WorkerTestBed::pdfBytes(QStringLiteral("Popisové pole")));
    write(QStringLiteral("601527_ZPMZ_00012_nacrt.pdf"), WorkerTestBed::pdfBytes(QStringLiteral("Náčrt")));
    write(QStringLiteral("601527_ZPMZ_00012_prot.pdf"), WorkerTestBed::pdfBytes(QStringLiteral("Protokol")));
    write(QStringLiteral("601527_ZPMZ_00012_vfk.vfk"), "&HVFK;\"1.0\"\r\n&KKONEC\r\n");
    return dir;
}

DocumentProject *TestDocumentProjectRun::openWindow()
{
    delete window;
    window = new DocumentProject(nullptr);
    window->slotLoad(QVariant()); // as "Nový projekt" opens it
    window->show();
    QApplication::setActiveWindow(window);
    return window;
}

int TestDocumentProjectRun::storedProject(const QString &input, const QString &name)
{
    DocumentProject *first = openWindow();
    dropFolder(first, input);
    click(first->projectForm(), "f_zprac_mail"); // archive only
    walkToProcessing(first, name);
    return first->projectForm()->save().toInt();
}

DocumentProject *TestDocumentProjectRun::reopenWindow(int id)
{
    delete window;
    window = new DocumentProject(nullptr);
    window->show();
    window->slotLoad(QVariant(id));
    QApplication::setActiveWindow(window);
    return window;
}

DocumentProject *TestDocumentProjectRun::openOtherWindow()
{
    auto *other = new DocumentProject(nullptr);
    other->slotLoad(QVariant());
    other->show();
    return other;
}

void TestDocumentProjectRun::dropFolder(DocumentProject *w, const QString &folder)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder)});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(w->projectForm())->event(&drop);
}

void TestDocumentProjectRun::walkToProcessing(DocumentProject *w, const QString &name, const QString &gp)
{
    DocumentProjectForm *form = w->projectForm();
    auto *tabs = child<QTabWidget>(form, "f_tab_widget");
    auto *page = child<QPushButton>(w, "f_page");
    while (tabs->currentIndex() < 3) {
        QCOMPARE(page->text(), QStringLiteral("Další"));
        QVERIFY(page->isEnabled());
        page->click();
        if (tabs->currentIndex() == 1 && !name.isNull()) {
            auto *edit = child<QLineEdit>(form, "f_name");
            edit->setFocus();
            edit->selectAll();
            typeText(edit, name);
            if (!gp.isNull()) {
                auto *number = child<QLineEdit>(form, "f_gp_number");
                number->setFocus();
                number->selectAll();
                typeText(number, gp);
            }
        }
    }
    QCOMPARE(page->text(), QStringLiteral("Zpracovat"));
}

void TestDocumentProjectRun::click(QWidget *form, const char *name)
{
    auto *button = child<QAbstractButton>(form, name);
    QVERIFY2(button->isEnabled(), name);
    QTest::mouseClick(button, Qt::LeftButton);
}

DocumentProject *TestDocumentProjectRun::openDsps(const QString &name, const char *option)
{
    const QString input = makeSurvey(name, true);
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    click(form, "f_type_dsps");
    // A "dsps" project names no area: the user picks the office.
    auto *offices = child<QComboBox>(form, "f_mail_office");
    offices->setCurrentIndex(offices->findData(office.office));
    emit offices->activated(offices->currentIndex());
    click(form, option);
    return w;
}

bool TestDocumentProjectRun::process(DocumentProject *w)
{
    DocumentProjectForm *form = w->projectForm();
    auto *page = child<QPushButton>(w, "f_page");
    if (!page->isEnabled())
        return false;
    auto *bar = child<QProgressBar>(form, "f_progressbar");
    barTexts.clear();
    const QMetaObject::Connection watch =
        connect(bar, &QProgressBar::valueChanged, bar, [this, bar] { barTexts << bar->text(); });
    page->click();
    if (!form->isProcessing())
        return false;
    // While the run goes on, the inputs, the options and the page button are
    // locked; the log stays readable and the bar says what happens.
    for (const char *locked : {"tab", "tab_2", "tab_4", "f_run_options"})
        if (child<QWidget>(form, locked)->isEnabled())
            return false;
    if (page->isEnabled() || !child<LogView>(form, "f_log")->isEnabled() || !bar->isVisibleTo(form)
        || bar->text().isEmpty())
        return false;
    QElapsedTimer wait;
    wait.start();
    while (form->isProcessing() && wait.elapsed() < 55000)
        QTest::qWait(50);
    disconnect(watch);
    return !form->isProcessing();
}

Db::dbt_projects TestDocumentProjectRun::project(DocumentProject *w)
{
    const QList<Db::dbt_projects> rows = db->projects(w->projectForm()->record().project);
    return rows.size() == 1 ? rows.first() : Db::dbt_projects();
}

QStringList TestDocumentProjectRun::logTitles(DocumentProject *w)
{
    return column(child<LogView>(w->projectForm(), "f_log")->model(), LogView::Title);
}

int TestDocumentProjectRun::messageDialogCount() const
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<MessageDialog *>(w) && w->isVisible())
            return 1;
    return 0;
}

// A: a complete "zpmz" survey, signed, zipped and mailed to the office that
// the form chose by itself.
void TestDocumentProjectRun::zpmzZipAndMail()
{
    const QString input = makeSurvey(QStringLiteral("a"));
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);

    QCOMPARE(child<FormlistFile>(form, "f_files")->files(true).size(), 6);
    QCOMPARE(child<QAbstractItemView>(form, "f_problems")->model()->rowCount(), 0);
    QCOMPARE(column(child<QAbstractItemView>(form, "f_cadastrals")->model(), 0).value(0), Area);
    QCOMPARE(child<QComboBox>(form, "f_mail_office")->currentData().toInt(), office.office);
    const int year = QDate::currentDate().year();
    QCOMPARE(child<QLineEdit>(form, "f_mail_subject")->text(), QStringLiteral("GP 12/%1").arg(year));
    const int number = child<QSpinBox>(form, "f_overeni")->value();

    walkToProcessing(w, QStringLiteral("Rodinný dům Běchovice"));
    QVERIFY(process(w));

    const QStringList titles = logTitles(w);
    QCOMPARE(titles.value(titles.size() - 1), QStringLiteral("Zpracování proběhlo v pořádku"));
    // For a look at the finished run: STILMAR_SHOT_DIR=<dir> saves the window.
    if (qEnvironmentVariableIsSet("STILMAR_SHOT_DIR"))
        w->grab().save(qEnvironmentVariable("STILMAR_SHOT_DIR") + QStringLiteral("/project-run.png"));
    QVERIFY2(titles.contains(QStringLiteral("Celkový počet chyb: 0 varování, 0 kritických")),
             qPrintable(titles.join(QLatin1Char('\n'))));
    QVERIFY(form->isEnabled());
    QVERIFY(!child<QPushButton>(form, "f_send_errors")->isVisibleTo(form));
    QVERIFY(!child<QProgressBar>(form, "f_progressbar")->isVisibleTo(form));
    // The bar named each step as it came.
    for (const QString &step : {QStringLiteral("Podepisuji dokumenty – "), QStringLiteral("Získávám časové razítko – "),
                                QStringLiteral("Balím soubory do ZIP archivu – "), QStringLiteral("Posílám e-mail – ")})
        QVERIFY2(std::any_of(barTexts.cbegin(), barTexts.cend(), [&step](const QString &t) { return t.startsWith(step); }),
                 qPrintable(step + QLatin1String(" not in: ") + barTexts.join(QLatin1String(" | "))));
    // The log's times carry seconds.
    const QStringList times = column(child<LogView>(form, "f_log")->model(), LogView::Time);
    QVERIFY(!times.isEmpty());
    for (const QString &time : times)
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(time).hasMatch(), qPrintable(time));
    // The options and the pages are open again, each as it was.
    QVERIFY(child<QWidget>(form, "f_run_options")->isEnabled());
    QVERIFY(child<QWidget>(form, "tab")->isEnabled());

    // The output tree beside the input, the manifest's signature and time
    // stamp, the signed PDFs and the archive.
    const QString out = input + QStringLiteral("/vystup");
    const QStringList outputs{QStringLiteral("gp/601527_GP_00012.pdf"),
                              QStringLiteral("zadost.pdf"),
                              QStringLiteral("zpmz/601527_ZPMZ_00012_nacrt.pdf"),
                              QStringLiteral("zpmz/601527_ZPMZ_00012_popispole.pdf"),
                              QStringLiteral("zpmz/601527_ZPMZ_00012_prot.pdf"),
                              QStringLiteral("zpmz/601527_ZPMZ_00012_vfk.vfk"),
                              QStringLiteral("zpmz/Overeni_UOZI.txt"),
                              QStringLiteral("zpmz/Overeni_UOZI.txt.p7s"),
                              QStringLiteral("zpmz/Overeni_UOZI.txt.tsr")};
    QStringList tree = outputs + QStringList{QStringLiteral("vystup.zip")};
    tree.sort();
    QCOMPARE(WorkerTestBed::snapshot(out).keys(), tree);
    const QString manifest = out + QStringLiteral("/zpmz/Overeni_UOZI.txt");
    int code = -1;
    QByteArray report = WorkerTestBed::run(
        QStringLiteral("openssl"),
        {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"), QStringLiteral("-inform"),
         QStringLiteral("DER"), QStringLiteral("-in"), manifest + QStringLiteral(".p7s"), QStringLiteral("-content"),
         manifest, QStringLiteral("-CAfile"), bed.pki().caCertificate(), QStringLiteral("-out"),
         QStringLiteral("/dev/null")},
        &code);
    QVERIFY2(code == 0, report.constData());
    report = WorkerTestBed::run(QStringLiteral("openssl"),
                                {QStringLiteral("ts"), QStringLiteral("-verify"), QStringLiteral("-data"), manifest,
                                 QStringLiteral("-in"), manifest + QStringLiteral(".tsr"), QStringLiteral("-CAfile"),
                                 bed.pki().caCertificate()},
                                &code);
    QVERIFY2(code == 0, report.constData());
    QVERIFY2(pdfSigned(out + QStringLiteral("/gp/601527_GP_00012.pdf"), &report), report.constData());
    QVERIFY(WorkerTestBed::firstSignatureCms(out + QStringLiteral("/gp/601527_GP_00012.pdf"))
                .contains("id-smime-aa-timeStampToken"));
    QVERIFY2(pdfSigned(out + QStringLiteral("/zadost.pdf"), &report), report.constData());
    const QString zip = out + QStringLiteral("/vystup.zip");
    report = WorkerTestBed::run(QStringLiteral("unzip"), {QStringLiteral("-t"), zip}, &code);
    QVERIFY2(code == 0, report.constData());
    report = WorkerTestBed::run(QStringLiteral("unzip"), {QStringLiteral("-l"), zip}, &code);
    for (const QString &file : outputs)
        QVERIFY2(report.contains(file.toUtf8()), qPrintable(file));

    // One message to the office, a blind copy to the sender, the archive.
    const QList<QJsonObject> mails = smtp->messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails.first().value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray({OfficeMail, Sender}));
    QCOMPARE(mails.first().value(QStringLiteral("message")).toObject().value(QStringLiteral("subject")).toString(),
             QStringLiteral("GP 12/%1").arg(year));
    const QJsonObject attached = attachment(mails.first());
    QCOMPARE(attached.value(QStringLiteral("filename")).toString(), QStringLiteral("vystup.zip"));
    QCOMPARE(attached.value(QStringLiteral("sha256")).toString().toLatin1(), sha256(WorkerTestBed::readFile(zip)));

    // What the project records of the run.
    const Db::dbt_projects p = project(w);
    QVERIFY(p.project > 0);
    QVERIFY(p.podepsano.isValid());
    QVERIFY(p.razitko.isValid());
    QVERIFY(p.odeslano.isValid());
    QVERIFY(p.podepsano <= p.razitko && p.razitko <= p.odeslano);
    const QList<Db::dbt_certifications> entries = db->projectCertifications(p.project);
    QCOMPARE(entries.size(), 1);
    const Db::dbt_certifications &entry = entries.first();
    QCOMPARE(entry.number, number);
    QCOMPARE(entry.year, year);
    QCOMPARE(entry.type, QStringLiteral("A"));
    QCOMPARE(entry.name, QStringLiteral("Rodinný dům Běchovice"));
    QCOMPARE(entry.gp_name, QStringLiteral("12/%1").arg(year));
    QCOMPARE(entry.certifier_name, Certifier);
    QCOMPARE(entry.cadaster_area, Area);
    QCOMPARE(entry.cadaster_office, office.name);
    QCOMPARE(entry.dates.size(), 1);
    const QList<Db::dbt_files> files = db->projectFiles(p.project);
    QCOMPARE(files.size(), 6);
    for (const Db::dbt_files &f : files) {
        const QString name = QFileInfo(f.path).fileName();
        const QString type = name.contains(QLatin1String("_ZPMZ_")) ? QStringLiteral("ZPMZ")
                             : name.contains(QLatin1String("_GP_")) ? QStringLiteral("GP")
                                                                    : QStringLiteral("RQST");
        QCOMPARE(f.type, type);
        QCOMPARE(f.ku, name == QLatin1String("zadost.pdf") ? QString() : QStringLiteral("601527"));
        QCOMPARE(f.hash, QCryptographicHash::hash(WorkerTestBed::readFile(f.path), QCryptographicHash::Sha1));
    }
    QCOMPARE(messageDialogCount(), 0);
    runProjects.insert(QStringLiteral("zpmz"), p.project);
}

// B: the server refuses the office's address after the time stamp. What was
// done stays recorded, and "Nahlásit chybu" uploads the files marked for
// output; one file the user took out of the output goes neither to the run
// nor to the report.
void TestDocumentProjectRun::refusedRecipient()
{
    setOfficeMail(RefusedMail);
    const QString input = makeSurvey(QStringLiteral("b"));
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    auto *files = child<FormlistFile>(form, "f_files");
    const QString left = QStringLiteral("601527_ZPMZ_00012_prot.pdf");
    QAbstractItemModel *viewModel = files->view()->model();
    for (int row = 0; row < viewModel->rowCount(); ++row) {
        const QModelIndex index = viewModel->index(row, 0);
        bool match = false;
        for (int col = 0; col < viewModel->columnCount(); ++col)
            match = match || viewModel->index(row, col).data(Qt::EditRole).toString().endsWith(left);
        if (match)
            files->view()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect
                                                               | QItemSelectionModel::Rows);
    }
    QToolButton *outputButton = nullptr;
    for (QToolButton *b : files->findChildren<QToolButton *>())
        if (b->defaultAction() && b->defaultAction()->text().contains(QStringLiteral("výstupu")))
            outputButton = b;
    QVERIFY(outputButton);
    outputButton->click();
    QStringList marked;
    for (const ProjectFileInfo &f : files->files(false))
        marked << QFileInfo(f.path).fileName();
    QCOMPARE(marked.size(), 5);
    QVERIFY(!marked.contains(left));

    walkToProcessing(w, QStringLiteral("Odmítnutá adresa"));
    QVERIFY(process(w));

    const Db::dbt_projects p = project(w);
    QVERIFY(p.podepsano.isValid());
    QVERIFY(p.razitko.isValid());
    QVERIFY(!p.odeslano.isValid());
    QCOMPARE(db->projectCertifications(p.project).size(), 1);
    QVERIFY(smtp->messages().isEmpty());
    const QString out = input + QStringLiteral("/vystup");
    QVERIFY(QFile::exists(out + QStringLiteral("/zpmz/Overeni_UOZI.txt.tsr")));
    QVERIFY(!QFile::exists(out + QStringLiteral("/zpmz/") + left));
    const QString manifest = QString::fromUtf8(WorkerTestBed::readFile(out + QStringLiteral("/zpmz/Overeni_UOZI.txt")));
    QVERIFY(!manifest.contains(left));

    // The closing line is an error; the form is open again.
    QAbstractItemModel *log = child<LogView>(form, "f_log")->model();
    const int last = log->rowCount() - 1;
    QCOMPARE(log->index(last, LogView::Title).data().toString(), QStringLiteral("Zpracování bylo ukončeno chybou"));
    QCOMPARE(log->index(last, LogView::Level).data().toString(), WorkerMessage(WorkerMessage::Error).typeName());
    QVERIFY(form->isEnabled());
    auto *page = child<QPushButton>(w, "f_page");
    QVERIFY(page->isEnabled());
    QVERIFY(!child<QProgressBar>(form, "f_progressbar")->isVisibleTo(form));
    auto *report = child<QPushButton>(form, "f_send_errors");
    QVERIFY(report->isVisibleTo(form));

    const int before = upload->requests().size();
    bool shown = false;
    Dialogs::setNextExecForTesting([&shown](QDialog *d) {
        shown = qobject_cast<LogSender *>(d) != nullptr;
        d->findChild<QCheckBox *>(QStringLiteral("f_attach_files"))->setChecked(true);
        QSignalSpy done(d, &QDialog::finished);
        d->findChild<QPushButton *>(QStringLiteral("f_send"))->click();
        done.wait(30000);
        return d->result();
    });
    QTest::mouseClick(report, Qt::LeftButton);
    QVERIFY(shown);
    const QList<QJsonObject> requests = upload->requests();
    QCOMPARE(requests.size(), before + 1);
    const QJsonObject fields = requests.last().value(QStringLiteral("form")).toObject();
    QStringList uploaded;
    for (int n = 2; fields.contains(QStringLiteral("FILE[%1][name]").arg(n)); ++n)
        uploaded << fields.value(QStringLiteral("FILE[%1][name]").arg(n)).toArray().first().toString();
    uploaded.sort();
    marked.sort();
    QCOMPARE(uploaded, marked);
}

// C: a "dsps" project whose outputs are attached into the request, which
// goes out by e-mail although "Poslat mailem" is off.
void TestDocumentProjectRun::dspsAttachAndMail()
{
    DocumentProject *w = openDsps(QStringLiteral("c"), "f_zprac_pdfmail");
    DocumentProjectForm *form = w->projectForm();
    QVERIFY(!child<QCheckBox>(form, "f_zprac_mail")->isChecked());
    QVERIFY(child<QCheckBox>(form, "f_zprac_pdf")->isChecked());
    QCOMPARE(child<QAbstractItemView>(form, "f_problems")->model()->rowCount(), 0);
    QCOMPARE(child<QAbstractItemView>(form, "f_cadastrals")->model()->rowCount(), 0);
    const int year = QDate::currentDate().year();
    walkToProcessing(w, QStringLiteral("Kanalizační přípojka"), QStringLiteral("12/%1").arg(year));
    QVERIFY(process(w));
    QVERIFY2(!child<QPushButton>(form, "f_send_errors")->isVisibleTo(form), qPrintable(logTitles(w).join('\n')));

    const QString request = bed.path(QStringLiteral("c/zakázka 12/vystup/zadost.pdf"));
    QByteArray report;
    QVERIFY2(pdfSigned(request, &report), report.constData());
    QStringList attached;
    for (const QString &line : QString::fromUtf8(WorkerTestBed::run(QStringLiteral("pdfdetach"),
                                                                     {QStringLiteral("-list"), request}))
                                   .split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\\d+: (.+)$")).match(line);
        if (m.hasMatch())
            attached << m.captured(1);
    }
    attached.sort();
    QCOMPARE(attached, (QStringList{QStringLiteral("601527_GP_00012.pdf"), QStringLiteral("601527_ZPMZ_00012_dsps.pdf"),
                                    QStringLiteral("Overeni_UOZI.txt"), QStringLiteral("Overeni_UOZI.txt.p7s"),
                                    QStringLiteral("Overeni_UOZI.txt.tsr")}));

    const QList<QJsonObject> mails = smtp->messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails.first().value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray({OfficeMail, Sender}));
    const QJsonObject attachedMail = attachment(mails.first());
    QCOMPARE(attachedMail.value(QStringLiteral("filename")).toString(), QStringLiteral("zadost.pdf"));
    QCOMPARE(attachedMail.value(QStringLiteral("sha256")).toString().toLatin1(),
             sha256(WorkerTestBed::readFile(request)));

    const Db::dbt_projects p = project(w);
    QVERIFY(p.odeslano.isValid());
    const QList<Db::dbt_certifications> entries = db->projectCertifications(p.project);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().type, QStringLiteral("C"));
    QCOMPARE(entries.first().cadaster_area, QString());
    QCOMPARE(entries.first().cadaster_office, office.name);
    QCOMPARE(entries.first().gp_name, QStringLiteral("12/%1").arg(year));
}

// Data box: the signed request goes to the office's box; delivery into a
// box records no sending date.
void TestDocumentProjectRun::dataBox()
{
    MockIsds mock;
    QVERIFY2(mock.start(isdsPki.serverPem, {QStringLiteral("--user"), BoxUser, QStringLiteral("--password"), BoxPassword}),
             qPrintable(mock.error()));
    static QByteArray host;
    host = mock.hostUtf8();
    DataMailboxServer::testing.setForTesting(host.constData(), isdsPki.caPem);

    DocumentProject *w = openDsps(QStringLiteral("d"), "f_zprac_pdfds");
    DocumentProjectForm *form = w->projectForm();
    QVERIFY(child<QCheckBox>(form, "f_zprac_pdf")->isChecked());
    const int year = QDate::currentDate().year();
    walkToProcessing(w, QStringLiteral("Vodovodní přípojka"), QStringLiteral("13/%1").arg(year));
    QVERIFY(process(w));
    QVERIFY2(!child<QPushButton>(form, "f_send_errors")->isVisibleTo(form), qPrintable(logTitles(w).join('\n')));

    const QString request = bed.path(QStringLiteral("d/zakázka 12/vystup/zadost.pdf"));
    const QList<QByteArray> requests = mock.requests();
    QCOMPARE(requests.size(), 1);
    const RecordedRequest sent = RecordedRequest::parse(requests.first());
    QVERIFY(sent.parsed);
    QCOMPARE(sent.envelope.value(QStringLiteral("dbIDRecipient")), OfficeBox);
    QCOMPARE(sent.envelope.value(QStringLiteral("dmAnnotation")), QStringLiteral("GP 13/%1").arg(year));
    QCOMPARE(sent.files.size(), 1);
    QCOMPARE(sent.files.first().encodedContent, WorkerTestBed::readFile(request));
    const QString schemaReport = validateAgainstSchema(sent.createMessageDocument());
    QVERIFY2(schemaReport.isEmpty(), qPrintable(schemaReport));
    QVERIFY(smtp->messages().isEmpty());

    const Db::dbt_projects p = project(w);
    QVERIFY(p.razitko.isValid());
    QVERIFY(!p.odeslano.isValid());
    QVERIFY(p.check_ds);
    runProjects.insert(QStringLiteral("dsps"), p.project);
}

// D: a processed project runs again. It certifies the number and year of
// its book entry, never another one, whatever the sequence setting says: a
// number that differs from the entry is refused before anything is saved,
// removed or written; following the entry (back to it, or to the number the
// book was changed to) runs.
void TestDocumentProjectRun::secondRun_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("enforce"); // "general/check-certifications"
    QTest::addColumn<bool>("runs");
    // The next free number: nothing else would object to it.
    QTest::newRow("number changed") << "typed" << true << false;
    QTest::newRow("number changed, sequence not checked") << "typed" << false << false;
    QTest::newRow("number changed and set back") << "back" << true << true;
    QTest::newRow("entry renumbered in the book under the open window") << "renumbered" << true << false;
    QTest::newRow("entry renumbered in the book, the number set to it") << "followed" << true << true;
    // Stored by "Uložit", which checks no number, as the next free one: the
    // number a new window proposes, so showing it changes nothing.
    QTest::newRow("stored with another number, opened") << "stored" << false << false;
}

void TestDocumentProjectRun::secondRun()
{
    QFETCH(QString, change);
    QFETCH(bool, enforce);
    QFETCH(bool, runs);
    MSettings *settings = MSettings::instance();
    const QVariant setting = settings->value(PreferenceKeys::CheckCertifications.key);
    const auto restore = qScopeGuard([settings, setting] {
        if (setting.isValid())
            settings->setValue(PreferenceKeys::CheckCertifications.key, setting);
        else
            settings->remove(PreferenceKeys::CheckCertifications.key);
    });
    settings->setValue(PreferenceKeys::CheckCertifications.key, enforce);

    // A new project: its entry takes the window's number.
    const QString input = makeSurvey(QStringLiteral("e-") + change + (enforce ? QString() : QStringLiteral("-volně")));
    const QString out = input + QStringLiteral("/vystup");
    const QString manifest = out + QStringLiteral("/zpmz/Overeni_UOZI.txt");
    const auto certified = [&manifest] {
        return QString::fromUtf8(WorkerTestBed::readFile(manifest).split('\n').value(1).trimmed());
    };
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    click(form, "f_zprac_mail"); // archive only
    const int proposed = child<QSpinBox>(form, "f_overeni")->value();
    walkToProcessing(w, QStringLiteral("Dvakrát ") + change);
    QVERIFY(process(w));
    QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
    QAbstractItemModel *log = child<LogView>(form, "f_log")->model();
    const int lastNumber = log->index(log->rowCount() - 1, LogView::Number).data().toInt();
    const Db::dbt_projects first = project(w);
    Db::dbt_certifications entry = db->projectCertifications(first.project).value(0);
    QCOMPARE(entry.number, proposed);
    QCOMPARE(entry.year, first.rok);
    QCOMPARE(first.overeni, proposed);
    QCOMPARE(entry.dates.size(), 1);
    QCOMPARE(certified(), QStringLiteral("%1/%2").arg(entry.number).arg(entry.year));

    auto *tabs = child<QTabWidget>(form, "f_tab_widget");
    auto *number = child<QSpinBox>(form, "f_overeni");
    auto *label = child<QLabel>(form, "f_overeni_err");
    const int next = db->nextCertificationNumber(entry.year);
    QCOMPARE(next, entry.number + 1);
    const auto typeNumber = [&](int value) {
        tabs->setCurrentIndex(1);
        number->setFocus();
        number->setValue(value);
    };
    if (change == QLatin1String("typed") || change == QLatin1String("back")) {
        typeNumber(next);
        QCOMPARE(label->text(), QStringLiteral("Projekt je v knize ověření zapsán pod číslem %1/%2.")
                                    .arg(entry.number)
                                    .arg(entry.year));
        if (change == QLatin1String("back")) {
            typeNumber(entry.number);
            QVERIFY(label->text().isEmpty());
        }
        walkToProcessing(w, QString());
    } else if (change == QLatin1String("renumbered") || change == QLatin1String("followed")) {
        // As the book's editor changes it; the window stays at "Zpracování".
        entry.number = next;
        QCOMPARE(db->saveCertification(entry).toInt(), entry.certification);
        if (change == QLatin1String("followed")) {
            typeNumber(entry.number);
            QVERIFY(label->text().isEmpty());
            walkToProcessing(w, QString());
        }
    } else if (change == QLatin1String("stored")) {
        DbTest::sqliteValue(db->fileName(), QStringLiteral("update projects set overeni = %1 where project = %2;")
                                                .arg(next)
                                                .arg(first.project));
        w = reopenWindow(first.project);
        form = w->projectForm();
        tabs = child<QTabWidget>(form, "f_tab_widget");
        label = child<QLabel>(form, "f_overeni_err");
        QCOMPARE(child<QSpinBox>(form, "f_overeni")->value(), next);
        QCOMPARE(label->text(), QStringLiteral("Projekt je v knize ověření zapsán pod číslem %1/%2.")
                                    .arg(entry.number)
                                    .arg(entry.year));
        tabs->setCurrentIndex(3);
    }
    auto *page = child<QPushButton>(w, "f_page");
    QCOMPARE(page->text(), QStringLiteral("Zpracovat"));

    if (!runs) {
        const QString shown =
            QStringLiteral("Projekt je v knize ověření zapsán pod číslem %1/%2.").arg(entry.number).arg(entry.year);
        const QString refusal =
            shown + QStringLiteral(" Nastavte číslo ověření na %1/%2.").arg(entry.number).arg(entry.year);
        const QString book = DbTest::sqliteValue(
            db->fileName(), QStringLiteral("select * from certifications; select * from certification_dates;"));
        const QString row = storedRow(first.project);
        const QMap<QString, QByteArray> outputs = WorkerTestBed::snapshot(out);
        Dialogs::resetForTesting();
        // A number the window already shows as wrong leaves "Zpracovat" off;
        // a change it has not seen yet is found when it is clicked. Either
        // way the run's own check refuses.
        QCOMPARE(page->isEnabled(), change == QLatin1String("renumbered"));
        if (page->isEnabled())
            page->click();
        else
            QVERIFY(QMetaObject::invokeMethod(form, "slotZpracovat"));
        QCOMPARE(Dialogs::lastQuestionForTesting(), QStringLiteral("Zpracovat\n") + refusal);
        QCOMPARE(label->text(), shown);
        QVERIFY(!form->isProcessing());
        QVERIFY(!page->isEnabled());
        QCOMPARE(DbTest::sqliteValue(db->fileName(),
                                     QStringLiteral("select * from certifications; select * from certification_dates;")),
                 book);
        QCOMPARE(storedRow(first.project), row);
        QCOMPARE(WorkerTestBed::snapshot(out), outputs);
        QCOMPARE(certified(), QStringLiteral("%1/%2").arg(proposed).arg(entry.year));
        QVERIFY(smtp->messages().isEmpty());
        return;
    }

    QVERIFY(process(w));
    QVERIFY2(!child<QPushButton>(form, "f_send_errors")->isVisibleTo(form), qPrintable(logTitles(w).join('\n')));
    // The log holds only the second run, numbered on from the first.
    QCOMPARE(log->index(0, LogView::Number).data().toInt(), lastNumber + 1);
    QCOMPARE(logTitles(w).count(QStringLiteral("Zpracování proběhlo v pořádku")), 1);
    // One number for the project: its entry's, in the manifest, the book and the row.
    const QList<Db::dbt_certifications> entries = db->projectCertifications(first.project);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().dates.size(), 2);
    QCOMPARE(entries.first().number, entry.number);
    QCOMPARE(entries.first().year, entry.year);
    QCOMPARE(project(w).overeni, entry.number);
    QCOMPARE(certified(), QStringLiteral("%1/%2").arg(entry.number).arg(entry.year));
    const QList<Db::dbt_certifications> holders = db->certificationsByNumber(entry.number, entry.year);
    QCOMPARE(holders.size(), 1);
    QCOMPARE(holders.first().project, first.project);
    const QString problem = WorkerTestBed::resultProblem(out, bed.pki().caCertificate());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(project(w).razitko >= first.razitko);
}

// E: projects of the earlier runs opened again show what was stored; a run
// refused there changes nothing in the store.
void TestDocumentProjectRun::reopen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("options"); // sign, zip, mail, pdf, pdf mail, data box: letter or "-"
    QTest::addColumn<bool>("mailed");
    QTest::newRow("zpmz, archive by e-mail") << "zpmz" << "SZM---" << true;
    // check_ds alone brings the request mode with data-box delivery back.
    QTest::newRow("dsps, data box") << "dsps" << "---P-D" << false;
}

void TestDocumentProjectRun::reopen()
{
    QFETCH(QString, kind);
    QFETCH(QString, options);
    QFETCH(bool, mailed);
    if (!runProjects.contains(kind))
        QSKIP("the run that stores this project failed");
    const int id = runProjects.value(kind);
    const Db::dbt_projects stored = db->projects(id).value(0);
    const QList<Db::dbt_files> storedFiles = db->projectFiles(id);

    delete window;
    window = new DocumentProject(nullptr);
    window->slotLoad(QVariant(id));
    window->show();
    DocumentProjectForm *form = window->projectForm();
    const Db::dbt_projects shown = form->record();
    QCOMPARE(shown.project, id);
    QCOMPARE(shown.email_subject, QStringLiteral("GP %GP"));
    QCOMPARE(shown.email_text, stored.email_text);
    QVERIFY(shown.email_text.contains(QLatin1String("%KUN")));
    QCOMPARE(child<QLineEdit>(form, "f_mail_subject")->text(), QStringLiteral("GP ") + stored.gp_number);
    QCOMPARE(shown.podepsano, stored.podepsano);
    QCOMPARE(shown.razitko, stored.razitko);
    QCOMPARE(shown.odeslano, stored.odeslano);
    QCOMPARE(shown.odeslano.isValid(), mailed);
    QString state;
    const char letters[] = "SZMPmD";
    const char *names[] = {"f_zprac_sign", "f_zprac_zip", "f_zprac_mail", "f_zprac_pdf", "f_zprac_pdfmail",
                           "f_zprac_pdfds"};
    for (int i = 0; i < 6; ++i)
        state += child<QCheckBox>(form, names[i])->isChecked() ? QLatin1Char(letters[i]) : QLatin1Char('-');
    QCOMPARE(state, options);
    QStringList paths;
    for (const ProjectFileInfo &f : child<FormlistFile>(form, "f_files")->files(true))
        paths << f.path;
    QStringList storedPaths;
    for (const Db::dbt_files &f : storedFiles)
        storedPaths << f.path;
    paths.sort();
    storedPaths.sort();
    QCOMPARE(paths, storedPaths);
    QVERIFY(!form->isModified());

    // Without an office nothing can be delivered: refused, nothing stored.
    const QByteArray before = WorkerTestBed::readFile(MSettings::instance()->value(QStringLiteral("database/file")).toString());
    auto *offices = child<QComboBox>(form, "f_mail_office");
    offices->setCurrentIndex(0);
    emit offices->activated(0);
    if (kind == QLatin1String("dsps"))
        click(form, "f_zprac_pdfmail"); // the data box left with the office
    auto *tabs = child<QTabWidget>(form, "f_tab_widget");
    tabs->setCurrentIndex(2);
    tabs->setCurrentIndex(3);
    auto *page = child<QPushButton>(window, "f_page");
    Dialogs::resetForTesting();
    page->click();
    QVERIFY2(Dialogs::lastQuestionForTesting().contains(QStringLiteral("katastrální pracoviště")),
             qPrintable(Dialogs::lastQuestionForTesting()));
    QVERIFY(!form->isProcessing());
    QVERIFY(form->isEnabled());
    QCOMPARE(WorkerTestBed::readFile(MSettings::instance()->value(QStringLiteral("database/file")).toString()), before);
    QCOMPARE(db->projects(id).value(0).office, stored.office);
}

void TestDocumentProjectRun::certifierUnknown_data()
{
    QTest::addColumn<QString>("change"); // done to the certificate's row while the run goes on
    QTest::addColumn<QString>("line");   // the log line about it
    QTest::newRow("row deleted") << "delete from certificates where certificate = %1;" << "no certificate row";
    QTest::newRow("unknown key-store type") << "update certificates set keystore_type = 'PKCS11' where certificate = %1;"
                                            << "unknown keystore type \"PKCS11\"";
}

// The signing certificate's row is gone or of a kind the program does not
// know by the time the book entry is written: the entry is written without
// a certifier name and the run goes on.
void TestDocumentProjectRun::certifierUnknown()
{
    QFETCH(QString, change);
    QFETCH(QString, line);
    const int certificate = bed.addCertificate(QStringLiteral("INTERNAL"), QStringLiteral("Pomíjivý"),
                                               WorkerTestBed::readFile(bed.pki().signerPkcs12()),
                                               QString::fromLatin1(TestPki::SignerPassword));
    QVERIFY(certificate > 0);
    const QString input = makeSurvey(QStringLiteral("f") + QString::fromLatin1(QTest::currentDataTag()));
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    auto *certificates = child<QComboBox>(form, "f_certificate");
    certificates->setCurrentIndex(certificates->findData(certificate));
    emit certificates->activated(certificates->currentIndex());
    QCOMPARE(certificates->currentData().toInt(), certificate);
    click(form, "f_zprac_mail"); // archive only
    // Once the manifest is signed, in the processing thread on its own connection.
    QString hookError;
    DocumentProjectWorker::setStepHookForTesting([&](int step) {
        if (step == 6) {
            QSqlQuery q(db->connection());
            if (!q.exec(change.arg(certificate)))
                hookError = q.lastError().text();
        }
        return true;
    });
    const auto noHook = qScopeGuard([] { DocumentProjectWorker::setStepHookForTesting({}); });
    {
        QMutexLocker lock(&lockedMutex);
        certificationLines.clear();
    }
    walkToProcessing(w, QStringLiteral("Bez jména ověřovatele"));
    QVERIFY(process(w));
    QVERIFY2(hookError.isEmpty(), qPrintable(hookError));
    QVERIFY2(!child<QPushButton>(form, "f_send_errors")->isVisibleTo(form), qPrintable(logTitles(w).join('\n')));

    const Db::dbt_projects p = project(w);
    QVERIFY(p.razitko.isValid());
    const QList<Db::dbt_certifications> entries = db->projectCertifications(p.project);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().certifier_name, QString());
    QCOMPARE(entries.first().cadaster_area, Area);
    QCOMPARE(entries.first().type, QStringLiteral("A"));
    QMutexLocker lock(&lockedMutex);
    QVERIFY2(certificationLines.join(QLatin1Char('\n')).contains(line), qPrintable(certificationLines.join('\n')));
}

// G: an authority outside the trust store: the window's log says so and
// names the remedy, not only the log file.
void TestDocumentProjectRun::untrustedAuthority()
{
    const QString trust = bed.path(QStringLiteral("untrusted-trust"));
    QDir().mkpath(trust);
    QFile::remove(trust + QStringLiteral("/cacerts.jks"));
    QVERIFY(QFile::copy(bed.pki().untrustedCaCertificate(), trust + QStringLiteral("/cacerts.jks")));
    Fexlo::setTrustStoreDirectoryForTesting(trust);
    const QString input = makeSurvey(QStringLiteral("g"));
    DocumentProject *w = openWindow();
    dropFolder(w, input);
    click(w->projectForm(), "f_zprac_mail"); // archive only
    walkToProcessing(w, QStringLiteral("Nedůvěryhodná autorita"));
    const bool finished = process(w);
    Fexlo::setTrustStoreDirectoryForTesting(bed.path(QStringLiteral("trust")));
    QVERIFY(finished);
    const QStringList titles = logTitles(w);
    // The remedy, then fexlo's own sentence on what it could not trust.
    QVERIFY2(std::any_of(titles.cbegin(), titles.cend(), [](const QString &title) {
                 return title.startsWith(QStringLiteral("Fexlo: Stilmar nedůvěřuje této časové autoritě. Přidejte "
                                                        "certifikát její certifikační autority do souboru cacerts.jks. "
                                                        "Certifikát serveru časové autority není důvěryhodný: "));
             }),
             qPrintable(titles.join(QLatin1Char('\n'))));
    QCOMPARE(titles.last(), QStringLiteral("Zpracování bylo ukončeno chybou"));
    QVERIFY(!QFile::exists(input + QStringLiteral("/vystup/zpmz/Overeni_UOZI.txt.tsr")));
}

// Two windows show one number and are started together: both pass the check
// at "Zpracovat", the book takes the entry of the first to reach the time
// stamp, and the other run stops there: nothing of it is packed or sent, the
// book holds nothing of it and its output directory has no manifest.
void TestDocumentProjectRun::duplicateNumber()
{
    const QString inputs[] = {makeSurvey(QStringLiteral("dup-a")), makeSurvey(QStringLiteral("dup-b"))};
    DocumentProject *first = openWindow();
    std::unique_ptr<DocumentProject> second(openOtherWindow());
    DocumentProject *windows[] = {first, second.get()};
    const int year = QDate::currentDate().year();
    const int number = db->nextCertificationNumber(year);
    const int booked = db->certifications(0).size();
    for (int i = 0; i < 2; ++i) {
        dropFolder(windows[i], inputs[i]);
        QCOMPARE(child<QSpinBox>(windows[i]->projectForm(), "f_overeni")->value(), number);
        walkToProcessing(windows[i], QStringLiteral("Stejné číslo %1").arg(i + 1));
    }
    {
        QMutexLocker lock(&lockedMutex);
        uniqueLines.clear();
    }
    for (DocumentProject *w : windows) {
        child<QPushButton>(w, "f_page")->click();
        QVERIFY(w->projectForm()->isProcessing());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!first->projectForm()->isProcessing() && !second->projectForm()->isProcessing(), 60000);

    const QStringList firstTitles = logTitles(first);
    const bool firstWon = firstTitles.last() == QStringLiteral("Zpracování proběhlo v pořádku");
    DocumentProject *winner = firstWon ? first : second.get();
    DocumentProject *loser = firstWon ? second.get() : first;
    const QString winnerOut = (firstWon ? inputs[0] : inputs[1]) + QStringLiteral("/vystup");
    const QString loserOut = (firstWon ? inputs[1] : inputs[0]) + QStringLiteral("/vystup");
    QCOMPARE(logTitles(winner).last(), QStringLiteral("Zpracování proběhlo v pořádku"));

    // The loser's log: our message, the closing error line, no database text.
    QAbstractItemModel *log = child<LogView>(loser->projectForm(), "f_log")->model();
    const QString taken = QStringLiteral("Číslo ověření %1/%2 už je v knize ověření zapsané u jiného projektu.")
                              .arg(number)
                              .arg(year);
    const QStringList titles = logTitles(loser);
    const int row = titles.indexOf(taken);
    QVERIFY2(row >= 0, qPrintable(titles.join('\n')));
    QCOMPARE(log->index(row, LogView::Level).data().toString(), WorkerMessage(WorkerMessage::Error).typeName());
    QVERIFY(log->index(row, LogView::Detail).data().toString().contains(QStringLiteral("nebyl zabalen ani odeslán")));
    QCOMPARE(titles.last(), QStringLiteral("Zpracování bylo ukončeno chybou"));
    QVERIFY(titles.contains(QStringLiteral("Celkový počet chyb: 0 varování, 1 kritická")));
    for (int r = 0; r < log->rowCount(); ++r)
        for (int col : {int(LogView::Title), int(LogView::Detail)})
            QVERIFY(!log->index(r, col).data().toString().contains(QLatin1String("UNIQUE")));
    QCOMPARE(messageDialogCount(), 0);
    {
        QMutexLocker lock(&lockedMutex);
        QVERIFY2(!uniqueLines.isEmpty(), "the database's own text is in the program's log");
    }

    // On disk: the winner's full output; the loser's signed copies without
    // manifest, signature, time stamp or archive.
    QVERIFY(QFile::exists(winnerOut + QStringLiteral("/vystup.zip")));
    QVERIFY(QFile::exists(winnerOut + QStringLiteral("/zpmz/Overeni_UOZI.txt.tsr")));
    const QStringList left = WorkerTestBed::snapshot(loserOut).keys();
    QCOMPARE(left, (QStringList{QStringLiteral("gp/601527_GP_00012.pdf"), QStringLiteral("zadost.pdf"),
                                QStringLiteral("zpmz/601527_ZPMZ_00012_nacrt.pdf"),
                                QStringLiteral("zpmz/601527_ZPMZ_00012_popispole.pdf"),
                                QStringLiteral("zpmz/601527_ZPMZ_00012_prot.pdf"),
                                QStringLiteral("zpmz/601527_ZPMZ_00012_vfk.vfk")}));
    const QString loserIn = firstWon ? inputs[1] : inputs[0];
    QCOMPARE(sha256(WorkerTestBed::readFile(loserOut + QStringLiteral("/zpmz/601527_ZPMZ_00012_vfk.vfk"))),
             sha256(WorkerTestBed::readFile(loserIn + QStringLiteral("/601527_ZPMZ_00012_vfk.vfk"))));
    QByteArray signedReport;
    QVERIFY2(pdfSigned(loserOut + QStringLiteral("/gp/601527_GP_00012.pdf"), &signedReport), signedReport.constData());

    // Delivered once: the winner's archive.
    const QList<QJsonObject> mails = smtp->messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(attachment(mails.first()).value(QStringLiteral("sha256")).toString().toLatin1(),
             sha256(WorkerTestBed::readFile(winnerOut + QStringLiteral("/vystup.zip"))));

    // The book: one entry of that number, the winner's.
    const Db::dbt_projects won = project(winner);
    const Db::dbt_projects lost = project(loser);
    QVERIFY(won.project > 0 && lost.project > 0 && won.project != lost.project);
    const QList<Db::dbt_certifications> entries = db->certificationsByNumber(number, year);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().project, won.project);
    QCOMPARE(db->certifications(0).size(), booked + 1);
    QVERIFY(db->projectCertifications(lost.project).isEmpty());
    QVERIFY(won.razitko.isValid() && won.odeslano.isValid());
    QVERIFY(lost.podepsano.isValid());
    QVERIFY(!lost.razitko.isValid());
    QVERIFY(!lost.odeslano.isValid());
    QCOMPARE(lost.overeni, number);

    // Started again, the number is refused at once, before anything is saved.
    child<QLineEdit>(loser->projectForm(), "f_name")->setText(QStringLiteral("Změněný název"));
    Dialogs::resetForTesting();
    child<QPushButton>(loser, "f_page")->click();
    QCOMPARE(Dialogs::lastQuestionForTesting(),
             QStringLiteral("Zpracovat\nV knize ověření existuje vazba na jiný projekt!"));
    QVERIFY(!loser->projectForm()->isProcessing());
    QCOMPARE(project(loser).name, lost.name);
    QVERIFY(!child<QPushButton>(loser, "f_page")->isEnabled());
    QCOMPARE(smtp->messages().size(), 1);
}

// The project's entry renumbered in the book while the project's run waits
// for its time stamp: the manifest certifies the number the run was started
// with, which the entry no longer holds, so the run writes nothing into the
// book and stops before packing and delivery, leaving no manifest behind.
void TestDocumentProjectRun::renumberedDuringRun()
{
    const QString input = makeSurvey(QStringLiteral("precislovano"));
    const QString out = input + QStringLiteral("/vystup");
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    click(form, "f_zprac_mail"); // the first run archives only
    walkToProcessing(w, QStringLiteral("Přečíslován za běhu"));
    QVERIFY(process(w));
    QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
    const Db::dbt_projects first = project(w);
    const Db::dbt_certifications entry = db->projectCertifications(first.project).value(0);
    QCOMPARE(entry.dates.size(), 1);
    const int renumbered = db->nextCertificationNumber(entry.year);

    // As the book's editor renumbers it: once the manifest is signed, before
    // its time stamp, on the processing thread's own connection.
    QString hookError;
    DocumentProjectWorker::setStepHookForTesting([&](int step) {
        if (step == 6) {
            QSqlQuery q(db->connection());
            if (!q.exec(QStringLiteral("update certifications set number = %1 where certification = %2;")
                            .arg(renumbered)
                            .arg(entry.certification)))
                hookError = q.lastError().text();
        }
        return true;
    });
    const auto noHook = qScopeGuard([] { DocumentProjectWorker::setStepHookForTesting({}); });
    click(form, "f_zprac_mail"); // this run would mail
    QVERIFY(process(w));
    QVERIFY2(hookError.isEmpty(), qPrintable(hookError));

    const QStringList titles = logTitles(w);
    const int row = titles.indexOf(QStringLiteral("Projekt je v knize ověření zapsán pod číslem %1/%2, ale toto "
                                                  "zpracování ověřuje číslo %3/%2. Záznam do knihy ověření nebyl "
                                                  "zapsán.")
                                       .arg(renumbered)
                                       .arg(entry.year)
                                       .arg(entry.number));
    QVERIFY2(row >= 0, qPrintable(titles.join('\n')));
    QAbstractItemModel *log = child<LogView>(form, "f_log")->model();
    const QString detail = log->index(row, LogView::Detail).data().toString();
    QVERIFY2(detail.startsWith(QStringLiteral("Nastavte na záložce \"Nastavení\" číslo ověření %1/%2 a spusťte "
                                              "zpracování znovu.")
                                   .arg(renumbered)
                                   .arg(entry.year)),
             qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral("Výsledek nebyl zabalen ani odeslán")), qPrintable(detail));
    QCOMPARE(titles.last(), QStringLiteral("Zpracování bylo ukončeno chybou"));
    QVERIFY(smtp->messages().isEmpty());
    // The entry as the editor left it; the run's date is in neither the book nor the row.
    const Db::dbt_certifications after = db->certifications(entry.certification).value(0);
    QCOMPARE(after.number, renumbered);
    QCOMPARE(after.project, first.project);
    QCOMPARE(after.dates, entry.dates);
    QCOMPARE(db->projectCertifications(first.project).size(), 1);
    QCOMPARE(project(w).razitko, first.razitko);
    for (const char *name : {"/zpmz/Overeni_UOZI.txt", "/zpmz/Overeni_UOZI.txt.tsr", "/vystup.zip"})
        QVERIFY2(!QFile::exists(out + QLatin1String(name)), name);
}

// An entry pointing at a free project id, as the book's editor once wrote
// it back after the project's deletion: the new project that gets the id
// owns no entry. Its window shows no text at the number, its run makes its
// own entry with the window's number, and the old entry keeps what it holds.
void TestDocumentProjectRun::newProjectOnAFreedId()
{
    const int freeId =
        DbTest::sqliteValue(db->fileName(), QStringLiteral("select coalesce(max(project), 0) + 1 from projects;"))
            .toInt();
    const int year = QDate::currentDate().year();
    Db::dbt_certifications left;
    left.year = year + 1;
    left.number = db->nextCertificationNumber(left.year);
    left.project = freeId;
    left.name = QStringLiteral("Projekt F leden");
    left.notice = QStringLiteral("poznámka F");
    left.dates = {QDateTime(QDate(left.year, 1, 5), QTime(10, 0))};
    left.certification = db->saveCertification(left).toInt();
    QVERIFY(left.certification > 0);

    const QString input = makeSurvey(QStringLiteral("uvolnene-id"));
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    walkToProcessing(w, QStringLiteral("Projekt H"));
    const int number = child<QSpinBox>(form, "f_overeni")->value();
    QCOMPARE(form->save().toInt(), freeId);
    QCOMPARE(db->certifications(left.certification).value(0).project, 0);

    QVERIFY(process(w));
    QCOMPARE(child<QLabel>(form, "f_overeni_err")->text(), QString());
    QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
    const QList<Db::dbt_certifications> own = db->projectCertifications(freeId);
    QCOMPARE(own.size(), 1);
    QCOMPARE(own.first().number, number);
    QCOMPARE(own.first().year, year);
    QCOMPARE(own.first().dates.size(), 1);
    QCOMPARE(QString::fromUtf8(
                 WorkerTestBed::readFile(input + QStringLiteral("/vystup/zpmz/Overeni_UOZI.txt")).split('\n').value(1))
                 .trimmed(),
             QStringLiteral("%1/%2").arg(number).arg(year));
    const Db::dbt_certifications kept = db->certifications(left.certification).value(0);
    QCOMPARE(kept.project, 0);
    QCOMPARE(kept.number, left.number);
    QCOMPARE(kept.year, left.year);
    QCOMPARE(kept.name, left.name);
    QCOMPARE(kept.dates, left.dates);
}

// No office and no delivery: the book entry names no office (not the
// choice's placeholder).
void TestDocumentProjectRun::noOfficeWithoutDelivery()
{
    const QString input = makeSurvey(QStringLiteral("bez-uradu"), true);
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    click(form, "f_type_dsps");
    click(form, "f_zprac_mail");
    QVERIFY(!child<QCheckBox>(form, "f_zprac_mail")->isChecked());
    // The office the area proposed, taken back by the user.
    auto *offices = child<QComboBox>(form, "f_mail_office");
    offices->setCurrentIndex(0);
    emit offices->activated(0);
    QCOMPARE(offices->currentData().toInt(), 0);
    QCOMPARE(offices->currentText(), QStringLiteral("----"));
    walkToProcessing(w, QStringLiteral("Bez úřadu"), QStringLiteral("14/%1").arg(QDate::currentDate().year()));
    QVERIFY(process(w));
    QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));

    const Db::dbt_projects p = project(w);
    QCOMPARE(p.office, 0);
    QCOMPARE(DbTest::sqliteValue(db->fileName(),
                                 QStringLiteral("select quote(cadaster_office) || '|' || type from certifications "
                                                "where project = %1")
                                     .arg(p.project)),
             QStringLiteral("NULL|C"));
    QVERIFY(QFile::exists(input + QStringLiteral("/vystup/vystup.zip")));
    QVERIFY(smtp->messages().isEmpty());
}

void TestDocumentProjectRun::failedSave_data()
{
    QTest::addColumn<bool>("stored"); // the project was saved once before
    QTest::newRow("new project") << false;
    QTest::newRow("stored project") << true;
}

// The project cannot be saved at "Zpracovat": the run does not start, and
// nothing is written to the output, the book or the mail.
void TestDocumentProjectRun::failedSave()
{
    QFETCH(bool, stored);
    const QString input = makeSurvey(QStringLiteral("neulozeno-%1").arg(int(stored)));
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    walkToProcessing(w, QStringLiteral("Neuložitelný"));
    int id = 0;
    if (stored) {
        id = form->save().toInt();
        QVERIFY(id > 0);
    }
    QSqlQuery trigger(db->connection());
    QVERIFY2(trigger.exec(QStringLiteral("create trigger zkouska_ulozeni before %1 on projects "
                                         "begin select raise(abort, 'projekt nelze uložit'); end;")
                              .arg(stored ? QStringLiteral("update") : QStringLiteral("insert"))),
             qPrintable(trigger.lastError().text()));
    const auto dropTrigger = qScopeGuard([this] {
        QSqlQuery(db->connection()).exec(QStringLiteral("drop trigger zkouska_ulozeni;"));
        DbTest::clearMessages();
    });
    const QString projects = DbTest::sqliteValue(db->fileName(), QStringLiteral("select count(*) from projects"));
    const QString book = DbTest::sqliteValue(db->fileName(), QStringLiteral("select count(*) from certifications"));

    child<QPushButton>(w, "f_page")->click();
    QCOMPARE(Dialogs::lastQuestionForTesting(),
             QStringLiteral("Zpracovat\nProjekt se nepodařilo uložit, zpracování nebylo spuštěno."));
    QVERIFY(!form->isProcessing());
    QVERIFY(form->isEnabled());
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(input + QStringLiteral("/vystup")));
    QCOMPARE(DbTest::sqliteValue(db->fileName(), QStringLiteral("select count(*) from projects")), projects);
    QCOMPARE(DbTest::sqliteValue(db->fileName(), QStringLiteral("select count(*) from certifications")), book);
    QCOMPARE(form->record().project, id);
    if (stored)
        QCOMPARE(project(w).name, QStringLiteral("Neuložitelný"));
    QVERIFY(smtp->messages().isEmpty());
    // The database's reason is shown by the data store itself.
    QVERIFY(DbTest::lastMessage().contains(QStringLiteral("projekt nelze uložit")));
}

void TestDocumentProjectRun::runDateNotStored_data()
{
    QTest::addColumn<QString>("delivery"); // "mail" or "box"
    QTest::addColumn<int>("lockedAt");     // the step after which another writer holds the database
    QTest::addColumn<int>("freedAt");      // the step after which it lets go; 0: after the run
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("end");
    QTest::newRow("sent date, e-mail")
        << "mail" << 10 << 0 << "Do projektu se nepodařilo uložit datum odeslání."
        << "Zpracování skončilo chybou, e-mail však byl odeslán: nespouštějte je znovu, odešel by podruhé.";
    QTest::newRow("signing date, data box")
        << "box" << 5 << 6 << "Do projektu se nepodařilo uložit datum podpisu."
        << "Zpracování skončilo chybou, zpráva do datové schránky však byla odeslána: nespouštějte je znovu, "
           "odešla by podruhé.";
}

// Another program holds the database's write lock while the run records a
// date: the run's summary counts the failed save as a critical error, and
// its end says that the delivery went out all the same.
void TestDocumentProjectRun::runDateNotStored()
{
    QFETCH(QString, delivery);
    QFETCH(int, lockedAt);
    QFETCH(int, freedAt);
    QFETCH(QString, failure);
    QFETCH(QString, end);
    std::unique_ptr<MockIsds> mock;
    static QByteArray host;
    DocumentProject *w = nullptr;
    if (delivery == QLatin1String("box")) {
        mock = std::make_unique<MockIsds>();
        QVERIFY2(mock->start(isdsPki.serverPem,
                             {QStringLiteral("--user"), BoxUser, QStringLiteral("--password"), BoxPassword}),
                 qPrintable(mock->error()));
        host = mock->hostUtf8();
        DataMailboxServer::testing.setForTesting(host.constData(), isdsPki.caPem);
        w = openDsps(QStringLiteral("zamceno-box"), "f_zprac_pdfds");
    } else {
        w = openWindow();
        dropFolder(w, makeSurvey(QStringLiteral("zamceno-mail")));
    }
    DocumentProjectForm *form = w->projectForm();
    // A "dsps" project's GP number is typed; a "zpmz" one's comes from its files.
    walkToProcessing(w, QStringLiteral("Zamčená databáze"),
                     mock ? QStringLiteral("14/%1").arg(QDate::currentDate().year()) : QString());

    // The other writer, and a short wait for it in place of the usual half minute.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("jiny-zapisovatel"));
    other.setDatabaseName(db->fileName());
    QVERIFY(other.open());
    QVERIFY(QSqlQuery(db->connection()).exec(QStringLiteral("pragma busy_timeout = 200")));
    const auto release = qScopeGuard([this, &other] {
        QSqlQuery(other).exec(QStringLiteral("rollback"));
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("jiny-zapisovatel"));
        QSqlQuery(db->connection()).exec(QStringLiteral("pragma busy_timeout = %1").arg(Db::BusyTimeout));
        DocumentProjectWorker::setStepHookForTesting({});
        QMutexLocker lock(&lockedMutex);
        lockedLines.clear();
    });
    // Taken and given back in this thread, in turn with the form's own saves.
    QString hookError;
    const auto inGuiThread = [&](const QString &statement) {
        QMetaObject::invokeMethod(
            this,
            [&, statement] {
                QSqlQuery q(other);
                if (!q.exec(statement))
                    hookError = q.lastError().text();
            },
            Qt::BlockingQueuedConnection);
    };
    DocumentProjectWorker::setStepHookForTesting([&](int step) {
        if (step == lockedAt)
            inGuiThread(QStringLiteral("begin immediate"));
        else if (step == freedAt)
            inGuiThread(QStringLiteral("rollback"));
        return true;
    });

    QVERIFY(process(w));
    QVERIFY2(hookError.isEmpty(), qPrintable(hookError));
    const QStringList titles = logTitles(w);
    QVERIFY2(titles.contains(failure), qPrintable(titles.join('\n')));
    QVERIFY2(titles.contains(QStringLiteral("Celkový počet chyb: 0 varování, 1 kritická")),
             qPrintable(titles.join('\n')));
    QCOMPARE(titles.last(), end);
    QVERIFY(!titles.contains(QStringLiteral("Zpracování proběhlo v pořádku")));
    QVERIFY(form->lastRunFailed());
    QVERIFY(child<QPushButton>(form, "f_send_errors")->isVisibleTo(form));
    // The delivery went out once.
    if (mock)
        QCOMPARE(mock->requests().size(), 1);
    else
        QCOMPARE(smtp->messages().size(), 1);
    if (freedAt == 0)
        QVERIFY(!project(w).odeslano.isValid());
}

// A project window closed while its run goes on asks whether to wait; on
// "No" it stays, on "Yes" it stays (the program responsive) until the run
// has ended and recorded its dates and book entry, and then closes.
void TestDocumentProjectRun::closedDuringRun_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("window frame") << QStringLiteral("frame");
    QTest::newRow("Storno") << QStringLiteral("f_cancel");
    QTest::newRow("Uložit") << QStringLiteral("f_ok");
}

// However the window is closed during a run, the user is asked whether to
// wait; it never vanishes with its run, and the project cannot be deleted.
void TestDocumentProjectRun::closedDuringRun()
{
    QFETCH(QString, how);
    const QString input = makeSurvey(QStringLiteral("zavreni-") + how);
    DocumentProject *w = openWindow();
    QPointer<DocumentProject> guard(w);
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    click(form, "f_zprac_mail"); // archive only
    walkToProcessing(w, QStringLiteral("Zavřeno za běhu"));
    const int number = child<QSpinBox>(form, "f_overeni")->value();
    StepHold hold; // Held after the copies until the test lets it go on.
    child<QPushButton>(w, "f_page")->click();
    QVERIFY(form->isProcessing());
    const QString question = QStringLiteral("Dotaz\nProbíhá zpracování. Počkat na jeho dokončení a potom zavřít?");

    auto closeWindow = [&] {
        if (how == QLatin1String("frame"))
            QVERIFY(!w->close());
        else
            child<QPushButton>(w, qPrintable(how))->click();
    };

    // The delete button of a stored project, as a window opened from the list has it.
    const int projects = db->projects(0).size();
    QVERIFY(QMetaObject::invokeMethod(w, "slotDelete"));
    QVERIFY(Dialogs::shownForTesting().contains(
        w->title() + QStringLiteral("\nProjekt nelze odstranit, dokud probíhá jeho zpracování.")));
    QCOMPARE(db->projects(0).size(), projects);

    Dialogs::setNextAnswerForTesting(QMessageBox::No);
    closeWindow();
    QCOMPARE(Dialogs::lastQuestionForTesting(), question);
    QTest::qWait(100);
    QVERIFY(w->isVisible());

    Dialogs::setNextAnswerForTesting(QMessageBox::Yes);
    closeWindow();
    QCOMPARE(Dialogs::shownForTesting().count(question), 2);
    bool responsive = false;
    QTimer::singleShot(50, [&responsive] { responsive = true; });
    QTRY_VERIFY(responsive);
    QTest::qWait(200);
    QVERIFY(!guard.isNull());
    QVERIFY(w->isVisible());
    QVERIFY(form->isProcessing());
    // Closing again while waiting asks nothing more.
    closeWindow();
    QCOMPARE(Dialogs::shownForTesting().count(question), 2);

    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull() || !guard->isVisible(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);

    const QList<Db::dbt_certifications> entries = db->certificationsByNumber(number, QDate::currentDate().year());
    QCOMPARE(entries.size(), 1);
    const Db::dbt_projects p = db->projects(entries.first().project).value(0);
    QCOMPARE(p.name, QStringLiteral("Zavřeno za běhu"));
    QVERIFY(p.podepsano.isValid());
    QVERIFY(p.razitko.isValid());
    QCOMPARE(entries.first().dates.size(), 1);
    QVERIFY(QFile::exists(input + QStringLiteral("/vystup/vystup.zip")));
}

void TestDocumentProjectRun::deletedDuringRun_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("from the project list") << QStringLiteral("list");
    QTest::newRow("from another window on it") << QStringLiteral("other window");
    QTest::newRow("from its own window") << QStringLiteral("own window");
    QTest::newRow("outside the program") << QStringLiteral("store");
}

// A project cannot be deleted while it runs, from wherever the user tries;
// and when its row goes anyway (outside the program), the run neither makes
// it again nor writes over the new project that got its id: a project saved
// meanwhile is intact after the run.
void TestDocumentProjectRun::deletedDuringRun()
{
    QFETCH(QString, how);
    const QString input = makeSurvey(QStringLiteral("mazani-") + how);
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    click(form, "f_zprac_mail"); // archive only
    const QString name = QStringLiteral("Mazán za běhu, ") + how;
    walkToProcessing(w, name);
    const int number = child<QSpinBox>(form, "f_overeni")->value();
    StepHold hold; // Held after the copies, before the first date it records.
    child<QPushButton>(w, "f_page")->click();
    QVERIFY(form->isProcessing());
    const int id = form->record().project;
    QVERIFY(id > 0);
    const int projects = db->projects(0).size();

    Dialogs::setNextExecForTesting([](QDialog *) { return int(QDialog::Accepted); }); // "really delete?"
    std::unique_ptr<DocumentProject> other;
    std::unique_ptr<DocumentListProject> list;
    if (how == QLatin1String("list")) {
        list = std::make_unique<DocumentListProject>(nullptr, false);
        QTRY_VERIFY(list->proxy() && list->proxy()->rowCount() == projects);
        const QModelIndex row = list->proxy()->index(RegistersTest::proxyRowOfId(list.get(), id), 0);
        QVERIFY(row.isValid());
        list->treeView()->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QVERIFY(QMetaObject::invokeMethod(list.get(), "slotDel"));
    } else if (how == QLatin1String("other window")) {
        other = std::make_unique<DocumentProject>(nullptr);
        other->show();
        other->slotLoad(QVariant(id));
        QVERIFY(QMetaObject::invokeMethod(other.get(), "slotDelete"));
    } else if (how == QLatin1String("own window")) {
        QVERIFY(QMetaObject::invokeMethod(w, "slotDelete"));
    } else {
        QVERIFY(DbTest::deleteProjectAsRead(db, id));
    }
    // The list names the project among those selected; its window needs not.
    const QString refusal = how == QLatin1String("list")
                                ? QStringLiteral("Projekt\nProjekt „%1“ nelze odstranit, dokud probíhá jeho zpracování.")
                                      .arg(name)
                                : QStringLiteral("Projekt\nProjekt nelze odstranit, dokud probíhá jeho zpracování.");
    if (how != QLatin1String("store")) {
        QCOMPARE(Dialogs::shownForTesting().count(refusal), 1);
        QCOMPARE(db->projects(0).size(), projects);
        QCOMPARE(db->projects(id).value(0).name, name);
    }

    // Another project saved meanwhile; after a deletion of the newest row it
    // gets the freed id. Creation times have whole seconds, and a user's
    // next project comes later than that.
    QTest::qWait(1100);
    std::unique_ptr<DocumentProject> fresh(openOtherWindow());
    dropFolder(fresh.get(), makeSurvey(QStringLiteral("novy-") + how));
    auto *freshName = child<QLineEdit>(fresh->projectForm(), "f_name");
    freshName->setFocus();
    typeText(freshName, QStringLiteral("Projekt C nový"));
    const int freshId = fresh->projectForm()->save().toInt();
    QVERIFY(freshId > 0);
    if (how == QLatin1String("store"))
        QCOMPARE(freshId, id);
    const Db::dbt_projects freshRow = db->projects(freshId).value(0);
    QStringList freshFiles;
    for (const Db::dbt_files &file : db->projectFiles(freshId))
        freshFiles << file.path;
    QVERIFY(!freshFiles.isEmpty());

    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(!form->isProcessing(), 60000);

    const Db::dbt_projects freshAfter = db->projects(freshId).value(0);
    QCOMPARE(freshAfter.name, QStringLiteral("Projekt C nový"));
    QCOMPARE(freshAfter.zalozeno, freshRow.zalozeno);
    QVERIFY(!freshAfter.podepsano.isValid());
    QVERIFY(!freshAfter.razitko.isValid());
    QStringList freshFilesAfter;
    for (const Db::dbt_files &file : db->projectFiles(freshId))
        freshFilesAfter << file.path;
    QCOMPARE(freshFilesAfter, freshFiles);
    QVERIFY(db->projectCertifications(freshId).isEmpty());

    const QList<Db::dbt_certifications> entries = db->certificationsByNumber(number, QDate::currentDate().year());
    if (how == QLatin1String("store")) {
        // Not made again under another id either; the run says what it did not store.
        for (const Db::dbt_projects &p : db->projects(0))
            QVERIFY2(p.name != name, qPrintable(QString::number(p.project)));
        QCOMPARE(db->projects(0).size(), projects);
        const QStringList titles = logTitles(w);
        QVERIFY2(titles.contains(
                     QStringLiteral("Projekt byl během zpracování odstraněn z databáze, datum podpisu nebylo uloženo.")),
                 qPrintable(titles.join('\n')));
        QVERIFY(form->lastRunFailed());
        QVERIFY(entries.isEmpty());
        return;
    }
    QVERIFY2(!form->lastRunFailed(), qPrintable(logTitles(w).join('\n')));
    const Db::dbt_projects p = db->projects(id).value(0);
    QCOMPARE(p.name, name);
    QVERIFY(p.podepsano.isValid());
    QVERIFY(p.razitko.isValid());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().project, id);
}

void TestDocumentProjectRun::staleWindow_data()
{
    QTest::addColumn<bool>("outside"); // deleted by another program on the same database, not from the list
    QTest::addColumn<bool>("reused");  // a new project took the deleted one's id
    QTest::addColumn<QString>("path");  // how the stale window tries to save
    for (bool outside : {false, true})
        for (bool reused : {false, true})
            for (const char *path : {"Uložit", "Zpracovat", "leaving"})
                QTest::addRow("%s, %s, %s", outside ? "another program" : "the list", reused ? "id reused" : "id free",
                              path)
                    << outside << reused << QString::fromUtf8(path);
}

// A project window whose project was deleted while it stayed open says so,
// keeps what was typed and neither makes the project again nor writes over
// the project that took its id, whichever way it saves: "Uložit", the save
// at "Zpracovat", or the save of the leave question (the form's own save).
// A deletion by another program is told to nobody: the save itself finds it.
void TestDocumentProjectRun::staleWindow()
{
    QFETCH(bool, outside);
    QFETCH(bool, reused);
    QFETCH(QString, path);
    const QString tag = QStringLiteral("stale-%1-%2-%3").arg(int(outside)).arg(int(reused)).arg(path);
    const QString input = makeSurvey(tag);
    const QString name = QStringLiteral("Zastaralý ") + path;
    const int id = storedProject(input, name);
    QVERIFY(id > 0);
    // Opened from the list, a note typed, on the last page.
    DocumentProject *w = reopenWindow(id);
    DocumentProjectForm *form = w->projectForm();
    auto *tabs = child<QTabWidget>(form, "f_tab_widget");
    tabs->setCurrentIndex(1);
    auto *notice = child<QPlainTextEdit>(form, "f_notice");
    notice->setFocus();
    typeText(notice, QStringLiteral("rozepsaná poznámka"));
    tabs->setCurrentIndex(3);
    auto *page = child<QPushButton>(w, "f_page");
    QCOMPARE(page->text(), QStringLiteral("Zpracovat"));
    QVERIFY(page->isEnabled());
    QVERIFY(form->isModified());
    const QString stored = DbTest::sqliteValue(db->fileName(), QStringLiteral("select count(*) from projects"));

    const QString file = db->fileName();
    if (outside) {
        DbTest::sqliteValue(file, QStringLiteral("update certifications set project = 0 where project = %1; "
                                                 "delete from files where project = %1; "
                                                 "delete from projects where project = %1;")
                                      .arg(id));
    } else {
        Dialogs::setNextExecForTesting([](QDialog *) { return int(QDialog::Accepted); }); // "really delete?"
        DocumentListProject list(nullptr, false);
        QTRY_VERIFY(list.proxy() && RegistersTest::proxyRowOfId(&list, id) >= 0);
        const QModelIndex row = list.proxy()->index(RegistersTest::proxyRowOfId(&list, id), 0);
        list.treeView()->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QVERIFY(QMetaObject::invokeMethod(&list, "slotDel"));
    }
    QVERIFY(db->projects(id).isEmpty());
    const QString gone = w->title() + QStringLiteral("\nZáznam byl mezitím odstraněn.");
    if (!outside) {
        // Told at once: nothing of it can be saved, deleted or run any more.
        QTRY_COMPARE(Dialogs::shownForTesting().count(gone), 1);
        QVERIFY(!child<QPushButton>(w, "f_ok")->isEnabled());
        QVERIFY(!child<QPushButton>(w, "f_delete")->isEnabled());
        QVERIFY(!page->isEnabled());
    }

    // The row under the id and its files, as another program reads them.
    const auto rowAndFiles = [&file, id] {
        return DbTest::sqliteValue(file, QStringLiteral("select * from projects where project = %1; "
                                                        "select path from files where project = %1;")
                                             .arg(id));
    };
    QString other;
    if (reused) {
        // Creation times have whole seconds; the next project comes later.
        QTest::qWait(1100);
        if (outside) {
            DbTest::sqliteValue(file, QStringLiteral("insert into projects (user, certificate, name, zalozeno) "
                                                     "values (1, 1, 'Projekt D nový', '2031-01-02 03:04:05'); "
                                                     "insert into files (project, path) "
                                                     "values (last_insert_rowid(), '/zakázky/D/žádost.pdf');"));
        } else {
            std::unique_ptr<DocumentProject> fresh(openOtherWindow());
            dropFolder(fresh.get(), makeSurvey(tag + QStringLiteral("-D")));
            auto *freshName = child<QLineEdit>(fresh->projectForm(), "f_name");
            freshName->setFocus();
            typeText(freshName, QStringLiteral("Projekt D nový"));
            QCOMPARE(fresh->projectForm()->save().toInt(), id);
        }
        QCOMPARE(db->projects(id).value(0).name, QStringLiteral("Projekt D nový"));
        other = rowAndFiles();
    }
    const QString projects = DbTest::sqliteValue(file, QStringLiteral("select count(*) from projects"));
    QCOMPARE(projects.toInt(), stored.toInt() - (reused ? 0 : 1));

    if (path == QStringLiteral("Uložit"))
        QVERIFY(QMetaObject::invokeMethod(w, "slotSave"));
    else if (path == QLatin1String("Zpracovat"))
        QVERIFY(QMetaObject::invokeMethod(form, "slotZpracovat"));
    else
        QVERIFY(!form->save().isValid());

    QVERIFY(Dialogs::shownForTesting().contains(gone));
    QVERIFY2(!Dialogs::shownForTesting().join('|').contains(QStringLiteral("nepodařilo")),
             qPrintable(Dialogs::shownForTesting().join('|')));
    QVERIFY(w->isVisible());
    QVERIFY(w->isRecordGone());
    QCOMPARE(notice->toPlainText(), QStringLiteral("rozepsaná poznámka"));
    QVERIFY(!child<QPushButton>(w, "f_ok")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "f_delete")->isEnabled());
    QVERIFY(!page->isEnabled());
    QVERIFY(!form->isProcessing());
    QTest::qWait(100);
    QVERIFY(!QFileInfo::exists(input + QStringLiteral("/vystup")));
    QCOMPARE(DbTest::sqliteValue(file, QStringLiteral("select count(*) from projects")), projects);
    QCOMPARE(DbTest::sqliteValue(file, QStringLiteral("select count(*) from projects where name = '%1'").arg(name)),
             QStringLiteral("0"));
    if (reused)
        QCOMPARE(rowAndFiles(), other);
}

void TestDocumentProjectRun::deletableAfterFirstRun_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("button"); // pressed in the window after the run
    QTest::newRow("run succeeds, Odstranit") << QStringLiteral("succeeds") << QStringLiteral("f_delete");
    QTest::newRow("run fails at delivery, Odstranit") << QStringLiteral("delivery") << QStringLiteral("f_delete");
    QTest::newRow("run fails before signing, Odstranit") << QStringLiteral("copies") << QStringLiteral("f_delete");
    QTest::newRow("run succeeds, Uložit") << QStringLiteral("succeeds") << QStringLiteral("f_ok");
}

// Rows of older versions lack a creation time; the window's own save gives
// it one and is not taken for another writer's change or a delete.
void TestDocumentProjectRun::storedWithoutCreationTime()
{
    const int id = storedProject(makeSurvey(QStringLiteral("bez-data")), QStringLiteral("Bez data založení"));
    QVERIFY(id > 0);
    DbTest::sqliteValue(db->fileName(), QStringLiteral("update projects set zalozeno = null where project = %1;").arg(id));
    reopenWindow(id);
    Dialogs::resetForTesting();
    DocumentProjectForm *form = window->projectForm();
    QCOMPARE(form->save().toInt(), id);
    QCoreApplication::processEvents();
    QCOMPARE(Dialogs::shownForTesting(), QStringList());
    QVERIFY(!window->isRecordGone());
    QVERIFY(child<QPushButton>(window, "f_ok")->isEnabled());
    QVERIFY(!DbTest::sqliteValue(db->fileName(), QStringLiteral("select zalozeno from projects where project = %1;").arg(id))
                 .isEmpty());
    // And once more, now that the row has one.
    QCOMPARE(form->save().toInt(), id);
    QVERIFY(!window->isRecordGone());
}

void TestDocumentProjectRun::changedElsewhereIsAsked_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("storedName"); // afterwards
    QTest::addColumn<QString>("shownNote");  // afterwards, in the window
    QTest::newRow("keep mine") << int(QMessageBox::Save) << QStringLiteral("Změněno jinde")
                               << QStringLiteral("moje poznámka");
    QTest::newRow("load the stored one") << int(QMessageBox::Reset) << QStringLiteral("Změněno jinde") << QString();
    QTest::newRow("back") << int(QMessageBox::Cancel) << QStringLiteral("Změněno jinde")
                          << QStringLiteral("moje poznámka");
}

// A project changed by another program while its window holds an edit:
// "Uložit" asks before writing over it, as every editor does.
void TestDocumentProjectRun::changedElsewhereIsAsked()
{
    QFETCH(int, answer);
    QFETCH(QString, storedName);
    QFETCH(QString, shownNote);
    const int id = storedProject(makeSurvey(QStringLiteral("zmeneno-%1").arg(answer)), QStringLiteral("Původní název"));
    QVERIFY(id > 0);
    reopenWindow(id);
    DocumentProjectForm *form = window->projectForm();
    child<QTabWidget>(form, "f_tab_widget")->setCurrentIndex(1);
    auto *notice = child<QPlainTextEdit>(form, "f_notice");
    notice->setFocus();
    typeText(notice, QStringLiteral("moje poznámka"));
    QVERIFY(form->isModified());
    DbTest::sqliteValue(db->fileName(),
                        QStringLiteral("update projects set name = 'Změněno jinde' where project = %1;").arg(id));
    Dialogs::resetForTesting();
    Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
    const bool saved = window->save();
    QVERIFY2(Dialogs::lastQuestionForTesting().contains(QStringLiteral("Záznam byl mezitím změněn.")),
             qPrintable(Dialogs::lastQuestionForTesting()));
    QCOMPARE(saved, answer == QMessageBox::Save);
    QCOMPARE(DbTest::sqliteValue(db->fileName(), QStringLiteral("select name from projects where project = %1;").arg(id)),
             answer == QMessageBox::Save ? QStringLiteral("Původní název") : storedName);
    if (answer != QMessageBox::Save)
        QCOMPARE(child<QPlainTextEdit>(form, "f_notice")->toPlainText(), shownNote);
}

void TestDocumentProjectRun::changedElsewhereAtZpracovat_data()
{
    QTest::addColumn<bool>("modified"); // the window holds an edit
    QTest::addColumn<int>("answer");    // to "Záznam byl mezitím změněn."
    QTest::addColumn<bool>("officeToo"); // the office's e-mail changed elsewhere as well
    QTest::addColumn<bool>("runs");
    const int none = QMessageBox::NoButton;
    QTest::newRow("unmodified window") << false << none << false << false;
    QTest::newRow("unmodified window, the office changed too") << false << none << true << false;
    QTest::newRow("modified, Uložit moje hodnoty") << true << int(QMessageBox::Save) << false << true;
    QTest::newRow("modified, Načíst uložený záznam") << true << int(QMessageBox::Reset) << false << false;
    QTest::newRow("modified, Zpět") << true << int(QMessageBox::Cancel) << false << false;
}

// "Zpracovat" on a project another program changed after the window took it
// (a colleague's note, a file the colleague removed) saves nothing and runs
// nothing before the check "Uložit" makes: an unmodified window takes the
// stored project and says so; a modified one asks, and runs only with the
// user's values. The office is checked after the project, so the user hears
// of one change at a time, and the next "Zpracovat" runs what is shown.
void TestDocumentProjectRun::changedElsewhereAtZpracovat()
{
    QFETCH(bool, modified);
    QFETCH(int, answer);
    QFETCH(bool, officeToo);
    QFETCH(bool, runs);
    const QString input = makeSurvey(QStringLiteral("jinde-%1").arg(QTest::currentDataTag()));
    const int id = storedProject(input, QStringLiteral("Změněný jinde"));
    QVERIFY(id > 0);
    DocumentProject *w = reopenWindow(id);
    DocumentProjectForm *form = w->projectForm();
    auto *tabs = child<QTabWidget>(form, "f_tab_widget");
    auto *notice = child<QPlainTextEdit>(form, "f_notice");
    if (modified) {
        tabs->setCurrentIndex(1);
        notice->setFocus();
        typeText(notice, QStringLiteral("moje poznámka"));
        QVERIFY(form->isModified());
    }
    tabs->setCurrentIndex(3);
    const QString vfk = input + QStringLiteral("/601527_ZPMZ_00012_vfk.vfk");
    QVERIFY(shownFiles(w).contains(vfk));
    DbTest::sqliteValue(db->fileName(),
                        QStringLiteral("update projects set notice = 'poznámka kolegy' where project = %1; "
                                       "delete from files where project = %1 and path = %2;")
                            .arg(id)
                            .arg(DbTest::sqlText(vfk)));
    const QString corrected = QStringLiteral("opraveno@kp-praha.example.cz");
    if (officeToo)
        DbTest::sqliteValue(db->fileName(), QStringLiteral("update cadaster_offices set email = '%1' where office = %2;")
                                                .arg(corrected)
                                                .arg(office.office));
    const QString stored = storedRow(id);
    Dialogs::resetForTesting();
    if (modified)
        Dialogs::setNextAnswerForTesting(QMessageBox::StandardButton(answer));
    auto *page = child<QPushButton>(w, "f_page");
    QCOMPARE(page->text(), QStringLiteral("Zpracovat"));
    page->click();
    QCOMPARE(form->isProcessing(), runs);
    if (modified) {
        QCOMPARE(Dialogs::shownForTesting().size(), 1);
        QVERIFY2(Dialogs::lastQuestionForTesting().contains(QStringLiteral("Záznam byl mezitím změněn.")),
                 qPrintable(Dialogs::lastQuestionForTesting()));
    } else {
        QCOMPARE(Dialogs::shownForTesting(),
                 QStringList({QStringLiteral("Zpracovat\nProjekt byl mezitím změněn jinde. Okno teď ukazuje uložený "
                                             "stav; zkontrolujte ho a spusťte zpracování znovu.")}));
    }
    if (runs) {
        QTRY_VERIFY_WITH_TIMEOUT(!form->isProcessing(), 60000);
        QCOMPARE(db->projects(id).value(0).notice, QStringLiteral("moje poznámka"));
        QVERIFY(DbTest::sqliteValue(db->fileName(), QStringLiteral("select path from files where project = %1;").arg(id))
                    .contains(vfk));
        return;
    }
    QTest::qWait(100);
    QVERIFY(!QFileInfo::exists(input + QStringLiteral("/vystup")));
    QCOMPARE(storedRow(id), stored);
    const bool back = answer == QMessageBox::Cancel;
    QCOMPARE(notice->toPlainText(), back ? QStringLiteral("moje poznámka") : QStringLiteral("poznámka kolegy"));
    QCOMPARE(shownFiles(w).contains(vfk), back);
    QCOMPARE(shownFiles(w).size(), back ? 6 : 5);
    QCOMPARE(form->isModified(), back);
    if (modified)
        return;
    if (officeToo) {
        Dialogs::resetForTesting();
        page->click();
        QVERIFY(!form->isProcessing());
        QCOMPARE(Dialogs::shownForTesting(),
                 QStringList({QStringLiteral("Zpracovat\nÚdaje katastrálního pracoviště nebo odesílatele se mezitím "
                                             "změnily. Okno teď ukazuje uložené údaje; zkontrolujte je na záložce "
                                             "„Pošta“ a spusťte zpracování znovu.")}));
        QCOMPARE(storedRow(id), stored);
    }
    // What the window now shows is what runs.
    Dialogs::resetForTesting();
    QVERIFY(process(w));
    QVERIFY2(!form->lastRunFailed(), qPrintable(logTitles(w).join('\n')));
    QCOMPARE(db->projects(id).value(0).notice, QStringLiteral("poznámka kolegy"));
    QCOMPARE(db->projectFiles(id).size(), 5);
    // The file the colleague removed is not among the run's outputs.
    QDirIterator outputs(input + QStringLiteral("/vystup"), QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(outputs.hasNext());
    while (outputs.hasNext())
        QVERIFY2(!outputs.next().contains(QStringLiteral("vfk")), qPrintable(outputs.filePath()));
}

void TestDocumentProjectRun::registersFollowTheStore_data()
{
    QTest::addColumn<bool>("officeSide"); // the office's e-mail changes, else the sender's
    QTest::addColumn<bool>("announced");  // stored in this program; else by another program, which tells nobody
    for (bool officeSide : {true, false})
        for (bool announced : {true, false})
            QTest::addRow("%s, %s", officeSide ? "office" : "sender",
                          announced ? "stored in this program" : "stored by another program")
                << officeSide << announced;
}

// An open project window follows the office's and its owner's stored
// values: at once when this program stores them, at "Zpracovat" (which then
// does not start) when another program did. The run sends to and from the
// addresses as stored, and the subject keeps what the user typed.
void TestDocumentProjectRun::registersFollowTheStore()
{
    QFETCH(bool, officeSide);
    QFETCH(bool, announced);
    const QString corrected =
        officeSide ? QStringLiteral("opraveno@kp-praha.example.cz") : QStringLiteral("jan.opraveno@example.cz");
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, makeSurvey(QStringLiteral("adresy-%1").arg(QTest::currentDataTag())));
    const QString name = QStringLiteral("Adresy %1").arg(QTest::currentDataTag());
    walkToProcessing(w, name);
    auto *subject = child<QLineEdit>(form, "f_mail_subject");
    subject->setFocus();
    subject->end(false);
    typeText(subject, QStringLiteral(" doplněno"));
    const QString typed = subject->text();
    QVERIFY(typed.endsWith(QStringLiteral(" doplněno")));
    const auto shown = [form, officeSide] {
        return officeSide ? child<QLabel>(form, "f_mail_recipient")->text()
                          : child<QLineEdit>(form, "f_mail_sender")->text();
    };
    QVERIFY(shown().contains(officeSide ? OfficeMail : Sender));

    if (officeSide && announced)
        setOfficeMail(corrected);
    else if (officeSide)
        DbTest::sqliteValue(db->fileName(), QStringLiteral("update cadaster_offices set email = '%1' where office = %2;")
                                                .arg(corrected)
                                                .arg(office.office));
    else
        changeOwner([&corrected](Db::dbt_users &user) { user.email = corrected; }, announced);
    Dialogs::resetForTesting();
    if (!announced) {
        QVERIFY(shown().contains(officeSide ? OfficeMail : Sender));
        child<QPushButton>(w, "f_page")->click();
        QVERIFY(!form->isProcessing());
        QCOMPARE(Dialogs::shownForTesting(),
                 QStringList({QStringLiteral("Zpracovat\nÚdaje katastrálního pracoviště nebo odesílatele se mezitím "
                                             "změnily. Okno teď ukazuje uložené údaje; zkontrolujte je na záložce "
                                             "„Pošta“ a spusťte zpracování znovu.")}));
        QCOMPARE(DbTest::sqliteValue(db->fileName(),
                                     QStringLiteral("select count(*) from projects where name = '%1';").arg(name)),
                 QStringLiteral("0"));
        Dialogs::resetForTesting();
    }
    QVERIFY2(shown().contains(corrected), qPrintable(shown()));
    QCOMPARE(subject->text(), typed);

    QVERIFY(process(w));
    QVERIFY2(!form->lastRunFailed(), qPrintable(logTitles(w).join('\n')));
    const QList<QJsonObject> mails = smtp->messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails.first().value(QStringLiteral("rcpt_tos")).toArray(),
             officeSide ? QJsonArray({corrected, Sender}) : QJsonArray({OfficeMail, corrected}));
    QCOMPARE(mails.first().value(QStringLiteral("mail_from")).toString(), officeSide ? Sender : corrected);
}

void TestDocumentProjectRun::refusedSaveIsNotUsed_data()
{
    QTest::addColumn<bool>("officeSide"); // the office's e-mail, else the user's output folder
    QTest::newRow("the user's output folder") << false;
    QTest::newRow("the office's e-mail") << true;
}

// A save of the user or of an office whose commit another program's reader
// refuses (a backup past the busy time-out) is used nowhere: nothing of it
// is announced, the open window keeps the stored office, and the next run
// writes into the stored folder and mails the stored address.
void TestDocumentProjectRun::refusedSaveIsNotUsed()
{
    QFETCH(bool, officeSide);
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    const QString input = makeSurvey(QStringLiteral("odmitnuto-%1").arg(int(officeSide)));
    dropFolder(w, input);
    walkToProcessing(w, QStringLiteral("Odmítnuto %1").arg(QTest::currentDataTag()));
    auto *recipient = child<QLabel>(form, "f_mail_recipient");
    QVERIFY(recipient->text().contains(OfficeMail));

    QStringList announced;
    for (auto signal : {&MsgCenter::userChanged, &MsgCenter::certificateChanged, &MsgCenter::cadasterOfficeChanged})
        connect(MsgCenter::instance(), signal, w, [&announced](int id) { announced << QString::number(id); });
    {
        Fixtures::CommitsFail backup(db, QStringLiteral("users"));
        QVERIFY2(backup.ok(), qPrintable(backup.error()));
        if (officeSide) {
            Db::dbt_cadaster_offices refused = office;
            refused.email = RefusedMail;
            // The office editor's save.
            QVERIFY(!RegisterForm::saveInTransaction(&Db::Database::saveCadasterOffice, refused).isValid());
        } else {
            Db::dbt_users refused = db->users(currentUser()->id()).value(0);
            refused.dir_subdir = QStringLiteral("vystup-neulozeno");
            // As the user editor saves, and what it announces when that fails.
            QVERIFY(db->begin());
            QVERIFY(db->saveUser(refused).isValid());
            QVERIFY(!db->commit());
            emit db->certificateChanged(0);
            emit db->userChanged(0);
        }
    }
    QVERIFY2(DbTest::lastMessage().contains(QStringLiteral("právě čte jiný program")), qPrintable(DbTest::lastMessage()));
    {
        // The refusal's own log lines.
        QMutexLocker lock(&lockedMutex);
        lockedLines.clear();
    }
    QCOMPARE(announced, officeSide ? QStringList() : QStringList({QStringLiteral("0"), QStringLiteral("0")}));
    QCOMPARE(currentUser()->user().dir_subdir, QStringLiteral("vystup"));
    QVERIFY2(recipient->text().contains(OfficeMail), qPrintable(recipient->text()));

    Dialogs::resetForTesting();
    QVERIFY(process(w));
    QVERIFY2(!form->lastRunFailed(), qPrintable(logTitles(w).join('\n')));
    QVERIFY(QFileInfo(input + QStringLiteral("/vystup")).isDir());
    QVERIFY(!QFileInfo::exists(input + QStringLiteral("/vystup-neulozeno")));
    const QList<QJsonObject> mails = smtp->messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails.first().value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray({OfficeMail, Sender}));
}

void TestDocumentProjectRun::dataBoxNoLongerUsable_data()
{
    QTest::addColumn<bool>("officeSide"); // the office's box id goes, else the sender's login
    QTest::addColumn<bool>("announced");
    for (bool officeSide : {true, false})
        for (bool announced : {true, false})
            QTest::addRow("%s, %s", officeSide ? "office's box id" : "sender's login",
                          announced ? "stored in this program" : "stored by another program")
                << officeSide << announced;
}

// A stored change that leaves the data-box delivery without a box or a
// login unticks it, and the window says why: at once, or at "Zpracovat".
void TestDocumentProjectRun::dataBoxNoLongerUsable()
{
    QFETCH(bool, officeSide);
    QFETCH(bool, announced);
    DocumentProject *w = openDsps(QStringLiteral("bez-schranky-%1").arg(QTest::currentDataTag()), "f_zprac_pdfds");
    DocumentProjectForm *form = w->projectForm();
    walkToProcessing(w, QStringLiteral("Bez schránky"), QStringLiteral("13/%1").arg(QDate::currentDate().year()));
    auto *box = child<QCheckBox>(form, "f_zprac_pdfds");
    QVERIFY(box->isChecked());
    if (officeSide) {
        if (announced) {
            Db::dbt_cadaster_offices changed = office;
            changed.ds.clear();
            QCOMPARE(db->saveCadasterOffice(changed).toInt(), office.office);
        } else {
            DbTest::sqliteValue(db->fileName(),
                                QStringLiteral("update cadaster_offices set ds = '' where office = %1;").arg(office.office));
        }
    } else {
        changeOwner([](Db::dbt_users &user) { user.ds_username.clear(); }, announced);
    }
    const QString gone = QStringLiteral("Doručení do datové schránky už nelze použít: katastrální pracoviště nemá "
                                        "uložené ID datové schránky, nebo odesílatel nemá uložené přihlašovací údaje. "
                                        "Zkontrolujte záložku „Pošta“.");
    if (announced) {
        QCOMPARE(Dialogs::shownForTesting(), QStringList({QStringLiteral("Projekt\n") + gone}));
    } else {
        QVERIFY(box->isChecked());
        QVERIFY(Dialogs::shownForTesting().isEmpty());
        child<QPushButton>(w, "f_page")->click();
        QVERIFY(!form->isProcessing());
        QCOMPARE(Dialogs::shownForTesting(),
                 QStringList({QStringLiteral("Zpracovat\nÚdaje katastrálního pracoviště nebo odesílatele se mezitím "
                                             "změnily. Okno teď ukazuje uložené údaje; zkontrolujte je na záložce "
                                             "„Pošta“ a spusťte zpracování znovu.\n\n")
                              + gone}));
    }
    QVERIFY(!box->isChecked());
    QVERIFY(!box->isEnabled());
}

void TestDocumentProjectRun::changedDuringRun_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("the project, by another window") << QStringLiteral("project");
    QTest::newRow("the office's e-mail") << QStringLiteral("office");
    QTest::newRow("the sender's e-mail") << QStringLiteral("sender");
}

// The run reads the window's values as it goes: a change stored meanwhile
// leaves them as they are, and shows once the run has ended (the project's
// files each once, the removed one gone).
void TestDocumentProjectRun::changedDuringRun()
{
    QFETCH(QString, what);
    const QString input = makeSurvey(QStringLiteral("za-behu-") + what);
    const int id = storedProject(input, QStringLiteral("Změněno za běhu"));
    QVERIFY(id > 0);
    DocumentProject *w = reopenWindow(id);
    DocumentProjectForm *form = w->projectForm();
    child<QTabWidget>(form, "f_tab_widget")->setCurrentIndex(3);
    const QString vfk = input + QStringLiteral("/601527_ZPMZ_00012_vfk.vfk");
    const QString corrected = QStringLiteral("opraveno@example.cz");
    const auto values = [&] {
        return QStringList{child<QPlainTextEdit>(form, "f_notice")->toPlainText(),
                           child<QLabel>(form, "f_mail_recipient")->text(),
                           child<QLineEdit>(form, "f_mail_sender")->text()}
               + shownFiles(w);
    };
    const QStringList before = values();
    QCOMPARE(shownFiles(w).size(), 6);

    StepHold hold; // Held after the copies.
    child<QPushButton>(w, "f_page")->click();
    QVERIFY(form->isProcessing());
    if (what == QLatin1String("project")) {
        // As another window stores it: one file fewer, and a note.
        const QList<Db::dbt_files> rows = db->projectFiles(id);
        QVERIFY(db->begin());
        db->deleteProjectFiles(id);
        for (Db::dbt_files row : rows) {
            if (row.path == vfk)
                continue;
            row.file = 0;
            QVERIFY(db->saveFile(row).isValid());
        }
        Db::dbt_projects p = db->projects(id).value(0);
        p.notice = QStringLiteral("poznámka kolegy");
        QCOMPARE(db->saveProject(p).toInt(), id);
        QVERIFY(db->commit());
    } else if (what == QLatin1String("office")) {
        setOfficeMail(corrected);
    } else {
        changeOwner([&corrected](Db::dbt_users &user) { user.email = corrected; }, true);
    }
    QTest::qWait(200);
    QCOMPARE(values(), before);
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(!form->isProcessing(), 60000);
    QVERIFY2(!form->lastRunFailed(), qPrintable(logTitles(w).join('\n')));

    QTRY_VERIFY(values() != before);
    if (what == QLatin1String("project")) {
        QCOMPARE(child<QPlainTextEdit>(form, "f_notice")->toPlainText(), QStringLiteral("poznámka kolegy"));
        QStringList files = shownFiles(w);
        QCOMPARE(files.size(), 5);
        QVERIFY(!files.contains(vfk));
        files.removeDuplicates();
        QCOMPARE(files.size(), 5);
        // The run's dates are the window's own writing: nothing to ask.
        QVERIFY(!form->isModified());
        QCOMPARE(db->projects(id).value(0).notice, QStringLiteral("poznámka kolegy"));
    } else {
        QVERIFY(values().join(QLatin1Char('|')).contains(corrected));
    }
    QVERIFY2(Dialogs::shownForTesting().filter(QStringLiteral("mezitím")).isEmpty(),
             qPrintable(Dialogs::shownForTesting().join('|')));
}

// A new project stored by its first "Zpracovat" is the window's own: after
// the run, "Odstranit" there deletes it, and the list raises this window.
// What the run stored is the window's own writing, not another writer's:
// "Uložit" afterwards asks nothing and keeps the run's dates.
void TestDocumentProjectRun::deletableAfterFirstRun()
{
    QFETCH(QString, ending);
    QFETCH(QString, button);
    const bool fails = ending != QLatin1String("succeeds");
    if (ending == QLatin1String("delivery"))
        setOfficeMail(RefusedMail);
    const QString input = makeSurvey(QStringLiteral("po-behu-%1-%2").arg(ending, button));
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    if (ending != QLatin1String("delivery"))
        click(form, "f_zprac_mail"); // archive only
    // A listed file gone before the run: its copy fails, nothing is signed.
    if (ending == QLatin1String("copies"))
        QVERIFY(QFile::remove(input + QStringLiteral("/601527_ZPMZ_00012_prot.pdf")));
    walkToProcessing(w, QStringLiteral("Nový a smazaný"));
    auto *remove = child<QPushButton>(w, "f_delete");
    QVERIFY(!remove->isEnabled());
    QVERIFY(process(w));
    QCOMPARE(form->lastRunFailed(), fails);
    const int id = form->record().project;
    QVERIFY(id > 0);
    QCOMPARE(project(w).podepsano.isValid(), ending != QLatin1String("copies"));
    QCOMPARE(w->currentId().toInt(), id);
    QCOMPARE(DocumentRegistry::openWindow(QByteArrayLiteral("project"), id), w);
    QVERIFY(remove->isEnabled());

    if (button == QLatin1String("f_ok")) {
        const Db::dbt_projects run = project(w);
        QVERIFY(run.razitko.isValid());
        auto *tabs = child<QTabWidget>(form, "f_tab_widget");
        tabs->setCurrentIndex(1);
        auto *notice = child<QPlainTextEdit>(form, "f_notice");
        notice->setFocus();
        typeText(notice, QStringLiteral("po běhu"));
        child<QPushButton>(w, "f_ok")->click();
        QCOMPARE(db->projects(id).value(0).notice, QStringLiteral("po běhu"));
        QCOMPARE(db->projects(id).value(0).razitko, run.razitko);
    } else {
        Dialogs::setNextExecForTesting([](QDialog *) { return int(QDialog::Accepted); }); // "really delete?"
        remove->click();
        QVERIFY(db->projects(id).isEmpty());
        QVERIFY(db->projectFiles(id).isEmpty());
    }
    QVERIFY2(Dialogs::shownForTesting().filter(QStringLiteral("mezitím")).isEmpty(),
             qPrintable(Dialogs::shownForTesting().join('|')));
    QVERIFY(!w->isVisible());
}

void TestDocumentProjectRun::emptiedDuringRun_data()
{
    QTest::addColumn<int>("heldAfter");   // the run's step while the folder is added
    QTest::addColumn<bool>("fixedTarget"); // else the second window adds the same survey
    QTest::newRow("at the copy, a second window on the survey") << 3 << false;
    QTest::newRow("at the manifest's temporary, a second window on the survey") << 5 << false;
    QTest::newRow("at the signature, a fixed target") << 6 << true;
    QTest::newRow("at the time stamp, a fixed target") << 7 << true;
    QTest::newRow("at the archive, a second window on the survey") << 8 << false;
}

// While a run writes its output folder, another window that adds a folder
// with that output is offered "Odstranit soubory": it is refused, nothing is
// removed, and the run's result is whole afterwards.
void TestDocumentProjectRun::emptiedDuringRun()
{
    QFETCH(int, heldAfter);
    QFETCH(bool, fixedTarget);
    const QString name = QStringLiteral("prazdneni-%1").arg(heldAfter);
    const QString input = makeSurvey(name);
    QString out = input + QStringLiteral("/vystup");
    const auto restore = qScopeGuard([this] { bed.setOutputSubdir(QStringLiteral("vystup")); });
    if (fixedTarget) {
        out = bed.path(name + QStringLiteral("/pevný cíl"));
        bed.setOutputTarget(out);
    }
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    click(form, "f_zprac_mail"); // archive only
    walkToProcessing(w, QStringLiteral("Vyprázdnění za běhu %1").arg(heldAfter));
    StepHold hold(heldAfter);
    child<QPushButton>(w, "f_page")->click();
    QVERIFY(form->isProcessing());
    QTRY_VERIFY_WITH_TIMEOUT(hold.isHolding(), 60000);
    const QMap<QString, QString> held = WorkerTestBed::listing(out);
    QVERIFY(!held.isEmpty());

    QPointer<DocumentProject> other(openOtherWindow());
    const auto closeOther = qScopeGuard([&other] { delete other; });
    bool offered = false;
    Dialogs::setNextExecForTesting([&offered](QDialog *d) {
        auto *remove = d->findChild<QPushButton *>(QStringLiteral("f_remove"));
        offered = remove != nullptr;
        if (remove)
            remove->click();
        return d->result();
    });
    dropFolder(other, fixedTarget ? makeSurvey(name + QStringLiteral("-jiny")) : input);
    QVERIFY(offered);
    const QString refusal = QStringLiteral("Výstupní adresář už existuje\nDo výstupního adresáře právě zapisuje "
                                           "zpracování, soubory v něm nyní nelze odstranit:\n%1\n\n"
                                           "Počkejte, až zpracování skončí, a zkuste to znovu.")
                                .arg(QDir::toNativeSeparators(out));
    QVERIFY2(Dialogs::shownForTesting().contains(refusal), qPrintable(Dialogs::shownForTesting().join('|')));
    QCOMPARE(WorkerTestBed::listing(out), held);

    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(!form->isProcessing(), 60000);
    QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
    const QString problem = WorkerTestBed::resultProblem(out, bed.pki().caCertificate());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QStringList files = WorkerTestBed::listing(out).keys();
    for (const QString &expected : {QStringLiteral("gp/601527_GP_00012.pdf"), QStringLiteral("zadost.pdf"),
                                    QStringLiteral("zpmz/Overeni_UOZI.txt.p7s"), QStringLiteral("vystup.zip")})
        QVERIFY2(files.contains(expected), qPrintable(files.join('|')));
}

void TestDocumentProjectRun::sharedOutputFolder_data()
{
    QTest::addColumn<QString>("before"); // what the shared target folder holds at "Zpracovat"
    QTest::newRow("another project's outputs") << "project";
    QTest::newRow("only a file of the user's own") << "file";
    QTest::newRow("this project's own earlier outputs") << "own";
    // Emptied by hand as a file manager that hides dot-files does.
    QTest::newRow("only another project's record") << "record";
    // Emptied by a file manager that left its own hidden file in a subfolder:
    // nothing the question would list, so neither adding nor "Zpracovat" asks.
    QTest::newRow("another project's record and a folder holding only a hidden file") << "hidden";
    QTest::newRow("another project's outputs, a folder kept by a hidden file") << "kept";
}

// With one target folder for every project, "Zpracovat" asks before it
// removes what is there, unless the folder holds this project's outputs or
// nothing visible: "Storno" stops this run with nothing removed, saved or
// written, "Odstranit soubory" empties the folder and the run's result holds
// only its own files.
void TestDocumentProjectRun::sharedOutputFolder()
{
    QFETCH(QString, before);
    const QString name = QStringLiteral("sdileny-") + before;
    const QString out = bed.path(name + QStringLiteral("/společný cíl"));
    const auto restore = qScopeGuard([this] { bed.setOutputSubdir(QStringLiteral("vystup")); });
    bed.setOutputTarget(out);
    const QString userFile = out + QStringLiteral("/moje poznámky.txt");
    const QString leftover = out + QStringLiteral("/zpmz/601527_ZPMZ_00012_ss.txt");
    const QString hidden = out + QStringLiteral("/náhledy/.skryté");

    // The project is put together while the folder is still empty (adding a
    // folder asks about a full one by itself).
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, makeSurvey(name + QStringLiteral("-druhy")));
    click(form, "f_zprac_mail"); // archive only
    walkToProcessing(w, QStringLiteral("Do společného cíle"));

    int asked = 0;
    if (before == QLatin1String("own")) {
        // Its own outputs: no question, the same project again.
        QVERIFY(process(w));
        Dialogs::setNextExecForTesting([&asked](QDialog *) {
            ++asked;
            return int(QDialog::Rejected);
        });
        QVERIFY(process(w));
        QCOMPARE(asked, 0);
        QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
        return;
    }
    if (before == QLatin1String("file")) {
        QDir().mkpath(out);
        QFile f(userFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("vlastní soubor\n");
    } else {
        // Another project, with a file the first one does not have.
        const QString input = makeSurvey(name + QStringLiteral("-prvni"));
        QFile extra(input + QStringLiteral("/601527_ZPMZ_00012_ss.txt"));
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.write("jen v jiném projektu\n");
        extra.close();
        QPointer<DocumentProject> other(openOtherWindow());
        const auto closeOther = qScopeGuard([&other] { delete other; });
        dropFolder(other, input);
        click(other->projectForm(), "f_zprac_mail");
        walkToProcessing(other, QStringLiteral("Jiný projekt do společného cíle"));
        QVERIFY(process(other));
        QCOMPARE(logTitles(other).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
        QVERIFY(QFile::exists(leftover));
        const Db::dbt_projects first = project(other);
        QVERIFY(OutputFolder::readRecord(out).names(first.project, first.stored_zalozeno));
        // The number it took is this window's proposal: the next one.
        child<QTabWidget>(form, "f_tab_widget")->setCurrentIndex(1);
        child<QSpinBox>(form, "f_overeni")->setValue(first.overeni + 1);
        walkToProcessing(w, QString());
    }
    if (before == QLatin1String("record") || before == QLatin1String("hidden")) {
        for (const QFileInfo &entry : QDir(out).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QVERIFY(entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()));
        QVERIFY(QFile::exists(out + QLatin1Char('/') + OutputFolder::RecordName));
        Dialogs::setNextExecForTesting([&asked](QDialog *) {
            ++asked;
            return int(QDialog::Rejected);
        });
        if (before == QLatin1String("hidden")) {
            QVERIFY(TestFiles::writeFile(hidden, "náhledy správce souborů\n"));
            QPointer<DocumentProject> adding(openOtherWindow());
            const auto closeAdding = qScopeGuard([&adding] { delete adding; });
            dropFolder(adding, makeSurvey(name + QStringLiteral("-treti")));
            QCOMPARE(asked, 0);
            QVERIFY(!shownFiles(adding).isEmpty());
        }
        QVERIFY(process(w));
        QCOMPARE(asked, 0);
        QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
        const Db::dbt_projects second = project(w);
        QVERIFY(OutputFolder::readRecord(out).names(second.project, second.stored_zalozeno));
        QCOMPARE(QFile::exists(hidden), before == QLatin1String("hidden"));
        return;
    }
    if (before == QLatin1String("kept"))
        QVERIFY(TestFiles::writeFile(hidden, "náhledy správce souborů\n"));
    const QMap<QString, QString> held = WorkerTestBed::listing(out);
    const QByteArray record = WorkerTestBed::readFile(out + QLatin1Char('/') + OutputFolder::RecordName);
    QSqlQuery count(db->connection());
    const auto storedProjects = [&count] {
        return count.exec(QStringLiteral("select count(*) from projects")) && count.next() ? count.value(0).toInt() : -1;
    };
    const int projects = storedProjects();

    Dialogs::setNextExecForTesting([&asked](QDialog *d) {
        ++asked;
        return d->findChild<QPushButton *>(QStringLiteral("f_remove")) ? int(QDialog::Rejected) : -1;
    });
    child<QPushButton>(w, "f_page")->click();
    QCOMPARE(asked, 1);
    QVERIFY(!form->isProcessing());
    QCOMPARE(WorkerTestBed::listing(out), held);
    QCOMPARE(WorkerTestBed::readFile(out + QLatin1Char('/') + OutputFolder::RecordName), record);
    QCOMPARE(storedProjects(), projects);
    QVERIFY(child<QPushButton>(w, "f_page")->isEnabled());

    Dialogs::setNextExecForTesting([&asked](QDialog *d) {
        ++asked;
        if (auto *remove = d->findChild<QPushButton *>(QStringLiteral("f_remove")))
            remove->click();
        return d->result();
    });
    QVERIFY(process(w));
    QCOMPARE(asked, 2);
    QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
    QVERIFY(!QFile::exists(userFile));
    QVERIFY(!QFile::exists(leftover));
    const QString problem = WorkerTestBed::resultProblem(out, bed.pki().caCertificate());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const Db::dbt_projects second = project(w);
    QVERIFY(OutputFolder::readRecord(out).names(second.project, second.stored_zalozeno));
    QCOMPARE(QFile::exists(hidden), before == QLatin1String("kept"));
}

// A project made again on a survey folder whose "vystup" the user emptied by
// hand: the earlier project's hidden record is all that is left, so adding
// the folder asks nothing and the run takes the folder.
void TestDocumentProjectRun::madeAgainOnEmptiedFolder()
{
    const QString input = makeSurvey(QStringLiteral("znovu založený"));
    const QString out = input + QStringLiteral("/vystup");
    DocumentProject *w = openWindow();
    dropFolder(w, input);
    click(w->projectForm(), "f_zprac_mail"); // archive only
    walkToProcessing(w, QStringLiteral("Původní projekt"));
    QVERIFY(process(w));
    QCOMPARE(logTitles(w).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
    const Db::dbt_projects first = project(w);
    for (const QFileInfo &entry : QDir(out).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QVERIFY(entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()));
    QVERIFY(OutputFolder::readRecord(out).names(first.project, first.stored_zalozeno));

    QPointer<DocumentProject> again(openOtherWindow());
    const auto closeAgain = qScopeGuard([&again] { delete again; });
    int asked = 0;
    Dialogs::setNextExecForTesting([&asked](QDialog *) {
        ++asked;
        return int(QDialog::Rejected);
    });
    dropFolder(again, input);
    QCOMPARE(shownFiles(again).size(), shownFiles(w).size());
    click(again->projectForm(), "f_zprac_mail");
    walkToProcessing(again, QStringLiteral("Znovu založený projekt"));
    QVERIFY(process(again));
    QCOMPARE(asked, 0);
    QCOMPARE(logTitles(again).last(), QStringLiteral("Zpracování proběhlo v pořádku"));
    const QString problem = WorkerTestBed::resultProblem(out, bed.pki().caCertificate());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const Db::dbt_projects second = project(again);
    QVERIFY(second.project != first.project);
    QVERIFY(OutputFolder::readRecord(out).names(second.project, second.stored_zalozeno));
}

// An output edited after the result was mailed: the run says that what was
// sent no longer matches the folder, and does not end as a success.
void TestDocumentProjectRun::changedAfterDelivery()
{
    const QString input = makeSurvey(QStringLiteral("po-odeslani"));
    const QString out = input + QStringLiteral("/vystup");
    DocumentProject *w = openWindow();
    DocumentProjectForm *form = w->projectForm();
    dropFolder(w, input);
    walkToProcessing(w, QStringLiteral("Změna po odeslání"));
    StepHold hold(11);
    child<QPushButton>(w, "f_page")->click();
    QVERIFY(form->isProcessing());
    QTRY_VERIFY_WITH_TIMEOUT(hold.isHolding(), 60000);
    QCOMPARE(smtp->messages().size(), 1);
    const QString edited = out + QStringLiteral("/zpmz/601527_ZPMZ_00012_vfk.vfk");
    QFile f(edited);
    QVERIFY(f.open(QIODevice::Append));
    f.write("upraveno v editoru\r\n");
    f.close();
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(!form->isProcessing(), 60000);

    const QStringList titles = logTitles(w);
    QVERIFY2(!titles.contains(QStringLiteral("Zpracování proběhlo v pořádku")), qPrintable(titles.join('\n')));
    const int at = titles.indexOf(QStringLiteral("Výstupní adresář se během zpracování změnil, zpracování nebylo dokončeno."));
    QVERIFY2(at >= 0, qPrintable(titles.join('\n')));
    const QString detail = child<LogView>(form, "f_log")->model()->index(at, LogView::Detail).data().toString();
    QCOMPARE(detail, QStringLiteral("Soubor byl po zapsání změněn, nahrazen jiným nebo odstraněn. Výsledek už byl "
                                    "odeslán, ale soubor %1 se potom změnil; výstupní adresář už neodpovídá "
                                    "odeslanému výsledku. Zkontrolujte výstupní adresář a spusťte zpracování znovu.")
                         .arg(QDir::toNativeSeparators(edited)));
}

QTEST_MAIN(TestDocumentProjectRun)
#include "tst_documentprojectrun.moc"
