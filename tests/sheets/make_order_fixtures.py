#!/usr/bin/python3
"""Writes the order files that the import is tested against, each by the program that
writes such files for sellers, into the folder given (tests/sheets/order_fixtures):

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
  libreoffice.xlsx      LibreOffice Calc, from a seller's orders sheet in its own format (below):
  libreoffice.xls       a merged title row above the header, a buyer given by =TRIM(), one by a
                        formula joining text, rich strings, numbers (a row of them, which the
                        XLS keeps as one MULRK record), a blank, a repeat, a name GBK spells
                        but GB2312 does not
  libreoffice_utf8.csv  the same sheet saved by LibreOffice as CSV in UTF-8 (no mark)
  libreoffice_gbk.csv   ... as CSV in GBK
  libreoffice_utf16.txt ... as "Unicode" text: UTF-16 with tabs
  libreoffice_resaved.xls the same sheet opened with its formulas' results kept (as an XLSX or
                        ODS of a seller's is) and saved as XLS: LibreOffice writes those text
                        results as the number 0

Needs python3-openpyxl, python3-xlsxwriter, python3-xlwt, gnumeric and LibreOffice Calc
(libreoffice-calc-nogui; the committed libreoffice* files were written by LibreOffice 7.4.7.2,
Debian's 4:7.4.7-1+deb12u14); the files are committed, so the tests need none of them.
`make_order_fixtures.py FOLDER libreoffice` writes only LibreOffice's."""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HEADER = ["订单编号", "买家会员名", "实付金额", "收货地址"]


def openpyxl_titles(path):
    import openpyxl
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
    import openpyxl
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
    import xlsxwriter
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
    import openpyxl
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
    import xlwt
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

# A seller's orders sheet as LibreOffice keeps it (flat ODF): formulas with their results,
# "小红帽01" with "红" in bold.
LIBREOFFICE_SHEET = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="订单">
{rows}
</table:table>
</office:spreadsheet></office:body></office:document>
"""


def libreoffice_cell(value, kept_results):
    if value is None:
        return "<table:table-cell/>"
    if isinstance(value, (int, float)):
        return f'<table:table-cell office:value-type="float" office:value="{value}"><text:p>{value}</text:p></table:table-cell>'
    if isinstance(value, tuple):  # a formula and its result
        formula, result = value
        if not kept_results:
            return f'<table:table-cell table:formula="of:={formula}"/>'
        return (f'<table:table-cell table:formula="of:={formula}" office:value-type="string" '
                f'office:string-value="{result}"><text:p>{result}</text:p></table:table-cell>')
    # Blanks at either end of a paragraph are kept only as <text:s/>.
    core = value.strip(" ")
    lead, trail = len(value) - len(value.lstrip(" ")), len(value) - len(value.rstrip(" "))
    spaces = lambda n: f'<text:s text:c="{n}"/>' if n else ""
    return (f'<table:table-cell office:value-type="string"><text:p>{spaces(lead)}{core}{spaces(trail)}</text:p>'
            '</table:table-cell>')


# `kept_results`: the formulas come with their results, which LibreOffice then takes as they
# are; without, it works them out on opening, as for formulas the seller typed.
def libreoffice_sheet(kept_results):
    title = ('<table:table-row><table:table-cell table:number-columns-spanned="4" office:value-type="string">'
             '<text:p>淘宝订单导出 2024-05</text:p></table:table-cell>'
             '<table:covered-table-cell table:number-columns-repeated="3"/></table:table-row>')
    rich = ('<table:table-cell office:value-type="string"><text:p>小<text:span text:style-name="T1">红</text:span>'
            '帽01</text:p></table:table-cell>')
    orders = [["2024050100001", "tb张三01", 18.5, "杭州市, 西湖区"],
              ["2024050100002", "王小明abc", 3, "上海"],
              ["2024050100003", "  赵六 ", 7, "北京"],
              ["2024050100004", ("TRIM(&quot;  孙八 &quot;)", "孙八"), 1, "公式"],
              ["2024050100005", ("&quot;tb_&quot;&amp;RIGHT([.A7];4)", "tb_0005"), 2, "公式"],
              ["2024050100006", 13800138000, 2, "数字"],
              ["2024050100007", None, 2, "空白"],
              ["2024050100008", "tb张三01", 2, "重复"],
              ["2024050100009", rich, 2, "富文本"],
              ["2024050100010", "li_si2024", 2, "拉丁"],
              ["2024050100011", "张喆", 2, "GBK有、GB2312没有的字"],
              [12, 12345678, 3, "数字订单号"]]
    rows = [title, "<table:table-row>" + "".join(libreoffice_cell(v, kept_results) for v in HEADER) + "</table:table-row>"]
    for order in orders:
        cells = [c if isinstance(c, str) and c.startswith("<table:") else libreoffice_cell(c, kept_results) for c in order]
        rows.append("<table:table-row>" + "".join(cells) + "</table:table-row>")
    return LIBREOFFICE_SHEET.format(rows="\n".join(rows))


def libreoffice_books(folder):
    # (fixture, LibreOffice's export filter with its options). A text filter's options: the
    # separator, the quote, the character set (76 UTF-8, 67 GBK, 65535 UTF-16).
    kinds = [("libreoffice.xlsx", "xlsx:Calc MS Excel 2007 XML", False),
             ("libreoffice.xls", "xls:MS Excel 97", False),
             ("libreoffice_utf8.csv", "csv:Text - txt - csv (StarCalc):44,34,76,1", False),
             ("libreoffice_gbk.csv", "csv:Text - txt - csv (StarCalc):44,34,67,1", False),
             ("libreoffice_utf16.txt", "txt:Text - txt - csv (StarCalc):9,34,65535,1", False),
             ("libreoffice_resaved.xls", "xls:MS Excel 97", True)]
    with tempfile.TemporaryDirectory() as scratch:
        # A profile of its own: the seller's LibreOffice settings play no part.
        profile = "-env:UserInstallation=file://" + os.path.join(scratch, "profile")
        for name, export, kept_results in kinds:
            source = os.path.join(scratch, "orders.fods")
            with open(source, "w", encoding="utf-8") as out:
                out.write(libreoffice_sheet(kept_results))
            made = os.path.join(scratch, "made")
            subprocess.run(["soffice", profile, "--headless", "--convert-to", export, "--outdir", made, source],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.move(os.path.join(made, "orders." + export.split(":")[0]), os.path.join(folder, name))


if __name__ == "__main__":
    folder = sys.argv[1]
    if sys.argv[2:] == ["libreoffice"]:
        libreoffice_books(folder)
        sys.exit(0)
    openpyxl_titles(os.path.join(folder, "openpyxl_titles.xlsx"))
    openpyxl_formula(os.path.join(folder, "openpyxl_formula.xlsx"))
    xlsxwriter_book(os.path.join(folder, "xlsxwriter.xlsx"))
    shared_past_end(os.path.join(folder, "xlsxwriter.xlsx"), os.path.join(folder, "shared_past_end.xlsx"))
    gnumeric_books(folder)
    xlwt_book(os.path.join(folder, "xlwt.xls"))
    xls_past_end(os.path.join(folder, "xlwt.xls"), os.path.join(folder, "xls_past_end.xls"))
    unicode_text(os.path.join(folder, "unicode_text.txt"))
    semicolon(os.path.join(folder, "semicolon.csv"))
    libreoffice_books(folder)
