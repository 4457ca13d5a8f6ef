"""Every record at the central store against orvlog export's records of the same files.

compare.py [--sequence COUNT FILE... --] STORE EXPECTED EXPORT...: the store and the exports are
JSON Lines; EXPECTED is the number of records the log files hold. The export names a file by its
Windows path (Z:\\...), the collector by the path of this machine; both are made the latter
before comparing. With --sequence, the records at the store of the FILEs (one host's file and
its next files) must be that host's lines 0 to COUNT - 1, each once.
"""
import json
import re
import sys

SHOWN = 10


def unix_path(path):
    if len(path) > 2 and path[1] == ":" and path[0].upper() == "Z":
        return path[2:].replace("\\", "/")
    return path


def read(path):
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


def raw_line(path, record):
    """The line of a JSON Lines file that holds record, as the file has it."""
    with open(path, encoding="utf-8") as lines:
        return next(line.rstrip("\n") for line in lines if line.strip() and json.loads(line) == record)


def key(record):
    return json.dumps(record, sort_keys=True, ensure_ascii=False)


def ranges(numbers):
    """Sorted numbers as "a-b" runs, the first few of them."""
    runs = []
    for number in sorted(numbers):
        if runs and runs[-1][1] + 1 == number:
            runs[-1][1] = number
        else:
            runs.append([number, number])
    text = ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in runs[:SHOWN])
    return text + (", ..." if len(runs) > SHOWN else "")


def sequence_problems(store, paths, count):
    """The line numbers of one host's files that are missing at the store or there twice."""
    seen = {}
    for record in store:
        if record.get("file") in paths:
            match = re.match(r"thread 0 line (\d+) ", record["message"])
            if match:
                line = int(match.group(1))
                seen[line] = seen.get(line, 0) + 1
    missing = [line for line in range(count) if line not in seen]
    twice = [line for line, times in seen.items() if times > 1]
    print(f"{sum(seen.values())} of the {count} lines written while the store was down arrived")
    problems = []
    if missing:
        problems.append(f"{len(missing)} of those lines never arrived: {ranges(missing)}")
    if twice:
        problems.append(f"{len(twice)} of those lines arrived more than once: {ranges(twice)}")
    return problems


def main():
    args = sys.argv[1:]
    sequence = None
    if args[0] == "--sequence":
        end = args.index("--")
        sequence = (set(args[2:end]), int(args[1]))
        args = args[end + 1 :]
    store = read(args[0])
    expected = int(args[1])
    exported = []
    source = {}
    for path in args[2:]:
        for record in read(path):
            original = dict(record)
            record["file"] = unix_path(record["file"])
            exported.append(record)
            source[key(record)] = (path, original)
    problems = sequence_problems(store, *sequence) if sequence else []
    if len(exported) != expected:
        problems.append(f"export gave {len(exported)} records, the files hold {expected}")
    remaining = {}
    for record in exported:
        remaining.setdefault(key(record), []).append(record)
    extra = []
    for record in store:
        if remaining.get(key(record)):
            remaining[key(record)].pop()
        else:
            extra.append(key(record))
    absent = [key(record) for records in remaining.values() for record in records]
    for what, records in (
        ("at the store, not exported", extra),
        ("exported, not at the store", absent),
    ):
        problems += [f"{what}: {record}" for record in records[:SHOWN]]
        if len(records) > SHOWN:
            problems.append(f"{what}: {len(records) - SHOWN} more records")
    fields = set()
    for record in store:
        fields.update(record)
    if fields != {"time", "module", "pid", "tid", "level", "message", "file", "parsed"}:
        problems.append(f"the store's fields are {sorted(fields)}")
    wanted = {
        "two processes": len({r.get("pid") for r in store if "pid" in r}) >= 2,
        "a Warning": any(r.get("level") == "Warning" for r in store),
        "an Error": any(r.get("level") == "Error" for r in store),
        "non-ASCII text": any(any(ord(c) > 0xFFFF for c in r["message"]) for r in store),
        "a line that is not the layout": any(r.get("parsed") is False for r in store),
        "the later process": any("started later" in r["message"] for r in store),
    }
    problems += [f"the store has no record with {what}" for what, found in wanted.items() if not found]
    for problem in problems:
        print(problem)
    sample = next(r for r in store if r.get("level") == "Warning" and "pid" in r)
    if key(sample) in source:
        print("export: " + raw_line(*source[key(sample)]))
    print("store:  " + raw_line(args[0], sample))
    print(
        f"{len(store)} records at the store, {len(exported)} exported, {len(absent)} of them missing"
        f" and {len(extra)} others at the store; {len(problems)} problems"
    )
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
