// What both certificate forms share: the validity checks, the time-stamp
// access of an authority row and the PDF signing sequence over its URLs.
#include <QDir>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include "certificates/certificateinternal.h"
#include "certificates/fexlo.h"
#include "db/records.h"
#include "keystorefixtures.h"

namespace {

// Dates as a test sets them; no key store behind it.
class DatedCertificate : public Certificate
{
public:
    // A null from or to is a missing date. Every other override returns a fixed value, so the
    // base-class checks can vary only with these two dates.
    QDateTime from;
    QDateTime to;
    bool init(const Db::dbt_certificates &) override { return true; }
    QString commonName() const override { return QString(); }
    bool signData(const QByteArray &, QByteArray *) override { return false; }
    bool isTrusted() const override { return false; }
    bool isValidEngineer() const override { return false; }
    QDateTime validFrom() const override { return from; }
    QDateTime validTo() const override { return to; }
    bool signPdfFile(const QString &, const TsaAccess &, Fexlo *) override { return false; }
};

QList<WorkerMessage> messages(const QSignalSpy &spy)
{
    QList<WorkerMessage> result;
    // Reads the first argument of each emission in order. This needs the metatype registered in
    // initTestCase.
    for (const QList<QVariant> &args : spy)
        result << args.at(0).value<WorkerMessage>();
    return result;
}

QString longDate(const QDateTime &dt)
{
    // The same locale and long format the expected titles use, so the filled-in dates match
    // character for character.
    return QLocale().toString(dt, QLocale::LongFormat);
}

const QString twentyFourHours = "Platnost certifikátu vyprší během následujících 24 hodin. Konec platnosti: %1";
const QString notYet = "Certifikát ještě není platný. Začátek platnosti: %1";

} // namespace

class TestCertificateBase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void validity_data();
    void validity();
    void tsaAccessFromRow();
    void signPdf_data();
    void signPdf();
    void slowFirstAttemptIsStoppedFirst();

private:
    KeyStorePki pki;
    QByteArray store;
};

void TestCertificateBase::initTestCase()
{
    qRegisterMetaType<WorkerMessage>();
    const time_t now = time(nullptr);
    pki.makeKey("signer", KeyStorePki::Rsa);
    // Valid from a day ago for a year. The accented name exercises UTF-8 in the subject.
    pki.makeCertificate("signer", { { "CN", "Ing. Jan Novák" } }, now - 86400, now + 86400 * 365);
    // The signPdf tests load this store with the password "heslo".
    store = pki.makeStore("signer", KeyStorePki::Modern, "heslo");
}

void TestCertificateBase::validity_data()
{
    // Offsets from now in seconds; qint64 min marks a missing date.
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("checkType");
    QTest::addColumn<QString>("checkTitle");
    QTest::addColumn<int>("signingType");
    QTest::addColumn<QString>("signingTitle");

    const qint64 none = std::numeric_limits<qint64>::min();
    const qint64 day = 86400;
    // -1 means no message is expected and the check returns true.
    const int ok = -1;
    const int error = WorkerMessage::Error;
    const int warning = WorkerMessage::Warning;
    QTest::newRow("valid for a year") << -day << 365 * day << ok << QString() << ok << QString();
    // 90 s on each side of 24 hours. Here both checks pass; in the next row checkValidity passes
    // but the signing check warns.
    QTest::newRow("a day and a bit left") << -day << day + 90 << ok << QString() << ok << QString();
    QTest::newRow("a bit less than a day left") << -day << day - 90 << ok << QString() << warning << twentyFourHours;
    // An expired certificate has less than 24 hours left too, so the signing check expects the
    // 24-hour warning filled with the past end date.
    QTest::newRow("expired") << -10 * day << -day << error << "Certifikát už není platný. Konec platnosti: %1"
                             << warning << twentyFourHours;
    // Both checks use the same not-yet-valid title filled with the start date, but as an error for
    // one and a warning for the other.
    QTest::newRow("not yet valid") << day << 365 * day << error << notYet << warning << notYet;
    QTest::newRow("no start") << none << day * 365 << error
                              << "Nepodařilo se zjistit začátek období platnosti certifikátu." << error
                              << "Nepodařilo se zjistit začátek období platnosti certifikátu.";
    QTest::newRow("no end") << -day << none << error << "Nepodařilo se zjistit konec období platnosti certifikátu."
                            << error << "Nepodařilo se zjistit konec období platnosti certifikátu.";
}

void TestCertificateBase::validity()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, checkType);
    QFETCH(QString, checkTitle);
    QFETCH(int, signingType);
    QFETCH(QString, signingTitle);

    const qint64 none = std::numeric_limits<qint64>::min();
    const QDateTime now = QDateTime::currentDateTime();
    DatedCertificate certificate;
    certificate.from = from == none ? QDateTime() : now.addSecs(from);
    certificate.to = to == none ? QDateTime() : now.addSecs(to);
    // Titles starting "Certifikát ještě" (not yet valid) take the start date; every other title
    // takes the end date.
    const QString fill = checkTitle.startsWith("Certifikát ještě") ? longDate(certificate.from) : longDate(certificate.to);

    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    // The check returns true exactly when no message is expected.
    QCOMPARE(certificate.checkValidity(), checkType < 0);
    QList<WorkerMessage> got = messages(spy);
    QCOMPARE(got.size(), checkType < 0 ? 0 : 1);
    if (checkType >= 0) {
        QCOMPARE(got.first().type, checkType);
        QCOMPARE(got.first().title, checkTitle.contains("%1") ? checkTitle.arg(fill) : checkTitle);
        // Validity messages carry no detail and no file.
        QVERIFY(got.first().detail.isNull());
        QVERIFY(got.first().file.isNull());
    }

    spy.clear();
    QCOMPARE(certificate.checkSigningValidity(), signingType < 0);
    got = messages(spy);
    QCOMPARE(got.size(), signingType < 0 ? 0 : 1);
    if (signingType >= 0) {
        const QString signingFill =
            signingTitle.startsWith("Certifikát ještě") ? longDate(certificate.from) : longDate(certificate.to);
        QCOMPARE(got.first().type, signingType);
        QCOMPARE(got.first().title, signingTitle.contains("%1") ? signingTitle.arg(signingFill) : signingTitle);
        // Only the 24-hour warning carries a detail text.
        if (signingTitle == twentyFourHours)
            QCOMPARE(got.first().detail,
                     QString("<p>Certifikát použitý k&nbsp;podpisu musí být platný ještě 24&nbsp;hodin po doručení.</p>"
                             "<p>Zdroj: <i>KDirSign / KDirVerify, podrobný návod</i></p>"));
        else
            QVERIFY(got.first().detail.isNull());
    }
}

void TestCertificateBase::tsaAccessFromRow()
{
    // Without a row, the value is null, uses the certificate and has id 0.
    const TsaAccess none = Certificate::tsaAccess(nullptr);
    QVERIFY(none.isNull());
    QVERIFY(none.useCertificate);
    QCOMPARE(none.certificateId, 0);

    Db::dbt_timeauths row;
    row.use_certificate = true;
    row.certificate = 7;
    row.username = "ignored";
    // With use_certificate set, only the certificate id is checked.
    const TsaAccess byCertificate = Certificate::tsaAccess(&row);
    QVERIFY(byCertificate.isNull());
    QVERIFY(byCertificate.useCertificate);
    QCOMPARE(byCertificate.certificateId, 7);

    // The value outlives the row it was made from.
    auto *temporary = new Db::dbt_timeauths;
    temporary->username = "demoTSA";
    temporary->password = "demoTSA2010";
    TsaAccess byName = Certificate::tsaAccess(temporary);
    delete temporary;
    QVERIFY(byName.isNull());
    QVERIFY(!byName.useCertificate);
    const TsaAccess copy = byName;
    QCOMPARE(copy.userName, QString("demoTSA"));
    QCOMPARE(copy.password, QString("demoTSA2010"));
}

void TestCertificateBase::signPdf_data()
{
    QTest::addColumn<bool>("withRow");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("url2");
    QTest::addColumn<QJsonObject>("control");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("titles");

    const QString a = "https://tsa1.example/tss";
    const QString b = "https://tsa2.example/tss";
    const QString unreachable = "Fexlo: Nepodařilo se připojit k serveru časové autority.";
    // Without a row, one sign call runs with no --tsa-url and the result is true.
    QTest::newRow("no authority") << false << QString() << QString() << QJsonObject() << true
                                  << QStringList { "update-version", "sign" } << QStringList();
    QTest::newRow("first URL works") << true << a << b << QJsonObject() << true
                                     << QStringList { "update-version", "sign " + a } << QStringList();
    // Exit 66 on the first URL gives the unreachable title, then the second URL is tried and
    // succeeds. The result is true even though a message was sent.
    QTest::newRow("first URL fails, second works")
        << true << a << b << QJsonObject { { "exitByUrl", QJsonObject { { a, 66 } } } } << true
        << QStringList { "update-version", "sign " + a, "sign " + b } << QStringList { unreachable };
    // When both URLs fail, one message per attempt is sent and the result is false.
    QTest::newRow("both URLs fail")
        << true << a << b << QJsonObject { { "exitByUrl", QJsonObject { { a, 66 }, { b, 64 } } } } << false
        << QStringList { "update-version", "sign " + a, "sign " + b }
        << QStringList { unreachable, "Fexlo: Časová autorita odmítla zadanou kombinaci jména a hesla." };
    QTest::newRow("only the second URL") << true << "" << b << QJsonObject() << true
                                         << QStringList { "update-version", "sign " + b } << QStringList();
    // " " is not empty, so it is tried. The line is "sign", a space and then the blank URL, giving
    // "sign  ".
    QTest::newRow("a blank URL is tried") << true << " " << QString() << QJsonObject() << true
                                          << QStringList { "update-version", "sign  " } << QStringList();
    // With no usable URL, signing stops after update-version with a title that names the row.
    QTest::newRow("no URL") << true << "" << QString() << QJsonObject() << false << QStringList { "update-version" }
                            << QStringList { "Časová autorita \"PostSignum demo\" nemá nastavenou URL." };
    // A failing update-version stops the sequence before any sign call.
    QTest::newRow("version update fails")
        << true << a << b << QJsonObject { { "exitByCommand", QJsonObject { { "update-version", 21 } } } } << false
        << QStringList { "update-version" } << QStringList { "Fexlo: Vstupní soubor není platný PDF dokument." };
}

void TestCertificateBase::signPdf()
{
    QFETCH(bool, withRow);
    QFETCH(QString, url);
    QFETCH(QString, url2);
    QFETCH(QJsonObject, control);
    QFETCH(bool, result);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, titles);

    // A fresh instance for each row, so calls.jsonl holds only this row's starts.
    FakeFexlo fake;
    fake.setControl(control);
    fake.setTrustStore(true);
    Db::dbt_timeauths row;
    row.name = "PostSignum demo";
    row.url = url;
    row.url2 = url2;
    row.username = "demoTSA";
    row.password = "demoTSA2010";

    CertificateInternal certificate;
    QVERIFY(certificate.load(store, "heslo"));
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    QFile pdf(pki.path("gp.pdf"));
    QCOMPARE(certificate.signPdf(pdf, withRow ? &row : nullptr), result);

    QStringList gotCalls;
    for (const QJsonObject &call : fake.calls()) {
        const QStringList args = callArgs(call);
        QString line = call.value("command").toString();
        // Each call becomes its command, followed by the URL after --tsa-url when there is one.
        const int at = args.indexOf("--tsa-url");
        if (at >= 0)
            line += " " + args.at(at + 1);
        gotCalls << line;
        // Every job works on the file in place.
        QCOMPARE(args.at(args.indexOf("--out") - 1), QDir::toNativeSeparators(pdf.fileName()));
        QCOMPARE(args.at(args.indexOf("--out") + 1), QDir::toNativeSeparators(pdf.fileName()));
        // Any call with a URL must get the authority's password through the environment.
        if (at >= 0)
            QCOMPARE(envValue(call, "FEXLO_TSA_PASSWORD"), QString("demoTSA2010"));
    }
    QCOMPARE(gotCalls, calls);

    QStringList gotTitles;
    for (const WorkerMessage &m : messages(spy))
        gotTitles << m.title;
    QCOMPARE(gotTitles, titles);
    // With a row but no URL at all, the message's detail asks for a server URL.
    if (url.isEmpty() && url2.isEmpty() && withRow)
        QCOMPARE(messages(spy).first().detail, QString("Nastavte u časové autority URL serveru."));
    // The drivers go with the next turn of the event loop.
    QTRY_COMPARE(certificate.findChildren<Fexlo *>().size(), 0);
}

void TestCertificateBase::slowFirstAttemptIsStoppedFirst()
{
    const QString a = "https://tsa1.example/tss";
    const QString b = "https://tsa2.example/tss";
    FakeFexlo fake;
    // Only the first URL sleeps, for 8 s. The second one answers at once.
    fake.setControl({ { "sleepByUrl", QJsonObject { { a, 8000 } } } });
    fake.setTrustStore(true);
    // Long enough for the second attempt to finish on a busy machine; the
    // authority's wait, which the limit adds, short.
    Fexlo::setRunTimeoutForTesting(2000);
    qputenv("FEXLO_NETWORK_TIMEOUT_MS", "1");
    const auto restoreNetwork = qScopeGuard([] { qunsetenv("FEXLO_NETWORK_TIMEOUT_MS"); });
    Db::dbt_timeauths row;
    row.name = "Pomalá";
    row.url = a;
    row.url2 = b;

    CertificateInternal certificate;
    QVERIFY(certificate.load(store, "heslo"));
    QSignalSpy spy(&certificate, &Certificate::sigMessage);
    QFile pdf(pki.path("gp.pdf"));
    const bool ok = certificate.signPdf(pdf, &row);
    // Reset before the checks, so a failing check cannot leave the 2 s limit in place for later
    // tests.
    Fexlo::setRunTimeoutForTesting(0);
    QVERIFY(ok);
    // Three starts: update-version, the stopped attempt on the first URL, and the one on the
    // second URL.
    QCOMPARE(fake.calls().size(), 3);
    // No "woke" line, so the sleeping process was stopped before its 8 s ended.
    QVERIFY(!fake.wokeUp());
    // Only the time-out message: the second attempt adds none.
    QCOMPARE(messages(spy).size(), 1);
    QVERIFY(messages(spy).first().title.startsWith("Fexlo: Vypršel čas pro operaci ("));
    QCOMPARE(messages(spy).first().detail,
             QString("Disk nebo síťové úložiště je příliš pomalé, nebo časová autorita neodpověděla včas."));
}

QTEST_MAIN(TestCertificateBase)
#include "tst_certificatebase.moc"
