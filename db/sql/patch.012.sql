alter table projects add column timeauth integer references timeauths(timeauth) on update cascade on delete set null;
