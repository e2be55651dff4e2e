alter table users add column ds_username;
alter table users add column ds_password;
