#!/usr/bin/env python3
"""Prints the first sheet of an .xlsx workbook as a real reader (openpyxl) sees it: one
JSON array of rows, every value as text, an empty cell as the empty text. With --types
each value is preceded by the cell's type as openpyxl tells it and a colon ("s:" a text,
"n:" a number, "f:" a formula)."""
import json
import sys

import openpyxl

with_types = "--types" in sys.argv[2:]
book = openpyxl.load_workbook(sys.argv[1], read_only=True)


def cell_text(cell):
    text = "" if cell.value is None else str(cell.value)
    return f"{cell.data_type}:{text}" if with_types else text


rows = [[cell_text(cell) for cell in row] for row in book.worksheets[0].iter_rows()]
sys.stdout.write(json.dumps(rows, ensure_ascii=False, separators=(",", ":")))
