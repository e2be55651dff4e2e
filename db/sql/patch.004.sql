alter table projects add column email_subject text;
alter table projects add column email_text text;
