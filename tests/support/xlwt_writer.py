#!/usr/bin/python3
# Spreadsheet fixtures written by an independent BIFF8 writer, Debian's
# python3-xlwt, run with the system's /usr/bin/python3. Used by the tests and
# benches (through xls_writer.h) and by fuzz/xls_seeds.py.
#
#   /usr/bin/python3 xlwt_writer.py OUT.xls < SHEETS
#
# SHEETS is a Python expression: a list of (sheet name, rows), each row a list
# of cells: a number, a text, D(y, m, d) a date, DT(y, m, d, h, mi, s) a date
# and time, None no cell.
import datetime
import sys

import xlwt

D = datetime.date
DT = datetime.datetime


def write(path, sheets):
    book = xlwt.Workbook(encoding="utf-8")
    date = xlwt.easyxf(num_format_str="DD.MM.YYYY")
    stamp = xlwt.easyxf(num_format_str="DD.MM.YYYY HH:MM:SS")
    for name, rows in sheets:
        sheet = book.add_sheet(name)
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                if v is None:
                    continue
                if isinstance(v, datetime.datetime):
                    sheet.write(r, c, v, stamp)
                elif isinstance(v, datetime.date):
                    sheet.write(r, c, v, date)
                else:
                    sheet.write(r, c, v)
    book.save(path)


if __name__ == "__main__":
    write(sys.argv[1], eval(sys.stdin.buffer.read().decode("utf-8"), {"D": D, "DT": DT}))
