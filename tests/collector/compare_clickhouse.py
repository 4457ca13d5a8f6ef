"""The ClickHouse store's records against the JSON Lines store's, which hold the same lines.

compare_clickhouse.py JSONL ROWS HOST...: ROWS is the Distributed table's records (FINAL) as
JSONEachRow, with time as seconds; each is put in the JSON Lines form (time with its milliseconds
and offset, empty fields left out, parsed only when false) and both must hold the same records,
each as often. Every row's host must be one of the HOSTs.
"""
import collections
import datetime
import json
import sys

SHOWN = 10


def read(path):
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


def as_jsonl(row):
    record = {}
    if row["parsed"]:
        hours, minutes = row["utc_offset"][1:].split(":")
        offset = datetime.timedelta(hours=int(hours), minutes=int(minutes))
        zone = datetime.timezone(-offset if row["utc_offset"][0] == "-" else offset)
        stamp = datetime.datetime.fromtimestamp(int(row["seconds"]), zone)
        record["time"] = (
            stamp.strftime("%Y-%m-%dT%H:%M:%S") + f".{row['millisecond']:03d}" + row["utc_offset"]
        )
    else:
        record["parsed"] = False
    for field in ("module", "pid", "tid", "level", "message", "file"):
        if row[field]:
            record[field] = row[field]
    return json.dumps(record, sort_keys=True, ensure_ascii=False)


def main():
    store = collections.Counter(json.dumps(r, sort_keys=True, ensure_ascii=False) for r in read(sys.argv[1]))
    rows = read(sys.argv[2])
    hosts = set(sys.argv[3:])
    clickhouse = collections.Counter(as_jsonl(row) for row in rows)
    problems = [f"a row of host {row['host']!r}" for row in rows if row["host"] not in hosts][:SHOWN]
    for what, a, b in (("in ClickHouse, not in the JSON Lines store", clickhouse, store),
                       ("in the JSON Lines store, not in ClickHouse", store, clickhouse)):
        extra = list((a - b).elements())
        problems += [f"{what}: {record}" for record in extra[:SHOWN]]
        if len(extra) > SHOWN:
            problems.append(f"{what}: {len(extra) - SHOWN} more records")
    per_host = collections.Counter(row["host"] for row in rows)
    print(f"{len(rows)} records in ClickHouse ({dict(sorted(per_host.items()))}),"
          f" {sum(store.values())} in the JSON Lines store; {len(problems)} problems")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
