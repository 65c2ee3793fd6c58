"""Random indexing messages in JSON form, with the edge values mixed in:
empty and long strings, 0 and the largest words, empty and large lists."""

import random

import schema

I32_EDGES = [0, 1, -1, 0x7FFFFFFF, -0x80000000, 2, 4, 20, 33]
U32_EDGES = [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x9FFFFFFF]


class Gen:
    def __init__(self, seed):
        self.rnd = random.Random(seed)

    def chance(self, p):
        return self.rnd.random() < p

    def i32(self):
        r = self.rnd
        if self.chance(0.25):
            return r.choice(I32_EDGES)
        return r.randint(-0x80000000, 0x7FFFFFFF) if self.chance(0.3) else r.randint(-5, 5000)

    def u32(self):
        if self.chance(0.3):
            return self.rnd.choice(U32_EDGES)
        return self.rnd.randint(0, 0xFFFFFFFF)

    def count(self, large=2000):
        r = self.rnd.random()
        if r < 0.2:
            return 0
        if r < 0.3:
            return self.rnd.randint(large // 2, large)
        return self.rnd.randint(1, 12)

    def text(self):
        r = self.rnd
        pick = r.random()
        if pick < 0.15:
            return ""
        if pick < 0.25:  # long
            n = r.randint(300, 5000)
            return "".join(r.choice("abcdefghijklmnopqrstuvwxyz ,") for _ in range(n))
        if pick < 0.35:  # UTF-8
            return "".join(r.choice("aäöüßé€中文,") for _ in range(r.randint(1, 40)))
        if pick < 0.42:  # bytes that are not UTF-8
            data = bytes(r.randint(1, 255) for _ in range(r.randint(1, 30)))
            try:
                return data.decode("utf-8")
            except UnicodeDecodeError:
                return {"hex": data.hex()}
        return "".join(r.choice("ABCxyz019 ,._-") for _ in range(r.randint(1, 12)))

    def raw(self):
        r = self.rnd.random()
        if r < 0.15:
            n = 0
        elif r < 0.25:
            n = self.rnd.randint(1000, 9000)
        else:
            n = self.rnd.randint(1, 40)
        return bytes(self.rnd.getrandbits(8) for _ in range(n)).hex()

    def ids(self):
        return [self.i32() for _ in range(self.count())]

    def query(self):
        q = {name: [self.i32() for _ in range(self.count(300))]
             for name in ("creators", "owners", "types", "keywords")}
        for name in ("scope", "match", "from", "to"):
            q[name] = self.i32() if self.chance(0.5) else self.rnd.randint(0, 3)
        q["pattern"] = self.text()
        return q

    def domain(self):
        return {"range": self.rnd.choice([0, 1, 2, 2, 2]), "ids": self.ids()}

    def ranked(self):
        return {"range": self.rnd.choice([0, 1, 2, 2, 2]),
                "hits": [[self.i32(), self.rnd.randint(0, 100)] for _ in range(self.count())]}

    def marking(self):
        # Styles 40 and 24 are the only ones a marker can be set with.
        return {"markers": [[self.i32() for _ in range(5)] + [self.rnd.choice([24, 40])]
                            for _ in range(self.count(500))]}

    def value(self, kind):
        if kind == "i":
            return self.i32()
        if kind == "u":
            return self.u32()
        if kind == "s":
            return self.text()
        if kind == "rest":
            return self.raw()
        if kind == "ids":
            return self.ids()
        if kind == "counted":
            data = self.raw()
            return {"count": len(data) // 2, "hex": data}
        return getattr(self, kind)()

    def message(self):
        r = self.rnd
        handle = self.u32()
        if self.chance(0.5):
            op = r.choice(schema.REQUEST_OPCODES)
            args = {name: self.value(kind) for name, kind in schema.REQUESTS[op]}
            return {"dir": "request", "op": op, "handle": handle, "args": args}
        op = r.choice(schema.REPLY_OPCODES)
        if self.chance(0.06):
            return {"dir": "reply", "op": op, "handle": handle, "status": None, "results": {}}
        status = 0 if self.chance(0.6) else r.choice([1, 4, 5, 6, 19, 20, 21, -1,
                                                      0x7FFFFFFF, -0x80000000])
        fields = schema.reply_fields(op, status)
        results = {name: self.value(kind) for name, kind in fields}
        return {"dir": "reply", "op": op, "handle": handle, "status": status,
                "results": results}
