update cadaster_offices set address = replace(address, '\n', char(10));
