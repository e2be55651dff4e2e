insert into timeauths (name, url, url2, username, password, use_certificate)
values ('@TSA_PRODUCTION_NAME@', '@TSA_PRODUCTION_URL@', '@TSA_PRODUCTION_URL2@', '', '', 0);
insert into timeauths (name, url, url2, username, password, use_certificate)
values ('@TSA_BACKUP_NAME@', '@TSA_BACKUP_URL@', '@TSA_BACKUP_URL2@', '', '', 0);
