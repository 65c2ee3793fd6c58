#!/usr/bin/python3
# vCards judged and made by python3-vobject: "dump FILE" prints each card's
# fields as one JSON object per line; "make4 FILE" writes a vCard 4.0 file.
import json
import sys

import vobject


def first(card, name):
    items = card.contents.get(name, [])
    return items


def dump(path):
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    for card in vobject.readComponents(text):
        out = {"version": card.version.value}
        n = card.n.value
        out["last"] = n.family
        out["first"] = n.given
        out["fn"] = card.fn.value
        for tel in first(card, "tel"):
            kinds = [t.upper() for t in tel.params.get("TYPE", [])]
            out["fax" if "FAX" in kinds else "phone"] = tel.value
        for name in ("email", "title", "note"):
            if name in card.contents:
                out[name] = card.contents[name][0].value
        if "org" in card.contents:
            out["org"] = card.org.value[0]
        if "adr" in card.contents:
            out["street"] = card.adr.value.street
        print(json.dumps(out, sort_keys=True, ensure_ascii=False))


def make4(path):
    card = vobject.vCard()
    card.add("n").value = vobject.vcard.Name(family="Vier", given="Vera")
    card.add("fn").value = "Vera Vier"
    tel = card.add("tel")
    tel.value = "5554004"
    tel.type_param = "fax"
    voice = card.add("tel")
    voice.value = "5554005"
    voice.type_param = "voice"
    card.add("email").value = "vera@example.org"
    card.add("org").value = ["Vier GmbH"]
    card.add("title").value = "Leiterin"
    card.add("note").value = "line one\nline two; with, marks"
    adr = card.add("adr")
    adr.value = vobject.vcard.Address(street="Weg 4", city="Ort", code="4444")
    text = card.serialize().replace("VERSION:3.0", "VERSION:4.0")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    {"dump": dump, "make4": make4}[sys.argv[1]](sys.argv[2])
