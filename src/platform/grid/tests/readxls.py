#!/usr/bin/python3
"""Reads an .xls workbook with xlrd (Debian's python3-xlrd) and prints it as JSON, for the export tests:
the sheet names and every cell of the first sheet that holds a value, with its type ("text",
"number") and its value (numbers as their text).

usage: readxls.py workbook.xls
"""

import json
import sys

import xlrd


def main():
    book = xlrd.open_workbook(sys.argv[1])
    sheet = book.sheet_by_index(0)
    cells = []
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_TEXT:
                cells.append({"row": r, "column": c, "type": "text", "value": cell.value})
            elif cell.ctype == xlrd.XL_CELL_NUMBER:
                cells.append({"row": r, "column": c, "type": "number", "value": repr(cell.value)})
    json.dump({"sheets": book.sheet_names(), "rows": sheet.nrows, "columns": sheet.ncols, "cells": cells},
              sys.stdout)


if __name__ == "__main__":
    main()
