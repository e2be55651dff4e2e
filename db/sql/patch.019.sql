alter table projects add column check_ds integer;
