#!/usr/bin/python3
"""Makes order files the way spreadsheet programs write them, into the folder given:
openpyxl.xlsx (openpyxl, as Python tools and many online sheets save), orders.xls (xlwt,
BIFF8 as Excel 97-2003 saves) and encrypted.xlsx (a workbook under an open password: an
OLE compound file holding EncryptionInfo and EncryptedPackage, checked with msoffcrypto).

Both workbooks hold the same sheet "订单" first and a sheet "汇总" second, the second one
active, so that a reader of the active sheet is caught."""
import base64
import os
import struct
import sys

import msoffcrypto
import openpyxl
import xlwt

HEADER = ["订单编号", "  买家会员名 ", "买家应付货款", "收货地址"]
ROWS = [
    ["2024051200001", "张小明", 18.5, "杭州市\n西湖区"],
    ["2024051200002", 1234567890, 0.1 + 0.2, "上海"],
    ["2024051200003", None, 7, "空白买家"],
    ["2024051200004", 1234500000.0, 12, "大数"],
    ["2024051200005", "张小明", 3, "重复"],
    ["2024051200006", "☃雪人", 3, "编码无法表示"],
]


def make_xlsx(path):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "订单"
    sheet.append(HEADER)
    for row in ROWS:
        sheet.append(row)
    summary = book.create_sheet("汇总")
    summary.append(["不是这张表"])
    book.active = 1
    book.save(path)


def make_xls(path):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("订单")
    for c, value in enumerate(HEADER):
        sheet.write(0, c, value)
    for r, row in enumerate(ROWS, start=1):
        for c, value in enumerate(row):
            if value is not None:
                sheet.write(r, c, value)
    summary = book.add_sheet("汇总")
    summary.write(0, 0, "不是这张表")
    summary.set_selected(True)
    book.active_sheet = 1
    book.save(path)


SECTOR = 512
END_OF_CHAIN = 0xFFFFFFFE
FREE = 0xFFFFFFFF
FAT_SECTOR = 0xFFFFFFFD
NO_STREAM = 0xFFFFFFFF


def directory_entry(name, kind, left, right, child, start, size):
    encoded = (name + "\0").encode("utf-16-le") if name else b""
    return (encoded.ljust(64, b"\0") + struct.pack("<HBBIII", len(encoded), kind, 1, left, right, child) +
            b"\0" * 16 + struct.pack("<I", 0) + b"\0" * 16 + struct.pack("<IQ", start, size))


SALT = base64.b64encode(bytes(range(16)))


def make_encrypted(path):
    # Agile encryption (version 4.4) as Office writes it: the version, its flags, then XML.
    info = struct.pack("<HHI", 4, 4, 0x40) + (
        b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
        b'<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption"'
        b' xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
        b'<keyData saltSize="16" blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" '
        b'cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue="' + SALT + b'"/>'
        b'<dataIntegrity encryptedHmacKey="' + SALT + b'" encryptedHmacValue="' + SALT + b'"/>'
        b'<keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
        b'<p:encryptedKey spinCount="100000" saltSize="16" blockSize="16" keyBits="256" hashSize="64" '
        b'cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue="' + SALT +
        b'" encryptedVerifierHashInput="' + SALT + b'" encryptedVerifierHashValue="' + SALT +
        b'" encryptedKeyValue="' + SALT + b'"/></keyEncryptor></keyEncryptors></encryption>')
    info = info.ljust(4096, b" ")  # at the cut-off: a stream of its own, not in the mini stream
    package = struct.pack("<Q", 8000) + os.urandom(8192 - 8)
    info_start, package_start = 2, 2 + len(info) // SECTOR
    sectors = 2 + (len(info) + len(package)) // SECTOR
    fat = [FAT_SECTOR, END_OF_CHAIN]
    for start, length in ((info_start, len(info)), (package_start, len(package))):
        count = length // SECTOR
        fat += [start + i + 1 for i in range(count - 1)] + [END_OF_CHAIN]
    assert len(fat) == sectors
    fat += [FREE] * (SECTOR // 4 - len(fat))
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 +
              struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6 +
              struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, END_OF_CHAIN, 0, END_OF_CHAIN, 0) +
              struct.pack("<I", 0) + struct.pack("<I", FREE) * 108)
    assert len(header) == SECTOR
    directory = (directory_entry("Root Entry", 5, NO_STREAM, NO_STREAM, 1, END_OF_CHAIN, 0) +
                 directory_entry("EncryptionInfo", 2, NO_STREAM, 2, NO_STREAM, info_start, len(info)) +
                 directory_entry("EncryptedPackage", 2, NO_STREAM, NO_STREAM, NO_STREAM, package_start,
                                 len(package)) +
                 directory_entry("", 0, NO_STREAM, NO_STREAM, NO_STREAM, 0, 0))
    with open(path, "wb") as out:
        out.write(header + struct.pack("<128I", *fat) + directory + info + package)
    with open(path, "rb") as check:
        if not msoffcrypto.OfficeFile(check).is_encrypted():
            sys.exit("encrypted.xlsx does not read as an encrypted workbook")


if __name__ == "__main__":
    folder = sys.argv[1]
    make_xlsx(os.path.join(folder, "openpyxl.xlsx"))
    make_xls(os.path.join(folder, "orders.xls"))
    make_encrypted(os.path.join(folder, "encrypted.xlsx"))
