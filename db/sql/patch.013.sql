alter table users add column default_certificate integer references certificates(certificate) on update cascade on delete set null;
alter table users add column default_timeauth integer references timeauths(timeauth) on update cascade on delete set null;
