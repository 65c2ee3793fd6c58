"""Encodes and decodes whole indexing messages in their neutral JSON form
(see README.md): {"dir": "request", "op": N, "handle": H, "args": {...}} and
{"dir": "reply", "op": N, "handle": H, "status": S or null, "results": {...}}."""

import packed
import schema
import wire
from wire import DecodeError, to_i32

WORD_KINDS = ("i", "u")


def _check_keys(have, fields, what):
    want = {name for name, _ in fields}
    if set(have) != want:
        raise ValueError("%s holds %s, expected %s" % (what, sorted(have), sorted(want)))


def _push_field(builder, kind, value):
    if kind in WORD_KINDS:
        builder.word(value)
    elif kind == "s":
        builder.string(packed.json_to_text(value))
    elif kind == "rest":
        builder.raw(bytes.fromhex(value))
    elif kind == "ids":
        builder.word(len(value))
        for v in value:
            builder.word(v)
    elif kind == "counted":
        data = bytes.fromhex(value["hex"])
        builder.word(value.get("count", len(data)))
        builder.raw(data)
    else:
        builder.packed(packed.KINDS[kind][0](value))


def _pop_field(reader, kind):
    if kind == "i":
        return to_i32(reader.word())
    if kind == "u":
        return reader.word()
    if kind == "s":
        return packed.text_to_json(reader.string())
    if kind == "rest":
        return reader.rest().hex()
    if kind == "ids":
        n = to_i32(reader.word())
        if n < 0:
            raise DecodeError("negative count %d" % n)
        return [to_i32(reader.word()) for _ in range(n)]
    if kind == "counted":
        count = to_i32(reader.word())
        return {"count": count, "hex": reader.rest().hex()}
    unpack = packed.KINDS[kind][1]
    obj, used = unpack(reader.view())
    reader.skip(used)
    return obj


def _body_fields(msg):
    """The (name, kind) list of a message's body and the dict that holds it."""
    op = msg["op"]
    if msg["dir"] == "request":
        fields = schema.request_fields(op)
        if fields is None:
            fields = [("data", "rest")]
        return fields, msg.get("args", {})
    if msg["dir"] != "reply":
        raise ValueError("dir must be request or reply, not %r" % (msg["dir"],))
    status = msg.get("status")
    if status is None:
        return [], msg.get("results", {})
    fields = schema.reply_fields(op, wire.to_i32(wire.to_u32(status)))
    if fields is None:
        fields = [("data", "rest")]
    return fields, msg.get("results", {})


def encode(msg):
    """The bytes of a message given in JSON form; ValueError when malformed."""
    builder = wire.Builder(msg["op"], msg["handle"])
    fields, body = _body_fields(msg)
    _check_keys(body, fields, "body of %s %d" % (msg["dir"], msg["op"]))
    if msg["dir"] == "reply" and msg.get("status") is not None:
        builder.word(msg["status"])
    for name, kind in fields:
        _push_field(builder, kind, body[name])
    return builder.bytes()


def decode(direction, data, expect_op=None):
    """The JSON form of a message; DecodeError when the bytes do not hold a
    well-formed message of that direction.  expect_op, when given, is the
    opcode the caller expects (a reply to chunk 26 carries the reassembled
    request's own opcode, so a reply given 26 accepts any)."""
    reader = wire.Reader(data)
    op = reader.opcode
    if expect_op is not None and expect_op != op and not (direction == "reply" and
                                                          expect_op == 26):
        raise DecodeError("opcode %d where %d was expected" % (op, expect_op))
    msg = {"dir": direction, "op": op, "handle": reader.handle}
    if direction == "request":
        fields = schema.request_fields(op)
        if fields is None:
            fields = [("data", "rest")]
        msg["args"] = {name: _pop_field(reader, kind) for name, kind in fields}
    elif direction == "reply":
        if reader.at_end():
            msg["status"] = None
            msg["results"] = {}
        else:
            status = to_i32(reader.word())
            msg["status"] = status
            fields = schema.reply_fields(op, status)
            if fields is None:
                fields = [("data", "rest")]
            msg["results"] = {name: _pop_field(reader, kind) for name, kind in fields}
    else:
        raise ValueError("dir must be request or reply, not %r" % (direction,))
    if not reader.at_end():
        raise DecodeError("%d bytes behind the last item" % (len(data) - reader.pos))
    return msg


# Item tokens: the flat form the C++ adapter reads and writes.
def _ints(values):
    return ",".join(str(to_i32(wire.to_u32(v))) for v in values)


def _word_token(value):
    return "w:%d" % to_i32(wire.to_u32(value))


def object_token(kind, obj):
    if kind == "query":
        parts = [_ints(obj[name]) for name in packed.QUERY_LISTS]
        parts += [str(to_i32(wire.to_u32(obj[name]))) for name in packed.QUERY_WORDS]
        parts.append(packed.json_to_text(obj["pattern"]).hex())
        return "q:" + "/".join(parts)
    if kind == "domain":
        return "d:%d/%s" % (obj["range"], _ints(obj["ids"]))
    if kind == "ranked":
        return "k:%d/%s" % (obj["range"], _ints([v for hit in obj["hits"] for v in hit]))
    if kind == "marking":
        return "m:" + _ints([v for m in obj["markers"] for v in m])
    raise ValueError(kind)


def items(msg):
    """The message as item tokens: opcode and handle, then one token per item
    (w:N signed word, s:HEX string, r:HEX raw bytes, q: d: k: m: objects)."""
    tokens = [str(to_i32(wire.to_u32(msg["op"]))), str(wire.to_u32(msg["handle"]))]
    fields, body = _body_fields(msg)
    if msg["dir"] == "reply" and msg.get("status") is not None:
        tokens.append(_word_token(msg["status"]))
    for name, kind in fields:
        value = body[name]
        if kind in WORD_KINDS:
            tokens.append(_word_token(value))
        elif kind == "s":
            tokens.append("s:" + packed.json_to_text(value).hex())
        elif kind == "rest":
            tokens.append("r:" + value)
        elif kind == "ids":
            tokens.append(_word_token(len(value)))
            tokens += [_word_token(v) for v in value]
        elif kind == "counted":
            tokens.append(_word_token(value.get("count", len(value["hex"]) // 2)))
            tokens.append("r:" + value["hex"])
        else:
            tokens.append(object_token(kind, value))
    return tokens


def templates():
    """Every message shape as a line for the C++ adapter's generator:
    DIR OP KINDS, where the kinds letters are w (any word), z (word 0),
    n (non-zero word), s, r (raw rest), q, d, k, m, L (count and that many
    words), B (count and that many raw bytes); "-" for no items."""
    letters = {"i": "w", "u": "w", "s": "s", "rest": "r", "ids": "L", "counted": "B",
               "query": "q", "domain": "d", "ranked": "k", "marking": "m"}
    out = []
    for op in schema.REQUEST_OPCODES:
        kinds = "".join(letters[k] for _, k in schema.REQUESTS[op])
        out.append("request %d %s" % (op, kinds or "-"))
    for op in schema.REPLY_OPCODES:
        when, fields = schema.REPLIES[op]
        kinds = "".join(letters[k] for _, k in fields)
        out.append("reply %d -" % op)  # no status word
        if when == "always":
            out.append("reply %d w%s" % (op, kinds))
        elif kinds:
            out.append("reply %d z%s" % (op, kinds))
            out.append("reply %d n" % op)
        else:
            out.append("reply %d w" % op)
    return out
