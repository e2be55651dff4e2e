create table certifications (
certification integer primary key,
number integer not null,
year integer not null,
project integer references projects(project) on update no action on delete no action,
notice text,
unique(number, year)
);
create table certification_dates (
certification integer not null references certifications(certification) on update cascade on delete cascade,
date text
);
