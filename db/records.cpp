#include "db/records.h"

#include "core/utils.h"

namespace Db {

void dbt_users::clear()
{
    user = 0;
    name = QString();
    company = QString();
    idnumber = QString();
    address = QString();
    email = QString();
    phone = QString();
    password = QString();
    stored_password = StoredSecret();
    dir_source = QString();
    dir_target = QString();
    dir_subdir = QString();
    dir_use_target = false;
    dir_use_subdir = true;
    mail_subject = QString();
    mail_body = QString();
    mail_zipname = QString();
    default_certificate = 0;
    default_timeauth = 0;
}

QString dbt_certificates::toString() const
{
    // Both at once, so a "%2" inside the name is not taken for the date.
    return tr("%1 (platný do %2)").arg(name, Utils::dateTimeText(valid_to));
}

} // namespace Db
