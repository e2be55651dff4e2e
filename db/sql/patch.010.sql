alter table users add column mail_subject text;
alter table users add column mail_body text;
