-- A small demo chain: one company, two warehouses, two registers (001 and
-- 002), the tariffs, payment types, cashiers, groups, articles, partners and
-- discount cards of the register's own demo set. Run after schema.sql:
--   psql -v ON_ERROR_STOP=1 -d kovira -f server/seed_demo.sql
\set ON_ERROR_STOP 1
SET search_path = kovira, pg_catalog;

INSERT INTO firma VALUES ('01', 'Demo trgovina d.o.o.', true);
INSERT INTO sklad VALUES ('MP1', 'Prodavnica centar', 'MP'), ('MP2', 'Prodavnica naselje', 'MP');

INSERT INTO tarifa VALUES ('A', 0, 'A'), ('E', 17, 'E'), ('K', 0, 'K');
INSERT INTO grupa VALUES ('01', 'Pića'), ('02', 'Hrana'), ('03', 'Kućna hemija'), ('04', 'Voće i povrće');

INSERT INTO artikl (sifra, naziv, barkod, grupa, tarifa) VALUES
    ('1001', 'Voda mineralna 1,5 l', '3870000000011', '01', 'E'),
    ('1002', 'Sok narandža 1 l', '3870000000028', '01', 'E'),
    ('1003', 'Kafa mljevena 200 g', '3870000000042', '02', 'E'),
    ('1004', 'Hljeb bijeli 500 g', '3870000000059', '02', 'K'),
    ('1005', 'Mlijeko 2,8 % 1 l', '3870000000066', '02', 'E'),
    ('1006', 'Deterdžent 3 kg', '3870000000097', '03', 'E'),
    ('1007', 'Sapun tečni 500 ml', NULL, '03', 'E'),
    ('1008', 'Knjiga "Priče"', '9780000000002', '02', 'A'),
    ('2000', 'Jabuke (vaga)', '2100001', '04', 'E'),
    ('2001', 'Banane (vaga)', '2100002', '04', 'E');

-- Every barcode, the main ones too.
INSERT INTO barkod (barkodsifra, barkodartikl)
SELECT barkod, sifra FROM artikl WHERE barkod IS NOT NULL;
INSERT INTO barkod (barkodsifra, barkodartikl) VALUES
    ('3870000000035', '1002'), ('3870000000073', '1005'), ('3870000000080', '1005');

INSERT INTO cijena (skladsifra, sifra, oddatuma, cijena)
SELECT s.skladsifra, a.sifra, date '2000-01-01', p.cijena
FROM sklad s, artikl a
JOIN (VALUES ('1001', 1.20), ('1002', 2.45), ('1003', 4.90), ('1004', 1.10), ('1005', 1.75), ('1006', 12.99),
             ('1007', 3.40), ('1008', 15.00), ('2000', 2.30), ('2001', 2.80)) p(sifra, cijena) ON p.sifra = a.sifra;

INSERT INTO nacpl VALUES
    ('0', 'Ostalo', '0', 'MP', 0), ('1', 'Gotovina', '1', 'MP', 0), ('2', 'Kartica', '2', 'MP', 0),
    ('3', 'Ček', '3', 'MP', 0), ('4', 'Bankarski prenos', '4', 'MP', 0), ('5', 'Vaučer', '5', 'MP', 0),
    ('6', 'Mobilni novac', '6', 'MP', 0);

-- Passwords as an administrator typed them; each register keeps them hashed.
INSERT INTO korisnik VALUES
    ('ana', '1111', 'Marković Ana', 1, 'Kasir'),
    ('marko', '2222', 'Petrović Marko', 1, 'Kasir');

INSERT INTO partner (partnerisifra, partnerinaziv, partneriadresa, partnerimjesto, partnerijib, partneripib) VALUES
    ('P001', 'Trgovina Jela d.o.o.', 'Kralja Petra I 12', 'Banja Luka', '4400000000001', '400000000001'),
    ('P002', 'Ugostitelj Most', 'Obala 3', 'Doboj', '4400000000002', ''),
    ('00000', 'Kupac na malo', '', '', '', '');

INSERT INTO kartica VALUES ('K001', 'Kartica lojalnosti'), ('K002', 'Zaposleni');
INSERT INTO rabat VALUES ('K001', 'G', '01', 5), ('K001', 'A', '1003', 10), ('K002', 'G', '02', 12.5);

INSERT INTO kasa (kasafirma, kasagodi, kasasifra, kasaid, kasasklad, kasavaluta, kasanacpl, kasapartner)
VALUES ('01', NULL, '001', 'Kasa 1', 'MP1', 'KM', '1', '00000'),
       ('01', NULL, '002', 'Kasa 2', 'MP2', 'KM', '1', '00000');
