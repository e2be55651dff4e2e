alter table cadaster_offices add column ds text;
