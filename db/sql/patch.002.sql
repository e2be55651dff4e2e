alter table users add column dir_subdir text;
alter table users add column dir_use_target integer;
alter table users add column dir_use_subdir integer;
