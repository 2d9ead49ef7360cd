#!/usr/bin/python3
# Writes the seed workbooks of fuzz_xls with the tests' xlwt writer:
#   /usr/bin/python3 fuzz/xls_seeds.py fuzz/corpus/fuzz_xls
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from xlwt_writer import D, write  # noqa: E402

out = sys.argv[1]
header = ["SIFRA", "NAZIV", "GRUPA", "TARIFA", "CIJENA", "BARKOD"]
write(out + "/articles.xls", [("ARTIKLI", [header, [101, "Hljeb", "01", "E", 2.35, 3870000000011],
                                           ["102", "Čaj", "01", "K", "1,49", None]])])
write(out + "/types.xls", [("ARTIKLI", [header, [1.5, D(2024, 5, 1), -7, True, 1e308, "x" * 300]])])
write(out + "/sheets.xls", [("Prvi", [["a"]]), ("artikli", [header, ["1"]]), ("Treci", [[1, 2, 3]])])
write(out + "/wide.xls", [("ARTIKLI", [["F%d" % c for c in range(40)], list(range(40))])])
