// Opens orvlog's HTML report from disk in headless Chromium (Debian's, found on PATH or named by
// CHROMIUM) and checks what a person sees: the summary's counts, each error and warning in the
// list, the filters narrowing the lanes, a chosen error's neighbours in its thread and process,
// zoom and the axis's round ticks, the chosen record's whole message; that no script from the log
// text runs, the policy blocks nothing of the page's own, and no request leaves the page. With
// --groups, the report of groups.log: its errors and warnings grouped by message pattern, a click
// on a group narrowing the page to its records, dates on the rows of a span over midnight. Saves
// a screenshot.
//
//   node report-check.mjs REPORT.html EXPECTED.json SCREENSHOT.png
//   node report-check.mjs --groups REPORT.html SCREENSHOT.png
//   node report-check.mjs --bench REPORT.html     (prints the page's timings as JSON)
//
// EXPECTED.json: {records, files, processes, threads, levels: {Error, Warning, Information,
// "no type", "not parsed"}, messages: [text of each error and warning], text: a search that
// matches exactly one record}.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import path from "node:path";

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error("no chromium on PATH (set CHROMIUM)");
}

const failures = [];
function expect(ok, what) {
  console.log((ok ? "ok    " : "FAIL  ") + what);
  if (!ok) failures.push(what);
}

async function open(report) {
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  const url = pathToFileURL(path.resolve(report)).href;
  const requests = [], problems = [], dialogs = [];
  page.on("request", (r) => { if (r.url() !== url) requests.push(r.url()); });
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(e.violatedDirective + " " + e.blockedURI));
  });
  const start = Date.now();
  await page.goto(url);
  // The script runs while the page loads: one that broke fails here, with its error.
  if (problems.length > 0 && (await page.locator("body[data-ready='1']").count()) === 0) {
    throw new Error("the page broke: " + problems.join("; "));
  }
  await page.waitForSelector("body[data-ready='1']", { timeout: 60000 });
  const loadMs = Date.now() - start;
  return { browser, page, requests, problems, dialogs, loadMs };
}

const text = (page, selector) => page.locator(selector).textContent();

// The axis's ticks at the view shown: a step of the round ones, every tick a multiple of it (a
// month's first day for months), and labels without a stray millisecond.
const STEPS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 10e3, 15e3, 30e3, 60e3, 120e3,
  300e3, 600e3, 900e3, 1800e3, 3600e3, 7200e3, 10800e3, 21600e3, 43200e3, 86400e3, 172800e3,
  604800e3, 1209600e3];
async function checkAxis(page, what) {
  const axis = await page.locator("#axis").evaluate((a) => ({ ...a.dataset }));
  const step = +axis.step, ticks = JSON.parse(axis.ticks), labels = JSON.parse(axis.labels);
  const round = /months$/.test(axis.step) ? ticks.every((t) => new Date(t).getUTCDate() === 1 &&
    new Date(t).getUTCHours() === 0) : STEPS.includes(step) && ticks.every((t) => t % step === 0);
  expect(ticks.length >= 1 && round && labels.every((l) => !/\.\d*[1-9]$/.test(l) || step < 1000),
    `${what}: ${ticks.length} ticks every ${axis.step} ms: ${labels.slice(0, 4).join(", ")}`);
}

// Facts of the page beside its data: the level counts stand together, the histogram's label is
// outside its bars, and the axis is round at the whole span and zoomed in.
async function checkLayout(page) {
  const together = await page.locator("#level-counts dd").evaluateAll((d) => d.map((e) => e.dataset.key));
  expect(together.join() === "Error,Warning,Information,no type,not parsed",
    `the level counts stand together: ${together.join(", ")}`);
  expect(/^max \d+ per /.test(await text(page, "#hist-max")), "the histogram's scale is beside it");
  await checkAxis(page, "whole span");
  for (const zooms of [1, 3, 6]) {
    for (let z = 0; z < zooms; ++z) await page.click("#zoom-in");
    await checkAxis(page, `zoomed in ${zooms} times more`);
  }
  await page.click("#zoom-reset");
}
const shown = async (page) => +(await page.locator("#shown").getAttribute("data-count"));
const laneLabels = (page) => page.locator(".lane-label").allTextContents();

async function check(report, expectedFile, screenshot) {
  const expected = JSON.parse(readFileSync(expectedFile, "utf8"));
  const { browser, page, requests, problems, dialogs } = await open(report);
  for (const [key, value] of [["records", expected.records], ["files", expected.files],
    ["processes", expected.processes], ["threads", expected.threads],
    ...Object.entries(expected.levels)]) {
    const got = await text(page, `#summary dd[data-key='${key}']`);
    expect(got === String(value), `summary ${key}: ${got}, expected ${value}`);
  }
  expect(await shown(page) === expected.records, "every record is shown before any filter");

  const rows = await page.locator("#errors .err-row").allTextContents();
  expect(rows.length === expected.messages.length,
    `errors and warnings listed: ${rows.length}, expected ${expected.messages.length}`);
  for (const message of expected.messages) {
    expect(rows.some((r) => r.endsWith(": " + message)), `listed: ${message}`);
  }
  expect(rows.every((r) => !/[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/.test(r)),
    "no bidirectional control reaches the list's text");

  // The filters narrow the lanes.
  const allLanes = await laneLabels(page);
  expect(allLanes.length === expected.threads, `one lane per thread: ${allLanes.length}`);
  // The first real process (not the lane of lines before any record of their file).
  const [pid0, pidText] = await page.locator("#process option").evaluateAll((o) =>
    o.filter((e) => +e.value >= 0 && e.value !== "").map((e) => [e.value, e.textContent])[0]);
  await page.selectOption("#process", pid0);
  const oneProcess = await laneLabels(page);
  expect(oneProcess.length > 0 && oneProcess.length < allLanes.length &&
    oneProcess.every((l) => l.startsWith(pidText)), `process ${pidText} narrows the lanes to ${oneProcess.join(", ")}`);
  await page.selectOption("#thread", { index: 1 });
  expect((await laneLabels(page)).length === 1, "one thread leaves one lane");
  await page.selectOption("#process", "");
  await page.selectOption("#thread", "");
  await page.uncheck("input.level[value='1']");
  expect(await shown(page) === expected.records - expected.levels.Information,
    "unchecking Information hides its records");
  await page.check("input.level[value='1']");
  await page.fill("#text", expected.text);
  await page.waitForFunction((n) => document.querySelector("#shown").dataset.count === String(n), 1);
  expect((await laneLabels(page)).length === 1, `the text ${expected.text} leaves its one lane`);
  await page.fill("#text", "");
  await page.waitForFunction((n) => document.querySelector("#shown").dataset.count === String(n), expected.records);

  // Choosing an error shows the records around it in its thread and its process.
  const firstError = page.locator("#errors .err-row.lv3").first();
  await firstError.click();
  const chosen = (await firstError.getAttribute("title"));
  const threadRows = await page.locator("#thread-neighbours tr").evaluateAll((rs) =>
    rs.map((r) => ({ lane: r.cells[1].textContent, msg: r.cells[2].textContent, chosen: r.classList.contains("chosen") })));
  const processRows = await page.locator("#process-neighbours tr").evaluateAll((rs) =>
    rs.map((r) => ({ lane: r.cells[1].textContent, msg: r.cells[2].textContent, chosen: r.classList.contains("chosen") })));
  const mine = threadRows.find((r) => r.chosen);
  expect(mine && mine.msg === "Error: " + chosen, `the chosen error is marked in its thread: ${chosen}`);
  expect(threadRows.length > 1 && threadRows.every((r) => r.lane === mine.lane), "its thread's neighbours share its lane");
  const pid = mine ? mine.lane.split(" ")[0] : "?";
  expect(processRows.some((r) => r.chosen) && processRows.every((r) => r.lane.startsWith(pid)) &&
    new Set(processRows.map((r) => r.lane)).size >= 1, "its process's neighbours share its process");

  // The chosen record's whole message, wrapped within its panel, the long one's too.
  const longRow = page.locator("#errors .err-row").filter({ hasText: expected.long });
  await longRow.click();
  const whole = await page.locator("#chosen-message").evaluate((e) =>
    ({ text: e.textContent, fits: e.scrollWidth <= e.clientWidth }));
  expect(whole.text === expected.long && whole.fits,
    `the chosen record's message is whole (${whole.text.length} of ${expected.long.length} characters) and wraps`);
  await checkLayout(page);

  // Zoom halves the span shown; the whole span comes back.
  const span0 = +(await page.locator("#range").getAttribute("data-span"));
  await page.click("#zoom-in");
  const span1 = +(await page.locator("#range").getAttribute("data-span"));
  expect(Math.abs(span1 - span0 / 2) <= 1, `zoom in: ${span0} ms to ${span1} ms`);
  await page.click("#zoom-reset");

  await page.screenshot({ path: screenshot, fullPage: true });
  const pwned = await page.evaluate(() => [window.__orvlogPwned, window.__violations]);
  expect(pwned[0] === undefined, "no script from the log text ran");
  expect(dialogs.length === 0, `no dialog opened: ${dialogs.join(", ")}`);
  expect(pwned[1].length === 0, `the policy blocked nothing: ${pwned[1].join(", ")}`);
  expect(requests.length === 0, `no request left the page: ${requests.join(", ")}`);
  expect(problems.length === 0, `no page errors: ${problems.join("; ")}`);
  await browser.close();
}

// The page's timings at scale: load to ready, a level filter, a text filter, a zoom.
async function bench(report) {
  const { browser, page, loadMs } = await open(report);
  const paint = await page.evaluate(() =>
    performance.getEntriesByType("paint").map((e) => [e.name, Math.round(e.startTime)]));
  const timed = (action) => page.evaluate(async (a) => {
    const t = performance.now();
    if (a === "level") document.querySelector("input.level[value='1']").click();
    if (a === "zoom") document.querySelector("#zoom-in").click();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return Math.round(performance.now() - t);
  }, action);
  const level = await timed("level");
  const t0 = Date.now();
  await page.fill("#text", "message 4242");
  await page.waitForFunction(() => document.querySelector("#shown").dataset.count !== undefined &&
    +document.querySelector("#shown").dataset.count < 1000);
  const textMs = Date.now() - t0 - 150; // less the page's wait for the typing to stop
  const zoom = await timed("zoom");
  console.log(JSON.stringify({ readyMs: loadMs, paint: Object.fromEntries(paint), levelFilterMs: level, textFilterMs: textMs, zoomMs: zoom }));
  await browser.close();
}

// The patterns of groups.log, most records first, then errors before warnings.
const GROUPS = [
  ["Warning", 9, "Request <n> took <n> ms, over the <n> ms budget"],
  ["Error", 6, "Request <n> failed: opening COM7 returned error <n>"],
  ["Warning", 4, 'settings file "<path>" not found (error <n>)'],
  ["Error", 3, "handle <hex> of session {<guid>} closed twice"],
  ["Error", 2, 'settings file "<path>" not found (error <n>)'],
  ["Warning", 2, "cache entry <hex> evicted"],
  ["Error", 1, "unexpected reply '<text>' from <path>"],
];
async function checkGroups(report, screenshot) {
  const { browser, page, problems } = await open(report);
  const records = await shown(page);
  const groups = await page.locator("#groups .group").evaluateAll((gs) => gs.map((g) =>
    [g.querySelector(".group-info b").textContent, +g.querySelector(".group-records").textContent.replace(/\D/g, ""),
      g.querySelector(".group-pattern").textContent]));
  expect(JSON.stringify(groups) === JSON.stringify(GROUPS),
    `the groups and their order: ${groups.map((g) => g.join(" ")).join("; ")}`);
  const widths = await page.evaluate(() => [document.querySelector("#lanes").width,
    ...[...document.querySelectorAll("#groups canvas")].map((c) => c.width)]);
  expect(widths.every((w) => w === widths[0]), `each group's sparkline spans the timeline: ${widths.join(", ")}`);
  const rows = await page.locator("#errors .err-row").allTextContents();
  expect(rows.length === 27 && rows.every((r) => /^2026-12-2[45] \d\d:\d\d:\d\d\.\d{3} /.test(r)),
    `rows of a span over midnight carry their date: ${rows[0]}`);
  await checkLayout(page);

  // A click on a group leaves its records; another click, or clear, all of them.
  const failed = page.locator("#groups .group").nth(1);
  await failed.locator(".group-pattern").click();
  const narrowed = await page.locator("#errors .err-row").allTextContents();
  expect(await shown(page) === 6 && narrowed.length === 6 &&
    narrowed.every((r) => / Error: Request \d+ failed: opening COM7 returned error \d/.test(r)),
    `the group leaves its ${narrowed.length} records: ${narrowed[0]}`);
  expect((await page.locator("#group-filter").isVisible()) && (await laneLabels(page)).length === 2,
    "the pattern shows among the filters, with the lanes of its records");
  await page.locator("#errors .err-row").nth(1).click();
  expect(/^Request \d+ failed: opening COM7 returned error \d\r\n  while sending request 201/.test(
    await text(page, "#chosen-message")), "the chosen record shows its second line too");
  await page.screenshot({ path: screenshot, fullPage: true });
  await failed.locator(".group-info").click();
  expect(await shown(page) === records && !(await page.locator("#group-filter").isVisible()),
    "a second click shows every record again");
  await page.locator("#groups .group").nth(6).locator("canvas").click();
  expect(await shown(page) === 1, "the last group leaves its one record");
  await page.click("#group-clear");
  expect(await shown(page) === records, "clear shows every record again");
  expect(problems.length === 0, `no page errors: ${problems.join("; ")}`);
  await browser.close();
}

if (process.argv[2] === "--bench") {
  await bench(process.argv[3]);
} else {
  if (process.argv[2] === "--groups") await checkGroups(process.argv[3], process.argv[4]);
  else await check(process.argv[2], process.argv[3], process.argv[4]);
  console.log(failures.length ? `${failures.length} failed` : "all passed");
  process.exit(failures.length ? 1 : 0);
}
