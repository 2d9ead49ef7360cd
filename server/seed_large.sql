-- A large chain for measuring: 100,000 articles with prices, 120,000
-- barcodes, 500 groups, 5,000 partners, 1,000 cards with 5,000 discounts,
-- the demo chain's company, warehouses, registers, tariffs, payment types and
-- cashiers. Run on a fresh database after schema.sql.
\set ON_ERROR_STOP 1
SET search_path = kovira, pg_catalog;

INSERT INTO firma VALUES ('01', 'Velika trgovina d.o.o.', true);
INSERT INTO sklad VALUES ('MP1', 'Prodavnica 1', 'MP'), ('MP2', 'Prodavnica 2', 'MP');
INSERT INTO tarifa VALUES ('A', 0, 'A'), ('E', 17, 'E'), ('K', 0, 'K');
INSERT INTO nacpl VALUES ('0', 'Ostalo', '0', 'MP', 0), ('1', 'Gotovina', '1', 'MP', 0), ('2', 'Kartica', '2', 'MP', 0);
INSERT INTO korisnik VALUES ('ana', '1111', 'Marković Ana', 1, 'Kasir'), ('marko', '2222', 'Petrović Marko', 1, 'Kasir');

INSERT INTO grupa SELECT lpad(g::text, 6, '0'), 'Grupa ' || g FROM generate_series(1, 500) g;

INSERT INTO artikl (sifra, naziv, barkod, grupa, tarifa)
SELECT lpad(i::text, 8, '0'), 'Artikal broj ' || i, (3870000000000 + i * 10)::text,
       lpad((i % 500 + 1)::text, 6, '0'), (ARRAY['E', 'E', 'E', 'K', 'A'])[i % 5 + 1]
FROM generate_series(1, 100000) i;

-- The main barcode of each article, and a second one for every fifth.
INSERT INTO barkod (barkodsifra, barkodartikl) SELECT barkod, sifra FROM artikl;
INSERT INTO barkod (barkodsifra, barkodartikl)
SELECT (2900000000000 + i)::text, lpad((i * 5)::text, 8, '0') FROM generate_series(1, 20000) i;

INSERT INTO cijena (skladsifra, sifra, oddatuma, cijena)
SELECT 'MP1', lpad(i::text, 8, '0'), date '2000-01-01', round((1 + (i * 37) % 9999 / 100.0)::numeric, 2)
FROM generate_series(1, 100000) i;
-- Every tenth article got a new price later.
INSERT INTO cijena (skladsifra, sifra, oddatuma, cijena)
SELECT 'MP1', lpad(i::text, 8, '0'), date '2020-01-01', round((2 + (i * 41) % 9999 / 100.0)::numeric, 2)
FROM generate_series(10, 100000, 10) i;

INSERT INTO partner (partnerisifra, partnerinaziv, partneriadresa, partnerimjesto, partnerijib, partneripib)
SELECT lpad(i::text, 5, '0'), 'Partner ' || i || ' d.o.o.', 'Ulica ' || i, 'Mjesto ' || (i % 50),
       (4400000000000 + i)::text, (400000000000 + i)::text
FROM generate_series(1, 5000) i;

INSERT INTO kartica SELECT 'KART' || lpad(i::text, 6, '0'), 'Kartica ' || i FROM generate_series(1, 1000) i;
INSERT INTO rabat
SELECT 'KART' || lpad(c::text, 6, '0'), CASE WHEN k = 1 THEN 'G' ELSE 'A' END,
       CASE WHEN k = 1 THEN lpad((c % 500 + 1)::text, 6, '0') ELSE lpad((c * 7 + k)::text, 8, '0') END,
       (k * 2.5)::numeric(7, 4)
FROM generate_series(1, 1000) c, generate_series(1, 5) k;

INSERT INTO kasa (kasafirma, kasasifra, kasaid, kasasklad, kasavaluta, kasanacpl, kasapartner)
VALUES ('01', '001', 'Kasa 1', 'MP1', 'KM', '1', '00001'), ('01', '002', 'Kasa 2', 'MP2', 'KM', '1', '00001');
ANALYZE;
