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


def small_container(path, sheets):
    """Like column(), but the workbook stream (under 4096 bytes) goes into the container's
    mini stream, as small workbooks of other writers have it; xlwt pads it to avoid that."""
    import struct

    book = xlwt.Workbook()
    for name, cells in sheets:
        sheet = book.add_sheet(name)
        for row, (value, fmt) in cells.items():
            sheet.write(row, 0, value, xlwt.easyxf(num_format_str=fmt))
    biff = book.get_biff_data()
    assert len(biff) < 4096
    end, free, fat_sector = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
    mini = biff + b"\0" * (-len(biff) % 64)
    mini_count = len(mini) // 64
    data = mini + b"\0" * (-len(mini) % 512)
    data_sectors = len(data) // 512
    # Sector 0: FAT, 1: directory, 2: mini FAT, 3...: the mini stream.
    fat = [fat_sector, end, end] + [4 + i for i in range(data_sectors - 1)] + [end]
    fat += [free] * (128 - len(fat))
    minifat = [i + 1 for i in range(mini_count - 1)] + [end]
    minifat += [free] * (128 - len(minifat))

    def entry(name, kind, child, start, size):
        encoded = (name + "\0").encode("utf-16-le")
        return (encoded.ljust(64, b"\0") + struct.pack("<HBB3I", len(encoded), kind, 1, free, free, child)
                + b"\0" * 36 + struct.pack("<3I", start, size, 0))

    directory = (entry("Root Entry", 5, 1, 3, len(mini)) + entry("Workbook", 2, free, 0, len(biff))
                 + b"\0" * 256)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
              + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
              + struct.pack("<9I", 0, 1, 1, 0, 4096, 2, 1, end, 0)
              + struct.pack("<109I", 0, *([free] * 108)))
    with open(path, "wb") as out:
        out.write(header + struct.pack("<128I", *fat) + directory + struct.pack("<128I", *minifat) + data)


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
    small_container(f"{folder}/small.xls",
                    [("MBSN", {0: (1, padded), 1: (number(1), "@"), 2: (2, padded)})])
    column(f"{folder}/both.xls",
           [("MBSN", rows(0, 2)), ("PSN", {0: "P0000000000000000001", 1: "P0000000000000000002"})])
    column(f"{folder}/many.xls", [("MBSN", rows(0, 30000))])


if __name__ == "__main__":
    run(sys.argv[1])
