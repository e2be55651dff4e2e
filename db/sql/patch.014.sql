alter table projects add column output_zip text;
alter table projects add column check_sign integer;
alter table projects add column check_zip integer;
alter table projects add column check_mail integer;
