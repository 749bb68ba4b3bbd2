#!/usr/bin/env python3
"""Mutation fuzzing of DjVuConvert on our own DjVu documents.

Reads the fixtures and samples as IFF85 chunk trees, makes broken variants of them (wrong
chunk lengths, absurd page sizes, damaged document directories, include cycles, truncations,
bit flips, duplicated or missing chunks, components that are named pipes), runs
`DjVuConvert <in> /silent /convert=<out.tif>` on each under an outer time limit and checks what
must hold whatever the input:

  * the program ends: exit 0 or 3 with a TIFF at the target, or exit 1 with a one-line reason;
  * it is never killed by a signal and never reports that the decoder crashed;
  * after exit 1 nothing stands at the target, and no temporary file stays in the target's
    folder after any exit;
  * standard error holds at most one line.

Inputs that crash, hang, blow the memory or break one of these are saved, named by their hash,
into tests/fixtures/fuzz/, where the replay test runs them on every build. Every mutant is
derived from --seed and its number alone, so `--seed S --case N --keep DIR` rebuilds one.

  tests/fuzz/mutate_djvu.py --seconds 600 --seed 1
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
    kind: str  # accepted, blank, rejected, crash, hang, memory-kill, broken
    exit: object  # exit code, or "signal N", or "timeout"
    reason: str = ""  # the line on standard error
    problems: list = field(default_factory=list)
    bounds: set = field(default_factory=set)
    seconds: float = 0.0
    cpu: float = 0.0
    rss_mb: float = 0.0
    stall: float = 0.0  # the stall limit the run had


BOUNDS = [
    ("memory cap", re.compile(r"out of memory|memory", re.I)),
    ("stall watchdog", re.compile(r"no page finished for")),
    ("CPU budget", re.compile(r"CPU time limit")),
    ("include-loop detection", re.compile(r"includes itself")),
    ("page size limit", re.compile(r"too large to render")),
]


def normalized(reason, folder):
    text = reason.replace(str(folder) + "/", "").replace(str(folder), "")
    text = re.sub(r"/\S*?mutate_djvu\.[^/]+/", "", text)  # a path of an earlier run
    text = re.sub(r"^DjVuConvert: ", "", text)
    text = re.sub(r"\d+", "N", text)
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


def run_program(program, source, target, env, timeout):
    """Runs DjVuConvert; returns (status, stderr bytes, seconds, rusage, killed at timeout)."""
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(
            [program, str(source), "/silent", f"/convert={target}"],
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


def judge(program, folder, main, env, timeout):
    out = folder / "out"
    out.mkdir()
    target = out / "out.tif"
    status, stderr, seconds, usage, killed = run_program(
        program, folder / main, target, env, timeout
    )
    lines = stderr.decode("utf-8", "replace").splitlines()
    reason = lines[0] if lines else ""
    left = sorted(os.listdir(out))
    cpu = usage.ru_utime + usage.ru_stime
    outcome = Outcome(
        "accepted", None, reason, seconds=seconds, cpu=cpu, rss_mb=usage.ru_maxrss / 1024
    )
    if len(lines) > 1:
        outcome.problems.append(f"{len(lines)} lines on standard error")
    if killed:
        outcome.kind, outcome.exit = "hang", "timeout"
        return outcome
    if os.WIFSIGNALED(status):
        if left:
            outcome.problems.append(f"killed, leaving {shown(left)} in the target folder")
        number = os.WTERMSIG(status)
        outcome.exit = f"signal {number}"
        if number == signal.SIGKILL and cpu >= 60:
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
    for name, pattern in BOUNDS:
        if pattern.search(reason):
            outcome.bounds.add(name)
    if code in (0, 3):
        outcome.kind = "accepted" if code == 0 else "blank"
        if left != ["out.tif"]:
            outcome.problems.append(f"exit {code} left {shown(left)} in the target folder")
        elif target.read_bytes()[:4] not in (b"II*\0", b"MM\0*"):
            outcome.problems.append(f"exit {code} but the target is not a TIFF")
        if code == 3 and not reason:
            outcome.problems.append("exit 3 without a reason")
    elif code == 1:
        outcome.kind = "rejected"
        if "crashed" in reason:
            outcome.kind = "crash"
        if not reason:
            outcome.problems.append("exit 1 without a reason")
        if left:
            outcome.problems.append(f"exit 1 left {shown(left)} in the target folder")
    else:
        outcome.problems.append(f"exit {code}")
    if outcome.problems and outcome.kind in ("accepted", "blank", "rejected"):
        outcome.kind = "broken"
    return outcome


def case_digest(files, specials):
    digest = hashlib.sha256()
    for name in sorted(files):
        digest.update(name.encode() + b"\0" + hashlib.sha256(files[name]).digest())
    for name in sorted(specials):
        digest.update(f"{name}\0{specials[name]}\0".encode())
    return digest.hexdigest()[:16]


def signature_of(kind, code, reason, problems, folder):
    return (kind, str(code), normalized(reason, folder), tuple(sorted(problems)))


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
        counts[signature_of(*match.groups(), fields.get("reason", ""), problems, folder)] += 1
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
    parser.add_argument(
        "--timeout", type=float, default=90, help="outer limit per run in seconds (default 90)"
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
        help="findings saved per kind and reason (default 3)",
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
    # A private copy, so that a rebuild during the run does not swap the program under us.
    program = work_root / "DjVuConvert"
    shutil.copy2(args.program, program)
    env = dict(os.environ)
    if args.stall > 0:
        env["VELLUMCRAFT_STALL_SECONDS"] = f"{args.stall:g}"

    # Stopped from outside, it still removes its work folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        if args.replay:
            return replay(args, program, env, work_root)
        return fuzz(args, seed, program, env, work_root)
    finally:
        shutil.rmtree(work_root, ignore_errors=True)


def replay(args, program, env, work_root):
    bad = 0
    for number, text in enumerate(args.replay):
        folder = work_root / f"replay{number}"
        folder.mkdir()
        main = replay_case(Path(text), folder)
        outcome = judge(program, folder, main, env, args.timeout)
        problem = outcome.kind in ("crash", "hang", "memory-kill", "broken")
        bad += problem
        print(
            f"{'FAIL' if problem else 'ok  '} {text}: {outcome.kind}, exit {outcome.exit}, {outcome.seconds:.1f} s: {outcome.reason} {'; '.join(outcome.problems)}"
        )
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if bad else 0


def fuzz(args, seed, program, env, work_root):
    paths = [Path(p).resolve() for p in args.inputs] if args.inputs else default_seed_paths()
    seeds = load_seeds(paths)
    codec = BzzCodec()
    donors = collect_donors(seeds)
    save_dir = Path(args.save_dir)
    print(
        f"mutate_djvu: seed {seed}, {len(seeds)} documents, {args.seconds:g} s, program {args.program}, stall {args.stall:g} s, timeout {args.timeout:g} s",
        flush=True,
    )
    if codec.program is None:
        print("mutate_djvu: bzz not found; directory table mutations are off", flush=True)

    counts = Counter()
    reasons = Counter()
    bounds = Counter()
    by_operator = defaultdict(Counter)
    findings = []
    # Findings like those already saved are counted, not saved again.
    saved_per_signature = saved_signatures(save_dir, work_root) if save_dir.is_dir() else Counter()
    seen = Counter()  # findings per kind, exit and reason
    slowest = (0.0, None)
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
        outcome = judge(program, folder, m.main, case_env, args.timeout)
        outcome.stall = stall
        if args.keep:
            keep = Path(args.keep) / f"case{number}"
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(folder, keep, symlinks=True)
        shutil.rmtree(folder, ignore_errors=True)
        return number, m, ops, files, outcome

    def record(number, m, ops, files, outcome):
        nonlocal slowest
        with lock:
            counts[outcome.kind] += 1
            counts["inputs"] += 1
            if outcome.kind == "rejected":
                reasons[normalized(outcome.reason, work_root)] += 1
            for bound in outcome.bounds:
                bounds[bound] += 1
            for op in ops:
                by_operator[op][outcome.kind] += 1
            if outcome.seconds > slowest[0]:
                slowest = (outcome.seconds, number)
            problem = outcome.kind in ("crash", "hang", "memory-kill", "broken")
            # A limit that stopped the run is worth keeping too, once: the replay test then
            # checks that it still stops it cleanly.
            limit = bool(outcome.bounds & {"memory cap", "stall watchdog", "CPU budget"})
            if not problem and not limit:
                return
            signature = signature_of(
                outcome.kind, outcome.exit, outcome.reason, outcome.problems, work_root
            )
            seen[signature] += 1
            text = (
                f"outcome: {outcome.kind}, exit {outcome.exit}, {outcome.seconds:.1f} s, "
                f"{outcome.cpu:.1f} s CPU, {outcome.rss_mb:.0f} MiB\n"
                f"reason: {outcome.reason}\n"
                f"problems: {'; '.join(outcome.problems) or 'none'}\n"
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
                f"  case {number}: {outcome.kind} (exit {outcome.exit}) {outcome.reason!r} "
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
                    f"  [{now - started:.0f} s] {counts['inputs']} inputs, {counts['rejected']} rejected, {len(findings)} findings",
                    flush=True,
                )

    elapsed = time.monotonic() - started
    print()
    print(f"mutate_djvu: {counts['inputs']} inputs in {elapsed:.0f} s (seed {seed})")
    print(f"  accepted, every page written (exit 0)   {counts['accepted']}")
    print(f"  accepted, some pages blank (exit 3)     {counts['blank']}")
    print(f"  rejected with a reason (exit 1)         {counts['rejected']}")
    for reason, n in reasons.most_common():
        print(f"      {n:6d}  {reason}")
    print(
        f"  crashes {counts['crash']}, hangs {counts['hang']}, killed for memory {counts['memory-kill']}, broken rules {counts['broken']}"
    )
    print("  bounds that fired:")
    for name in [
        "memory cap",
        "memory (kernel)",
        "stall watchdog",
        "CPU budget",
        "CPU budget (hard limit)",
        "CPU budget (no handler)",
        "include-loop detection",
        "page size limit",
    ]:
        print(f"      {bounds[name]:6d}  {name}")
    if slowest[1] is not None:
        print(f"  slowest run: case {slowest[1]}, {slowest[0]:.1f} s")
    print("  by mutation (inputs: accepted/blank/rejected/other):")
    for op, c in sorted(by_operator.items()):
        other = sum(c.values()) - c["accepted"] - c["blank"] - c["rejected"]
        print(
            f"      {op:18s} {sum(c.values()):6d}: {c['accepted']}/{c['blank']}/{c['rejected']}/{other}"
        )
    if seen:
        print("  findings (problems, and limits that stopped a run) by kind, exit and reason:")
        for (kind, code, reason, problems), n in seen.most_common():
            print(
                f"      {n:6d}  {kind}, exit {code}: {reason or '(no reason)'} {'; '.join(problems)}"
            )
    problems = [f for f in findings if f[1].kind in ("crash", "hang", "memory-kill", "broken")]
    saved = [f[3].name for f in findings if f[3] is not None]
    if saved:
        print(f"  saved to {save_dir}: {' '.join(saved)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
