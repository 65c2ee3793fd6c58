"""What each indexing opcode carries: the request's arguments behind opcode
and handle, and the reply's results behind its status word.

Field kinds: "i" signed word, "u" unsigned word, "s" string, "rest" raw bytes
to the end of the message, "ids" a count word followed by that many signed
words, "query" / "domain" / "ranked" / "marking" packed objects, "counted" a
count word followed by raw bytes to the end of the message (the count is
kept as it stands, so a disagreeing count survives a round trip)."""

NO_STATUS = None

# Request bodies.
REQUESTS = {
    0: [],
    1: [],
    2: [],
    3: [("table", "i"), ("name", "s"), ("after", "i")],
    4: [("table", "i"), ("id", "i"), ("name", "s")],
    5: [("table", "i"), ("id", "i")],
    6: [("table", "i"), ("id", "i")],
    7: [("table", "i"), ("name", "s")],
    8: [("table", "i"), ("document", "i"), ("item", "i")],
    9: [("table", "i"), ("document", "i"), ("item", "i")],
    10: [("table", "i"), ("document", "i")],
    11: [("table", "i"), ("document", "i")],
    12: [("table", "i"), ("order", "i"), ("first", "i"), ("maximum", "i")],
    13: [("table", "i"), ("id", "i")],
    14: [("document", "i")],
    15: [("document", "i")],
    16: [("document", "i")],
    17: [("document", "i"), ("created", "i"), ("creator", "i"), ("owner", "i")],
    18: [("document", "i"), ("mask", "i"), ("background", "i")],
    19: [("document", "i"), ("force", "i")],
    20: [("document", "i")],
    21: [("query", "query"), ("domain", "domain")],
    22: [("job", "i")],
    23: [("document", "i"), ("query", "query")],
    # Transport: chunked requests and stored-reply fetches.
    24: [("total", "i"), ("data", "rest")],
    25: [("token", "u"), ("data", "rest")],
    26: [("token", "u"), ("data", "rest")],
    27: [("token", "u"), ("max", "i")],
    29: [("job", "i")],
    30: [],
    31: [("mask", "i")],
    32: [("table", "i")],
}

# Reply results: (when, fields). "always": sent whatever the status; "ok": only
# when the status is 0; with no fields the reply is its status alone.
_STATUS_ONLY = ("ok", [])
REPLIES = {
    0: ("always", [("active", "i")]),
    1: _STATUS_ONLY,  # the new handle travels in the handle field
    2: _STATUS_ONLY,
    3: ("ok", [("id", "i")]),
    4: _STATUS_ONLY,
    5: _STATUS_ONLY,
    6: ("always", [("name", "s")]),
    7: ("always", [("id", "i")]),
    8: _STATUS_ONLY,
    9: _STATUS_ONLY,
    10: _STATUS_ONLY,
    11: ("ok", [("items", "ids")]),
    12: ("ok", [("names", "s"), ("count", "i")]),
    13: ("always", [("users", "i")]),
    14: ("always", [("mask", "u")]),
    15: ("always", [("creator", "i"), ("owner", "i"), ("type", "i"), ("created", "i")]),
    16: ("always", [("creator", "s"), ("owner", "s"), ("keywords", "s"), ("created", "i")]),
    17: _STATUS_ONLY,
    18: _STATUS_ONLY,
    19: _STATUS_ONLY,
    20: ("ok", [("exists", "i")]),
    21: ("ok", [("job", "i")]),
    22: ("ok", [("hits", "ranked")]),
    23: ("ok", [("marking", "marking")]),
    24: ("ok", [("token", "u")]),
    25: _STATUS_ONLY,
    26: _STATUS_ONLY,  # only when the request could not be reassembled
    27: ("ok", [("data", "counted")]),
    28: ("ok", [("token", "u"), ("total", "i")]),  # stored-reply notice
    29: ("always", [("state", "i")]),
    30: ("always", [("mask", "i")]),
    31: _STATUS_ONLY,
    32: ("always", [("id", "i")]),
}

REQUEST_OPCODES = sorted(REQUESTS)
REPLY_OPCODES = sorted(REPLIES)


def request_fields(op):
    """Fields of a request; None for an opcode without a request form (the
    body is then kept as raw bytes)."""
    return REQUESTS.get(op)


def reply_fields(op, status):
    """Fields behind the status word of a reply; None for an opcode that is
    not served (its reply has no status word)."""
    if op not in REPLIES:
        return None
    when, fields = REPLIES[op]
    if when == "always" or status == 0:
        return fields
    return []
