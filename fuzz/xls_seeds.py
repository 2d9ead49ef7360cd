#!/usr/bin/python3
# Writes the seed workbooks of fuzz_xls with xlwt (Debian's python3-xlwt):
#   /usr/bin/python3 fuzz/xls_seeds.py fuzz/corpus/fuzz_xls
import datetime
import sys

import xlwt

out = sys.argv[1]
date = xlwt.easyxf(num_format_str="DD.MM.YYYY")


def save(name, sheets):
    book = xlwt.Workbook(encoding="utf-8")
    for title, rows in sheets:
        sheet = book.add_sheet(title)
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                if v is None:
                    continue
                if isinstance(v, datetime.date):
                    sheet.write(r, c, v, date)
                else:
                    sheet.write(r, c, v)
    book.save("%s/%s.xls" % (out, name))


header = ["SIFRA", "NAZIV", "GRUPA", "TARIFA", "CIJENA", "BARKOD"]
save("articles", [("ARTIKLI", [header, [101, "Hljeb", "01", "E", 2.35, 3870000000011],
                               ["102", "Čaj", "01", "K", "1,49", None]])])
save("types", [("ARTIKLI", [header, [1.5, datetime.date(2024, 5, 1), -7, True, 1e308, "x" * 300]])])
save("sheets", [("Prvi", [["a"]]), ("artikli", [header, ["1"]]), ("Treci", [[1, 2, 3]])])
save("wide", [("ARTIKLI", [["F%d" % c for c in range(40)], list(range(40))])])
