alter table projects add column gp_number text;
alter table certifications add column gp_name text;
