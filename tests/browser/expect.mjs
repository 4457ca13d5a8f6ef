// What the report and the trace-event export of a directory's log files must show, read from the
// files with a parser of its own: node expect.mjs DIR REPORT.json TRACE.json
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

// The report shows each bidirectional control as <U+202E>.
const bidi = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const visible = (t) =>
  t.replace(bidi, (c) => "<U+" + c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0") + ">");
const layout = /^(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{3}) : (\S+) : 0x([0-9A-F]{4,8}) : 0x([0-9A-F]{4,8}) : (Information|Warning|Error) : (.*)$/;
const [dir, reportFile, traceFile] = process.argv.slice(2);
const files = readdirSync(dir).filter((f) => f.endsWith(".log")).sort();
const levels = { Error: 0, Warning: 0, Information: 0, "no type": 0, "not parsed": 0 };
const processes = new Set(), threads = new Set(), messages = [], times = {};
let records = 0, joined = null, joinedTo = null;
for (const file of files) {
  let text = readFileSync(path.join(dir, file)).toString("utf16le");
  if (text.startsWith("\ufeff")) text = text.slice(1);
  let previous = null;
  for (const line of text.split("\r\n").filter((l, i, all) => i < all.length - 1 || l !== "")) {
    const m = layout.exec(line);
    if (!m && previous !== null) {
      // A line without a header after a record is that record's, after a CR LF.
      joined = line;
      joinedTo = previous;
      const whole = previous + "\r\n" + line;
      const listed = messages.lastIndexOf(previous);
      if (listed >= 0) messages[listed] = whole;
      times[whole] = times[previous];
      delete times[previous];
      previous = whole;
      continue;
    }
    ++records;
    if (!m) {
      ++levels["not parsed"];
      continue;
    }
    ++levels[m[5]];
    processes.add(m[3]);
    threads.add(m[3] + "/" + m[4]);
    if (m[5] !== "Information") messages.push(m[6]);
    times[m[6]] = m[1];
    previous = m[6];
  }
}
// A record's own first line: the foreign line, which has markup, may have joined any record.
const unique = Object.keys(times)
  .map((t) => t.split("\r\n")[0])
  .find((t) => /[^\x00-\x7f]/.test(t) && !t.includes("<") && !t.match(bidi));
writeFileSync(reportFile, JSON.stringify({
  records, files: files.length, processes: processes.size, threads: threads.size, levels,
  messages: messages.map(visible),
  long: visible(messages.reduce((a, b) => (b.length > a.length ? b : a), "")),
  text: unique,
}, null, 1));
writeFileSync(traceFile, JSON.stringify({
  events: records - levels["not parsed"], processes: processes.size, threads: threads.size,
  levels: { Error: levels.Error, Warning: levels.Warning, Information: levels.Information },
  joined, joinedTo, times,
}, null, 1));
