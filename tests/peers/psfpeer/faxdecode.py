"""Decoders of the fax-style line codings: MH (257), MR (258), MMR (259) and the
device raster coding (260, 261: MR lines behind a 2-bit prefix, each line
filled to a byte boundary, with an escape into a line of raw pixel bits).
Input bits are taken from bit 0 of each byte first.  A page decodes into
rows of packed pixels, most significant bit first, 1 = black."""

from bisect import bisect_right

from faxcodes import BLACK, MODES, WHITE

EOL = "0" * 11 + "1"
_REVERSED_BITS = [format(b, "08b")[::-1] for b in range(256)]


class LineError(Exception):
    """A coding error inside a line: the line is dropped."""


class EndOfData(Exception):
    """The input ended inside a line."""


class Escape(Exception):
    """The extension prefix at the start of a line: raw pixel bits follow."""


def bit_string(data, lsb_first=True):
    if lsb_first:
        return "".join(_REVERSED_BITS[b] for b in data)
    return "".join(format(b, "08b") for b in data)


def pack_row(changes, width):
    """Changes (alternately white-to-black and black-to-white) to packed bytes."""
    nbytes = (width + 7) // 8
    total = nbytes * 8
    value = 0
    for i in range(0, len(changes), 2):
        start = min(changes[i], width)
        end = min(changes[i + 1], width) if i + 1 < len(changes) else width
        if end > start:
            value |= ((1 << (end - start)) - 1) << (total - end)
    return value.to_bytes(nbytes, "big")


class Decoder:
    def __init__(self, encoding, width, bits):
        self.enc = encoding
        self.width = width
        self.bits = bits
        self.pos = 0
        self.escapes = encoding in (260, 261)

    def zeros_at(self, pos):
        one = self.bits.find("1", pos)
        return (len(self.bits) if one < 0 else one) - pos

    def run(self, table, white_at_line_start):
        """One run: make-up codes and a terminating code."""
        total = 0
        first = True
        while True:
            zeros = self.zeros_at(self.pos)
            if self.pos + zeros >= len(self.bits):
                raise EndOfData
            if zeros >= 8:
                if zeros == 8 and white_at_line_start and first and self.escapes:
                    self.pos += 9
                    raise Escape
                raise LineError("EOL or extension inside a line")
            for n in range(2, 14):
                code = self.bits[self.pos:self.pos + n]
                if len(code) < n:
                    raise EndOfData
                hit = table.get(code)
                if hit is not None:
                    self.pos += n
                    total += hit[0]
                    break
            else:
                raise LineError("no such run code")
            first = False
            if hit[1]:
                return total

    def line_1d(self):
        changes = []
        a = 0
        colour = 0
        while a < self.width:
            table = BLACK if colour else WHITE
            try:
                a += self.run(table, white_at_line_start=(not changes and a == 0 and colour == 0))
            except Escape:
                return self.raw_line()
            if a > self.width:
                raise LineError("run past the width")
            if a < self.width:
                changes.append(a)
            colour ^= 1
        return changes

    def raw_line(self):
        bits = self.bits[self.pos:self.pos + self.width]
        if len(bits) < self.width:
            raise EndOfData
        self.pos += self.width
        changes = []
        colour = "0"
        for x, b in enumerate(bits):
            if b != colour:
                changes.append(x)
                colour = b
        return changes

    def mode(self):
        zeros = self.zeros_at(self.pos)
        if self.pos + zeros >= len(self.bits):
            raise EndOfData
        if zeros >= 6:
            raise LineError("EOL or extension inside a two-dimensional line")
        for n in range(1, 8):
            code = self.bits[self.pos:self.pos + n]
            if len(code) < n:
                raise EndOfData
            hit = MODES.get(code)
            if hit is not None:
                self.pos += n
                return hit
        raise LineError("no such mode code")

    def line_2d(self, ref):
        width = self.width
        changes = []
        a0 = -1
        colour = 0
        while a0 < width:
            i = bisect_right(ref, a0)
            if i % 2 != colour:
                i += 1
            b1 = ref[i] if i < len(ref) else width
            b2 = ref[i + 1] if i + 1 < len(ref) else width
            m = self.mode()
            if m[0] == "P":
                if b2 <= a0 or b2 > width:
                    raise LineError("pass mode does not move forward")
                a0 = b2
            elif m[0] == "H":
                start = max(a0, 0)
                a1 = start + self.run(BLACK if colour else WHITE, False)
                if a1 > width:
                    raise LineError("run past the width")
                mark = self.pos
                try:
                    a2 = a1 + self.run(WHITE if colour else BLACK, False)
                except (LineError, EndOfData):
                    if a1 < width:
                        raise
                    # A first run that reaches the width ends the line.
                    self.pos = mark
                    a2 = a1
                if a2 > width:
                    raise LineError("run past the width")
                changes += [a1, a2]
                a0 = a2
            else:
                a1 = b1 + m[1]
                if a1 <= a0 or a1 > width:
                    raise LineError("vertical mode does not move forward")
                changes.append(a1)
                a0 = a1
                colour ^= 1
        return [c for c in changes if c < width]

    def find_eol(self, want_tag):
        """Moves behind the next EOL (and its tag 1 when want_tag); False at
        the end of the input."""
        while True:
            at = self.bits.find(EOL, self.pos)
            if at < 0:
                self.pos = len(self.bits)
                return False
            self.pos = at + len(EOL)
            if not want_tag:
                return True
            if self.pos >= len(self.bits):
                return False
            tag = self.bits[self.pos]
            self.pos += 1
            if tag == "1":
                return True

    def eol_at(self, pos):
        zeros = self.zeros_at(pos)
        return zeros >= 11 and pos + zeros < len(self.bits)

    def decode(self):
        rows = []
        bad = 0
        width = self.width
        white = []
        tagged = self.enc != 257
        if self.enc == 259:
            return self.decode_t6()
        if not self.find_eol(tagged):
            return rows, bad
        two_d = False
        ref = white
        while True:
            if self.bits.find("1", self.pos) < 0 or self.eol_at(self.pos):
                break  # input over, or an EOL where a line should begin: end of page
            try:
                changes = self.line_2d(ref + [width, width]) if two_d else self.line_1d()
            except EndOfData:
                break
            except LineError:
                bad += 1
                if not self.find_eol(tagged):
                    break
                two_d = False
                continue
            rows.append(pack_row(changes, width))
            ref = changes
            zeros = self.zeros_at(self.pos)
            if self.pos + zeros >= len(self.bits):
                break
            if zeros < 11:
                bad += 1  # a bad EOL behind a line: resynchronise
                if not self.find_eol(tagged):
                    break
                two_d = False
                continue
            self.pos += zeros + 1
            if tagged:
                if self.pos >= len(self.bits):
                    break
                two_d = self.bits[self.pos] == "0"
                self.pos += 1
        return rows, bad

    def decode_t6(self):
        rows = []
        width = self.width
        ref = []
        while True:
            if self.bits.find("1", self.pos) < 0 or self.eol_at(self.pos):
                return rows, 0
            try:
                changes = self.line_2d(ref + [width, width])
            except (LineError, EndOfData):
                return rows, 1
            rows.append(pack_row(changes, width))
            ref = changes


def decode(encoding, width, data, lsb_first=True):
    """(rows, bad line count) of a page in encoding 257 to 261."""
    return Decoder(encoding, width, bit_string(data, lsb_first)).decode()
