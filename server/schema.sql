-- The chain's central database: the code lists every register downloads, the
-- registers' own records, and the invoices they upload.
--
-- Run once per database by an administrator who may create roles:
--   psql -v ON_ERROR_STOP=1 -d kovira -f server/schema.sql
-- Objects belong to the role kovira_owner. Registers log in as roles of their
-- own (see kovira.create_register_role) that are members of kovira_register:
-- they may execute the provider functions and the upload functions, nothing
-- else. Every function a register calls is SECURITY DEFINER with a fixed
-- search_path, and keeps no state between transactions, so a connection
-- pooler in transaction mode can sit in front of the server.

\set ON_ERROR_STOP 1

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kovira_owner') THEN
        CREATE ROLE kovira_owner NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kovira_register') THEN
        CREATE ROLE kovira_register NOLOGIN;
    END IF;
END
$$;

-- Only the chain's roles reach this database; a register may make the
-- temporary tables its uploads are staged in, and nothing in public.
DO $$
BEGIN
    EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());
    EXECUTE format('GRANT CONNECT, TEMPORARY ON DATABASE %I TO kovira_register, kovira_owner', current_database());
END
$$;
REVOKE ALL ON SCHEMA public FROM PUBLIC;

CREATE SCHEMA IF NOT EXISTS kovira AUTHORIZATION kovira_owner;
REVOKE ALL ON SCHEMA kovira FROM PUBLIC;
GRANT USAGE ON SCHEMA kovira TO kovira_register;
ALTER DEFAULT PRIVILEGES FOR ROLE kovira_owner IN SCHEMA kovira REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;

SET ROLE kovira_owner;
SET search_path = kovira, pg_catalog;

-- ------------------------------------------------------------------ code lists

CREATE TABLE firma (
    firmasifra  varchar(2) PRIMARY KEY,
    firmanaziv  varchar(80),
    firmadefault boolean NOT NULL DEFAULT false
);
-- At most one default company.
CREATE UNIQUE INDEX firma_default ON firma (firmadefault) WHERE firmadefault;

CREATE TABLE sklad (
    skladsifra     varchar(10) PRIMARY KEY,
    skladnaziv     varchar(50),
    skladvrcijene  varchar(2)       -- the price kind the warehouse sells at
);

CREATE TABLE tarifa (
    tarifa      varchar(3) PRIMARY KEY,
    stopa       numeric(8, 2) NOT NULL,
    tarifafisk  varchar(1)
);

CREATE TABLE grupa (
    grupa       varchar(6) PRIMARY KEY,
    grupanaziv  varchar(80)
);

CREATE TABLE artikl (
    sifra   varchar(20) PRIMARY KEY,
    naziv   varchar(50),
    barkod  varchar(13),            -- the main barcode, shown with the article
    grupa   varchar(6) REFERENCES grupa,
    tarifa  varchar(3) REFERENCES tarifa
);

-- Selling prices per warehouse, each valid from its date on.
CREATE TABLE cijena (
    skladsifra  varchar(10) NOT NULL REFERENCES sklad,
    sifra       varchar(20) NOT NULL REFERENCES artikl,
    oddatuma    date NOT NULL,
    cijena      numeric(18, 4) NOT NULL,
    PRIMARY KEY (skladsifra, sifra, oddatuma)
);

-- Every barcode of an article (the main one too), valid from its date on.
CREATE TABLE barkod (
    barkodsifra   varchar(13) NOT NULL,
    barkodartikl  varchar(20) NOT NULL REFERENCES artikl,
    oddatuma      date NOT NULL DEFAULT date '2000-01-01',
    PRIMARY KEY (barkodsifra, barkodartikl)
);

CREATE TABLE nacpl (
    nacplsifra    varchar(2) PRIMARY KEY,
    nacplnaziv    varchar(30),
    nacplfisk     varchar(1),
    nacplvrpr     varchar(2),
    nacplpotvrdi  integer
);

-- Cashiers of the chain. sifra holds the password as an argon2id hash
-- ("$argon2id$...", as the register keeps it) or, where an administrator
-- typed one in, as typed: the register hashes it on arrival either way.
CREATE TABLE korisnik (
    ime          varchar(50) PRIMARY KEY,
    sifra        varchar(200),
    prezime_ime  varchar(50),
    ovlast       integer,
    uloga        varchar(50)
);

CREATE TABLE partner (
    partnerisifra   varchar(5) PRIMARY KEY,
    partnerinaziv   varchar(50),
    partneriadresa  varchar(40),
    partnerimjesto  varchar(56),
    partnerijib     varchar(15),
    partneripib     varchar(15),
    aktivanod       date NOT NULL DEFAULT date '2000-01-01'
);

CREATE TABLE kartica (
    kartsifra  varchar(30) PRIMARY KEY,
    kartnaziv  varchar(50)
);

CREATE TABLE rabat (
    kartsifra          varchar(30) NOT NULL REFERENCES kartica,
    rabatpartnertip    varchar(1) NOT NULL,   -- A: one article, G: a whole group
    rabatpartnersifra  varchar(20) NOT NULL,
    rabatpartnerproc   numeric(7, 4),
    PRIMARY KEY (kartsifra, rabatpartnertip, rabatpartnersifra)
);

-- The registers of the chain.
CREATE TABLE kasa (
    kasafirma        varchar(2) REFERENCES firma,
    kasagodi         integer,
    kasasifra        varchar(3) PRIMARY KEY,
    kasaid           varchar(20),
    kasasklad        varchar(10) REFERENCES sklad,
    kasavaluta       varchar(3),
    kasaprinter      varchar(20),
    kasakonv         integer,
    kasaunoss        integer,
    kasaunosb        integer,
    kasaunosn        integer,
    kasaunosk        integer,
    kasakoli         integer,
    kasarabat        integer,
    kasacijena       integer,
    kasaodjel        integer,
    kasaartikl       integer,
    kasalookup       integer,
    kasaracun        integer,
    kasabrojrn       integer,
    kasaradntxt      varchar(10),
    kasatext1        varchar(40),
    kasatext2        varchar(40),
    kasatext3        varchar(40),
    kasatextn1       varchar(40),
    kasatextn2       varchar(40),
    kasatextn3       varchar(40),
    kasanacpl        varchar(2),
    kasapocst        numeric(18, 2),
    kasasmjena       integer,
    kasamaxsmjena    integer,
    kasanarudzba     integer,
    kasafisk         integer,
    kasaflinkfile    varchar(1024),
    kasaflinkodg     varchar(1024),
    kasawait         integer,
    kasatotalwait    numeric(18, 3),
    rowid            uuid,
    kasasobaobjekat  varchar(6),
    kasasobausluga   varchar(20),
    kasavrpr         varchar(2),
    kasapartner      varchar(5),
    kasajedanrac     integer,
    kasafilter       varchar(255),
    kasaposprinter   varchar(512),
    kasaa4printer    varchar(512),
    kasapssfolder    varchar(512)
);

-- Which login role acts for which register. A role acts for one register.
CREATE TABLE kasa_role (
    rolname    name PRIMARY KEY,
    kasasifra  varchar(3) NOT NULL REFERENCES kasa
);

-- --------------------------------------------------------- uploaded invoices

-- Invoice headers as the registers send them; rowid is the invoice's
-- request id at its register, so one sale is stored once.
CREATE TABLE parg (
    pargfirma           varchar(2) NOT NULL,
    parggodi            integer NOT NULL,
    pargkasa            varchar(3) NOT NULL,
    pargbroj            integer NOT NULL,
    pargdatum           timestamp,
    pargpartner         varchar(5),
    pargrabat           numeric(7, 4),
    pargstatus          integer,
    pargind             integer,
    pargreferent        varchar(50),
    pargnacpl           varchar(2),
    pargplaceno         numeric(12, 3),
    pargodjel           varchar(3),
    pargvaluta          varchar(3),
    pargsysdat          timestamp,
    pargveza            varchar(32),
    pargnapomena        varchar(50),
    pargradnik          varchar(13),
    pargsklad           varchar(10),
    pargsmjena          varchar(50),
    pargfisk            numeric(18, 0),
    rowid               uuid NOT NULL,
    pargprmj            varchar(3),
    pargdbid            numeric(18, 0),
    pargdbbroj          varchar(50),
    pargdbdataz         timestamp,
    pargvdsklad         varchar(10),
    pargvdvrpr          varchar(2),
    pargvdbroj          integer,
    pargfkvrpr          varchar(2),
    pargfkbroj          integer,
    pargsoba            varchar(10),
    parggost            numeric(18, 0),
    pargsobadatum       timestamp,
    pargsobabroj        integer,
    pargsobapromstavka  integer,
    pargkart            varchar(30),
    pargvozilo          varchar(15),
    pargrefbroj         varchar(50),
    pargrefdat          timestamp,
    pargidkupca         varchar(50),
    PRIMARY KEY (pargfirma, parggodi, pargkasa, pargbroj),
    UNIQUE (pargkasa, rowid)
);
-- The last number of a register in a year.
CREATE INDEX parg_kasa_broj ON parg (pargkasa, parggodi, pargbroj);

-- Invoice lines; request_id is the request id of the line's invoice.
CREATE TABLE pasg (
    pasgfirma     varchar(2) NOT NULL,
    pasggodi      integer NOT NULL,
    pasgkasa      varchar(3) NOT NULL,
    pasgparg      integer NOT NULL,
    pasgstavka    integer NOT NULL,
    pasgartikl    varchar(20),
    pasgkoli      numeric(12, 3),
    pasgvrcijene  varchar(2),
    pasgdatkalk   timestamp,
    pasgcijena    numeric(18, 4),
    pasgrabat     numeric(7, 4),
    pasgtarifa    varchar(4),
    pasgstopa1    numeric(5, 2),
    pasgstopa2    numeric(5, 2),
    pasgstopa3    numeric(5, 2),
    pasgstopa4    numeric(5, 2),
    pasgporez     numeric(12, 3),
    pasgiznos     numeric(12, 3),
    pasgodjel     varchar(3),
    pasgotpr      integer,
    pasgnarudzba  integer,
    rowid         uuid,
    pasgobj       varchar(50),
    pasgserija    varchar(20),
    pasgvdsklad   varchar(10),
    pasgvdvrpr    varchar(2),
    pasgvdbroj    integer,
    pasgopis      varchar(20),
    request_id    uuid NOT NULL,
    PRIMARY KEY (pasgfirma, pasggodi, pasgkasa, pasgparg, pasgstavka),
    FOREIGN KEY (pasgfirma, pasggodi, pasgkasa, pasgparg) REFERENCES parg (pargfirma, parggodi, pargkasa, pargbroj)
);
CREATE INDEX pasg_request ON pasg (pasgkasa, request_id);

-- The records a register stages its upload in (its temporary tables are
-- made LIKE these and filled with COPY).
CREATE TYPE parg_rec AS (
    pargfirma varchar(2), parggodi integer, pargkasa varchar(3), pargbroj integer, pargdatum timestamp,
    pargpartner varchar(5), pargrabat numeric(7, 4), pargstatus integer, pargind integer,
    pargreferent varchar(50), pargnacpl varchar(2), pargplaceno numeric(12, 3), pargodjel varchar(3),
    pargvaluta varchar(3), pargsysdat timestamp, pargveza varchar(32), pargnapomena varchar(50),
    pargradnik varchar(13), pargsklad varchar(10), pargsmjena varchar(50), pargfisk numeric(18, 0),
    rowid uuid, pargprmj varchar(3), pargdbid numeric(18, 0), pargdbbroj varchar(50), pargdbdataz timestamp,
    pargvdsklad varchar(10), pargvdvrpr varchar(2), pargvdbroj integer, pargfkvrpr varchar(2),
    pargfkbroj integer, pargsoba varchar(10), parggost numeric(18, 0), pargsobadatum timestamp,
    pargsobabroj integer, pargsobapromstavka integer, pargkart varchar(30), pargvozilo varchar(15),
    pargrefbroj varchar(50), pargrefdat timestamp, pargidkupca varchar(50));
CREATE TYPE pasg_rec AS (
    pasgfirma varchar(2), pasggodi integer, pasgkasa varchar(3), pasgparg integer, pasgstavka integer,
    pasgartikl varchar(20), pasgkoli numeric(12, 3), pasgvrcijene varchar(2), pasgdatkalk timestamp,
    pasgcijena numeric(18, 4), pasgrabat numeric(7, 4), pasgtarifa varchar(4), pasgstopa1 numeric(5, 2),
    pasgstopa2 numeric(5, 2), pasgstopa3 numeric(5, 2), pasgstopa4 numeric(5, 2), pasgporez numeric(12, 3),
    pasgiznos numeric(12, 3), pasgodjel varchar(3), pasgotpr integer, pasgnarudzba integer, rowid uuid,
    pasgobj varchar(50), pasgserija varchar(20), pasgvdsklad varchar(10), pasgvdvrpr varchar(2),
    pasgvdbroj integer, pasgopis varchar(20), request_id uuid);

-- ------------------------------------------------------------------- helpers

-- Whether the logged-in role acts for register p_kasa (the chain's
-- administrators act for every register).
CREATE FUNCTION acts_for(p_kasa text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT EXISTS (SELECT 1 FROM kovira.kasa_role WHERE rolname = session_user AND kasasifra = p_kasa)
        OR pg_has_role(session_user, 'kovira_owner', 'MEMBER')
$$;

-- ----------------------------------------------------------------- providers
-- One function per provider name; each returns the fields the register reads.

-- Articles with their group, tariff and the price of warehouse p_skladiste
-- valid on p_datum; an article without such a price is not sold there.
CREATE FUNCTION dskasaartikli(p_skladiste text, p_datum timestamp)
RETURNS TABLE (sifra varchar(20), naziv varchar(50), barkod varchar(13), grupa varchar(6),
               grupanaziv varchar(80), cijena numeric(18, 4), stopa numeric(8, 2), tarifa varchar(3),
               tarifafisk varchar(1))
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT a.sifra, a.naziv, a.barkod, a.grupa, g.grupanaziv, c.cijena, t.stopa, a.tarifa, t.tarifafisk
    FROM kovira.artikl a
    JOIN LATERAL (SELECT c.cijena FROM kovira.cijena c
                  WHERE c.skladsifra = p_skladiste AND c.sifra = a.sifra AND c.oddatuma <= p_datum::date
                  ORDER BY c.oddatuma DESC LIMIT 1) c ON true
    LEFT JOIN kovira.grupa g ON g.grupa = a.grupa
    LEFT JOIN kovira.tarifa t ON t.tarifa = a.tarifa
    ORDER BY a.sifra
$$;

CREATE FUNCTION dskasabarkod(p_datum timestamp)
RETURNS TABLE (barkodsifra varchar(13), barkodartikl varchar(20))
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT b.barkodsifra, b.barkodartikl FROM kovira.barkod b
    WHERE b.oddatuma <= p_datum::date ORDER BY b.barkodartikl, b.barkodsifra
$$;

CREATE FUNCTION dskasanacpl()
RETURNS TABLE (nacplsifra varchar(2), nacplnaziv varchar(30), nacplfisk varchar(1), nacplvrpr varchar(2),
               nacplpotvrdi integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT nacplsifra, nacplnaziv, nacplfisk, nacplvrpr, nacplpotvrdi FROM kovira.nacpl ORDER BY nacplsifra
$$;

CREATE FUNCTION dskasauser()
RETURNS TABLE (ime varchar(50), sifra varchar(200), prezime_ime varchar(50), ovlast integer, uloga varchar(50))
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT ime, sifra, prezime_ime, ovlast, uloga FROM kovira.korisnik ORDER BY ime
$$;

CREATE FUNCTION dskasapartner(p_datum timestamp)
RETURNS TABLE (partnerisifra varchar(5), partnerinaziv varchar(50), partneriadresa varchar(40),
               partnerimjesto varchar(56), partnerijib varchar(15), partneripib varchar(15))
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT partnerisifra, partnerinaziv, partneriadresa, partnerimjesto, partnerijib, partneripib
    FROM kovira.partner WHERE aktivanod <= p_datum::date ORDER BY partnerisifra
$$;

CREATE FUNCTION dskasarabat()
RETURNS TABLE (kartsifra varchar(30), kartnaziv varchar(50), rabatpartnertip varchar(1),
               rabatpartnersifra varchar(20), rabatpartnerproc numeric(7, 4))
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT k.kartsifra, k.kartnaziv, r.rabatpartnertip, r.rabatpartnersifra, r.rabatpartnerproc
    FROM kovira.rabat r JOIN kovira.kartica k ON k.kartsifra = r.kartsifra
    ORDER BY r.kartsifra, r.rabatpartnertip, r.rabatpartnersifra
$$;

CREATE FUNCTION dskasafirma()
RETURNS TABLE (firmasifra varchar(2))
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT firmasifra FROM kovira.firma WHERE firmadefault
$$;

-- The register's own record, with the price kind of its warehouse; nothing
-- for a register the caller does not act for.
CREATE FUNCTION dskasasetup(p_kasa text, p_datum timestamp)
RETURNS TABLE (kasafirma varchar(2), kasagodi integer, kasasifra varchar(3), kasaid varchar(20),
               kasasklad varchar(10), kasavaluta varchar(3), kasaprinter varchar(20), kasakonv integer,
               kasaunoss integer, kasaunosb integer, kasaunosn integer, kasaunosk integer, kasakoli integer,
               kasarabat integer, kasacijena integer, kasaodjel integer, kasaartikl integer,
               kasalookup integer, kasaracun integer, kasabrojrn integer, kasaradntxt varchar(10),
               kasatext1 varchar(40), kasatext2 varchar(40), kasatext3 varchar(40), kasatextn1 varchar(40),
               kasatextn2 varchar(40), kasatextn3 varchar(40), kasanacpl varchar(2), kasapocst numeric(18, 2),
               kasasmjena integer, kasamaxsmjena integer, kasanarudzba integer, kasafisk integer,
               kasaflinkfile varchar(1024), kasaflinkodg varchar(1024), kasawait integer,
               kasatotalwait numeric(18, 3), rowid uuid, kasasobaobjekat varchar(6),
               kasasobausluga varchar(20), kasavrpr varchar(2), kasapartner varchar(5), kasajedanrac integer,
               kasafilter varchar(255), kasaposprinter varchar(512), kasaa4printer varchar(512),
               kasapssfolder varchar(512), skladvrcijene varchar(2))
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT k.kasafirma, k.kasagodi, k.kasasifra, k.kasaid, k.kasasklad, k.kasavaluta, k.kasaprinter, k.kasakonv,
           k.kasaunoss, k.kasaunosb, k.kasaunosn, k.kasaunosk, k.kasakoli, k.kasarabat, k.kasacijena,
           k.kasaodjel, k.kasaartikl, k.kasalookup, k.kasaracun, k.kasabrojrn, k.kasaradntxt, k.kasatext1,
           k.kasatext2, k.kasatext3, k.kasatextn1, k.kasatextn2, k.kasatextn3, k.kasanacpl, k.kasapocst,
           k.kasasmjena, k.kasamaxsmjena, k.kasanarudzba, k.kasafisk, k.kasaflinkfile, k.kasaflinkodg,
           k.kasawait, k.kasatotalwait, k.rowid, k.kasasobaobjekat, k.kasasobausluga, k.kasavrpr,
           k.kasapartner, k.kasajedanrac, k.kasafilter, k.kasaposprinter, k.kasaa4printer, k.kasapssfolder,
           s.skladvrcijene
    FROM kovira.kasa k LEFT JOIN kovira.sklad s ON s.skladsifra = k.kasasklad
    WHERE k.kasasifra = p_kasa AND kovira.acts_for(p_kasa)
$$;

-- The register's invoice with the highest number in the year of p_datum.
CREATE FUNCTION dslastpargbroj(p_kasa text, p_datum timestamp)
RETURNS TABLE (pargfirma varchar(2), parggodi integer, pargkasa varchar(3), pargbroj integer,
               pargdatum timestamp)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
    SELECT p.pargfirma, p.parggodi, p.pargkasa, p.pargbroj, p.pargdatum FROM kovira.parg p
    WHERE p.pargkasa = p_kasa AND p.parggodi = extract(year FROM p_datum)::integer AND kovira.acts_for(p_kasa)
    ORDER BY p.pargbroj DESC LIMIT 1
$$;

-- -------------------------------------------------------------------- upload
-- One upload is one transaction of the register: its headers and lines are
-- staged with COPY, then handed to upload_headers and upload_lines, then
-- committed. Uploads of one register are serialised by an advisory lock held
-- to the end of the transaction; different registers never wait on each other.

-- Stores the headers the server does not hold yet and returns, for every
-- header of the batch, its number on the server: a header whose request id
-- the register has uploaded before keeps the number it got then. New headers
-- are numbered as the register proposes unless the server's last number moved
-- meanwhile: with F the smallest local number (pargdbid) of the new headers
-- and L the register's last number of the year, a batch with F <= L continues
-- at L + 1, otherwise it keeps the local numbers. `fresh` tells the headers
-- stored now: only their lines are to follow.
CREATE FUNCTION upload_headers(p_kasa text, p_rows parg_rec[])
RETURNS TABLE (request_id uuid, pargbroj integer, fresh boolean)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
DECLARE
    v_godi integer;
    v_first numeric;
    v_last integer;
    v_offset bigint := 0;
BEGIN
    IF NOT kovira.acts_for(p_kasa) THEN
        RAISE EXCEPTION 'role % may not upload for register %', session_user, p_kasa USING ERRCODE = '42501';
    END IF;
    IF EXISTS (SELECT 1 FROM unnest(p_rows) r WHERE r.pargkasa IS DISTINCT FROM p_kasa) THEN
        RAISE EXCEPTION 'a header of the batch belongs to another register' USING ERRCODE = '42501';
    END IF;
    IF EXISTS (SELECT 1 FROM unnest(p_rows) r WHERE r.rowid IS NULL) THEN
        RAISE EXCEPTION 'a header of the batch has no request id' USING ERRCODE = '23502';
    END IF;
    SELECT min(r.parggodi) INTO v_godi FROM unnest(p_rows) r;
    IF EXISTS (SELECT 1 FROM unnest(p_rows) r WHERE r.parggodi IS DISTINCT FROM v_godi) THEN
        RAISE EXCEPTION 'the headers of one batch are of one year' USING ERRCODE = '22023';
    END IF;
    IF v_godi IS NULL THEN
        RETURN;
    END IF;

    PERFORM pg_advisory_xact_lock(hashtext('kovira.upload'), hashtext(p_kasa));

    SELECT min(r.pargdbid) INTO v_first FROM unnest(p_rows) r
    WHERE NOT EXISTS (SELECT 1 FROM kovira.parg p WHERE p.pargkasa = p_kasa AND p.rowid = r.rowid);
    SELECT max(p.pargbroj) INTO v_last FROM kovira.parg p WHERE p.pargkasa = p_kasa AND p.parggodi = v_godi;
    IF v_first IS NOT NULL AND v_last IS NOT NULL AND v_first <= v_last THEN
        v_offset := v_last - v_first + 1;
    END IF;

    RETURN QUERY
    SELECT r.rowid, p.pargbroj, false
    FROM unnest(p_rows) r JOIN kovira.parg p ON p.pargkasa = p_kasa AND p.rowid = r.rowid;

    RETURN QUERY
    INSERT INTO kovira.parg
    SELECT DISTINCT ON (b.rowid)
           b.pargfirma, b.parggodi, b.pargkasa, (b.pargdbid + v_offset)::integer, b.pargdatum, b.pargpartner,
           b.pargrabat, b.pargstatus, b.pargind, b.pargreferent, b.pargnacpl, b.pargplaceno, b.pargodjel,
           b.pargvaluta, b.pargsysdat, b.pargveza, b.pargnapomena, b.pargradnik, b.pargsklad, b.pargsmjena,
           b.pargfisk, b.rowid, b.pargprmj, b.pargdbid, b.pargdbbroj, b.pargdbdataz, b.pargvdsklad,
           b.pargvdvrpr, b.pargvdbroj, b.pargfkvrpr, b.pargfkbroj, b.pargsoba, b.parggost, b.pargsobadatum,
           b.pargsobabroj, b.pargsobapromstavka, b.pargkart, b.pargvozilo, b.pargrefbroj, b.pargrefdat,
           b.pargidkupca
    FROM unnest(p_rows) b
    WHERE NOT EXISTS (SELECT 1 FROM kovira.parg p WHERE p.pargkasa = p_kasa AND p.rowid = b.rowid)
    ORDER BY b.rowid, b.pargdbid
    RETURNING kovira.parg.rowid, kovira.parg.pargbroj, true;
END
$$;

-- Stores the lines of the headers upload_headers has just stored, each under
-- its header's server number (pasgparg), as the register sends them after
-- hearing the numbers. The foreign key refuses a line without its header and
-- the primary key a line stored twice.
CREATE FUNCTION upload_lines(p_kasa text, p_rows pasg_rec[])
RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = kovira, pg_catalog AS $$
DECLARE
    v_count integer;
BEGIN
    IF NOT kovira.acts_for(p_kasa) THEN
        RAISE EXCEPTION 'role % may not upload for register %', session_user, p_kasa USING ERRCODE = '42501';
    END IF;
    IF EXISTS (SELECT 1 FROM unnest(p_rows) r WHERE r.pasgkasa IS DISTINCT FROM p_kasa) THEN
        RAISE EXCEPTION 'a line of the batch belongs to another register' USING ERRCODE = '42501';
    END IF;
    PERFORM pg_advisory_xact_lock(hashtext('kovira.upload'), hashtext(p_kasa));
    INSERT INTO kovira.pasg SELECT (r).* FROM unnest(p_rows) r;
    GET DIAGNOSTICS v_count = ROW_COUNT;
    RETURN v_count;
END
$$;

-- --------------------------------------------------------------------- roles

-- Makes (or updates) the login role p_role that acts for register p_kasa:
-- it may call the providers and the upload, nothing else. Run by an
-- administrator who may create roles.
CREATE FUNCTION create_register_role(p_kasa text, p_role text, p_password text)
RETURNS void
LANGUAGE plpgsql SET search_path = kovira, pg_catalog AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = p_role) THEN
        EXECUTE format('CREATE ROLE %I LOGIN IN ROLE kovira_register', p_role);
    ELSIF NOT pg_has_role(p_role, 'kovira_register', 'MEMBER') THEN
        EXECUTE format('GRANT kovira_register TO %I', p_role);
    END IF;
    EXECUTE format('ALTER ROLE %I LOGIN PASSWORD %L', p_role, p_password);
    INSERT INTO kovira.kasa_role (rolname, kasasifra) VALUES (p_role, p_kasa)
    ON CONFLICT (rolname) DO UPDATE SET kasasifra = excluded.kasasifra;
END
$$;

RESET ROLE;

-- What a register may call: granted to the group its login role is a member of.
GRANT EXECUTE ON FUNCTION
    kovira.dskasaartikli(text, timestamp), kovira.dskasabarkod(timestamp), kovira.dskasanacpl(),
    kovira.dskasauser(), kovira.dskasapartner(timestamp), kovira.dskasarabat(), kovira.dskasafirma(),
    kovira.dskasasetup(text, timestamp), kovira.dslastpargbroj(text, timestamp),
    kovira.upload_headers(text, kovira.parg_rec[]), kovira.upload_lines(text, kovira.pasg_rec[])
    TO kovira_register;
REVOKE EXECUTE ON FUNCTION kovira.acts_for(text), kovira.create_register_role(text, text, text) FROM PUBLIC;
