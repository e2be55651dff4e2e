alter table projects add column copy_to_me integer;
update projects set copy_to_me = 1;
