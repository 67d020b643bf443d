#!/usr/bin/env python3
"""Prints the first sheet of an .xlsx workbook as a real reader (openpyxl) sees it: one
JSON array of rows, every value as text, an empty cell as the empty text."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = [["" if v is None else str(v) for v in row] for row in book.worksheets[0].iter_rows(values_only=True)]
sys.stdout.write(json.dumps(rows, ensure_ascii=False, separators=(",", ":")))
