alter table certifications add column certifier_name text;
alter table certifications add column type text;
alter table certifications add column name text;
alter table certifications add column cadaster_area text;
alter table certifications add column cadaster_office text;
alter table certifications add column confirm_number text;
alter table certifications add column confirm_date text;
alter table certifications add column confirmator_name text;
