// Writes N records in the library's layout as UTF-16LE log files, one per process, each process
// with several threads, every level, and bursts and gaps in time:
//   node make-log.mjs DIR N [PROCESSES] [THREADS]
import { mkdirSync, openSync, writeSync, closeSync } from "node:fs";
import path from "node:path";

const [dir, total, processes = 4, threads = 6] = process.argv.slice(2);
const n = +total, p = +processes, t = +threads;
const levels = ["Information", "Information", "Information", "Information", "Warning", "Information", "Information", "Error"];
const pad = (v, w) => String(v).padStart(w, "0");
const hex = (v) => v.toString(16).toUpperCase().padStart(4, "0");
mkdirSync(dir, { recursive: true });
const start = Date.UTC(2026, 11, 24, 9, 0, 0);
for (let proc = 0; proc < p; ++proc) {
  const pid = 0x1000 + proc * 4;
  const fd = openSync(path.join(dir, `OrvAddIn-0x${hex(pid)}.log`), "w");
  writeSync(fd, Buffer.from([0xff, 0xfe]));
  let lines = [];
  const count = Math.floor(n / p) + (proc < n % p ? 1 : 0);
  for (let i = 0; i < count; ++i) {
    // 2 ms apart, with a pause of 20 s after every 50,000 records.
    const ms = start + i * 2 + Math.floor(i / 50000) * 20000 + proc;
    const d = new Date(ms);
    const time = `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}-` +
      `${pad(d.getUTCHours(), 2)}-${pad(d.getUTCMinutes(), 2)}-${pad(d.getUTCSeconds(), 2)}-${pad(d.getUTCMilliseconds(), 3)}`;
    const tid = pid + 4 + 4 * (i % t);
    lines.push(`${time} : OrvAddIn : 0x${hex(pid)} : 0x${hex(tid)} : ${levels[(i * 5 + proc) % 8]} : ` +
      `request ${i} of worker ${i % t} took ${i % 97} ms, queue ${i % 13}\r\n`);
    if (lines.length === 10000) {
      writeSync(fd, Buffer.from(lines.join(""), "utf16le"));
      lines = [];
    }
  }
  writeSync(fd, Buffer.from(lines.join(""), "utf16le"));
  closeSync(fd);
}
