// Checks orvlog's trace-event output against the format's rules and against the log it came
// from: one JSON object with a traceEvents array; metadata events ("ph": "M") name each process
// and thread before the trace viewers need them; every record is one instant event ("ph": "i",
// a scope of g, p or t) with a name, a category (the level), numeric pid and tid, ts in
// microseconds since the Unix epoch that is the record's local time less one UTC offset of whole
// minutes, and args.message; a line without a date is the next line of the record before it.
//
//   node trace-check.mjs TRACE.json EXPECTED.json
//
// EXPECTED.json: {events: records less lines without a date, processes, threads, levels:
// {Error, Warning, Information}, joined: a line without a date, joinedTo: the message before it,
// times: {"message": "YYYY-MM-DD-hh-mm-ss-mmm", ...} for some records}.
import { readFileSync } from "node:fs";

const failures = [];
function expect(ok, what) {
  console.log((ok ? "ok    " : "FAIL  ") + what);
  if (!ok) failures.push(what);
}

const trace = JSON.parse(readFileSync(process.argv[2], "utf8"));
const expected = JSON.parse(readFileSync(process.argv[3], "utf8"));
expect(trace !== null && typeof trace === "object" && !Array.isArray(trace), "the document is an object");
expect(Array.isArray(trace.traceEvents), "it holds a traceEvents array");
const events = trace.traceEvents || [];
const isId = (v) => Number.isInteger(v) && v >= 0;
const named = { process: new Map(), thread: new Map() };
const instants = [];
let ordered = true;
for (const e of events) {
  if (e.ph === "M") {
    const kind = e.name === "process_name" ? "process" : e.name === "thread_name" ? "thread" : null;
    expect(kind !== null && isId(e.pid) && isId(e.tid) && e.args && typeof e.args.name === "string",
      `metadata event ${JSON.stringify(e)} names a process or thread`);
    if (kind === "process") named.process.set(e.pid, e.args.name);
    if (kind === "thread") named.thread.set(e.pid + "/" + e.tid, e.args.name);
  } else if (e.ph === "i") {
    instants.push(e);
    ordered = ordered && named.process.has(e.pid) && named.thread.has(e.pid + "/" + e.tid);
  } else {
    expect(false, `event of an unexpected phase: ${JSON.stringify(e)}`);
  }
}
const wellFormed = instants.every((e) => typeof e.name === "string" && e.name.length > 0 &&
  typeof e.cat === "string" && ["g", "p", "t"].includes(e.s) && Number.isInteger(e.ts) && e.ts >= 0 &&
  isId(e.pid) && isId(e.tid) && e.args && typeof e.args.message === "string");
expect(wellFormed, "every instant event has a name, a category, a scope, integer ts, pid and tid, and args.message");
expect(ordered, "each process and thread is named before its first event");
expect(instants.length === expected.events, `instant events: ${instants.length}, expected ${expected.events}`);
expect(named.process.size === expected.processes, `process names: ${named.process.size}, expected ${expected.processes}`);
expect(named.thread.size === expected.threads, `thread names: ${named.thread.size}, expected ${expected.threads}`);
for (const [level, count] of Object.entries(expected.levels)) {
  const got = instants.filter((e) => e.cat === level).length;
  expect(got === count, `category ${level}: ${got}, expected ${count}`);
}
const joined = instants.find((e) => e.args.message === expected.joinedTo + "\r\n" + expected.joined);
expect(joined !== undefined, `the line without a date joins "${expected.joinedTo}"`);

// ts: the local time less one offset for the whole log (the machine's zone did not change).
const offsets = new Set();
for (const [message, local] of Object.entries(expected.times)) {
  const e = instants.find((x) => x.args.message === message || x.args.message.startsWith(message + "\n"));
  const [y, mo, d, h, mi, s, ms] = local.split("-").map(Number);
  const wall = Date.UTC(y, mo - 1, d, h, mi, s, ms);
  const offset = e ? (wall - e.ts / 1000) / 60000 : NaN;
  expect(e !== undefined && Number.isInteger(offset) && Math.abs(offset) <= 14 * 60,
    `ts of "${message}": ${e && e.ts} µs, UTC offset ${offset} min`);
  offsets.add(offset);
}
expect(offsets.size === 1, `one UTC offset for every record: ${[...offsets].join(", ")}`);
console.log(failures.length ? `${failures.length} failed` : "all passed");
process.exit(failures.length ? 1 : 0);
