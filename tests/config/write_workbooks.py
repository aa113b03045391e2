#!/usr/bin/env python3
"""Writes the .xls workbooks of the spreadsheet import tests into the given folder."""
import datetime
import sys

import xlwt


def number(i):
    return "T10MZZZ2010%05d" % i


def column(path, sheets):
    """sheets: list of (sheet name, {row index: value or (value, number format)}) written
    into column A."""
    book = xlwt.Workbook()
    for name, cells in sheets:
        sheet = book.add_sheet(name)
        for row, value in cells.items():
            if isinstance(value, tuple):
                sheet.write(row, 0, value[0], xlwt.easyxf(num_format_str=value[1]))
            else:
                sheet.write(row, 0, value)
        # Something beside column A that the import must not read.
        sheet.write(0, 1, "not a serial number")
    book.save(path)


def run(folder):
    def rows(first, count, start=1):
        return {first + k: number(start + k) for k in range(count)}

    column(f"{folder}/start1.xls", [("MBSN", rows(0, 3))])
    column(f"{folder}/start2.xls", [("MBSN", rows(1, 3))])
    column(f"{folder}/start3.xls", [("MBSN", rows(2, 3))])
    column(f"{folder}/start4.xls", [("MBSN", rows(3, 3))])
    column(f"{folder}/gap.xls", [("MBSN", {0: number(1), 1: number(2), 3: number(4), 4: number(5)})])
    column(f"{folder}/five.xls", [("MBSN", rows(0, 5))])
    column(f"{folder}/nosheet.xls", [("Sheet1", rows(0, 5))])
    column(f"{folder}/lowercase.xls", [("mbsn", rows(0, 2))])
    column(f"{folder}/empty.xls", [("MBSN", {})])
    padded = "0000000000000000"
    column(f"{folder}/numbers.xls",
           [("MBSN", {0: 12345678, 1: 1234567890123.0, 2: 1.5, 3: "0012", 4: -7, 5: "T10M 0001",
                      6: (1, padded), 7: (20, "0000"), 8: (12345678, "@"), 9: (-7, "General"),
                      10: (datetime.date(2024, 1, 5), "YYYY-MM-DD"), 11: (1.5, padded),
                      12: (1234567890123456, "@"), 13: (12345678, "#,##0"), 14: (12345, "0.00"),
                      15: (-1, padded)})])
    column(f"{folder}/mixed.xls",
           [("MBSN", {0: (1, padded), 1: number(1), 2: number(2), 3: number(1),
                      4: (datetime.date(2024, 1, 5), "YYYY-MM-DD"), 5: "T10M ZZZ20101000",
                      6: (2, padded), 7: (1, padded), 8: "T10MZZZ2010100\u00e9", 9: number(3)})])
    column(f"{folder}/both.xls",
           [("MBSN", rows(0, 2)), ("PSN", {0: "P0000000000000000001", 1: "P0000000000000000002"})])
    column(f"{folder}/many.xls", [("MBSN", rows(0, 30000))])


if __name__ == "__main__":
    run(sys.argv[1])
