"""DjVu files as IFF85 chunk trees, for the mutation fuzzer: parsing, writing back with the
lengths (and a bundled document's component offsets) made right, and the document directory
(DIRM) with its compressed table."""

import shutil
import struct
import subprocess
import threading
from dataclasses import dataclass

MAGIC = b"AT&T"
COMPOSITE = {b"FORM", b"LIST", b"PROP", b"CAT "}

# Directory entry types (the low six bits of an entry's flags) and the two flag bits.
ENTRY_INCLUDE, ENTRY_PAGE, ENTRY_THUMBNAILS = 0, 1, 2
ENTRY_HAS_NAME, ENTRY_HAS_TITLE = 0x80, 0x40


@dataclass
class Chunk:
    cid: bytes
    data: bytes = b""
    kind: bytes = b""  # form type, composites only
    children: list = None  # None for a plain chunk

    def is_form(self):
        return self.children is not None

    def clone(self):
        children = None if self.children is None else [c.clone() for c in self.children]
        return Chunk(self.cid, self.data, self.kind, children)

    def label(self):
        return (self.cid + b":" + self.kind if self.is_form() else self.cid).decode("latin-1")


@dataclass
class Span:
    """Where a chunk landed in the serialized bytes."""

    chunk: Chunk
    depth: int
    header: int  # offset of the chunk id
    body: int  # first byte after the length field
    end: int  # end of the body, before any padding byte


class ParseError(Exception):
    pass


def parse_chunks(buf, pos, end):
    chunks = []
    while pos < end:
        if pos + 8 > end:
            raise ParseError(f"chunk header cut at {pos}")
        cid = buf[pos : pos + 4]
        (size,) = struct.unpack(">I", buf[pos + 4 : pos + 8])
        body = pos + 8
        if body + size > end:
            raise ParseError(f"{cid!r} at {pos} runs past its container")
        if cid in COMPOSITE:
            if size < 4:
                raise ParseError(f"form at {pos} too short")
            chunks.append(
                Chunk(
                    cid,
                    kind=buf[body : body + 4],
                    children=parse_chunks(buf, body + 4, body + size),
                )
            )
        else:
            chunks.append(Chunk(cid, data=buf[body : body + size]))
        pos = body + size + (size & 1)
        if pos > end:  # the last chunk's padding byte may be missing
            pos = end
    return chunks


@dataclass
class DirEntry:
    size: int
    flags: int
    ident: bytes
    name: bytes = None
    title: bytes = None
    size_fixed: bool = False  # a mutation chose the size; keep it


@dataclass
class Directory:
    """A decoded DIRM chunk."""

    version: int  # the first byte, bundled bit included
    entries: list
    offsets: list = None  # bundled documents only

    @property
    def bundled(self):
        return bool(self.version & 0x80)

    @staticmethod
    def decode(data, codec):
        if len(data) < 3:
            return None
        version = data[0]
        count = struct.unpack(">H", data[1:3])[0]
        pos = 3
        offsets = None
        if version & 0x80:
            if len(data) < 3 + 4 * count:
                return None
            offsets = [struct.unpack(">I", data[3 + 4 * i : 7 + 4 * i])[0] for i in range(count)]
            pos += 4 * count
        table = codec.decode(data[pos:])
        if table is None or len(table) < 4 * count:
            return None
        sizes = [int.from_bytes(table[3 * i : 3 * i + 3], "big") for i in range(count)]
        flags = list(table[3 * count : 4 * count])
        strings = table[4 * count :].split(b"\0")
        entries, k = [], 0
        for i in range(count):

            def take():
                nonlocal k
                text = strings[k] if k < len(strings) else b""
                k += 1
                return text

            ident = take()
            name = take() if flags[i] & ENTRY_HAS_NAME else None
            title = take() if flags[i] & ENTRY_HAS_TITLE else None
            entries.append(DirEntry(sizes[i], flags[i], ident, name, title))
        return Directory(version, entries, offsets)

    def encode(self, codec, count=None):
        count = len(self.entries) if count is None else count
        table = b"".join((e.size & 0xFFFFFF).to_bytes(3, "big") for e in self.entries)
        table += bytes(e.flags & 0xFF for e in self.entries)
        for e in self.entries:
            table += e.ident + b"\0"
            if e.flags & ENTRY_HAS_NAME:
                table += (e.name or e.ident) + b"\0"
            if e.flags & ENTRY_HAS_TITLE:
                table += (e.title or e.ident) + b"\0"
        head = bytes([self.version]) + struct.pack(">H", count & 0xFFFF)
        if self.bundled:
            offsets = (self.offsets or []) + [0] * len(self.entries)
            head += b"".join(
                struct.pack(">I", o & 0xFFFFFFFF) for o in offsets[: len(self.entries)]
            )
        return head + codec.encode(table)


class BzzCodec:
    """DjVuLibre's `bzz` tool compresses the directory table; without it the directory
    mutations are skipped."""

    CACHED_BYTES = 16 * 1024

    def __init__(self):
        self.program = shutil.which("bzz")
        self._cache = {}
        self._lock = threading.Lock()

    def _run(self, flag, data):
        key = (flag, data)
        with self._lock:
            if key in self._cache:
                return self._cache[key]
        try:
            done = subprocess.run(
                [self.program, flag, "-", "-"], input=data, capture_output=True, timeout=30
            )
            result = done.stdout if done.returncode == 0 else None
        except subprocess.TimeoutExpired:
            # bzz itself can take its time on a large or odd block: that mutation is skipped.
            result = None
        # Only small blocks are kept, and not many: a child started by a process inherits its
        # peak resident memory as its own ru_maxrss, so a large cache here would show up as
        # the tools' memory.
        if len(data) + len(result or b"") <= self.CACHED_BYTES:
            with self._lock:
                if len(self._cache) > 1024:
                    self._cache.clear()
                self._cache[key] = result
        return result

    def decode(self, data):
        return self._run("-d", data) if self.program else None

    def encode(self, table):
        return self._run("-e", table)


class Document:
    """One DjVu file as a chunk tree."""

    def __init__(self, data):
        self.magic = MAGIC if data.startswith(MAGIC) else b""
        self.chunks = parse_chunks(data, len(self.magic), len(data))
        if not self.chunks or not self.chunks[0].is_form():
            raise ParseError("no form at the start")
        self.directory = None  # decoded on first use
        self.directory_dirty = False  # re-encode the DIRM chunk when serializing
        self.fix_offsets = True  # keep a bundled directory's offsets pointing at components

    @property
    def root(self):
        return self.chunks[0]

    def dirm(self):
        if self.root.kind != b"DJVM":
            return None
        return next((c for c in self.root.children if c.cid == b"DIRM"), None)

    def components(self):
        """The component forms of a bundled document, in file order."""
        if self.root.kind != b"DJVM":
            return []
        return [c for c in self.root.children if c.is_form()]

    def load_directory(self, codec):
        if self.directory is None and self.dirm() is not None:
            self.directory = Directory.decode(self.dirm().data, codec)
        return self.directory

    def walk(self):
        """Every chunk with its parent, depth first."""
        stack = [(c, None) for c in reversed(self.chunks)]
        while stack:
            chunk, parent = stack.pop()
            yield chunk, parent
            if chunk.is_form():
                stack.extend((c, chunk) for c in reversed(chunk.children))

    def serialize(self, codec):
        if self.directory_dirty and self.directory is not None and self.dirm() is not None:
            for entry, form in zip(self.directory.entries, self.components()):
                if not entry.size_fixed:
                    entry.size = len(emit_all([form])[0])
            self.dirm().data = self.directory.encode(codec)
        out, spans = emit_all(self.chunks, self.magic)
        if self.fix_offsets:
            patch_offsets(out, spans, self)
        return bytes(out), spans


def emit_all(chunks, prefix=b""):
    out = bytearray(prefix)
    spans = []

    def emit(chunk, depth):
        start = len(out)
        out.extend(chunk.cid + b"\0\0\0\0")
        if chunk.is_form():
            out.extend(chunk.kind)
            for child in chunk.children:
                emit(child, depth + 1)
        else:
            out.extend(chunk.data)
        size = len(out) - start - 8
        out[start + 4 : start + 8] = struct.pack(">I", size)
        spans.append(Span(chunk, depth, start, start + 8, len(out)))
        if size & 1:
            out.append(0)

    for chunk in chunks:
        emit(chunk, 0)
    spans.sort(key=lambda s: s.header)
    return out, spans


def patch_offsets(out, spans, doc):
    dirm = doc.dirm()
    if dirm is None or len(dirm.data) < 3 or not dirm.data[0] & 0x80:
        return
    count = struct.unpack(">H", dirm.data[1:3])[0]
    forms = [s for s in spans if s.depth == 1 and s.chunk.is_form()]
    where = next((s for s in spans if s.chunk is dirm), None)
    if where is None or count != len(forms) or len(dirm.data) < 3 + 4 * count:
        return
    for i, form in enumerate(forms):
        out[where.body + 3 + 4 * i : where.body + 7 + 4 * i] = struct.pack(">I", form.header)
