alter table users add column mail_zipname text;
