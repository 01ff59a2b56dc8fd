#!/usr/bin/env python3
"""The --junit file as a CI system reads it: every way a run ends, read
back with junitparser, must give counts that agree with the stop line's
verdicts and the exit code, and a run that did not end cleanly must be a
case of its own saying why.

usage: junit_reader_test.py MACHINE STORE FIXTURE_STORE
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

from junitparser import Error, Failure, JUnitXml

machine, store, fixtures = sys.argv[1:4]

# Each row: what the run is, its arguments (the store is added), the exit
# code, and the case the end of the run adds: (name, Failure or Error, a
# text the case must hold), or None for a clean end; and for a run ended
# from outside, the signal sent once the program says it runs.
ROWS = [
    ("a clean run with a FAIL verdict", [fixtures, "frontcheck", "verdicts"], 5, None),
    ("a failure mark", [fixtures, "frontcheck", "mark"], 5, None),
    ("a non-zero status", [fixtures, "frontcheck", "unknown"], 1,
     ("frontcheck exit status", Failure, "")),
    ("the suite timed out", [store, "--max-ticks", "50", "suiterun"], 4,
     ("timed out", Error, "thread 1 (suiterun) waits in wait")),
    ("a kernel fault the suite catches", [store, "--kernel-fault", "fork-wrong-id", "suiterun"], 1,
     ("suiterun exit status", Failure, "")),
    ("every thread blocked for good", [store, "--kernel-fault", "sleep-never-wakes", "dozecheck"], 3,
     ("every thread blocked for good", Error, "(dozecheck) waits in sleep")),
    ("the first program killed", [store, "strayref"], 139,
     ("strayref killed", Error, "killed: page fault at 0x31337000")),
    ("a machine error", [store, "nosuchprogram"], 2,
     ("machine error", Error, "")),
    ("an output not written", [store, "--log", "/dev/full", "helloline"], 6,
     ("outputs written", Error, "could not write --log /dev/full")),
    ("interrupted by SIGINT", [fixtures, "frontcheck", "spin", "verdicts"], 130,
     ("interrupted by SIGINT", Error, ""), signal.SIGINT),
    ("interrupted by SIGTERM", [fixtures, "frontcheck", "spin", "verdicts"], 143,
     ("interrupted by SIGTERM", Error, ""), signal.SIGTERM),
    ("hung up", [fixtures, "frontcheck", "spin"], 129,
     ("interrupted by SIGHUP", Error, ""), signal.SIGHUP),
]

failed = []


def check(sentence, condition, detail):
    if not condition:
        failed.append(f"{sentence}: {detail}")


def verdict_counts(stderr):
    m = re.search(r"^machine: verdicts: (\d+) pass, (\d+) fail$", stderr, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


with tempfile.TemporaryDirectory() as folder:
    for sentence, args, code, end, *sent in ROWS:
        junit = os.path.join(folder, "run.xml")
        if os.path.exists(junit):
            os.remove(junit)
        command = [machine, "run", "--store", args[0], "--junit", junit, *args[1:]]
        if sent:
            machine_process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, text=True, errors="replace")
            said = machine_process.stdout.readline()
            check(sentence, said == "spinning\n", f"the program said {said!r}")
            machine_process.send_signal(sent[0])
            out, err = machine_process.communicate(timeout=300)
            run = subprocess.CompletedProcess(command, machine_process.returncode, said + out, err)
        else:
            run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 errors="replace", timeout=300)
        check(sentence, run.returncode == code, f"exit code {run.returncode}, not {code}\n{run.stderr}")
        suites = list(JUnitXml.fromfile(junit))
        check(sentence, len(suites) == 1, f"{len(suites)} suites")
        suite = suites[0]
        cases = list(suite)
        passed, failing = verdict_counts(run.stderr)
        if "verdicts" in args:
            check(sentence, (passed, failing) == (1, 1), f"stop line's verdicts {passed}/{failing}\n{run.stderr}")
        marks = 1 if args[-1] == "mark" else 0
        ends = 1 if end else 0
        expect_tests = passed + failing + marks + ends
        expect_failures = failing + marks + (1 if end and end[1] is Failure else 0)
        expect_errors = 1 if end and end[1] is Error else 0
        # The suite's own attributes, and the cases the reader finds, agree.
        check(sentence, (suite.tests, suite.failures, suite.errors) ==
              (expect_tests, expect_failures, expect_errors),
              f"tests/failures/errors {suite.tests}/{suite.failures}/{suite.errors}, not "
              f"{expect_tests}/{expect_failures}/{expect_errors}\n{run.stderr}")
        check(sentence, len(cases) == suite.tests, f"{len(cases)} cases listed, {suite.tests} counted")
        for case in cases:
            check(sentence, not case.name.endswith(":"), f"case name {case.name!r} ends in a colon")
            check(sentence, case.time is not None and case.time >= 0, f"{case.name}: time {case.time}")
        check(sentence, suite.timestamp and suite.hostname, "the suite has a timestamp and a hostname")
        properties = {p.name: p.value for p in suite.properties()}
        check(sentence, properties.get("command line", "").endswith(" ".join(args[1:])),
              f"command line property {properties.get('command line')!r}")
        check(sentence, properties.get("clock") == "virtual", f"clock {properties.get('clock')!r}")
        faults = [a for i, a in enumerate(args) if i and args[i - 1] == "--kernel-fault"]
        check(sentence, properties.get("kernel faults") == (",".join(faults) or "none"),
              f"kernel faults {properties.get('kernel faults')!r}")
        if end:
            name, kind, text = end
            found = [c for c in cases if c.name == name]
            check(sentence, len(found) == 1, f"no single case {name!r}: {[c.name for c in cases]}")
            if found:
                results = found[0].result
                check(sentence, len(results) == 1 and isinstance(results[0], kind),
                      f"{name}: results {results}, not one {kind.__name__}")
                check(sentence, found[0].classname == "machine", f"{name}: classname {found[0].classname}")
                if results:
                    stop = [l for l in run.stderr.splitlines() if l.startswith("machine: ")]
                    check(sentence, results[0].message in stop,
                          f"{name}: message {results[0].message!r} is no line of standard error")
                    check(sentence, text in (results[0].text or ""), f"{name}: {text!r} not in {results[0].text!r}")

# The suite's verdicts are grouped by the program that reported each, and
# each label's time is the virtual time from its first log line.
with tempfile.TemporaryDirectory() as folder:
    junit = os.path.join(folder, "suite.xml")
    subprocess.run([machine, "run", "--store", store, "--junit", junit, "suiterun"],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    cases = {c.name: c for c in list(JUnitXml.fromfile(junit))[0]}
    check("the suite", cases["runplain"].classname == "runplainkid",
          f"runplain reported by {cases['runplain'].classname}")
    check("the suite", cases["dozecheck"].time > 0, f"dozecheck sleeps, yet took {cases['dozecheck'].time}")

for line in failed:
    print("FAILED:", line)
sys.exit(1 if failed else 0)
