#pragma once
// Row records of the database tables: plain values of one row each, read by
// the selects and written by the saves of Db::Database.
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

namespace Db {

// A secret column as a select found it. A save writes the column back as it
// was stored while the record still holds the value read from it (a NULL
// shown as an empty field stays NULL), so an unchanged secret is never
// protected again and needs no key. A protected value the key cannot open is
// "unread": its value in the record is null for every reader, and only a new
// value typed in its place replaces it. A record built by hand holds none.
struct StoredSecret
{
    bool read = false;
    bool unread = false;
    QVariant column; // as stored; null for NULL
    QString plain;   // what it opened to
};

struct dbt_timeauths
{
    int timeauth = 0;
    QString name;
    QString url;
    QString url2;
    QString username;
    QString password;
    bool use_certificate = false;
    int certificate = 0;
    StoredSecret stored_password;
};

struct dbt_users
{
    dbt_users() { clear(); }
    // Resets everything but the data-box login.
    void clear();

    int user;
    QString name;
    QString company;
    QString idnumber;
    QString address;
    QString email;
    QString phone;
    QString password;
    QString dir_source;
    QString dir_target;
    QString dir_subdir;
    bool dir_use_target;
    bool dir_use_subdir;
    QString mail_subject;
    QString mail_body;
    QString mail_zipname;
    int default_certificate;
    int default_timeauth;
    QString ds_username;
    QString ds_password;
    StoredSecret stored_password;
    StoredSecret stored_ds_password;
};

struct dbt_certificates
{
    Q_DECLARE_TR_FUNCTIONS(Db::dbt_certificates)
public:
    // "name (platný do valid_to)" for combo boxes and previews.
    QString toString() const;

    int certificate = 0;
    int user = 0;
    QString keystore_type;
    QString name;
    QByteArray key;
    QString alias;
    QString password;
    QDateTime valid_from;
    QDateTime valid_to;
    // Set in a record that holds no certificate row.
    bool isNull = true;
    StoredSecret stored_key;
    StoredSecret stored_password;
    // The key store or its password could not be opened.
    bool isUnread() const { return stored_key.unread || stored_password.unread; }
};

struct dbt_projects
{
    int project = 0;
    int user = 0;
    int certificate = 0;
    int office = 0;
    QString name;
    QString notice;
    QDateTime zalozeno;
    // The creation time as the store holds it (its text; null for a project
    // not stored yet): what finds the row again. A time in the repeated
    // autumn hour does not read back as the QDateTime it was written from,
    // and a later project that takes a deleted project's id has its own.
    QString stored_zalozeno;
    QDateTime overeno;
    QDateTime podepsano;
    QDateTime razitko;
    QDateTime odeslano;
    QDateTime autorizovano;
    QDateTime predano;
    QDateTime archivovano;
    QString email_subject;
    QString email_text;
    QString gp_number;
    QString output_zip;
    bool check_sign = true;
    bool check_zip = true;
    bool check_mail = true;
    bool check_ds = false;
    int overeni = 0;
    int rok = 0;
    bool copy_to_me = false;
    int timeauth = 0;
    QString type = QStringLiteral("zpmz");
};

struct dbt_files
{
    int file = 0;
    int project = 0;
    QString path;
    QString type;
    QString content_type;
    QByteArray hash;
    QString ku;
    qint64 size = 0;
    bool output = true;
};

struct dbt_cadaster_areas
{
    int cadaster = 0;
    QString number = QStringLiteral("");
    QString name;
    QString office_number = QStringLiteral("");
};

struct dbt_cadaster_offices
{
    int office = 0;
    QString number = QStringLiteral("");
    QString parent_number;
    QString name;
    QString address;
    QString telephone;
    QString email;
    QString ds;
};

struct dbt_certifications
{
    int certification = 0;
    int number = 0;
    int year = 0;
    int project = 0;
    QString name;
    QString gp_name;
    QString notice;
    QString type = QStringLiteral("A");
    QString certifier_name;
    QString cadaster_area;
    QString cadaster_office;
    QString confirm_number;
    QDateTime confirm_date;
    QString confirmator_name;
    QList<QDateTime> dates;
};

} // namespace Db
