alter table files add column output integer;
update files set output = 1;
