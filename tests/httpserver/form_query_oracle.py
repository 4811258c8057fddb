#!/usr/bin/python3
"""Reads queries as Python's standard library reads a form's query, for the
differential test of the service's reader (tst_qhttpquery.cpp).

Each line of standard input is one query, its bytes in hexadecimal. Each line
of standard output answers the line of the same number:

  OK <key>:<value> ...   the pairs in order, key and value as the hexadecimal
                         of their UTF-8 (a blank line's "OK" stands alone)
  NO <kind>              refused; kind is the exception (ValueError for a
                         part without "=" or an empty one, UnicodeDecodeError
                         for bytes that are no UTF-8)

A byte of the query at 0x80 or above is written as its %XX escape first: a
query is ASCII to parse_qsl, and a URL parser percent-encodes such bytes of a
query the same way, so a raw byte and its escape read alike.
"""
import sys
from urllib.parse import parse_qsl


def main():
    out = []
    for line in sys.stdin:
        sent = bytes.fromhex(line.strip())
        query = "".join(chr(b) if b < 0x80 else "%%%02X" % b for b in sent)
        try:
            pairs = parse_qsl(query, keep_blank_values=True, strict_parsing=True, encoding="utf-8",
                              errors="strict")
        except (ValueError, UnicodeDecodeError) as error:
            # UnicodeDecodeError is a ValueError: the more precise name first.
            out.append("NO " + type(error).__name__)
            continue
        out.append(" ".join(["OK"] + ["%s:%s" % (k.encode().hex(), v.encode().hex()) for k, v in pairs]))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
