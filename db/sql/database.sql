-- Tento soubor se po nasazení u uživatelů již nesmí měnit.
-- Každá další změna schématu patří do nového číslovaného patche, zvýšení
-- očekávané verze databáze v programu a zařazení patche mezi prostředky.

create table version (
  version integer
);

insert into version (version) values (0);

create table users (
  user integer primary key,
  name text not null,
  company text,
  idnumber text,
  address text,
  email text,
  phone text,
  password text,
  dir_source text,
  dir_target text
);

create table certificates (
  certificate integer primary key,
  user integer not null references users(user) on update cascade on delete cascade,
  keystore_type text,
  name text,
  key text,
  alias text,
  password text,
  valid_from text,
  valid_to text
);

create table projects (
  project integer primary key,
  user integer not null references users(user) on update cascade on delete cascade,
  certificate integer not null references certificates(certificate) on update cascade on delete cascade,
  office integer,
  name text,
  notice text,
  zalozeno text,
  overeno text,
  podepsano text,
  odeslano text,
  autorizovano text,
  predano text,
  archivovano text
);

create table files (
  file integer primary key,
  project integer not null references projects(project) on update cascade on delete cascade,
  ku text,
  path text,
  type text,
  content_type text,
  hash text,
  size integer
);

create table timeauths (
  timeauth integer primary key,
  name text,
  url text,
  url2 text,
  username text,
  password text,
  use_certificate integer,
  certificate integer references certificates(certificate) on update cascade on delete set null
);

-- Veřejná zkušební služba s veřejným zkušebním účtem
insert into timeauths (timeauth, name, url, url2, username, password, use_certificate)
  values (1, '@TSA_DEMO_NAME@', '@TSA_DEMO_URL@', '@TSA_DEMO_URL2@',
          '@TSA_DEMO_USERNAME@', '@TSA_DEMO_PASSWORD@', 0);

