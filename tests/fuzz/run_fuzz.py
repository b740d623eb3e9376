"""The fuzz harness of varnel_native (cases: fuzz_cases.py).

    python tests/fuzz/run_fuzz.py --seconds 60            # the bounded run of scripts/test.sh
    python tests/fuzz/run_fuzz.py --seconds 36000 --jobs 2  # by hand, for hours
    python tests/fuzz/run_fuzz.py --reproduce RUN:INDEX   # one case again, in this process

Case INDEX of run RUN is built from the seed text "RUN:INDEX" alone. Cases run
in worker processes, so that a crash or a hang ends one worker, is reported
with its seed, and the run goes on with a fresh worker from the next case. A
finding is a crash, a hang (no answer within --case-timeout seconds), a
SystemError, an exception outside the contract, a fatal exception the case
raised that did not come out unchanged, or a result that breaks the result's
shape. The module is imported from PYTHONPATH as usual; the exit status is 1
when anything was found.
"""

from __future__ import annotations

import argparse
import os
import random
import selectors
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def worker(run: str, start: int, step: int) -> None:
    """Runs cases start, start + step, ... and reports each on stdout."""
    sys.path.insert(0, HERE)
    import fuzz_cases

    out = sys.stdout
    index = start
    while True:
        seed = f"{run}:{index}"
        out.write(f"start {index}\n")
        out.flush()
        try:
            case = fuzz_cases.make_case(seed)
            finding = fuzz_cases.run_case(case)
        except BaseException as error:  # noqa: BLE001 - the harness itself must not stop
            finding = f"harness error {type(error).__name__}: {error}"
        if finding is not None:
            out.write(f"finding {index} {finding!r}\n")
        out.write(f"done {index}\n")
        out.flush()
        index += step


def reproduce(seed: str) -> int:
    sys.path.insert(0, HERE)
    import fuzz_cases

    case = fuzz_cases.make_case(seed)
    print(f"case {seed}: {case.kind}, {case.description}")
    finding = fuzz_cases.run_case(case)
    print("finding:", finding if finding is not None else "none")
    return 0 if finding is None else 1


class Worker:
    def __init__(self, run: str, start: int, step: int):
        self.run, self.step = run, step
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--worker", run, str(start), str(step)],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, bufsize=1,
            # A Ctrl-C at the terminal stops the driver, which ends the
            # workers itself: they must not die of it as of a crash.
            start_new_session=True)
        self.current: int | None = None
        self.started_at = time.monotonic()
        self.buffer = ""

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def drive(run: str, seconds: float, jobs: int, case_timeout: float) -> int:
    selector = selectors.DefaultSelector()
    workers: list[Worker] = []
    findings: list[tuple[int, str]] = []
    executions = 0
    deadline = time.monotonic() + seconds

    def launch(start: int, slot: int):
        w = Worker(run, start, jobs)
        w.slot = slot
        os.set_blocking(w.process.stdout.fileno(), False)
        selector.register(w.process.stdout, selectors.EVENT_READ, w)
        workers.append(w)

    def retire(w: Worker, reason: str):
        nonlocal executions
        selector.unregister(w.process.stdout)
        w.kill()
        workers.remove(w)
        if w.current is not None:
            executions += 1
            findings.append((w.current, f"{reason} (exit status {w.process.returncode})"))
            print(f"FINDING {run}:{w.current}: {reason}", flush=True)
            if time.monotonic() < deadline:
                launch(w.current + jobs, w.slot)

    # Ctrl-C or SIGTERM ends a long run early, with its summary.
    stopping = []

    def stop(signum, frame):
        stopping.append(signum)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    for slot in range(jobs):
        launch(slot, slot)
    last_report = time.monotonic()
    while workers:
        now = time.monotonic()
        if now >= deadline or stopping:
            for w in list(workers):
                selector.unregister(w.process.stdout)
                w.kill()
                workers.remove(w)
            break
        for key, _ in selector.select(timeout=0.5):
            w = key.data
            chunk = w.process.stdout.read()
            if chunk == "":
                retire(w, "crash: the worker died")
                continue
            w.buffer += chunk or ""
            *lines, w.buffer = w.buffer.split("\n")
            for line in lines:
                word, _, rest = line.partition(" ")
                if word == "start":
                    w.current = int(rest)
                    w.started_at = time.monotonic()
                elif word == "done":
                    w.current = None
                    executions += 1
                elif word == "finding":
                    index, _, text = rest.partition(" ")
                    findings.append((int(index), text))
                    print(f"FINDING {run}:{index}: {text}", flush=True)
        for w in list(workers):
            if w.current is not None and time.monotonic() - w.started_at > case_timeout:
                retire(w, f"hang: no answer within {case_timeout:g} s")
        if time.monotonic() - last_report > 60:
            last_report = time.monotonic()
            print(f"... {executions} executions, {len(findings)} findings", flush=True)
    print(f"fuzz run {run}: {executions} executions, {len(findings)} findings")
    for index, text in findings:
        print(f"  {run}:{index}: {text}\n    reproduce: python {os.path.relpath(__file__)} --reproduce {run}:{index}")
    return 1 if findings else 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--run", help="the run's name, part of every seed (default: random)")
    parser.add_argument("--case-timeout", type=float, default=60)
    parser.add_argument("--reproduce", metavar="RUN:INDEX")
    parser.add_argument("--worker", nargs=3, metavar=("RUN", "START", "STEP"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker:
        worker(args.worker[0], int(args.worker[1]), int(args.worker[2]))
        return 0
    if args.reproduce:
        return reproduce(args.reproduce)
    run = args.run or f"r{random.randrange(16 ** 8):08x}"
    return drive(run, args.seconds, args.jobs, args.case_timeout)


if __name__ == "__main__":
    sys.exit(main())
