// Secrets never on screen: every password field of every form masks what is
// typed. Echo-on-edit shows the secret while it is typed, so the forms are
// read as the build reads them, and a field added later is caught too.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Checks that every line edit meant for a secret, in every Qt Designer form under the source root,
// has its echoMode set to QLineEdit::Password. sources() lists the program's files, and
// passwordFields() parses one form and picks out its secret fields. allPasswordFields() gathers
// those fields for the data-driven masked test. everySecretFieldIsFound checks the detection
// itself against a fixed list, and noCodeShowsASecret searches the sources for the echo-on-edit
// mode.
const QString SourceRoot = QStringLiteral(STILMAR_TEST_SOURCE_DIR "/..");

// One detected field; echoMode stays empty when the form sets none, and that row then fails
// masked.
struct Field
{
    QString file; // relative to the source root
    QString name;
    QString echoMode;
};

// The source files of the program, without the build trees and the tests.
QStringList sources(const QStringList &patterns)
{
    QStringList files;
    QDirIterator it(SourceRoot, patterns, QDir::Files, QDirIterator::Subdirectories);
    const QDir root(SourceRoot);
    while (it.hasNext()) {
        // Paths are made relative so the prefix checks work; "build" has no slash, so any
        // top-level entry starting with that word is skipped.
        const QString path = root.relativeFilePath(it.next());
        if (!path.startsWith(QLatin1String("build")) && !path.startsWith(QLatin1String("tests/"))
            && !path.startsWith(QLatin1Char('.')))
            files << path;
    }
    // Sorting keeps the data rows in a stable order from run to run.
    files.sort();
    return files;
}

// Line edits named for a password, or the buddy of a label that says "Heslo".
QList<Field> passwordFields(const QString &file)
{
    // Holds what one widget element declares; the properties not read here are ignored.
    struct Widget
    {
        QString className, name, echoMode, text, buddy;
    };
    QFile ui(QDir(SourceRoot).filePath(file));
    if (!ui.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&ui);
    // open is a stack of widgets whose elements are still open, so a property lands on the
    // innermost one; done receives widgets as they close.
    QList<Widget> open, done;
    // elements is the path of open elements, so a property is taken only when it sits directly
    // inside a widget, not inside nested elements.
    QStringList elements;
    QString property;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString element = xml.name().toString();
            if (element == QLatin1String("widget"))
                open.append({xml.attributes().value("class").toString(), xml.attributes().value("name").toString(),
                             {}, {}, {}});
            else if (element == QLatin1String("property") && elements.value(elements.size() - 1) == "widget")
                property = xml.attributes().value("name").toString();
            else if (!open.isEmpty() && !property.isEmpty()
                     && (element == QLatin1String("enum") || element == QLatin1String("string")
                         || element == QLatin1String("cstring"))) {
                // Only the first enum, string or cstring inside the property is read; the text is
                // stored raw, for example "QLineEdit::Password".
                const QString value = xml.readElementText();
                if (property == QLatin1String("echoMode"))
                    open.last().echoMode = value;
                else if (property == QLatin1String("text"))
                    open.last().text = value;
                else if (property == QLatin1String("buddy"))
                    open.last().buddy = value;
                continue; // readElementText consumed the end element
            }
            // Reached only for elements whose end tag is still pending, which keeps the path in
            // step with end elements.
            elements.append(element);
        } else if (xml.isEndElement()) {
            // The empty check keeps a stray end element from taking from an empty list.
            const QString element = elements.isEmpty() ? QString() : elements.takeLast();
            if (element == QLatin1String("property"))
                property.clear();
            else if (element == QLatin1String("widget") && !open.isEmpty())
                done.append(open.takeLast());
        }
    }
    // After a parse error, the widgets closed so far are still examined, and the warning names the
    // form.
    if (xml.hasError())
        qWarning().noquote() << file << xml.errorString();

    // Buddy names of labels whose text contains "heslo" in any case; a label without a buddy adds
    // an empty name.
    QStringList labelled;
    for (const Widget &w : qAsConst(done))
        if (w.className == QLatin1String("QLabel") && w.text.contains(QLatin1String("heslo"), Qt::CaseInsensitive))
            labelled << w.buddy;
    // The match is anywhere in the name, so f_user_passwd is caught by "pass"; a static object
    // compiles once for all forms.
    static const QRegularExpression named(QStringLiteral("pass|heslo"), QRegularExpression::CaseInsensitiveOption);
    QList<Field> fields;
    for (const Widget &w : qAsConst(done))
        if (w.className == QLatin1String("QLineEdit") && (named.match(w.name).hasMatch() || labelled.contains(w.name)))
            fields.append({file, w.name, w.echoMode});
    return fields;
}

QList<Field> allPasswordFields()
{
    QList<Field> fields;
    for (const QString &file : sources({QStringLiteral("*.ui")}))
        fields << passwordFields(file);
    return fields;
}

} // namespace

class TestPasswordFields : public QObject
{
    Q_OBJECT
private slots:
    // One row per field, named by file and widget so a failure points at the form.
    void masked_data()
    {
        QTest::addColumn<QString>("echoMode");
        for (const Field &field : allPasswordFields())
            QTest::newRow(qPrintable(field.file + QLatin1Char(' ') + field.name)) << field.echoMode;
    }
    void masked()
    {
        QFETCH(QString, echoMode);
        // Designer writes the full enum name, so the comparison is an exact string.
        QCOMPARE(echoMode, QString("QLineEdit::Password"));
    }

    // The walk above finds the fields a user types a secret into.
    void everySecretFieldIsFound()
    {
        QStringList found;
        for (const Field &field : allPasswordFields())
            found << field.file + QLatin1Char(' ') + field.name;
        // Only containment is checked: a newly found field does not fail this test, but a listed
        // field that the scan misses does.
        const QStringList known = {
            "registers/certificatepassworddialog.ui f_password",
            "shell/initwizarduser.ui f_user_passwd",
            "shell/initwizarduser.ui f_user_passwd2",
            "shell/initwizardtsa.ui f_tsa_password",
            "shell/initwizardsmtp.ui f_smtp_password",
            "shell/preferences.ui f_smtp_password",
            "registers/documenttimeauthform.ui f_password",
            "registers/changepassworddialog.ui f_pass0",
            "registers/changepassworddialog.ui f_pass1",
            "registers/changepassworddialog.ui f_pass2",
            "registers/documentuserform.ui f_ds_password",
            "login/logindialog.ui f_password",
        };
        for (const QString &field : known)
            QVERIFY2(found.contains(field), qPrintable(field + " not found among " + found.join(", ")));
    }

    // Nor does code switch a field to a mode that shows what is typed.
    void noCodeShowsASecret()
    {
        // A plain text match, so the name anywhere in a file fails, even in a comment.
        static const QRegularExpression shown(QStringLiteral("PasswordEchoOnEdit"));
        for (const QString &file : sources({QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")})) {
            QFile source(QDir(SourceRoot).filePath(file));
            // A listed file that cannot be read fails the test instead of being passed over.
            QVERIFY(source.open(QIODevice::ReadOnly));
            QVERIFY2(!shown.match(QString::fromUtf8(source.readAll())).hasMatch(), qPrintable(file));
        }
    }
};

// No widget is ever created, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestPasswordFields)
#include "tst_passwordfields.moc"
