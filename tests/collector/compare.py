"""Every record at the central store against orvlog export's records of the same files.

compare.py STORE EXPECTED EXPORT...: the store and the exports are JSON Lines; EXPECTED is the
number of records the log files hold. The export names a file by its Windows path (Z:\\...),
the collector by the path of this machine; both are made the latter before comparing.
"""
import json
import sys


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


def main():
    store = read(sys.argv[1])
    expected = int(sys.argv[2])
    exported = []
    source = {}
    for path in sys.argv[3:]:
        for record in read(path):
            original = dict(record)
            record["file"] = unix_path(record["file"])
            exported.append(record)
            source[key(record)] = (path, original)
    problems = []
    if len(exported) != expected:
        problems.append(f"export gave {len(exported)} records, the files hold {expected}")
    remaining = {}
    for record in exported:
        remaining.setdefault(key(record), []).append(record)
    for record in store:
        if remaining.get(key(record)):
            remaining[key(record)].pop()
        else:
            problems.append("at the store, not exported: " + key(record))
    for records in remaining.values():
        for record in records:
            problems.append("exported, not at the store: " + key(record))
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
    print("store:  " + raw_line(sys.argv[1], sample))
    print(f"{len(store)} records at the store, {len(exported)} exported, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
