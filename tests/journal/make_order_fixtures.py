#!/usr/bin/python3
"""Writes the order files that the import is tested against, each by the program that
writes such files for sellers, into the folder given (tests/journal/order_fixtures):

  openpyxl_titles.xlsx  openpyxl: the orders on the second sheet under two title rows (one
                        merged), a first sheet with no table, numbers in the buyer column
  openpyxl_formula.xlsx openpyxl: a buyer given by a formula, which openpyxl saves without
                        its result
  shared_past_end.xlsx  xlsxwriter.xlsx with one cell pointing past its shared strings
  xlsxwriter.xlsx       XlsxWriter: shared strings, a rich string, a formula with its result,
                        a number kept as text
  gnumeric.xls          gnumeric (ssconvert) from openpyxl_titles.xlsx's orders with formulas:
                        rich strings where Chinese meets Latin, formula results that are text
  gnumeric.xlsx         the same through gnumeric's XLSX writer
  xlwt.xls              xlwt: labels, numbers, a blank buyer
  xls_past_end.xls      xlwt.xls with the first buyer's cell pointing past the shared strings
  unicode_text.txt      a spreadsheet's "Unicode text": UTF-16LE with its mark, tab-separated
  semicolon.csv         UTF-8 without a mark, semicolons between the columns

Needs python3-openpyxl, python3-xlsxwriter, python3-xlwt and gnumeric; the files are
committed, so the tests need none of them."""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl
import xlsxwriter
import xlwt

HEADER = ["订单编号", "买家会员名", "实付金额", "收货地址"]


def openpyxl_titles(path):
    book = openpyxl.Workbook()
    notes = book.active
    notes.title = "说明"
    notes.append(["本表由店铺导出"])
    orders = book.create_sheet("订单")
    orders.append(["2024年5月订单汇总"])
    orders.merge_cells("A1:D1")
    orders.append([])
    orders.append(HEADER)
    for row in [["1001", "tb张三01", 18.5, "杭州市, 西湖区"],
                ["1002", "王小明", 3, "上海"],
                ["1003", 1234567890, 7, "北京"],
                ["1004", "王小明", 1, "重复"],
                ["1005", None, 2, "空白"],
                ["1006", "김철수", 2, "韩文"],
                ["1007", "박영희", 2, "韩文"]]:
        orders.append(row)
    book.active = 0
    book.save(path)


def openpyxl_formula(path):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "订单"
    sheet.append(HEADER)
    sheet.append(["1001", "tb_a", 1, "x"])
    sheet.append(["1002", '=TRIM("  tb_b ")', 1, "y"])
    book.save(path)


def shared_past_end(source, path):
    # The first buyer's cell is made to point at item 999 of a much shorter table.
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as new:
        for item in old.infolist():
            data = old.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                cell = data.index(b'r="B2"')
                value = data.index(b"<v>", cell)
                end = data.index(b"</v>", value)
                data = data[:value] + b"<v>999" + data[end:]
            new.writestr(item, data)


def xlsxwriter_book(path):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("订单")
    bold = book.add_format({"bold": True})
    text = book.add_format({"num_format": "@"})
    sheet.write_row(0, 0, HEADER)
    sheet.write_row(1, 0, ["1001", "tb_李四", 5, "a"])
    sheet.write_rich_string(2, 1, bold, "小", "红", bold, "帽01")
    sheet.write_formula(3, 1, '=TRIM("  王五 ")', None, "王五")
    sheet.write_string(4, 1, "001234", text)
    sheet.write_number(5, 1, 2024051200001)
    book.close()


def gnumeric_books(folder):
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "source.xlsx")
        book = openpyxl.Workbook()
        sheet = book.active
        sheet.title = "订单"
        sheet.append(HEADER)
        sheet.append(["1001", "tb张三01", 1, "x"])
        sheet.append(["1002", "王小明abc", 2, "y"])
        sheet.append(["1003", "  赵六 ", 3, "z"])
        sheet.append(["1004", '=TRIM(B4)', 4, "公式"])
        sheet.append(["1005", '="tb_"&A6', 5, "公式"])
        sheet.append(["1006", 7788, 6, "数字"])
        book.save(source)
        for name, exporter in (("gnumeric.xls", "Gnumeric_Excel:excel_biff8"),
                               ("gnumeric.xlsx", "Gnumeric_Excel:xlsx2")):
            subprocess.run(["ssconvert", "--recalc", "-T", exporter, source, os.path.join(folder, name)],
                           check=True, stderr=subprocess.DEVNULL)


def xlwt_book(path):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("订单")
    for c, value in enumerate(HEADER):
        sheet.write(0, c, value)
    for r, buyer in enumerate(["张小明", 1234567890, None, "tb_x"], start=1):
        sheet.write(r, 0, str(1000 + r))
        if buyer is not None:
            sheet.write(r, 1, buyer)
    book.save(path)


def xls_past_end(source, path):
    # The LABELSST record of row 1, column 1: its shared string index is made 999.
    with open(source, "rb") as old:
        data = bytearray(old.read())
    at = data.find(b"\xfd\x00\x0a\x00\x01\x00\x01\x00")
    assert at >= 0
    data[at + 10:at + 14] = (999).to_bytes(4, "little")
    with open(path, "wb") as new:
        new.write(data)


def unicode_text(path):
    lines = ["\t".join(HEADER), "1001\ttb张三\t5\t杭州市, 西湖区", "1002\t\"李四\"\t6\t上海;浦东", "1003\t王五\t7\t北京"]
    with open(path, "wb") as out:
        out.write("\r\n".join(lines).encode("utf-16") + "\r\n".encode("utf-16-le"))


def semicolon(path):
    lines = [";".join(HEADER), "1001;tb张三;5;杭州市, 西湖区", "1002;李四;6;\"上海;浦东\""]
    with open(path, "wb") as out:
        out.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))


if __name__ == "__main__":
    folder = sys.argv[1]
    openpyxl_titles(os.path.join(folder, "openpyxl_titles.xlsx"))
    openpyxl_formula(os.path.join(folder, "openpyxl_formula.xlsx"))
    xlsxwriter_book(os.path.join(folder, "xlsxwriter.xlsx"))
    shared_past_end(os.path.join(folder, "xlsxwriter.xlsx"), os.path.join(folder, "shared_past_end.xlsx"))
    gnumeric_books(folder)
    xlwt_book(os.path.join(folder, "xlwt.xls"))
    xls_past_end(os.path.join(folder, "xlwt.xls"), os.path.join(folder, "xls_past_end.xls"))
    unicode_text(os.path.join(folder, "unicode_text.txt"))
    semicolon(os.path.join(folder, "semicolon.csv"))
