alter table projects add column overeni integer;
alter table projects add column rok integer;
