#!/usr/bin/env python3
"""Mutation fuzzing of a job's whole pipeline on our own DjVu documents.

Reads the fixtures and samples as IFF85 chunk trees, makes broken variants of them (wrong
chunk lengths, absurd page sizes, damaged document directories, include cycles, truncations,
bit flips, duplicated or missing chunks, components that are named pipes), and runs each as
the run does, every tool only when the one before it made its file:

  DjVuConvert <in> /silent /convert=<out.tif>
  tiff2pdf -o <out.pdf> -- <out.tif>
  VellumFinish <in> <out.pdf> -o <final.pdf>

Each tool is checked for what must hold whatever the input:

  * it ends by itself: never killed by a signal, never reporting that it crashed, never
    stopped by its own stall watchdog (VELLUMCRAFT_STALL_SECONDS, --stall) nor by the outer
    limit of this script (--timeout);
  * its peak resident memory (the child's ru_maxrss) stays under 300 MiB;
  * it exits within its contract (tools/common/toolcontract.h: 0 complete, 3 complete with
    losses, 1 failed, 2 bad usage; tiff2pdf 0 or 1), and whenever it does not exit 0 the last
    line on standard error is its reason, "<Program>: <reason>" for our tools, the line
    before it at most the lost-pages line;
  * exit 0 or 3 leaves its file whole at the target; our tools leave nothing behind them in
    the target's folder after a failure, and no temporary file after any exit.

Inputs that break one of these are saved, named by their hash, into tests/fixtures/fuzz/
(--save-dir), where the replay test runs them through the whole pipeline on every build; a
<hash>.txt beside each says which tool did what. Every mutant is derived from --seed and its
number alone, so `--seed S --case N --keep DIR` rebuilds one, and `--replay PATH...` runs
saved findings again.

  cmake --build build --target DjVuConvert VellumFinish
  tests/fuzz/mutate_djvu.py --seconds 1200 --seed 1 --save-dir /tmp/findings
"""

import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter, defaultdict
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait
from dataclasses import dataclass, field
from pathlib import Path

# A child started with vfork (subprocess's default) shares this process's memory until it
# execs, and Linux then keeps this process's peak resident memory as the child's own
# ru_maxrss: every tool would seem to need what the fuzzer ever held. A plain fork gives the
# child a copy whose peak starts at what this process holds at that moment.
subprocess._USE_VFORK = False

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from djvuiff import BzzCodec  # noqa: E402
from djvumutations import (  # noqa: E402
    ROOT,
    collect_donors,
    default_seed_paths,
    load_seeds,
    make_mutant,
)


# ---- running DjVuConvert and judging the result -------------------------------------------


@dataclass
class Outcome:
    tool: str  # DjVuConvert, tiff2pdf or VellumFinish
    kind: str  # accepted, losses, rejected, crash, hang, stall, memory, memory-kill, broken
    exit: object  # exit code, or "signal N", or "timeout"
    reason: str = ""  # the last line on standard error
    problems: list = field(default_factory=list)
    bounds: set = field(default_factory=set)
    seconds: float = 0.0
    cpu: float = 0.0
    rss_mb: float = 0.0
    stall: float = 0.0  # the stall limit the run had


TOOLS = ("DjVuConvert", "tiff2pdf", "VellumFinish")
OUR_TOOLS = ("DjVuConvert", "VellumFinish")
# What no tool of a job may use at its peak, whatever the input.
PEAK_LIMIT_MB = 300
# Outcomes that are faults of the tool; the others are answers the run can word.
PROBLEM_KINDS = ("crash", "hang", "stall", "memory", "memory-kill", "broken")
# Exit codes of the tool contract (tools/common/toolcontract.h) and of libtiff's tiff2pdf.
CONTRACT_EXITS = {"DjVuConvert": (0, 1, 2, 3), "VellumFinish": (0, 1, 2, 3), "tiff2pdf": (0, 1)}

BOUNDS = [
    ("memory cap", re.compile(r"out of memory|memory", re.I)),
    ("stall watchdog", re.compile(r" for [0-9.]+ s; giving up")),
    ("CPU budget", re.compile(r"CPU time limit")),
    ("include-loop detection", re.compile(r"includes itself")),
    ("page size limit", re.compile(r"too large to render")),
]
LOST_PAGES = re.compile(r"^(DjVuConvert|VellumFinish): lost pages: [0-9][0-9, -]*$")
# How far a tool has come, said while it works; never its last line when it ends in trouble.
PROGRESS = re.compile(r"^(DjVuConvert|VellumFinish): progress: page [0-9]+ of [0-9]+(, [a-z ]+)?$")


def normalized(reason, folder):
    text = reason.replace(str(folder) + "/", "").replace(str(folder), "")
    text = re.sub(r"/\S*?mutate_djvu\.[^/]+/", "", text)  # a path of an earlier run
    text = re.sub(r"^(DjVuConvert|VellumFinish|tiff2pdf): ", "", text)
    text = re.sub(r"\d+", "N", text)
    text = re.sub(r"N(?:(?:, |-)N)+", "N", text).replace("pages N", "page N")  # page lists
    return text[:160]


def write_case(folder, files, specials):
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    for name, kind in specials.items():
        path = folder / name
        if path.is_symlink() or path.exists():
            path.unlink()
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "dir":
            path.mkdir()
        elif kind.startswith("link:"):
            os.symlink(kind[5:], path)


def run_program(argv, env, timeout):
    """Runs one tool; returns (status, stderr bytes, seconds, rusage, killed at timeout).
    The rusage is the child's own: ru_maxrss is its peak resident memory."""
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(
            [str(a) for a in argv],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=err,
            env=env,
            start_new_session=True,
        )
        killed = threading.Event()

        def kill():
            killed.set()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, kill)
        timer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - start
        err.seek(0)
        return status, err.read(), seconds, usage, killed.is_set()


def shown(names):
    """Names left in the target folder, with the random part of temporary names hidden so
    that findings of one kind look alike."""
    return ", ".join(
        re.sub(r"\.[A-Za-z0-9]{6}$", ".XXXXXX", n) if n.startswith(".") else n for n in names
    )


MAGIC = {"tiff": (b"II*\0", b"MM\0*"), "pdf": (b"%PDF-",)}


def judge_tool(tool, argv, target, magic, env, timeout):
    """Runs one tool of the job writing `target` (alone in its folder) and checks what must
    hold whatever the input: it ends, by itself, within its exit codes, with a reason line
    whenever it does not end complete, under the memory limit, leaving its target whole or
    (for our tools, after a failure) nothing at all."""
    status, stderr, seconds, usage, killed = run_program(argv, env, timeout)
    lines = stderr.decode("utf-8", "replace").splitlines()
    reason = lines[-1] if lines else ""
    left = sorted(os.listdir(target.parent))
    ours = tool in OUR_TOOLS
    outcome = Outcome(
        tool,
        "accepted",
        None,
        reason,
        seconds=seconds,
        cpu=usage.ru_utime + usage.ru_stime,
        rss_mb=usage.ru_maxrss / 1024,
    )
    if ours:
        extra = [
            line for line in lines[:-1] if not LOST_PAGES.match(line) and not PROGRESS.match(line)
        ]
        if extra:
            outcome.problems.append(f"{len(lines)} lines on standard error")
    if killed:
        outcome.kind, outcome.exit = "hang", "timeout"
        return outcome
    if os.WIFSIGNALED(status):
        if left and ours:
            outcome.problems.append(f"killed, leaving {shown(left)} in the target folder")
        number = os.WTERMSIG(status)
        outcome.exit = f"signal {number}"
        if number == signal.SIGKILL and outcome.cpu >= 60:
            outcome.kind = "crash"
            outcome.bounds.add("CPU budget (hard limit)")
        elif number == signal.SIGKILL:
            outcome.kind = "memory-kill"  # only the kernel kills it otherwise
            outcome.bounds.add("memory (kernel)")
        elif number == signal.SIGXCPU:
            outcome.kind = "crash"
            outcome.bounds.add("CPU budget (no handler)")
        else:
            outcome.kind = "crash"
        return outcome
    code = os.WEXITSTATUS(status)
    outcome.exit = code
    if ours:
        for name, pattern in BOUNDS:
            if pattern.search(reason):
                outcome.bounds.add(name)
    if code in (0, 3):
        outcome.kind = "accepted" if code == 0 else "losses"
        if left != [target.name]:
            outcome.problems.append(f"exit {code} left {shown(left)} in the target folder")
        elif not target.read_bytes()[:5].startswith(MAGIC[magic]):
            outcome.problems.append(f"exit {code} but the target is not a {magic.upper()}")
    else:
        outcome.kind = "rejected"
        if "crashed" in reason:
            outcome.kind = "crash"
        elif "stall watchdog" in outcome.bounds:
            outcome.kind = "stall"
        if left and ours and code in CONTRACT_EXITS[tool]:
            outcome.problems.append(f"exit {code} left {shown(left)} in the target folder")
    if code not in CONTRACT_EXITS[tool]:
        outcome.problems.append(f"exit {code} is outside the tool contract")
    if code != 0 and not reason.strip():
        outcome.problems.append(f"exit {code} without a reason")
    elif code != 0 and ours and not reason.startswith(f"{tool}: "):
        outcome.problems.append(f"exit {code} with a reason not naming {tool}")
    if outcome.problems and outcome.kind in ("accepted", "losses", "rejected"):
        outcome.kind = "broken"
    if outcome.rss_mb > PEAK_LIMIT_MB and outcome.kind not in PROBLEM_KINDS:
        outcome.kind = "memory"
    if outcome.rss_mb > PEAK_LIMIT_MB:
        outcome.problems.append(f"peak memory {outcome.rss_mb:.0f} MiB")
    return outcome


@dataclass
class Programs:
    decoder: Path
    pdfmaker: Path
    finisher: Path
    finish_options: list = field(default_factory=list)


def judge(programs, folder, main, env, timeout):
    """Runs the job's three tools on the document as the run does, each only when the one
    before it made its file: DjVuConvert -> tiff2pdf -> VellumFinish. Returns the outcome of
    each tool that ran."""
    source = folder / main
    tif = folder / "tif" / "out.tif"
    pdf = folder / "pdf" / "out.pdf"
    final = folder / "final" / "final.pdf"
    for path in (tif, pdf, final):
        path.parent.mkdir()
    outcomes = [
        judge_tool(
            "DjVuConvert",
            [programs.decoder, source, "/silent", f"/convert={tif}"],
            tif,
            "tiff",
            env,
            timeout,
        )
    ]
    if outcomes[-1].kind not in ("accepted", "losses"):
        return outcomes
    outcomes.append(
        judge_tool("tiff2pdf", [programs.pdfmaker, "-o", pdf, "--", tif], pdf, "pdf", env, timeout)
    )
    if outcomes[-1].kind != "accepted":
        return outcomes
    outcomes.append(
        judge_tool(
            "VellumFinish",
            [programs.finisher, *programs.finish_options, source, pdf, "-o", final],
            final,
            "pdf",
            env,
            timeout,
        )
    )
    return outcomes


def verdict(outcomes):
    """The outcome a case is filed under: the first tool's fault, else the first limit that
    stopped a tool, else the last tool's answer."""
    for outcome in outcomes:
        if outcome.kind in PROBLEM_KINDS:
            return outcome
    for outcome in outcomes:
        if outcome.bounds & {"memory cap", "CPU budget"}:
            return outcome
    return outcomes[-1]


def pipeline_text(outcomes):
    return " | ".join(
        f"{o.tool} {o.kind} exit {o.exit} {o.seconds:.1f} s {o.rss_mb:.0f} MiB" for o in outcomes
    )


def case_digest(files, specials):
    digest = hashlib.sha256()
    for name in sorted(files):
        digest.update(name.encode() + b"\0" + hashlib.sha256(files[name]).digest())
    for name in sorted(specials):
        digest.update(f"{name}\0{specials[name]}\0".encode())
    return digest.hexdigest()[:16]


def signature_of(tool, kind, code, reason, problems, folder):
    problems = sorted(re.sub(r"\d+", "N", p) for p in problems)
    return (tool, kind, str(code), normalized(reason, folder), tuple(problems))


def saved_signatures(save_dir, folder):
    """How many findings of each signature the save folder holds already."""
    counts = Counter()
    for notes in sorted(save_dir.glob("*.txt")):
        fields = dict(
            line.split(": ", 1) for line in notes.read_text().splitlines() if ": " in line
        )
        match = re.match(r"(\S+), exit ([^,]+),", fields.get("outcome", ""))
        if not match:
            continue
        problems = fields.get("problems", "none")
        problems = [] if problems == "none" else problems.split("; ")
        tool = fields.get("tool", "DjVuConvert")  # older notes are all DjVuConvert's
        counts[
            signature_of(tool, *match.groups(), fields.get("reason", ""), problems, folder)
        ] += 1
    return counts


def save_case(save_dir, files, specials, main, text):
    """Saves a finding: <hash>.djvu for a single self-contained file, else a folder <hash>/
    holding the files as they were run (the document is index.djvu or in.djvu) with the
    special files listed in SPECIAL. A <hash>.txt beside it says what it is."""
    digest = case_digest(files, specials)
    self_named = main.encode() in files.get(main, b"")
    single = len(files) == 1 and not specials and not self_named
    path = save_dir / (f"{digest}.djvu" if single else digest)
    if path.exists():
        return None
    save_dir.mkdir(parents=True, exist_ok=True)
    if single:
        path.write_bytes(files[main])
    else:
        write_case(path, files, {})
        if specials:
            (path / "SPECIAL").write_text(
                "".join(f"{n} {k}\n" for n, k in sorted(specials.items()))
            )
    (save_dir / f"{digest}.txt").write_text(text)
    return path


def replay_case(path, work):
    """Rebuilds a saved case in `work`; returns the name of the document to convert."""
    if path.is_file():
        shutil.copy(path, work / "in.djvu")
        return "in.djvu"
    specials = {}
    for name in sorted(os.listdir(path)):
        if name == "SPECIAL":
            for line in (path / name).read_text().splitlines():
                if line.strip():
                    n, kind = line.split(" ", 1)
                    specials[n] = kind
        else:
            shutil.copy(path / name, work / name)
    write_case(work, {}, specials)
    return "index.djvu" if (work / "index.djvu").exists() or "index.djvu" in specials else "in.djvu"


# ---- the run ------------------------------------------------------------------------------


def private_copy(path, folder):
    """A copy of a program in the work folder, so that a rebuild during the run does not swap
    it under us."""
    if path is None or not Path(path).is_file():
        sys.exit(f"mutate_djvu: program not found: {path}")
    copy = folder / Path(path).name
    shutil.copy2(path, copy)
    # VellumFinish loads its text recognition module from beside itself.
    module = Path(path).parent / "VellumFinishOcr.so"
    if Path(path).name == "VellumFinish" and module.is_file():
        shutil.copy2(module, folder / module.name)
    return copy


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=600, help="how long to run (default 600)")
    parser.add_argument(
        "--seed",
        type=int,
        default=None,
        help="seed of the mutants (default: from the clock, printed)",
    )
    parser.add_argument("--program", default=str(ROOT / "build" / "bin" / "DjVuConvert"))
    parser.add_argument("--tiff2pdf", default=shutil.which("tiff2pdf"))
    parser.add_argument("--finish", default=str(ROOT / "build" / "bin" / "VellumFinish"))
    parser.add_argument(
        "--ocr", metavar="LANGS", help="VellumFinish reads pages without text in LANGS (eng)"
    )
    parser.add_argument(
        "--timeout",
        type=float,
        default=90,
        help="outer limit per tool run in seconds (default 90)",
    )
    parser.add_argument(
        "--stall",
        type=float,
        default=10,
        help="VELLUMCRAFT_STALL_SECONDS for each run; 0 keeps the program's own (default 10)",
    )
    parser.add_argument("--jobs", type=int, default=1, help="runs at once (default 1)")
    parser.add_argument(
        "--save-dir", default=str(ROOT / "tests" / "fixtures" / "fuzz"), help="where findings go"
    )
    parser.add_argument(
        "--no-save", action="store_true", help="report findings without saving them"
    )
    parser.add_argument(
        "--per-signature",
        type=int,
        default=3,
        help="findings saved per tool, kind and reason (default 3)",
    )
    parser.add_argument(
        "--case", type=int, action="append", help="run only mutant N of --seed (repeatable)"
    )
    parser.add_argument("--keep", help="with --case: leave the mutant's files in this folder")
    parser.add_argument(
        "--replay", nargs="+", metavar="PATH", help="run saved findings instead of fuzzing"
    )
    parser.add_argument(
        "inputs",
        nargs="*",
        help="seed documents or indirect-document folders (default: our fixtures and samples)",
    )
    args = parser.parse_args()

    seed = args.seed if args.seed is not None else int(time.time()) % 1000000
    work_root = Path(tempfile.mkdtemp(prefix="mutate_djvu."))
    env = dict(os.environ)
    if args.stall > 0:
        env["VELLUMCRAFT_STALL_SECONDS"] = f"{args.stall:g}"

    # Stopped from outside, it still removes its work folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        programs = Programs(
            private_copy(args.program, work_root),
            private_copy(args.tiff2pdf, work_root),
            private_copy(args.finish, work_root),
            ["--ocr", args.ocr] if args.ocr else [],
        )
        if args.replay:
            return replay(args, programs, env, work_root)
        return fuzz(args, seed, programs, env, work_root)
    finally:
        shutil.rmtree(work_root, ignore_errors=True)


def replay(args, programs, env, work_root):
    bad = 0
    for number, text in enumerate(args.replay):
        folder = work_root / f"replay{number}"
        folder.mkdir()
        main = replay_case(Path(text), folder)
        notes = Path(text).with_suffix(".txt") if Path(text).is_file() else Path(f"{text}.txt")
        stall = re.search(r"^stall: ([0-9.]+)$", notes.read_text(), re.M) if notes.exists() else None
        case_env = dict(env, VELLUMCRAFT_STALL_SECONDS=stall.group(1)) if stall else env
        outcomes = judge(programs, folder, main, case_env, args.timeout)
        outcome = verdict(outcomes)
        problem = outcome.kind in PROBLEM_KINDS
        bad += problem
        print(
            f"{'FAIL' if problem else 'ok  '} {text}: {outcome.tool} {outcome.kind}, exit {outcome.exit}, "
            f"{outcome.seconds:.1f} s, {outcome.rss_mb:.0f} MiB: {outcome.reason} {'; '.join(outcome.problems)}"
        )
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if bad else 0


def fuzz(args, seed, programs, env, work_root):
    paths = [Path(p).resolve() for p in args.inputs] if args.inputs else default_seed_paths()
    seeds = load_seeds(paths)
    codec = BzzCodec()
    donors = collect_donors(seeds)
    save_dir = Path(args.save_dir)
    print(
        f"mutate_djvu: seed {seed}, {len(seeds)} documents, {args.seconds:g} s, "
        f"programs {args.program}, {args.tiff2pdf}, {args.finish}, "
        f"stall {args.stall:g} s, timeout {args.timeout:g} s per tool",
        flush=True,
    )
    if codec.program is None:
        print("mutate_djvu: bzz not found; directory table mutations are off", flush=True)

    counts = Counter()  # per case: inputs, and the kind of its verdict
    per_tool = {tool: Counter() for tool in TOOLS}  # runs and outcome kinds per tool
    peaks = {tool: (0.0, None) for tool in TOOLS}  # highest peak memory per tool, and its case
    slowest = {tool: (0.0, None) for tool in TOOLS}
    reasons = {tool: Counter() for tool in TOOLS}
    bounds = Counter()
    by_operator = defaultdict(Counter)
    findings = []
    # Findings like those already saved are counted, not saved again.
    saved_per_signature = saved_signatures(save_dir, work_root) if save_dir.is_dir() else Counter()
    seen = Counter()  # findings per tool, kind, exit and reason
    lock = threading.Lock()
    started = time.monotonic()
    deadline = started + args.seconds

    def one(number):
        m, ops, files, _ = make_mutant(seeds, donors, codec, seed, number)
        folder = work_root / f"case{number}"
        write_case(folder, files, m.specials)
        stall = args.stall
        if m.stall is not None and args.stall > 0:
            stall = min(args.stall, m.stall)
        case_env = dict(env, VELLUMCRAFT_STALL_SECONDS=f"{stall:g}") if stall > 0 else env
        outcomes = judge(programs, folder, m.main, case_env, args.timeout)
        for outcome in outcomes:
            outcome.stall = stall
        if args.keep:
            keep = Path(args.keep) / f"case{number}"
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(folder, keep, symlinks=True)
        shutil.rmtree(folder, ignore_errors=True)
        return number, m, ops, files, outcomes

    def record(number, m, ops, files, outcomes):
        with lock:
            outcome = verdict(outcomes)
            counts["inputs"] += 1
            counts[f"{outcome.tool} {outcome.kind}"] += 1
            for o in outcomes:
                per_tool[o.tool]["runs"] += 1
                per_tool[o.tool][o.kind] += 1
                if o.kind == "rejected":
                    reasons[o.tool][normalized(o.reason, work_root)] += 1
                for bound in o.bounds:
                    bounds[f"{o.tool}: {bound}"] += 1
                if o.rss_mb > peaks[o.tool][0]:
                    peaks[o.tool] = (o.rss_mb, number)
                if o.seconds > slowest[o.tool][0]:
                    slowest[o.tool] = (o.seconds, number)
            for op in ops:
                by_operator[op][outcomes[-1].tool if outcome.kind not in PROBLEM_KINDS else "fault"] += 1
            problem = outcome.kind in PROBLEM_KINDS
            # A limit that stopped the run is worth keeping too, once: the replay test then
            # checks that it still stops it cleanly.
            limit = bool(outcome.bounds & {"memory cap", "CPU budget"})
            if not problem and not limit:
                return
            signature = signature_of(
                outcome.tool, outcome.kind, outcome.exit, outcome.reason, outcome.problems, work_root
            )
            seen[signature] += 1
            text = (
                f"tool: {outcome.tool}\n"
                f"outcome: {outcome.kind}, exit {outcome.exit}, {outcome.seconds:.1f} s, "
                f"{outcome.cpu:.1f} s CPU, {outcome.rss_mb:.0f} MiB\n"
                f"reason: {outcome.reason}\n"
                f"problems: {'; '.join(outcome.problems) or 'none'}\n"
                f"pipeline: {pipeline_text(outcomes)}\n"
                f"from: {m.seed.name}\n"
                f"mutations: {' | '.join(m.notes)}\n"
                f"stall: {outcome.stall:g}\n"
                f"reproduce: tests/fuzz/mutate_djvu.py --seed {seed} --case {number} --keep DIR\n"
            )
            path = None
            cap = args.per_signature if problem else 1
            if not args.no_save and saved_per_signature[signature] < cap:
                path = save_case(save_dir, files, m.specials, m.main, text)
                if path is not None:
                    saved_per_signature[signature] += 1
            findings.append((number, outcome, m.notes, path))
            if seen[signature] > cap:
                return  # the summary counts the rest
            print(
                f"  case {number}: {outcome.tool} {outcome.kind} (exit {outcome.exit}) {outcome.reason!r} "
                f"{'; '.join(outcome.problems)} <- {m.seed.name}: {' | '.join(m.notes)}"
                + (f" -> saved {path.name}" if path else ""),
                flush=True,
            )

    numbers = iter(args.case) if args.case else iter(range(1 << 62))
    last_report = started
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        running = set()
        exhausted = False
        while running or not exhausted:
            while (
                not exhausted
                and len(running) < max(1, args.jobs)
                and (args.case or time.monotonic() < deadline)
            ):
                number = next(numbers, None)
                if number is None:
                    exhausted = True
                    break
                running.add(pool.submit(one, number))
            if not args.case and time.monotonic() >= deadline:
                exhausted = True
            if not running:
                break
            done, running = wait(running, timeout=5, return_when=FIRST_COMPLETED)
            for future in done:
                record(*future.result())
            now = time.monotonic()
            if now - last_report >= 60:
                last_report = now
                print(
                    f"  [{now - started:.0f} s] {counts['inputs']} inputs, "
                    + ", ".join(f"{t} {per_tool[t]['runs']}" for t in TOOLS)
                    + f" runs, {len(findings)} findings",
                    flush=True,
                )

    elapsed = time.monotonic() - started
    print()
    print(f"mutate_djvu: {counts['inputs']} inputs in {elapsed:.0f} s (seed {seed})")
    for tool in TOOLS:
        c = per_tool[tool]
        stalls = c["stall"] + c["hang"]
        print(
            f"  {tool}: {c['runs']} runs: complete {c['accepted']}, with losses {c['losses']}, "
            f"failed with a reason {c['rejected']}; crashes {c['crash']}, stalls {stalls} "
            f"(watchdog {c['stall']}, outer limit {c['hang']}), over {PEAK_LIMIT_MB} MiB "
            f"{c['memory']}, killed for memory {c['memory-kill']}, broken rules {c['broken']}"
        )
        if peaks[tool][1] is not None:
            print(
                f"      peak memory {peaks[tool][0]:.0f} MiB (case {peaks[tool][1]}), "
                f"slowest {slowest[tool][0]:.1f} s (case {slowest[tool][1]})"
            )
        for reason, n in reasons[tool].most_common(12):
            print(f"      {n:6d}  {reason}")
    if bounds:
        print("  bounds that fired:")
        for name, n in sorted(bounds.items()):
            print(f"      {n:6d}  {name}")
    print("  by mutation (inputs: ended in DjVuConvert/tiff2pdf/VellumFinish/a fault):")
    for op, c in sorted(by_operator.items()):
        print(
            f"      {op:18s} {sum(c.values()):6d}: "
            f"{c['DjVuConvert']}/{c['tiff2pdf']}/{c['VellumFinish']}/{c['fault']}"
        )
    if seen:
        print("  findings (faults, and limits that stopped a run) by tool, kind, exit and reason:")
        for (tool, kind, code, reason, problems), n in seen.most_common():
            print(
                f"      {n:6d}  {tool} {kind}, exit {code}: {reason or '(no reason)'} {'; '.join(problems)}"
            )
    problems = [f for f in findings if f[1].kind in PROBLEM_KINDS]
    saved = [f[3].name for f in findings if f[3] is not None]
    if saved:
        print(f"  saved to {save_dir}: {' '.join(saved)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
