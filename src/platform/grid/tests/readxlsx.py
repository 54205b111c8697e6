#!/usr/bin/python3
"""Reads the first worksheet of an .xlsx workbook with openpyxl and prints it as JSON, for the export
tests: the sheet names, the column widths and every cell that holds a value with its type ("str",
"int", "float", "datetime"), its value (numbers as their text, so that no digit is lost on the way;
date-times as "YYYY-MM-DD HH:MM:SS"), its number format and whether its font is bold.

openpyxl leaves OOXML's _xHHHH_ escapes in strings as they stand; they are undone here with its own
function, as a spreadsheet program reading the file does.

usage: readxlsx.py workbook.xlsx
"""

import datetime
import json
import sys

import openpyxl
from openpyxl.utils.escape import unescape


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    sheet = book.worksheets[0]
    cells = []
    for row in sheet.iter_rows():
        for cell in row:
            value = cell.value
            if value is None:
                continue
            if isinstance(value, str):
                text = unescape(value)
            elif isinstance(value, datetime.datetime):
                text = value.strftime("%Y-%m-%d %H:%M:%S")
            elif isinstance(value, float):
                text = repr(value)
            else:
                text = str(value)
            cells.append({"row": cell.row, "column": cell.column, "type": type(value).__name__,
                          "value": text, "format": cell.number_format, "bold": bool(cell.font.b)})
    widths = {letter: d.width for letter, d in sheet.column_dimensions.items()}
    json.dump({"sheets": book.sheetnames, "widths": widths, "cells": cells}, sys.stdout)


if __name__ == "__main__":
    main()
