#!/usr/bin/python3
"""Compiles a printer family's readable description into the database tables.

    tablegen.py FAMILY.family OUT.cpp [FUNCTION]

The description is indented by two spaces per level; '#' starts a comment.

  item ID                 a key-table entry; its one indented cell is the root
  cell NAME               a named cell (for command items and refs); leaves
                          under it default to key 0x5008
  choices KIND: V=RC ...  the options of a choice kind and their text ids
  command ID: NAME ...    a command item joining the named cells
  parmset K1 K2 K3 K4 K5  a parameter set with its four records, as lines
                          'com:', 'color:', 'ui:', 'other:' of u32 values

Cells (leaves answer the enclosing item's id unless '@KEY' is given):
  bytes [@K] HEX..   text [@K] "..."   u32|s8|s16|u8|u16 [@K] N..
  wtext [@K] "..."   gen [@K] N
  list   keyed P   member K   switch P   strswitch P   printer   country
  case V   strcase "xx"   default   maskswitch P   mask V   range A B
  ref NAME           a copy of a named cell
"""
import shlex
import sys

TYPES = {"bytes": 1, "text": 1, "u32": 2, "s8": 3, "s16": 4, "u8": 5, "u16": 6, "wtext": 7,
         "list": 8, "keyed": 9, "member": 10, "switch": 11, "strswitch": 12, "printer": 13,
         "country": 14, "case": 15, "strcase": 16, "default": 17, "gen": 18,
         "maskswitch": 19, "mask": 20, "range": 21}
RECORDS = {"com": 48, "color": 40, "ui": 36, "other": 48}


class Node:
    def __init__(self, words, line):
        self.words, self.line, self.children, self.index = words, line, [], None


def fail(line, msg):
    sys.exit(f"tablegen: line {line}: {msg}")


def num(text, line):
    try:
        return int(text, 0)
    except ValueError:
        fail(line, f"not a number: {text}")


def parse(path):
    top, stack = [], []
    for n, raw in enumerate(open(path, encoding="utf-8"), 1):
        words = shlex.split(raw, comments=True)
        if not words:
            continue
        text = raw.rstrip("\n")
        indent = len(text) - len(text.lstrip(" "))
        if indent % 2:
            fail(n, "indent is not a multiple of two")
        node = Node(words, n)
        depth = indent // 2
        while stack and stack[-1][0] >= depth:
            stack.pop()
        if depth == 0:
            top.append(node)
        elif not stack or stack[-1][0] != depth - 1:
            fail(n, "indented too far")
        else:
            stack[-1][1].children.append(node)
        stack.append((depth, node))
    return top


class Builder:
    def __init__(self):
        self.cells, self.d8, self.d16, self.d32, self.text2 = [], bytearray(), [], [], ""
        self.named, self.refs = {}, []

    def reserve(self):
        self.cells.append(None)
        return len(self.cells) - 1

    def key_of(self, words, default, line):
        if len(words) > 1 and words[1].startswith("@"):
            return num(words[1][1:], line), words[2:]
        return default, words[1:]

    def fill(self, node, key):
        w, line = node.words, node.line
        kind = w[0]
        if kind == "ref":
            self.refs.append((node.index, w[1], line))
            return
        if kind not in TYPES:
            fail(line, f"unknown cell {kind}")
        t = TYPES[kind]
        index = count = high = 0
        if t in (1, 2, 3, 4, 5, 6, 7, 18):
            high, args = self.key_of(w, key, line)
            if kind in ("text", "wtext"):
                data = args[0].encode("latin-1") + b"\0"
                index, count = len(self.d8), len(data)
                self.d8 += data
            elif kind == "bytes":
                index, count = len(self.d8), len(args)
                self.d8 += bytes(num(a, line) & 0xFF for a in args)
            elif t in (3, 5):
                index, count = len(self.d8), len(args)
                self.d8 += bytes(num(a, line) & 0xFF for a in args)
            elif t in (4, 6):
                index, count = len(self.d16), len(args)
                self.d16 += [num(a, line) & 0xFFFF for a in args]
            elif t == 2:
                index, count = len(self.d32), len(args)
                self.d32 += [num(a, line) & 0xFFFFFFFF for a in args]
            else:
                count = num(args[0], line)
            if node.children:
                fail(line, "a leaf has no children")
        else:
            if t in (9, 10, 11, 12, 15, 19):
                high = num(w[1], line) if t != 15 else num(w[1], line) & 0xFFFF
            elif t == 16:
                code = w[1]
                if len(code) != 2:
                    fail(line, "a string case is two letters")
                high = len(self.text2) // 2
                self.text2 += code
            elif t == 20:
                index = len(self.d32)
                self.d32.append(num(w[1], line) & 0xFFFFFFFF)
            elif t == 21:
                high = len(self.d32)
                self.d32 += [num(w[1], line), num(w[2], line)]
            if t != 20:
                index, count = len(self.cells), len(node.children)
                for child in node.children:
                    child.index = self.reserve()
                for child in node.children:
                    self.fill(child, key)
        self.cells[node.index] = ((t << 24) | index, (high << 16) | count)

    def place(self, node, key):
        node.index = self.reserve()
        if len(node.children) != 1:
            fail(node.line, "needs exactly one cell")
        child = node.children[0]
        child.index = node.index
        self.fill(child, key)


def build(top):
    b = Builder()
    keys, choices, commands, parms = [], [], [], []
    for node in top:
        head, line = node.words[0], node.line
        if head == "item":
            ident = num(node.words[1], line)
            b.place(node, ident)
            keys.append((ident, node.index))
        elif head == "cell":
            b.place(node, 0x5008)
            b.named[node.words[1]] = node.index
        elif head == "choices":
            kind = num(node.words[1].rstrip(":"), line)
            pairs = [tuple(num(x, line) for x in p.split("=")) for p in node.words[2:]]
            choices.append((kind, pairs))
        elif head == "command":
            commands.append((num(node.words[1].rstrip(":"), line), node.words[2:], line))
        elif head == "parmset":
            recs = {}
            for child in node.children:
                name = child.words[0].rstrip(":")
                if name not in RECORDS:
                    fail(child.line, f"unknown record {name}")
                data = b"".join((num(v, child.line) & 0xFFFFFFFF).to_bytes(4, "little")
                                for v in child.words[1:])
                if len(data) != RECORDS[name]:
                    fail(child.line, f"{name} is {RECORDS[name]} bytes, not {len(data)}")
                recs[name] = data
            if set(recs) != set(RECORDS):
                fail(line, "a parameter set has com, color, ui and other")
            parms.append(([num(k, line) for k in node.words[1:6]], recs))
        else:
            fail(line, f"unknown entry {head}")
    # Named cells are placed in order, so a ref can be resolved once all are.
    pending = b.refs
    b.refs = []
    for at, name, line in pending:
        if name not in b.named:
            fail(line, f"no cell named {name}")
        b.cells[at] = b.cells[b.named[name]]
    cmd_rows = []
    table = []
    for ident, names, line in commands:
        for n in names:
            if n not in b.named:
                fail(line, f"no cell named {n}")
        cmd_rows.append((ident, len(names), len(table)))
        table += [b.named[n] for n in names]
    return b, keys, choices, cmd_rows, table, parms


def array(ctype, name, values):
    values = list(values)
    body = ", ".join(str(v) for v in values) if values else "0"
    return f"const {ctype} {name}[] = {{{body}}};\nconstexpr size_t {name}_n = {len(values)};\n"


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    func = argv[3] if len(argv) == 4 else "FamilyTables"
    b, keys, choices, cmd_rows, table, parms = build(parse(argv[1]))
    words = [w for cell in b.cells for w in cell]
    rc_type, rc_num, rc_idx, opt, rcid = [], [], [], [], []
    for kind, pairs in choices:
        rc_type.append(kind)
        rc_num.append(len(pairs))
        rc_idx.append(len(opt))
        opt += [p[0] for p in pairs]
        rcid += [p[1] for p in pairs]
    parm_words, pools = [], {k: bytearray() for k in RECORDS}
    for i, (k, recs) in enumerate(parms):
        parm_words += k + [i, i, i, i]
        for name in RECORDS:
            pools[name] += recs[name]
    out = [f"// Generated by tablegen.py from {argv[1].split('/')[-1]}: do not edit.\n",
           '#include "depdbu/tables.h"\n\n#include <cstddef>\n\n',
           "namespace orvl::depdb {\nnamespace {\n\n"]
    out.append(array("uint16_t", "api_keyTable_key", [k for k, _ in keys]))
    out.append(array("uint32_t", "api_keyTable_index", [i for _, i in keys]))
    out.append(array("uint32_t", "api_cellTree", words))
    out.append(array("uint8_t", "api_data8", b.d8))
    out.append(array("uint16_t", "api_data16", b.d16))
    out.append(array("uint32_t", "api_data32", [f"{v}u" for v in b.d32]))
    out.append(array("char", "api_text2", [f"'{c}'" for c in b.text2]))
    out.append(array("uint16_t", "api_commandRef_type", [r[0] for r in cmd_rows]))
    out.append(array("uint16_t", "api_commandRef_number", [r[1] for r in cmd_rows]))
    out.append(array("uint32_t", "api_commandRef_index", [r[2] for r in cmd_rows]))
    out.append(array("uint32_t", "api_commandTable", table))
    out.append(array("uint16_t", "api_rcIDRef_type", rc_type))
    out.append(array("uint16_t", "api_rcIDRef_number", rc_num))
    out.append(array("uint32_t", "api_rcIDRef_index", rc_idx))
    out.append(array("uint32_t", "api_rcIDTable_option", [f"{v}u" for v in opt]))
    out.append(array("uint32_t", "api_rcIDTable_rcID", rcid))
    out.append(array("uint32_t", "api_DwParmTable", [f"{v & 0xFFFFFFFF}u" for v in parm_words]))
    for name, cname in (("com", "api_DwComSystem"), ("color", "api_DwColorSystem"),
                        ("ui", "api_DwUiSystem"), ("other", "api_DwOtherSystem")):
        out.append(array("uint8_t", cname, pools[name]))
    names = ["api_keyTable_key", "api_keyTable_index", "api_cellTree", "api_data8",
             "api_data16", "api_data32", "api_text2", "api_commandRef_type",
             "api_commandRef_number", "api_commandRef_index", "api_commandTable",
             "api_rcIDRef_type", "api_rcIDRef_number", "api_rcIDRef_index",
             "api_rcIDTable_option", "api_rcIDTable_rcID", "api_DwParmTable",
             "api_DwComSystem", "api_DwColorSystem", "api_DwUiSystem", "api_DwOtherSystem"]
    spans = ",\n        ".join(f"{{{n}, {n}_n}}" for n in names)
    out.append(f"\n}} // namespace\n\nconst Tables& {func}() {{\n"
               f"    static const Tables t{{\n        {spans}}};\n    return t;\n}}\n\n"
               "} // namespace orvl::depdb\n")
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main(sys.argv)
