"""The mutations of the fuzzer: each takes a document (one file, or an indirect document's
index and components) and breaks it in one way, noting what it did."""

import random
import struct
import sys
from dataclasses import dataclass
from pathlib import Path

from djvuiff import (
    ENTRY_HAS_NAME,
    ENTRY_HAS_TITLE,
    ENTRY_INCLUDE,
    ENTRY_PAGE,
    ENTRY_THUMBNAILS,
    MAGIC,
    Chunk,
    DirEntry,
    Document,
    ParseError,
    emit_all,
)

ROOT = Path(__file__).resolve().parents[2]
IW44_CHUNKS = {b"BG44", b"FG44", b"BM44", b"PM44"}

sys.setrecursionlimit(20000)  # deeply nested forms are one of the mutations


# ---- seeds --------------------------------------------------------------------------------


@dataclass
class Seed:
    name: str  # shown in reports
    files: dict  # relative name -> bytes
    main: str  # the file handed to DjVuConvert
    kind: str  # "single", "bundled", "indirect" or "raw"


def load_seeds(paths):
    seeds = []
    for path in paths:
        path = Path(path)
        if path.is_dir():
            index = path / "index.djvu"
            if not index.exists():
                continue
            files = {p.name: p.read_bytes() for p in sorted(path.iterdir()) if p.is_file()}
            seeds.append(
                Seed(
                    str(path.relative_to(ROOT) if path.is_relative_to(ROOT) else path),
                    files,
                    "index.djvu",
                    "indirect",
                )
            )
            continue
        data = path.read_bytes()
        try:
            doc = Document(data)
            kind = "bundled" if doc.root.kind == b"DJVM" else "single"
        except ParseError:
            kind = "raw"
        shown = str(path.relative_to(ROOT) if path.is_relative_to(ROOT) else path)
        seeds.append(Seed(shown, {"in.djvu": data}, "in.djvu", kind))
    return seeds


def default_seed_paths():
    fixtures = ROOT / "tests" / "fixtures"
    paths = [
        p for p in sorted(fixtures.rglob("*.djvu")) if "fuzz" not in p.relative_to(fixtures).parts
    ]
    # Components of indirect documents are mutated through their index.
    folders = sorted(
        {p.parent for p in paths if (p.parent / "index.djvu").exists() and p.parent != fixtures}
    )
    paths = [p for p in paths if p.parent not in folders]
    paths += folders
    paths += sorted((ROOT / "resources" / "Samples").glob("*.djvu"))
    return paths


# ---- mutants ------------------------------------------------------------------------------


class Mutant:
    def __init__(self, seed, codec, donors):
        self.seed = seed
        self.codec = codec
        self.donors = donors
        self.main = seed.main
        self.docs = {}
        self.raw = dict(seed.files)
        for name, data in seed.files.items():
            try:
                self.docs[name] = Document(data)
            except ParseError:
                pass
        self.specials = {}  # name -> "fifo" | "dir" | "link:<target>" | "absent"
        self.notes = []
        self.byte_ops = []  # (order, name, function(rng, bytes, spans) -> bytes)
        self.stall = None  # a shorter stall limit for inputs that can only stall

    def note(self, text):
        self.notes.append(text)

    def pick_doc(self, rng, want=None):
        names = [
            n for n, d in self.docs.items() if n not in self.specials and (want is None or want(d))
        ]
        if not names:
            return None, None
        name = self.main if self.main in names and rng.random() < 0.5 else rng.choice(names)
        return name, self.docs[name]

    def pick_file(self, rng):
        """Any file of the set but the special ones, or None."""
        names = [n for n in self.raw if n not in self.specials]
        return rng.choice(names) if names else None

    def indirect_index(self):
        doc = self.docs.get(self.main)
        if self.seed.kind != "indirect" or doc is None:
            return None
        directory = doc.load_directory(self.codec)
        return doc if directory is not None and not directory.bundled else None

    def add_file(self, name, chunks):
        data, _ = emit_all(chunks, MAGIC)
        self.raw[name] = bytes(data)
        self.docs[name] = Document(bytes(data))

    def finish(self, rng):
        """The files as written for the run: name -> bytes."""
        files = {}
        for name, data in self.raw.items():
            doc = self.docs.get(name)
            files[name] = (data, []) if doc is None else doc.serialize(self.codec)
        for order, name, op in sorted(self.byte_ops, key=lambda o: o[0]):
            if name in files:
                data, spans = files[name]
                files[name] = (op(rng, bytearray(data), spans), spans if order == 0 else [])
        return {name: bytes(data) for name, (data, _) in files.items() if name not in self.specials}


# ---- mutations on the chunk tree ----------------------------------------------------------

ODD_SIZES = [
    (0, 0),
    (32000, 32000),
    (65535, 1),
    (1, 65535),
    (0, 1),
    (1, 0),
    (65535, 65535),
    (32767, 32767),
    (1, 1),
    (20000, 3),
]


def info_bytes(data):
    # width, height (big-endian), minor, major, dpi (little-endian), gamma, flags
    padded = bytearray(data[:10]) + bytearray(
        b"\x04\xd8\x06\xd4\x18\x00\x2c\x01\x16\x01"[len(data) :]
    )
    return padded


def chunks_named(doc, ids):
    return [(c, p) for c, p in doc.walk() if not c.is_form() and c.cid in ids]


def op_info_size(rng, m):
    name, doc = m.pick_doc(rng, lambda d: chunks_named(d, {b"INFO"}))
    if doc is None:
        return False
    chunk, _ = rng.choice(chunks_named(doc, {b"INFO"}))
    width, height = (
        rng.choice(ODD_SIZES)
        if rng.random() < 0.8
        else (rng.randrange(65536), rng.randrange(65536))
    )
    info = info_bytes(chunk.data)
    info[0:4] = struct.pack(">HH", width, height)
    chunk.data = bytes(info)
    m.note(f"{name}: INFO size {width}x{height}")
    return True


def op_info_dpi(rng, m):
    name, doc = m.pick_doc(rng, lambda d: chunks_named(d, {b"INFO"}))
    if doc is None:
        return False
    chunk, _ = rng.choice(chunks_named(doc, {b"INFO"}))
    dpi = rng.choice([0, 1, 2, 24, 65535, 6000, 32768])
    info = info_bytes(chunk.data)
    info[6:8] = struct.pack("<H", dpi)
    chunk.data = bytes(info)
    m.note(f"{name}: INFO dpi {dpi}")
    return True


def op_info_fields(rng, m):
    name, doc = m.pick_doc(rng, lambda d: chunks_named(d, {b"INFO"}))
    if doc is None:
        return False
    chunk, _ = rng.choice(chunks_named(doc, {b"INFO"}))
    what = rng.choice(["short", "long", "version", "rotation", "gamma"])
    info = info_bytes(chunk.data)
    if what == "short":
        chunk.data = chunk.data[: rng.randrange(0, 10)]
    elif what == "long":
        chunk.data = bytes(info) + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
    elif what == "version":
        info[4], info[5] = rng.randrange(256), rng.randrange(256)
        chunk.data = bytes(info)
    elif what == "rotation":
        info[9] = rng.randrange(256)
        chunk.data = bytes(info)
    else:
        info[8] = rng.choice([0, 1, 255, rng.randrange(256)])
        chunk.data = bytes(info)
    m.note(f"{name}: INFO {what} ({len(chunk.data)} bytes)")
    return True


def op_iw44_header(rng, m):
    name, doc = m.pick_doc(
        rng, lambda d: any(c.data[:1] == b"\0" for c, _ in chunks_named(d, IW44_CHUNKS))
    )
    if doc is None:
        return False
    chunk = rng.choice([c for c, _ in chunks_named(doc, IW44_CHUNKS) if c.data[:1] == b"\0"])
    data = bytearray(chunk.data.ljust(9, b"\0"))
    what = rng.choice(["size", "size", "slices", "version"])
    if what == "size":
        width, height = rng.choice(ODD_SIZES)
        data[4:8] = struct.pack(">HH", width, height)
        what = f"size {width}x{height}"
    elif what == "slices":
        data[1] = rng.choice([0, 1, 140, 255])
    else:
        data[2], data[3] = rng.randrange(256), rng.randrange(256)
    chunk.data = bytes(data)
    m.note(f"{name}: {chunk.cid.decode()} header {what}")
    return True


BIG_PAGES = [(12000, 12000), (14000, 10000), (65535, 2200), (2200, 65535), (12247, 12247)]


def op_big_page(rng, m):
    """A page just under the renderer's pixel limit whose IW44 layers claim the same size, so
    that decoding, not the size check, meets the memory cap."""
    name, doc = m.pick_doc(
        rng, lambda d: any(p for p in page_forms(d) if chunks_named_in(p, IW44_CHUNKS))
    )
    if doc is None:
        return False
    form = rng.choice([p for p in page_forms(doc) if chunks_named_in(p, IW44_CHUNKS)])
    width, height = rng.choice(BIG_PAGES)
    for chunk in form.children:
        if chunk.cid == b"INFO":
            info = info_bytes(chunk.data)
            info[0:4] = struct.pack(">HH", width, height)
            chunk.data = bytes(info)
        elif chunk.cid in IW44_CHUNKS and chunk.data[:1] == b"\0" and len(chunk.data) >= 8:
            data = bytearray(chunk.data)
            data[4:8] = struct.pack(">HH", width, height)
            chunk.data = bytes(data)
    m.note(f"{name}: page and its IW44 layers {width}x{height}")
    return True


def chunks_named_in(form, ids):
    return [c for c in form.children if not c.is_form() and c.cid in ids]


def non_root_chunks(doc):
    return [(c, p) for c, p in doc.walk() if p is not None]


def op_drop_chunk(rng, m):
    name, doc = m.pick_doc(rng, non_root_chunks)
    if doc is None:
        return False
    chunk, parent = rng.choice(non_root_chunks(doc))
    parent.children.remove(chunk)
    m.note(f"{name}: dropped {chunk.label()}")
    return True


def op_duplicate_chunk(rng, m):
    name, doc = m.pick_doc(rng, non_root_chunks)
    if doc is None:
        return False
    chunk, parent = rng.choice(non_root_chunks(doc))
    copies = rng.choice([1, 1, 1, 2, 50])
    where = rng.randrange(len(parent.children) + 1)
    for _ in range(copies):
        parent.children.insert(where, chunk.clone())
    m.note(f"{name}: {chunk.label()} duplicated x{copies}")
    return True


def op_move_chunk(rng, m):
    name, doc = m.pick_doc(
        rng, lambda d: any(p is not None and len(p.children) > 1 for _, p in d.walk())
    )
    if doc is None:
        return False
    parent = rng.choice([p for _, p in doc.walk() if p is not None and len(p.children) > 1])
    i, j = rng.sample(range(len(parent.children)), 2)
    parent.children[i], parent.children[j] = parent.children[j], parent.children[i]
    m.note(f"{name}: swapped {parent.children[j].label()} and {parent.children[i].label()}")
    return True


def op_splice(rng, m):
    name, doc = m.pick_doc(rng)
    if doc is None or not m.donors:
        return False
    forms = [c for c, _ in doc.walk() if c.is_form()]
    target = rng.choice(forms)
    donor = rng.choice(m.donors)
    target.children.insert(rng.randrange(len(target.children) + 1), donor.clone())
    m.note(f"{name}: {donor.label()} from another document into {target.label()}")
    return True


def op_payload(rng, m):
    name, doc = m.pick_doc(rng, lambda d: any(not c.is_form() for c, _ in d.walk()))
    if doc is None:
        return False
    chunk = rng.choice([c for c, _ in doc.walk() if not c.is_form()])
    what = rng.choice(["empty", "one byte", "random", "random 64 KiB", "zeros 1 MiB", "repeated"])
    if what == "empty":
        chunk.data = b""
    elif what == "one byte":
        chunk.data = bytes([rng.randrange(256)])
    elif what == "random":
        chunk.data = rng.randbytes(max(1, len(chunk.data)))
    elif what == "random 64 KiB":
        chunk.data = rng.randbytes(65536)
    elif what == "zeros 1 MiB":
        chunk.data = bytes(1 << 20)
    else:
        chunk.data = chunk.data * rng.choice([2, 16, 200])
    m.note(f"{name}: {chunk.label()} payload {what}")
    return True


def op_nest(rng, m):
    name, doc = m.pick_doc(rng)
    if doc is None:
        return False
    forms = [c for c, _ in doc.walk() if c.is_form() and c.kind in (b"DJVU", b"DJVI")]
    if not forms:
        return False
    form = rng.choice(forms)
    depth = rng.choice([2, 3, 10, 200, 3000])
    kind = rng.choice([b"DJVU", b"DJVI", form.kind])
    inner = form.children
    for _ in range(depth - 1):
        inner = [Chunk(b"FORM", kind=kind, children=inner)]
    form.children = inner
    m.note(f"{name}: {form.label()} body nested {depth} forms deep")
    return True


def op_two_roots(rng, m):
    name, doc = m.pick_doc(rng)
    if doc is None:
        return False
    what = rng.choice(["copy", "donor", "garbage"])
    if what == "copy":
        doc.chunks.append(doc.root.clone())
    elif what == "donor" and m.donors:
        doc.chunks.append(rng.choice(m.donors).clone())
    else:
        doc.chunks.append(Chunk(b"JUNK", rng.randbytes(rng.randrange(1, 300))))
    m.note(f"{name}: second top-level chunk ({what})")
    return True


def include_chunk(ident):
    return Chunk(b"INCL", ident)


def include_form(ident_next, payload=None):
    children = [include_chunk(ident_next)] if ident_next is not None else []
    if payload is not None:
        children.append(payload)
    return Chunk(b"FORM", kind=b"DJVI", children=children)


def page_forms(doc):
    return [c for c, _ in doc.walk() if c.is_form() and c.kind == b"DJVU"]


def insert_include(rng, form, ident):
    at = 1 if form.children and form.children[0].cid == b"INFO" else 0
    form.children.insert(rng.choice([at, len(form.children)]), include_chunk(ident))


def op_include_cycle(rng, m):
    """Pages and include files that include themselves or each other, or nest very deep."""
    if m.seed.kind == "bundled":
        return include_cycle_bundled(rng, m)
    if m.seed.kind == "indirect":
        return include_cycle_indirect(rng, m)
    if m.seed.kind == "single":
        return include_cycle_single(rng, m)
    return False


def ring_ids(rng, prefix, ext=".djvi", longest=3000):
    """Include files in a ring, a self-loop or a long chain; as separate files the chains stay
    short enough to be kept as a finding."""
    shape = rng.choice(["ring", "ring", "chain", "self"])
    count = {
        "ring": rng.choice([1, 2, 3, 7]),
        "chain": min(longest, rng.choice([30, 200, 3000])),
        "self": 1,
    }[shape]
    ids = [f"{prefix}{i:04d}{ext}".encode() for i in range(count)]
    # Where each one points: the next (ring), the next and nothing at the end (chain).
    targets = {"ring": ids[1:] + ids[:1], "chain": ids[1:] + [None], "self": ids}[shape]
    return shape, ids, targets


def include_cycle_bundled(rng, m):
    doc = m.docs.get(m.main)
    directory = doc.load_directory(m.codec) if doc else None
    if directory is None or not directory.bundled:
        return False
    pages = [
        (e, f) for e, f in zip(directory.entries, doc.components()) if e.flags & 0x3F == ENTRY_PAGE
    ]
    if not pages:
        return False
    what = rng.choice(["page includes itself", "pages include each other", "include files"])
    if what == "page includes itself":
        entry, form = rng.choice(pages)
        insert_include(rng, form, entry.ident)
    elif what == "pages include each other" and len(pages) > 1:
        (a, fa), (b, fb) = rng.sample(pages, 2)
        insert_include(rng, fa, b.ident)
        insert_include(rng, fb, a.ident)
    else:
        shape, ids, targets = ring_ids(rng, "inc")
        payload = (
            next((c for c, _ in doc.walk() if c.cid in (b"Djbz", b"ANTz")), None)
            if rng.random() < 0.3
            else None
        )
        first = next(
            (i for i, c in enumerate(doc.root.children) if c.is_form()), len(doc.root.children)
        )
        at = rng.choice([len(doc.root.children), first])
        forms = [include_form(t, payload) for t in targets]
        # Components and directory entries must stay in the same order.
        component_index = sum(1 for c in doc.root.children[:at] if c.is_form())
        doc.root.children[at:at] = forms
        directory.entries[component_index:component_index] = [
            DirEntry(0, ENTRY_INCLUDE, i) for i in ids
        ]
        doc.directory_dirty = True
        entry, form = rng.choice(pages)
        insert_include(rng, form, ids[0])
        what = f"{len(ids)} include files in a {shape}"
    m.note(f"{m.main}: {what}")
    return True


def include_cycle_indirect(rng, m):
    doc = m.indirect_index()
    if doc is None:
        return False
    directory = doc.directory
    pages = [
        e
        for e in directory.entries
        if e.flags & 0x3F == ENTRY_PAGE and e.ident.decode("latin-1") in m.docs
    ]
    if not pages:
        return False
    what = rng.choice(
        [
            "page includes itself",
            "pages include each other",
            "include files",
            "page includes the index",
        ]
    )
    if what == "page includes itself":
        page = rng.choice(pages)
        insert_include(rng, m.docs[page.ident.decode()].root, page.ident)
    elif what == "pages include each other" and len(pages) > 1:
        a, b = rng.sample(pages, 2)
        insert_include(rng, m.docs[a.ident.decode()].root, b.ident)
        insert_include(rng, m.docs[b.ident.decode()].root, a.ident)
    elif what == "page includes the index":
        page = rng.choice(pages)
        insert_include(rng, m.docs[page.ident.decode()].root, m.main.encode())
    else:
        shape, ids, targets = ring_ids(rng, "inc", longest=200)
        for ident, target in zip(ids, targets):
            m.add_file(ident.decode(), [include_form(target)])
        directory.entries.extend(DirEntry(0, ENTRY_INCLUDE, i) for i in ids)
        doc.directory_dirty = True
        page = rng.choice(pages)
        insert_include(rng, m.docs[page.ident.decode()].root, ids[0])
        what = f"{len(ids)} include files in a {shape}"
    m.note(f"{m.main}: {what}")
    return True


def include_cycle_single(rng, m):
    doc = m.docs.get(m.main)
    if doc is None or doc.root.kind != b"DJVU":
        return False
    what = rng.choice(["page includes itself", "include files beside it"])
    if what == "page includes itself":
        insert_include(rng, doc.root, m.main.encode())
    else:
        shape, ids, targets = ring_ids(rng, "inc", longest=200)
        for ident, target in zip(ids, targets):
            m.add_file(
                ident.decode(), [include_form(target if target is not None else m.main.encode())]
            )
        insert_include(rng, doc.root, ids[0])
        what = f"{len(ids)} include files in a {shape} beside it"
    m.note(f"{m.main}: {what}")
    return True


def op_directory_table(rng, m):
    """Sizes, flags and names inside the compressed directory table."""
    names = [
        n
        for n, d in m.docs.items()
        if n not in m.specials and d.load_directory(m.codec) is not None
    ]
    if not names or m.codec.program is None:
        return False
    name = rng.choice(names)
    doc = m.docs[name]
    directory = doc.directory
    if not directory.entries:
        return False
    entry = rng.choice(directory.entries)
    others = [e for e in directory.entries if e is not entry]
    what = rng.choice(["size", "size", "flags", "type", "id", "id", "name", "drop", "count"])
    if what == "size":
        entry.size = rng.choice(
            [0, 1, 0xFFFFFF, entry.size + 1, max(0, entry.size - 1), rng.randrange(1 << 24)]
        )
        entry.size_fixed = True
        what = f"entry size {entry.size}"
    elif what == "flags":
        entry.flags = rng.randrange(256)
        what = f"entry flags {entry.flags:#x}"
    elif what == "type":
        entry.flags = (entry.flags & 0xC0) | rng.choice(
            [ENTRY_INCLUDE, ENTRY_PAGE, ENTRY_THUMBNAILS, 3, 0x3F]
        )
        what = f"entry type {entry.flags & 0x3F}"
    elif what == "id":
        choices = [
            b"",
            m.main.encode(),
            b"../" * 12 + b"dev/zero",
            b"x" * 5000,
            b"sub/dir/p.djvu",
            b"missing.djvu",
        ]
        if others:
            choices.append(rng.choice(others).ident)
        entry.ident = rng.choice(choices)
        what = f"entry id {entry.ident[:40]!r}"
    elif what == "name":
        entry.flags |= ENTRY_HAS_NAME | ENTRY_HAS_TITLE
        entry.name = rng.choice([b"", b"\xff\xfe", b"n" * 3000, entry.ident])
        entry.title = rng.randbytes(rng.randrange(0, 20)).replace(b"\0", b"")
        what = "entry name and title"
    elif what == "drop":
        directory.entries.remove(entry)
        what = f"entry {entry.ident[:40]!r} dropped"
    else:
        doc.directory_dirty = True
        # Entries and the count field disagree.
        count = rng.choice([0, 1, len(directory.entries) + 1, 0xFFFF])
        for e, form in zip(directory.entries, doc.components()):
            if not e.size_fixed:
                e.size = len(emit_all([form])[0])
        doc.dirm().data = directory.encode(m.codec, count=count)
        doc.directory_dirty = False
        doc.fix_offsets = False
        m.note(f"{name}: directory count {count} for {len(directory.entries)} entries")
        return True
    doc.directory_dirty = True
    m.note(f"{name}: directory {what}")
    return True


# ---- mutations on the bytes ---------------------------------------------------------------


def op_length(rng, m):
    name, doc = m.pick_doc(rng)
    if doc is None:
        return False

    def apply(rng, data, spans):
        span = rng.choice(spans)
        size = span.end - span.body
        value = (
            rng.choice(
                [
                    0,
                    0xFFFFFFFF,
                    0x7FFFFFFF,
                    0x80000000,
                    size + 1,
                    size - 1,
                    size + 2,
                    len(data) - span.body,
                    len(data) - span.body + 1,
                    len(data) * 16,
                    rng.randrange(1 << 32),
                ]
            )
            & 0xFFFFFFFF
        )
        data[span.header + 4 : span.header + 8] = struct.pack(">I", value)
        m.note(f"{name}: {span.chunk.label()} at {span.header} length {size} -> {value:#x}")
        return data

    m.byte_ops.append((0, name, apply))
    return True


def op_flip(rng, m):
    name = m.pick_file(rng)
    if name is None:
        return False

    def apply(rng, data, spans):
        leaves = [s for s in spans if not s.chunk.is_form() and s.end > s.body]
        if leaves and rng.random() < 0.6:
            span = rng.choice(leaves)
            low, high, where = span.body, span.end, span.chunk.label()
        else:
            low, high, where = 0, len(data), "anywhere"
        if high <= low:
            return data
        flips = rng.choice([1, 1, 2, 4, 16, 64])
        for _ in range(flips):
            data[rng.randrange(low, high)] ^= 1 << rng.randrange(8)
        m.note(f"{name}: {flips} bit flips in {where}")
        return data

    m.byte_ops.append((0, name, apply))
    return True


def op_bytes(rng, m):
    name = m.pick_file(rng)
    if name is None:
        return False

    def apply(rng, data, spans):
        if not data:
            return data
        what = rng.choice(["set", "insert", "delete"])
        for _ in range(rng.choice([1, 2, 4])):
            at = rng.randrange(len(data))
            value = rng.choice([0x00, 0xFF, 0x7F, 0x80, 0x01, rng.randrange(256)])
            if what == "set":
                data[at] = value
            elif what == "insert":
                data[at:at] = bytes([value] * rng.choice([1, 2, 3, 4]))
            elif len(data) > 1:
                del data[at : at + rng.choice([1, 2, 3, 4])]
        m.note(f"{name}: bytes {what}")
        return data

    m.byte_ops.append((1, name, apply))
    return True


def op_truncate(rng, m):
    name = m.pick_file(rng)
    if name is None:
        return False

    def apply(rng, data, spans):
        if spans and rng.random() < 0.6:
            span = rng.choice(spans)
            at = rng.choice(
                [
                    span.header,
                    span.header + 4,
                    span.body,
                    span.end,
                    (span.body + span.end) // 2,
                    span.end - 1,
                ]
            )
            where = f"at {span.chunk.label()}"
        else:
            at = rng.choice([0, 1, 4, 8, 12, 15, 16, rng.randrange(max(1, len(data)))])
            where = "inside"
        at = max(0, min(at, len(data)))
        m.note(f"{name}: truncated {where} to {at} of {len(data)} bytes")
        return data[:at]

    m.byte_ops.append((2, name, apply))
    return True


def bundled_dirm_span(spans):
    for span in spans:
        if span.chunk.cid == b"DIRM" and span.depth == 1 and span.end - span.body >= 3:
            return span
    return None


def op_directory_offsets(rng, m):
    name, doc = m.pick_doc(rng, lambda d: d.dirm() is not None and d.dirm().data[:1] >= b"\x80")
    if doc is None:
        return False

    def apply(rng, data, spans):
        dirm = bundled_dirm_span(spans)
        if dirm is None:
            return data
        count = struct.unpack(">H", data[dirm.body + 1 : dirm.body + 3])[0]
        slots = [dirm.body + 3 + 4 * i for i in range(count) if dirm.body + 7 + 4 * i <= dirm.end]
        if not slots:
            return data
        slot = rng.choice(slots)
        own = struct.unpack(">I", data[slot : slot + 4])[0]
        other = struct.unpack(">I", data[(o := rng.choice(slots)) : o + 4])[0]
        value = (
            rng.choice(
                [
                    0,
                    4,
                    8,
                    len(data),
                    len(data) + 1000,
                    0xFFFFFFFF,
                    0x7FFFFFFF,
                    other,
                    own + 1,
                    own - 1,
                    own + 8,
                    dirm.header,
                    rng.randrange(max(1, len(data))),
                ]
            )
            & 0xFFFFFFFF
        )
        data[slot : slot + 4] = struct.pack(">I", value)
        m.note(f"{name}: directory offset {own} -> {value:#x}")
        return data

    doc.fix_offsets = True
    m.byte_ops.append((0, name, apply))
    return True


def op_directory_head(rng, m):
    name, doc = m.pick_doc(rng, lambda d: d.dirm() is not None)
    if doc is None:
        return False

    def apply(rng, data, spans):
        dirm = next((s for s in spans if s.chunk.cid == b"DIRM" and s.end - s.body >= 3), None)
        if dirm is None:
            return data
        if rng.random() < 0.5:
            count = rng.choice([0, 1, 2, 0xFFFF, rng.randrange(0x10000)])
            data[dirm.body + 1 : dirm.body + 3] = struct.pack(">H", count)
            m.note(f"{name}: directory count field {count}")
        else:
            data[dirm.body] = rng.choice([data[dirm.body] ^ 0x80, 0, 0xFF, 0x82])
            m.note(f"{name}: directory version byte {data[dirm.body]:#x}")
        return data

    m.byte_ops.append((0, name, apply))
    return True


# ---- mutations on the files themselves ----------------------------------------------------


def op_special_component(rng, m):
    """A component of an indirect document that is not a plain file: a named pipe nobody
    writes to, a folder, a link to a device or to nowhere, or no file at all."""
    doc = m.indirect_index()
    if doc is None:
        return False
    components = [
        e.ident.decode("latin-1")
        for e in doc.directory.entries
        if e.ident.decode("latin-1") in m.raw
    ]
    if not components:
        return False
    name = rng.choice(components)
    kind = rng.choice(
        ["fifo", "fifo", "dir", "link:/dev/zero", "link:missing-target", f"link:{name}", "absent"]
    )
    m.specials[name] = kind
    m.stall = 3  # nothing can come of it but a stall
    m.note(f"component {name} is {kind}")
    return True


def op_special_main(rng, m):
    kind = rng.choice(["fifo", "dir", "link:/dev/zero", "link:in.djvu"])
    m.specials[m.main] = kind
    m.stall = 3
    m.note(f"the document itself is {kind}")
    return True


# ---- what VellumFinish carries over: hidden text, annotations, the outline -------------------

PACKED = {b"TXTz": b"TXTa", b"ANTz": b"ANTa", b"NAVM": None}


def resized(m, doc):
    """A bundled document's directory gets the new sizes of its components, so that what
    changed inside them is read rather than cut off."""
    if doc.root.kind == b"DJVM" and doc.load_directory(m.codec) is not None:
        doc.directory_dirty = True


def op_plain_payload(rng, m):
    """Hidden text, annotations or the outline damaged under their compression, so that the
    damage reaches the reader: bit flips, bytes set, cut short or a slice repeated."""
    if m.codec.program is None:
        return False
    ids = set(PACKED) | {b"TXTa", b"ANTa"}
    name, doc = m.pick_doc(rng, lambda d: chunks_named(d, ids))
    if doc is None:
        return False
    chunk, _ = rng.choice(chunks_named(doc, ids))
    plain = m.codec.decode(chunk.data) if chunk.cid in PACKED else chunk.data
    if not plain:
        return False
    data = bytearray(plain)
    what = rng.choice(["flips", "set", "cut", "repeat", "insert"])
    if what == "flips":
        for _ in range(rng.choice([1, 2, 8])):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif what == "set":
        for _ in range(rng.choice([1, 2, 4])):
            data[rng.randrange(len(data))] = rng.choice([0, 0xFF, 0x7F, 0x80, rng.randrange(256)])
    elif what == "cut":
        del data[rng.randrange(len(data)) :]
    elif what == "repeat":
        at = rng.randrange(len(data))
        piece = data[at : at + rng.randrange(1, 64)]
        data[at:at] = piece * rng.choice([1, 2, 100, 5000])
    else:
        at = rng.randrange(len(data) + 1)
        data[at:at] = rng.choice([b"(", b")", b'"', b"\\", b"\xff\xfe", b"1e308", b"-1e308",
                                  b"999999999999", b"(((((((", b"\x00"])
    packed = PACKED.get(chunk.cid, chunk.cid)
    if chunk.cid in PACKED and (packed is None or rng.random() < 0.7):
        encoded = m.codec.encode(bytes(data))
        if encoded is None:
            return False
        chunk.data = encoded
    else:
        chunk.cid, chunk.data = packed or chunk.cid, bytes(data)
    resized(m, doc)
    m.note(f"{name}: {chunk.label()} {what} in its plain payload")
    return True


def hostile_annotations(rng):
    what = rng.choice(["deep", "doubles", "many links", "metadata", "strings", "unbalanced"])
    if what == "deep":
        depth = rng.choice([100, 1000, 10000, 100000])
        text = b'(maparea "#1" "" ' + b"(" * depth + b"rect 0 0 1 1" + b")" * depth + b")"
    elif what == "doubles":
        n = [b"1e308", b"-1e308", b"1e-300", b"2.5", b"nan", b"inf", b"536870911", b"-536870912"]
        text = b"".join(
            b'(maparea "#1" "x" (%s %s %s %s %s))\n'
            % (rng.choice([b"rect", b"oval", b"text", b"poly", b"line"]),
               *(rng.choice(n) for _ in range(4)))
            for _ in range(8)
        )
    elif what == "many links":
        text = b"".join(
            b'(maparea "#%d" "link %d" (rect %d %d 10 10))\n' % (i, i, i, i)
            for i in range(rng.choice([1000, 100000]))
        )
    elif what == "metadata":
        value = rng.choice([b"\xff\xfe\xe9", b"x" * (1 << 20), b"\\000", b"", b"\\377\\376"])
        text = b'(metadata (Title "%s") (Author "%s") (CreationDate "%s") (%s "v"))' % (
            value, value, rng.choice([b"2014-02-30T25:61:61+99:99", b"9999999999", value]),
            rng.choice([b"Title", b"x" * 5000, b"|odd key|"]))
    elif what == "strings":
        text = b'(maparea "%s" "%s" (rect 0 0 10 10))' % (
            rng.choice([b"\\377\\376", b"#", b"#0", b"#-2147483648", b"javascript:x", b"\xc0\xaf"]),
            rng.choice([b"\xe9t\xe9", b"\\n\\t", b"x" * 100000]))
    else:
        text = rng.choice([b"(maparea", b")))", b'(metadata (Title "open', b"(", b"#"])
    return what, text


def op_hostile_annotations(rng, m):
    """A page's annotations replaced by s-expression text no writer makes."""
    name, doc = m.pick_doc(rng, lambda d: page_forms(d) or shared_forms(d))
    if doc is None:
        return False
    form = rng.choice(page_forms(doc) + shared_forms(doc))
    what, text = hostile_annotations(rng)
    form.children = [c for c in form.children if c.cid not in (b"ANTa", b"ANTz")]
    if rng.random() < 0.5 or m.codec.program is None:
        form.children.append(Chunk(b"ANTa", text))
    else:
        encoded = m.codec.encode(text)
        if encoded is None:
            return False
        form.children.append(Chunk(b"ANTz", encoded))
    resized(m, doc)
    m.note(f"{name}: {form.label()} annotations {what}")
    return True


def shared_forms(doc):
    return [c for c, _ in doc.walk() if c.is_form() and c.kind == b"DJVI"]


def text_zone(kind, box, start, length, children):
    x, y, w, h = box
    out = bytes([kind]) + struct.pack(">HHHHH", *(v + 0x8000 & 0xFFFF for v in (x, y, w, h, start)))
    out += length.to_bytes(3, "big") + len(children).to_bytes(3, "big")
    return out + b"".join(children)


def hostile_text(rng):
    what = rng.choice(["deep", "wide", "boxes", "offsets", "bytes"])
    text = rng.choice([b"word ", b"\xe9t\xe9 ", b"\xff\xfe\x00 ", b"x" * 1000])
    if what == "deep":
        depth = rng.choice([8, 100, 5000])
        zone = text_zone(7, (0, 0, 10, 10), 0, len(text), [])
        for level in range(depth):
            zone = text_zone(max(1, 7 - level) if level < 7 else 7, (0, 0, 10, 10), 0, len(text), [zone])
    elif what == "wide":
        n = rng.choice([1000, 65535])
        words = [text_zone(6, (i % 800, 10, 5, 5), 0, 1, []) for i in range(n)]
        zone = text_zone(1, (0, 0, 850, 1100), 0, len(text), words)
    elif what == "boxes":
        v = [-32768, 32767, 0, -1]
        words = [text_zone(6, tuple(rng.choice(v) for _ in range(4)), 0, len(text), []) for _ in range(8)]
        zone = text_zone(1, (0, 0, 850, 1100), 0, len(text), words)
    elif what == "offsets":
        words = [text_zone(6, (0, 0, 5, 5), rng.choice([-32768, 32767, len(text)]),
                           rng.choice([0, len(text) + 1, 0xFFFFFF]), [])]
        zone = text_zone(1, (0, 0, 850, 1100), 0, len(text), words)
    else:
        zone = rng.randbytes(rng.choice([1, 20, 200]))
    return what, len(text).to_bytes(3, "big") + text + b"\x01" + zone


def op_hostile_text(rng, m):
    """A page's hidden text replaced by zones no writer makes: nested thousands deep, tens of
    thousands wide, boxes and text offsets at the ends of their ranges."""
    name, doc = m.pick_doc(rng, page_forms)
    if doc is None:
        return False
    form = rng.choice(page_forms(doc))
    what, data = hostile_text(rng)
    form.children = [c for c in form.children if c.cid not in (b"TXTa", b"TXTz")]
    if rng.random() < 0.5 or m.codec.program is None:
        form.children.append(Chunk(b"TXTa", data))
    else:
        encoded = m.codec.encode(data)
        if encoded is None:
            return False
        form.children.append(Chunk(b"TXTz", encoded))
    resized(m, doc)
    m.note(f"{name}: {form.label()} hidden text {what}")
    return True


def outline_entry(title, url, children):
    out = bytes([len(children) & 0xFF]) + len(title).to_bytes(3, "big") + title
    return out + len(url).to_bytes(3, "big") + url + b"".join(children)


def op_hostile_outline(rng, m):
    """The outline of a bundled document replaced by one nested thousands deep, claiming more
    entries than it holds, or with titles and targets no writer makes."""
    if m.codec.program is None:
        return False
    name, doc = m.pick_doc(rng, lambda d: d.root.kind == b"DJVM")
    if doc is None:
        return False
    what = rng.choice(["deep", "count", "wide", "strings"])
    count = None
    if what == "deep":
        depth = rng.choice([100, 1000, 20000])
        entry = outline_entry(b"deepest", b"#1", [])
        for _ in range(depth - 1):
            entry = outline_entry(b"level", b"#1", [entry])
        entries, count = [entry], depth
    elif what == "count":
        entries = [outline_entry(b"one", b"#1", [])]
        count = rng.choice([0, 2, 65535])
    elif what == "wide":
        entries = [outline_entry(b"t%d" % i, b"#%d" % i, []) for i in range(rng.choice([255, 65535]))]
    else:
        entries = [
            outline_entry(rng.choice([b"\xff\xfe", b"", b"x" * 70000, b"\x00"]),
                          rng.choice([b"#-1", b"#0", b"#99999999999", b"", b"\xc0\xaf"]),
                          [])
            for _ in range(4)
        ]
    data = (count if count is not None else len(entries)).to_bytes(2, "big", signed=False) \
        if (count or len(entries)) < 65536 else b"\xff\xff"
    encoded = m.codec.encode(data + b"".join(entries))
    if encoded is None:
        return False
    doc.root.children = [c for c in doc.root.children if c.cid != b"NAVM"]
    at = 1 if doc.root.children and doc.root.children[0].cid == b"DIRM" else 0
    doc.root.children.insert(at, Chunk(b"NAVM", encoded))
    resized(m, doc)
    m.note(f"{name}: outline {what}")
    return True


# (name, weight, function). Tree mutations change the chunk tree before it is written out;
# the others queue work on the written bytes or replace files.
OPERATORS = [
    ("length", 14, op_length),
    ("flip", 14, op_flip),
    ("truncate", 10, op_truncate),
    ("bytes", 6, op_bytes),
    ("info-size", 8, op_info_size),
    ("info-dpi", 4, op_info_dpi),
    ("info-fields", 4, op_info_fields),
    ("iw44-header", 4, op_iw44_header),
    ("big-page", 5, op_big_page),
    ("drop", 5, op_drop_chunk),
    ("duplicate", 5, op_duplicate_chunk),
    ("move", 3, op_move_chunk),
    ("splice", 4, op_splice),
    ("payload", 4, op_payload),
    ("nest", 2, op_nest),
    ("two-roots", 1, op_two_roots),
    ("include-cycle", 8, op_include_cycle),
    ("directory-table", 6, op_directory_table),
    ("directory-offsets", 6, op_directory_offsets),
    ("directory-head", 3, op_directory_head),
    ("special-component", 1, op_special_component),
    ("special-main", 0.1, op_special_main),
    ("plain-payload", 8, op_plain_payload),
    ("hostile-annotations", 4, op_hostile_annotations),
    ("hostile-text", 4, op_hostile_text),
    ("hostile-outline", 3, op_hostile_outline),
]


def collect_donors(seeds):
    donors = []
    for seed in seeds:
        for data in seed.files.values():
            try:
                doc = Document(data)
            except ParseError:
                continue
            for chunk, parent in doc.walk():
                if parent is not None and (not chunk.is_form() or chunk.kind in (b"DJVU", b"DJVI")):
                    donors.append(chunk)
    return donors


def make_mutant(seeds, donors, codec, seed, number):
    rng = random.Random(f"{seed}/{number}")
    source = rng.choice(seeds)
    m = Mutant(source, codec, donors)
    ops = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        for _attempt in range(20):
            name, _, fn = rng.choices(OPERATORS, weights=[w for _, w, _ in OPERATORS])[0]
            if fn(rng, m):
                ops.append(name)
                break
    files = m.finish(rng)
    return m, ops, files, rng
