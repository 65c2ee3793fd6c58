"""Packed forms of the parameter objects that travel inside indexing messages
(query, document domain, ranked domain, marking) and their JSON forms."""

import struct

from wire import DecodeError, STATUS_SMALL, align4, to_i32, to_u32

U32 = struct.Struct("<I")

QUERY_LISTS = ("creators", "owners", "types", "keywords")
QUERY_WORDS = ("scope", "match", "from", "to")


def text_to_json(data):
    """A string's bytes as JSON: text when they are UTF-8, else {"hex": ...}."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return {"hex": data.hex()}


def json_to_text(value):
    if isinstance(value, str):
        data = value.encode("utf-8")
    elif isinstance(value, dict) and set(value) == {"hex"}:
        data = bytes.fromhex(value["hex"])
    else:
        raise ValueError("string %r is neither text nor {\"hex\": ...}" % (value,))
    if b"\0" in data:
        raise ValueError("a string can not hold a NUL byte")
    return data


def _words(values):
    return b"".join(U32.pack(to_u32(v)) for v in values)


def _read_i32(buf, at):
    if len(buf) - at < 4:
        raise DecodeError("packed object cut at offset %d" % at, STATUS_SMALL)
    return to_i32(U32.unpack_from(buf, at)[0])


# Document domain: range type, n, n ids.
def pack_domain(obj):
    ids = obj["ids"]
    return _words([obj["range"], len(ids)] + list(ids))


def unpack_domain(buf):
    if len(buf) < 8:
        raise DecodeError("domain needs 8 bytes, %d remain" % len(buf), STATUS_SMALL)
    rng, n = _read_i32(buf, 0), _read_i32(buf, 4)
    if n < 0 or len(buf) < 8 + 4 * n:
        raise DecodeError("domain of %d ids does not fit %d bytes" % (n, len(buf)), STATUS_SMALL)
    ids = [_read_i32(buf, 8 + 4 * i) for i in range(n)]
    return {"range": rng, "ids": ids}, 8 + 4 * n


# Ranked domain: range type, n, n pairs of document id and rank.
def pack_ranked(obj):
    flat = []
    for doc, rank in obj["hits"]:
        flat += [doc, rank]
    return _words([obj["range"], len(obj["hits"])] + flat)


def unpack_ranked(buf):
    if len(buf) < 8:
        raise DecodeError("ranked domain needs 8 bytes, %d remain" % len(buf), STATUS_SMALL)
    rng, n = _read_i32(buf, 0), _read_i32(buf, 4)
    if n < 0 or len(buf) < 8 + 8 * n:
        raise DecodeError("ranked domain of %d hits does not fit %d bytes" % (n, len(buf)),
                          STATUS_SMALL)
    hits = [[_read_i32(buf, 8 + 8 * i), _read_i32(buf, 12 + 8 * i)] for i in range(n)]
    return {"range": rng, "hits": hits}, 8 + 8 * n


# Marking: n, n markers of six words (page, left, top, right, bottom, style).
def pack_marking(obj):
    flat = []
    for marker in obj["markers"]:
        if len(marker) != 6:
            raise ValueError("a marker has six words, not %d" % len(marker))
        flat += list(marker)
    return _words([len(obj["markers"])] + flat)


def unpack_marking(buf):
    if len(buf) < 4:
        raise DecodeError("marking needs 4 bytes, %d remain" % len(buf), STATUS_SMALL)
    n = _read_i32(buf, 0)
    if n < 0 or len(buf) < 4 + 24 * n:
        raise DecodeError("marking of %d markers does not fit %d bytes" % (n, len(buf)),
                          STATUS_SMALL)
    markers = [[_read_i32(buf, 4 + 24 * i + 4 * j) for j in range(6)] for i in range(n)]
    return {"markers": markers}, 4 + 24 * n


# Query: four counted id lists, text scope, match mode, time from, time to,
# then the pattern with its NUL, zero-padded to a multiple of 4.
def pack_query(obj):
    out = b""
    for name in QUERY_LISTS:
        ids = obj[name]
        out += _words([len(ids)] + list(ids))
    out += _words([obj[name] for name in QUERY_WORDS])
    pattern = json_to_text(obj["pattern"]) + b"\0"
    return out + pattern + b"\0" * (align4(len(pattern)) - len(pattern))


def unpack_query(buf):
    at = 0
    obj = {}
    for name in QUERY_LISTS:
        n = _read_i32(buf, at)
        if n < 0 or len(buf) - at - 4 < 4 * n:
            raise DecodeError("query list %s of %d ids does not fit" % (name, n), STATUS_SMALL)
        obj[name] = [_read_i32(buf, at + 4 + 4 * i) for i in range(n)]
        at += 4 + 4 * n
    for name in QUERY_WORDS:
        obj[name] = _read_i32(buf, at)
        at += 4
    end = bytes(buf).find(b"\0", at)
    if end < 0:
        raise DecodeError("query pattern has no NUL byte", STATUS_SMALL)
    obj["pattern"] = text_to_json(bytes(buf[at:end]))
    used = at + align4(end + 1 - at)
    if any(buf[end + 1:used]):
        raise DecodeError("non-zero fill behind the query pattern")
    return obj, used


KINDS = {
    "query": (pack_query, unpack_query),
    "domain": (pack_domain, unpack_domain),
    "ranked": (pack_ranked, unpack_ranked),
    "marking": (pack_marking, unpack_marking),
}
