// The preferences dialog against the real settings file: what an empty or a
// hostile store shows, what the first OK writes, that "Storno" writes
// nothing, that the SMTP password never reaches the file in the clear nor
// loses a value this user cannot open, and where each opener starts.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "core/dialogs.h"
#include "core/msgcenter.h"
#include "framework/abstractdocumentlistwidget.h"
#include "framework/documentlistdelegate.h"
#include "framework/documentwidget.h"
#include "login/currentuser.h"
#include "platform/dataprotection.h"
#include "projects/documentproject.h"
#include "projects/documentprojectform.h"
#include "registers/registers.h"
#include "shell/preferences.h"
#include "shell/stilmar.h"
#include "tests/db/dbtest.h"
#include "tests/fixtures/immutable.h"

#include <unistd.h>

namespace DataProtection = Platform::DataProtection;

namespace {

using Settings = QList<QPair<QString, QVariant>>;

// The widget's value as the settings file would hold it.
QString shown(QWidget *w)
{
    if (auto *spin = qobject_cast<QSpinBox *>(w))
        return QString::number(spin->value());
    if (auto *check = qobject_cast<QCheckBox *>(w))
        return check->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentIndex() < 0 ? QStringLiteral("<none>") : combo->currentData().toString();
    return QStringLiteral("<unknown widget>");
}

// Types text as key presses, accented letters too (QTest's key clicks take
// ASCII only), so the field sees a user edit.
// Replaces the field's text as a user does: a masked field keeps its text
// when editing starts, so the text is selected first.
void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;
    Db::Database *m_db = nullptr;
    int m_user = 0;
    bool m_writesBlocked = false;

    static QString iniPath() { return MSettings::instance()->fileName(); }
    static QByteArray iniBytes() { return DbTest::fileBytes(iniPath()); }
    // The file read afresh, so nothing comes from the program's cached object.
    static QVariant stored(const QString &key)
    {
        return QSettings(iniPath(), QSettings::IniFormat).value(MSettings::storedKey(key));
    }

    // Every key but the lists' saved column and splitter states, which the
    // lists on the tabs write whenever they close.
    static QMap<QString, QVariant> dialogKeys()
    {
        QSettings file(iniPath(), QSettings::IniFormat);
        QMap<QString, QVariant> keys;
        for (const QString &key : file.allKeys())
            if (!key.startsWith(QLatin1String("f_treeview_")) && !key.startsWith(QLatin1String("documentlist_")))
                keys.insert(key, file.value(key));
        return keys;
    }

    static void store(const Settings &settings)
    {
        MSettings::instance()->clear();
        MSettings::instance()->setValue(QStringLiteral("log/include"), QStringLiteral("worker"));
        MSettings::instance()->setValue(QStringLiteral("log/exclude"), QStringLiteral("db"));
        for (const auto &[key, value] : settings)
            MSettings::instance()->setValue(key, value);
    }

    // Stops every write of the settings file until unblockSettingsWrites()
    // or the test's end. Root writes through any mode: the file's immutable
    // flag stops it; anyone else meets a folder without write permission.
    // Null, or why it cannot be done (the test skips).
    const char *blockSettingsWrites()
    {
        if (::getuid() == 0)
            m_writesBlocked = Fixtures::setImmutable(iniPath(), true);
        else
            m_writesBlocked = QFile::setPermissions(QFileInfo(iniPath()).absolutePath(),
                                                    QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (m_writesBlocked)
            return nullptr;
        return ::getuid() == 0 ? Fixtures::immutableUnavailable() : "the settings folder's mode cannot be changed";
    }
    void unblockSettingsWrites()
    {
        if (!m_writesBlocked)
            return;
        m_writesBlocked = false;
        if (::getuid() == 0)
            Fixtures::setImmutable(iniPath(), false);
        else
            QFile::setPermissions(QFileInfo(iniPath()).absolutePath(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Runs the dialog as the main window does, over the parent when given:
    // the handler looks at it and either presses OK (after edit) or "Storno".
    // Returns the hub's signals.
    static int run(const std::function<void(Preferences *)> &edit, bool ok = true, QWidget *parent = nullptr)
    {
        QSignalSpy changed(MsgCenter::instance(), &MsgCenter::preferencesChanged);
        Dialogs::setNextExecForTesting([&](QDialog *d) {
            // The lists fill themselves once the event loop runs, as in a real exec().
            QCoreApplication::processEvents();
            auto *p = qobject_cast<Preferences *>(d);
            if (edit)
                edit(p);
            p->findChild<QPushButton *>(ok ? "f_ok" : "f_cancel")->click();
            return d->result();
        });
        Preferences::openDialog(parent, false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(changed.count());
    }

private slots:
    void initTestCase()
    {
        DbTest::setUpApplication();
        Dialogs::resetForTesting();
        DataProtection::setKeyFilePathForTesting(m_tmp.filePath("user.key"));
        m_db = DbTest::openDatabase(m_tmp.filePath("db.sqlite3"), this);
        currentUser(this);
        Registers::registerDocumentKinds();
        DocumentProject::registerKind();
        Db::dbt_users row;
        row.name = QStringLiteral("Jana Nováková");
        row.dir_subdir = QStringLiteral("vystup");
        m_user = m_db->saveUser(row).toInt();
        QVERIFY(m_user > 0);
    }

    void init()
    {
        Dialogs::resetForTesting();
        DataProtection::setKeyFilePathForTesting(m_tmp.filePath("user.key"));
        currentUser()->setUser(0);
    }

    void cleanup() { unblockSettingsWrites(); }

    void cleanupTestCase() { DataProtection::setKeyFilePathForTesting(QString()); }

    // Each key of the tab "Obecné": its widget with an empty store, and what
    // the first OK writes.
    void emptyStoreShowsDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("value");
        const QList<std::array<const char *, 3>> rows{
            {"general/iconsize", "f_iconsize", "32"},
            {"general/toolbarstyle", "f_toolbarstyle", "3"},
            {"general/showsplash", "f_showsplash", "true"},
            {"general/check-new-version", "f_check_new_version", "true"},
            {"general/check-certifications", "f_check_certifications", "true"},
            {"general/exit-dontask", "f_exit_dontask", "false"},
            {"general/check24hours", "f_check24hours", "true"},
            {"smtp/host", "f_smtp_host", ""},
            {"smtp/port", "f_smtp_port", "465"},
            {"smtp/user", "f_smtp_user", ""},
            {"smtp/password", "f_smtp_password", ""},
            {"smtp/authmethod", "f_smtp_authmethod", "PLAIN"},
            {"smtp/connection", "f_smtp_connection", "SSL"},
            {"smtp/connectionTimeout", "f_smtp_connectionTimeout", "20000"},
            {"smtp/responseTimeout", "f_smtp_responseTimeout", "10000"},
            {"smtp/responseTimeoutCRLF", "f_smtp_responseTimeoutCRLF", "30000"},
            {"smtp/sendMessageTimeout", "f_smtp_sendMessageTimeout", "120000"},
            {"general/ano-znak", "f_ano_znak", "✓"},
        };
        for (const auto &r : rows)
            QTest::newRow(r[0]) << QString::fromUtf8(r[0]) << QString::fromUtf8(r[1]) << QString::fromUtf8(r[2]);
    }
    void emptyStoreShowsDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QString, widget);
        QFETCH(QString, value);
        store({});
        QString before;
        QCOMPARE(run([&](Preferences *p) { before = shown(p->findChild<QWidget *>(widget)); }), 1);
        QCOMPARE(before, value);
        QVERIFY(QSettings(iniPath(), QSettings::IniFormat).contains(MSettings::storedKey(key)));
        QCOMPARE(stored(key).toString(), value);
    }

    // The whole first OK: the tab's keys and nothing else, the log filters gone.
    void firstOkWritesTheTabsKeys()
    {
        store({});
        QCOMPARE(run({}), 1);
        const QStringList keys = dialogKeys().keys();
        const QStringList expected{"general/ano-znak", "general/check-certifications", "general/check-new-version",
                                   "general/check24hours", "general/exit-dontask", "general/iconsize",
                                   "general/showsplash", "general/toolbarstyle", "smtp/authmethod", "smtp/connection",
                                   "smtp/connectionTimeout", "smtp/host", "smtp/password", "smtp/port",
                                   "smtp/responseTimeout", "smtp/responseTimeoutCRLF", "smtp/sendMessageTimeout",
                                   "smtp/user"};
        QStringList inFile;
        for (const QString &key : expected)
            inFile << MSettings::storedKey(key);
        inFile.sort();
        QCOMPARE(keys, inFile);
    }

    // A hand-edited or hostile store: what the widget shows, and what OK
    // writes back (the nearest value in range, or the default item).
    void hostileStore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("port 0") << "smtp/port" << "f_smtp_port" << QVariant(0) << "1";
        QTest::newRow("port 99999") << "smtp/port" << "f_smtp_port" << QVariant(99999) << "60000";
        QTest::newRow("port text") << "smtp/port" << "f_smtp_port" << QVariant("smtps") << "465";
        QTest::newRow("time-out of 1") << "smtp/connectionTimeout" << "f_smtp_connectionTimeout" << QVariant(1)
                                       << "1000";
        QTest::newRow("time-out too long") << "smtp/sendMessageTimeout" << "f_smtp_sendMessageTimeout"
                                           << QVariant(9000000) << "6000000";
        QTest::newRow("icon size 200") << "general/iconsize" << "f_iconsize" << QVariant(200) << "128";
        QTest::newRow("icon size 8") << "general/iconsize" << "f_iconsize" << QVariant(8) << "16";
        QTest::newRow("tool-bar style 2") << "general/toolbarstyle" << "f_toolbarstyle" << QVariant(2) << "3";
        QTest::newRow("tool-bar style 1") << "general/toolbarstyle" << "f_toolbarstyle" << QVariant(1) << "1";
        QTest::newRow("yes-mark X") << "general/ano-znak" << "f_ano_znak" << QVariant("X") << "✓";
        QTest::newRow("yes-mark A") << "general/ano-znak" << "f_ano_znak" << QVariant("A") << "A";
        QTest::newRow("yes-mark Ano") << "general/ano-znak" << "f_ano_znak" << QVariant("Ano") << "Ano";
        QTest::newRow("connection ssl") << "smtp/connection" << "f_smtp_connection" << QVariant("ssl") << "SSL";
        QTest::newRow("connection TLS") << "smtp/connection" << "f_smtp_connection" << QVariant("TLS") << "TLS";
        QTest::newRow("connection STARTTLS") << "smtp/connection" << "f_smtp_connection" << QVariant("STARTTLS") << "TLS";
        QTest::newRow("connection plain") << "smtp/connection" << "f_smtp_connection" << QVariant("plain") << "PLAIN";
        QTest::newRow("connection unknown") << "smtp/connection" << "f_smtp_connection" << QVariant("SSLv3") << "SSL";
        QTest::newRow("method login") << "smtp/authmethod" << "f_smtp_authmethod" << QVariant("login") << "PLAIN";
        QTest::newRow("method LOGIN") << "smtp/authmethod" << "f_smtp_authmethod" << QVariant("LOGIN") << "LOGIN";
        QTest::newRow("splash off") << "general/showsplash" << "f_showsplash" << QVariant(false) << "false";
        QTest::newRow("exit without asking") << "general/exit-dontask" << "f_exit_dontask" << QVariant(true)
                                             << "true";
    }
    void hostileStore()
    {
        QFETCH(QString, key);
        QFETCH(QString, widget);
        QFETCH(QVariant, value);
        QFETCH(QString, written);
        store({{key, value}});
        QString before;
        QCOMPARE(run([&](Preferences *p) { before = shown(p->findChild<QWidget *>(widget)); }), 1);
        QCOMPARE(before, written);
        QCOMPARE(stored(key).toString(), written);
        // The lists show the mark that was written.
        QCOMPARE(Preferences::anoZnak(), stored("general/ano-znak").toString());
    }

    // "Storno" (and any rejection) writes and removes nothing, whatever was changed.
    void cancelWritesNothing()
    {
        store({{"smtp/port", 99999}, {"general/ano-znak", "X"}, {"smtp/password", "staré"}});
        const QMap<QString, QVariant> before = dialogKeys();
        const QString mark = Preferences::anoZnak();
        const int signals_ = run(
            [](Preferences *p) {
                p->findChild<QSpinBox *>("f_iconsize")->setValue(64);
                p->findChild<QCheckBox *>("f_exit_dontask")->setChecked(true);
                type(p->findChild<QLineEdit *>("f_smtp_password"), "nové");
            },
            false);
        QCOMPARE(signals_, 0);
        QCOMPARE(dialogKeys(), before);
        QCOMPARE(Preferences::anoZnak(), mark);
    }

    // What the password field shows, and what OK leaves under "smtp/password".
    void smtpPassword_data()
    {
        QTest::addColumn<QString>("stored"); // "legacy", "own", "foreign" or none
        QTest::addColumn<QString>("typed");  // null: the field is not touched
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("password"); // what the written value opens to
        QTest::newRow("typed into an empty store") << "" << "Tajné heslo 1" << "" << "Tajné heslo 1";
        QTest::newRow("legacy plain value untouched") << "legacy" << QString() << "staré heslo" << "staré heslo";
        QTest::newRow("legacy plain value replaced") << "legacy" << "nové heslo" << "staré heslo" << "nové heslo";
        QTest::newRow("protected value untouched") << "own" << QString() << "vlastní heslo" << "vlastní heslo";
        QTest::newRow("protected value replaced") << "own" << "jiné heslo" << "vlastní heslo" << "jiné heslo";
        QTest::newRow("value another key protected") << "foreign" << QString() << "" << "";
    }
    void smtpPassword()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QString, field);
        QFETCH(QString, password);
        QString value;
        if (stored == "legacy") {
            value = QStringLiteral("staré heslo");
        } else if (stored == "own") {
            value = DataProtection::protect(QStringLiteral("vlastní heslo"));
        } else if (stored == "foreign") {
            DataProtection::setKeyFilePathForTesting(m_tmp.filePath("other.key"));
            value = DataProtection::protect(QStringLiteral("cizí heslo"));
            DataProtection::setKeyFilePathForTesting(m_tmp.filePath("user.key"));
        }
        store(value.isEmpty() ? Settings() : Settings{{"smtp/password", value}});
        QString before;
        QCOMPARE(run([&](Preferences *p) {
                     auto *edit = p->findChild<QLineEdit *>("f_smtp_password");
                     before = edit->text();
                     QCOMPARE(edit->echoMode(), QLineEdit::Password);
                     if (!typed.isNull())
                         type(edit, typed);
                 }),
                 1);
        QCOMPARE(before, field);
        const QString written = TestPreferences::stored("smtp/password").toString();
        if (stored == "own" && typed.isNull())
            QCOMPARE(written, value);
        if (stored == "foreign") {
            // Kept byte for byte: the user it belongs to may still open it.
            QCOMPARE(written, value);
            return;
        }
        QVERIFY(DataProtection::isProtected(written));
        QCOMPARE(DataProtection::unprotect(written), password);
        QVERIFY(!iniBytes().contains(password.toUtf8()));
        // However the file escapes the accented letters, this word would show.
        QVERIFY(!iniBytes().contains("heslo"));
    }

    // Without a usable key a typed password cannot be stored protected: the
    // user is told, the dialog stays open and the file is left as it was.
    void typedPasswordWithoutKey()
    {
        store({{"smtp/host", "posta.example.cz"}});
        const QMap<QString, QVariant> before = dialogKeys();
        DataProtection::setKeyFilePathForTesting(QStringLiteral("/dev/null/stilmar.key"));
        bool stayedOpen = false;
        const int signals_ = run(
            [&](Preferences *p) {
                type(p->findChild<QLineEdit *>("f_smtp_password"), "heslo");
                p->findChild<QPushButton *>("f_ok")->click();
                stayedOpen = p->result() != QDialog::Accepted;
            },
            false);
        QVERIFY(stayedOpen);
        QCOMPARE(signals_, 0);
        QCOMPARE(dialogKeys(), before);
        QVERIFY(Dialogs::lastQuestionForTesting().contains("SMTP"));
    }

    // A settings file that cannot be written: the user is told in Czech and
    // the dialog stays open; once it can be written again, OK saves and
    // closes (one failed write does not mark every later one as failed).
    void unwritableSettingsFile()
    {
        store({{"smtp/user", "jan"}});
        if (const char *why = blockSettingsWrites())
            QSKIP(why);
        bool stayedOpen = false;
        int signals_ = run([&](Preferences *p) {
            type(p->findChild<QLineEdit *>("f_smtp_user"), "geodetX");
            p->findChild<QPushButton *>("f_ok")->click();
            stayedOpen = p->result() != QDialog::Accepted;
        }, false);
        QVERIFY(stayedOpen);
        QCOMPARE(signals_, 0);
        const QString shown = Dialogs::lastQuestionForTesting();
        QVERIFY2(shown.contains("Nastavení nelze uložit do souboru " + iniPath()) && shown.contains("nebylo uloženo"),
                 qPrintable(shown));
        // Read as bytes: settings objects of one process share what waits to be written.
        QVERIFY(iniBytes().contains("user=jan\n"));
        QVERIFY(!iniBytes().contains("geodetX"));

        unblockSettingsWrites();
        Dialogs::resetForTesting();
        signals_ = run([&](Preferences *p) { type(p->findChild<QLineEdit *>("f_smtp_user"), "geodetY"); });
        QCOMPARE(signals_, 1);
        QCOMPARE(Dialogs::shownForTesting(), QStringList());
        QVERIFY(iniBytes().contains("user=geodetY\n"));
    }

    void refusedSaveLeavesNothingInUse_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("Storno after the refusal") << false;
        QTest::newRow("OK again once the file can be written") << true;
    }

    // After "Nastavení nebylo uloženo" the running program uses none of the
    // refused values: each key the dialog wrote or removed holds what it held
    // before (an absent one is absent, the SMTP password's stored text is the
    // same, "log/include" and "log/exclude" are back), the lists' yes-mark is
    // the stored one, and a later write of anything puts none of them into the
    // file. The dialog keeps what was typed, so OK can be tried again.
    void refusedSaveLeavesNothingInUse()
    {
        QFETCH(bool, retry);
        const QString password = DataProtection::protect(QStringLiteral("tajné heslo"));
        QVERIFY(!password.isEmpty());
        store({{"smtp/user", "jan"}, {"smtp/port", 465}, {"smtp/password", password}, {"general/ano-znak", "Ano"}});
        QVERIFY(!MSettings::instance()->contains("smtp/host"));
        DocumentlistDelegate::reloadYesMark();
        const QString yesMark = DocumentlistDelegate::yesMark();
        const QByteArray before = iniBytes();
        if (const char *why = blockSettingsWrites())
            QSKIP(why);

        QStringList inUse;
        bool keptTyped = false;
        const int signals_ = run(
            [&](Preferences *p) {
                type(p->findChild<QLineEdit *>("f_smtp_user"), "geodetX");
                type(p->findChild<QLineEdit *>("f_smtp_host"), "jiny.example.cz");
                type(p->findChild<QLineEdit *>("f_smtp_password"), "odmítnuté");
                p->findChild<QSpinBox *>("f_smtp_port")->setValue(34507);
                p->findChild<QComboBox *>("f_ano_znak")->setCurrentIndex(
                    p->findChild<QComboBox *>("f_ano_znak")->findText(QStringLiteral("A")));
                p->findChild<QPushButton *>("f_ok")->click();
                QVERIFY(p->result() != QDialog::Accepted);
                // What the program and its worker thread read now.
                const MSettings *s = MSettings::instance();
                inUse << s->value("smtp/user").toString() << s->value("smtp/port").toString()
                      << (s->contains("smtp/host") ? QStringLiteral("host") : QStringLiteral("no host"))
                      << (QSettings().value("smtp/password").toString() == password ? QStringLiteral("password")
                                                                                     : QStringLiteral("other password"))
                      << MSettings::read("smtp/user").toString() << s->value("log/include").toString()
                      << s->value("log/exclude").toString() << DocumentlistDelegate::yesMark();
                keptTyped = p->findChild<QLineEdit *>("f_smtp_user")->text() == QStringLiteral("geodetX")
                    && p->findChild<QLineEdit *>("f_smtp_password")->isModified();
                // run() then presses OK again, or "Storno".
                if (retry)
                    unblockSettingsWrites();
            },
            retry);
        QCOMPARE(inUse, (QStringList{"jan", "465", "no host", "password", "jan", "worker", "db", yesMark}));
        QVERIFY(keptTyped);
        unblockSettingsWrites();
        if (retry) {
            QCOMPARE(signals_, 1);
            QCOMPARE(stored("smtp/user").toString(), QStringLiteral("geodetX"));
            QCOMPARE(stored("smtp/host").toString(), QStringLiteral("jiny.example.cz"));
            QCOMPARE(stored("smtp/port").toInt(), 34507);
            QVERIFY(stored("smtp/password").toString() != password);
            return;
        }
        QCOMPARE(signals_, 0);
        QCOMPARE(iniBytes(), before);
        // The next write of anything, as the window layout at the end.
        MSettings::instance()->setValue(QStringLiteral("general/Stilmarsize"), QSize(800, 600));
        QVERIFY(MSettings::instance()->isSaved());
        QCOMPARE(stored("smtp/user").toString(), QStringLiteral("jan"));
        QCOMPARE(stored("smtp/port").toInt(), 465);
        QVERIFY(!QSettings(iniPath(), QSettings::IniFormat).contains("smtp/host"));
        QCOMPARE(stored("smtp/password").toString(), password);
        QCOMPARE(stored("log/include").toString(), QStringLiteral("worker"));
        QCOMPARE(stored("general/ano-znak").toString(), QStringLiteral("Ano"));
    }

    // The project form's authority button opens the dialog at "Časové
    // autority"; the main window's action at "Obecné".
    void openers()
    {
        Preferences::installOpeners();
        currentUser()->setUser(m_user);
        QString tab;
        auto look = [&tab](QDialog *d) {
            tab = d->findChild<QTabWidget *>("f_tabwidget")->currentWidget()->objectName();
            return int(QDialog::Rejected);
        };
        {
            std::unique_ptr<DocumentProject> project(new DocumentProject(nullptr));
            project->slotLoad(QVariant());
            auto *button = project->projectForm()->findChild<QToolButton *>("f_timeauthority_change");
            QVERIFY(button && button->isEnabled());
            Dialogs::setNextExecForTesting(look);
            button->click();
            QCOMPARE(tab, QStringLiteral("f_tab_timeauthorities"));
        }
        {
            std::unique_ptr<Stilmar> window(new Stilmar);
            QAction *action = window->findChild<QAction *>("f_preferences");
            QVERIFY(action && action->isEnabled());
            Dialogs::setNextExecForTesting(look);
            action->trigger();
            QCOMPARE(tab, QStringLiteral("f_tab_general"));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An editor window opened from a tab's list is usable while the dialog is
    // modal and outlives the dialog, passed to the window behind it (none here).
    void editorWindowsOutliveTheDialog()
    {
        store({});
        QPointer<QWidget> editor;
        run(
            [&](Preferences *p) {
                auto *list = p->findChild<AbstractDocumentListWidget *>("documentlist_f_tab_timeauthorities_timeauth");
                QVERIFY(list);
                const QWidgetList before = QApplication::topLevelWidgets();
                QMetaObject::invokeMethod(list, "slotAdd");
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (!before.contains(w) && w->isVisible())
                        editor = w;
                QVERIFY(editor);
                // A window of its own, but a child of the list in the object tree.
                QObject *up = editor->parent();
                while (up && up != p)
                    up = up->parent();
                QCOMPARE(up, static_cast<QObject *>(p));
            },
            false);
        QVERIFY(!editor.isNull());
        QVERIFY(editor->isVisible());
        QVERIFY(!editor->parent());
        delete editor.data();
    }

    // An office left open when "Nastavení" closed is the window that opening
    // it again in "Nastavení" raises, back under the dialog (behind a modal
    // dialog it could take no input), with what was typed; it passes to the
    // main window again when the dialog closes.
    void recordOpenAgainInTheDialog()
    {
        store({});
        QWidget main;
        main.show();
        const QByteArray office = QByteArray::number(m_db->cadasterOfficesByNumber(QStringLiteral("101")).value(0).office);
        const auto openOffice = [&office](Preferences *p) {
            auto *list = p->findChild<AbstractDocumentListWidget *>("documentlist_tab_4_office");
            QVERIFY(list);
            QVERIFY(QMetaObject::invokeMethod(list, "slotEdit", Q_ARG(QVariant, QVariant(office))));
        };
        const auto editors = [] {
            QList<DocumentWidget *> open;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *editor = qobject_cast<DocumentWidget *>(w); editor && editor->isVisible())
                    open << editor;
            return open;
        };
        const auto inside = [](QObject *object, QObject *ancestor) {
            while (object && object != ancestor)
                object = object->parent();
            return object == ancestor;
        };
        QPointer<DocumentWidget> editor;
        run(
            [&](Preferences *p) {
                openOffice(p);
                QCOMPARE(editors().size(), 1);
                editor = editors().first();
                auto *phone = editor->findChild<QLineEdit *>("f_telephone");
                phone->selectAll();
                QTest::keyClicks(phone, "111222333");
            },
            false, &main);
        QVERIFY(editor);
        QCOMPARE(editor->parentWidget(), &main);

        QWidget front;
        front.show();
        front.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &front);
        bool underTheDialog = false;
        run(
            [&](Preferences *p) {
                openOffice(p);
                QCOMPARE(editors(), QList<DocumentWidget *>{editor.data()});
                underTheDialog = inside(editor, p);
                [&] { QTRY_COMPARE(QApplication::activeWindow(), editor.data()); }();
            },
            false, &main);
        QVERIFY(underTheDialog);
        QVERIFY(editor);
        QCOMPARE(editor->parentWidget(), &main);
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->findChild<QLineEdit *>("f_telephone")->text(), QStringLiteral("111222333"));
        delete editor.data();
    }

    // The lists sit on their pages under names built from the page names,
    // which enter the keys of their saved column and splitter states.
    void listsOnTheirPages()
    {
        Preferences dialog;
        QCoreApplication::processEvents();
        for (const char *name : {"documentlist_f_tab_users_user", "documentlist_tab_3_katastr",
                                 "documentlist_tab_4_office", "documentlist_f_tab_timeauthorities_timeauth"})
            QVERIFY2(dialog.findChild<QWidget *>(name), name);
        dialog.showTabUsers();
        QCOMPARE(dialog.findChild<QTabWidget *>("f_tabwidget")->currentWidget()->objectName(),
                 QStringLiteral("f_tab_users"));
    }
};

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
