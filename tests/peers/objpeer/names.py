"""Names that are unique among the children of a folder.

A name splits into a base and a number.  Style 1: "Report (2)" is base
"Report", number 2 (only digits inside the parenthesis).  Style 0: trailing
digits, "Folder12" is "Folder" and 12.  Trailing blanks of the base are
dropped; numbers are 16-bit.  Results never exceed `limit` - 1 bytes: the
base is shortened to make room for the suffix.
"""

from . import consts


def cut(text, n):
    """At most n bytes of UTF-8 text, cut at a character boundary."""
    if len(text) <= n:
        return text
    text = text[:n]
    # Drop a trailing partial multi-byte sequence.
    i = len(text)
    while i > 0 and (text[i - 1] & 0xC0) == 0x80:
        i -= 1
    if i > 0 and text[i - 1] >= 0xC0:
        lead = text[i - 1]
        need = 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
        if len(text) - (i - 1) < need:
            return text[:i - 1]
    return text


def split(name, style):
    base, number = name, 0
    if style == 1:
        if name.endswith(b")") and b"(" in name:
            open_at = name.rindex(b"(")
            digits = name[open_at + 1:-1]
            if digits and digits.isdigit():
                base = name[:open_at]
                if base.endswith(b" "):
                    base = base[:-1]
                number = int(digits) & 0xFFFF
    else:
        i = len(name)
        while i > 0 and name[i - 1:i].isdigit():
            i -= 1
        if i < len(name):
            base, number = name[:i], int(name[i:]) & 0xFFFF
    return base.rstrip(b" "), number


def compose(base, number, style, limit):
    if number == 0:
        return cut(base, limit - 1)
    suffix = (b" (%d)" % number) if style == 1 else (b"%d" % number)
    return cut(base, max(0, limit - 1 - len(suffix))) + suffix


def unique(name, siblings, prefer_bare, style, rename, limit=consts.MAX_NAME):
    """Returns (status, name).  `siblings` are the names of the other children."""
    limit = max(1, min(limit, consts.MAX_NAME))
    base, wanted = split(name, style)
    key = base.lower()
    taken = sorted({n for b, n in (split(s, style) for s in siblings) if b.lower() == key})
    if not taken or wanted not in taken:
        number = wanted
    elif not rename:
        return consts.ST_NAME_USED, name
    elif prefer_bare and 0 not in taken:
        return consts.ST_OK, cut(base, limit - 1)
    else:
        number = 1
        for n in taken:
            if n == number:
                number += 1
            elif n > number:
                break
        if number > 0xFFFF:
            return consts.ST_NO_COPY, name
    if number == 0:
        return consts.ST_OK, cut(base, limit - 1)
    if number != wanted or len(name) > limit - 1:
        return consts.ST_OK, compose(base, number, style, limit)
    return consts.ST_OK, name
