alter table projects add column type text;
update projects set type = 'zpmz';
