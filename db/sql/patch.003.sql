alter table projects add column razitko text;
