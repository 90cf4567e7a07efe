// zqserve's page: the state from /api/events, the named cells, the grid of every cell, a trend
// of up to 8 chosen cells over 60 s (each sample the least and greatest value since the last),
// the listing, and the writes, which take the token asked once for the tab.
"use strict";

const trendSeconds = 60;
const trendMost = 8;
const chosen = new Map();  // cell -> {name, samples: [{t, min, max}]}
let state = null;
let revision = null;
let chart = null;

function text(id, value) { document.getElementById(id).textContent = value; }

function valueOf(cell) {
  const m = /^(bits|int16s)\[([0-9a-f]+)\]$/.exec(cell);
  return state[m[1]][parseInt(m[2], 16)];
}

function cellName(memory, index) { return memory + "[" + index.toString(16).padStart(3, "0") + "]"; }

function token() {
  let held = sessionStorage.getItem("zqserve-token");
  if (!held) {
    held = window.prompt("The token of zqserve --http-token (kept for this tab):");
    if (held) { sessionStorage.setItem("zqserve-token", held); }
  }
  return held;
}

async function write(method, path, body) {
  const held = token();
  const headers = { "Content-Type": "application/json" };
  if (held) { headers["Authorization"] = "Bearer " + held; }
  const answer = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const result = await answer.text();
  if (answer.status === 401) { sessionStorage.removeItem("zqserve-token"); }
  text("write-result", answer.status + ": " + result);
  return answer.status;
}

function forceCell(cell) {
  const forced = state.forces.find((f) => f.cell === cell);
  if (forced) { return write("DELETE", "/api/forces/" + encodeURIComponent(cell)); }
  const value = window.prompt("Force " + cell + " to:", String(valueOf(cell)));
  if (value === null) { return; }
  return write("PUT", "/api/forces/" + encodeURIComponent(cell), { value: Number(value) });
}

// The totals (since the start or the last reset) beside the figures of the last 60 seconds.
function showStatistics(s) {
  const times = (t) => t.p50 + " p50, " + t.p99 + " p99, " + t.max + " max";
  const rows = [
    ["", "since cycle " + s.since_cycle, "last " + s.window.seconds + " s"],
    ...[["pass (us)", (f) => times(f.pass_us)], ["lateness (us)", (f) => times(f.lateness_us)],
      ["cycles", (f) => f.cycles], ["overruns", (f) => f.overruns], ["skipped", (f) => f.skipped],
      ["reloads", (f) => f.reloads], ["rollbacks", (f) => f.rollbacks], ["forces", (f) => f.forces],
      ["writes refused", (f) => f.writes_refused],
    ].map(([k, of]) => [k, of(s), of(s.window)]),
  ];
  const table = document.getElementById("statistics");
  table.replaceChildren(...rows.map(([k, total, last]) => {
    const tr = document.createElement("tr");
    tr.innerHTML = "<th></th><td></td><td></td>";
    tr.children[0].textContent = k; tr.children[1].textContent = total; tr.children[2].textContent = last;
    return tr;
  }));
}

function buildNamed() {
  const body = document.querySelector("#named tbody");
  body.replaceChildren(...state.names.map((n) => {
    const tr = document.createElement("tr");
    tr.dataset.cell = n.cell;
    tr.innerHTML = "<td><input type=checkbox></td><td></td><td></td><td class=value></td><td><button type=button>force</button></td>";
    tr.children[1].textContent = n.name;
    tr.children[2].textContent = n.cell;
    const box = tr.querySelector("input");
    box.checked = chosen.has(n.cell);
    box.addEventListener("change", () => {
      if (box.checked && chosen.size < trendMost) { chosen.set(n.cell, { name: n.name, samples: [] }); }
      else { box.checked = false; chosen.delete(n.cell); }
      rebuildChart();
    });
    tr.querySelector("button").addEventListener("click", () => forceCell(n.cell));
    return tr;
  }));
  for (const memory of ["bits", "int16s"]) {
    const grid = document.getElementById(memory);
    const named = new Set(state.names.map((n) => n.cell));
    grid.replaceChildren(...state[memory].map((_, i) => {
      const span = document.createElement("span");
      const cell = cellName(memory, i);
      span.title = cell;
      if (named.has(cell)) { span.className = "named"; }
      span.addEventListener("click", () => forceCell(cell));
      return span;
    }));
  }
  fetch("/api/listing").then((r) => r.text()).then((t) => text("listing", t));
}

const palette = ["#1565c0", "#c62828", "#2e7d32", "#ef6c00", "#6a1b9a", "#00838f", "#5d4037", "#ad1457"];

function rebuildChart() {
  if (!window.Chart) { return; }
  const datasets = [];
  let n = 0;
  for (const [, trend] of chosen) {
    const color = palette[n++ % palette.length];
    datasets.push({ label: trend.name + " max", data: [], borderColor: color, backgroundColor: color,
      borderWidth: 2, pointRadius: 0, stepped: true });
    datasets.push({ label: trend.name + " min", data: [], borderColor: color, backgroundColor: color,
      borderWidth: 1, pointRadius: 0, stepped: true, borderDash: [4, 2] });
  }
  if (chart) { chart.destroy(); }
  chart = new Chart(document.getElementById("trend"), {
    type: "line",
    data: { datasets },
    options: { animation: false, parsing: false, normalized: true,
      scales: { x: { type: "linear", min: -trendSeconds, max: 0, title: { display: true, text: "s" } } } },
  });
}

function sample(now) {
  for (const [cell, trend] of chosen) {
    const value = valueOf(cell);
    const range = state.ranges && state.ranges[cell];
    trend.samples.push({ t: now, min: range ? range[0] : value, max: range ? range[1] : value });
    while (trend.samples.length && trend.samples[0].t < now - trendSeconds * 1000) { trend.samples.shift(); }
  }
}

function drawChart(now) {
  if (!chart) { return; }
  let i = 0;
  for (const [, trend] of chosen) {
    chart.data.datasets[i].data = trend.samples.map((s) => ({ x: (s.t - now) / 1000, y: s.max }));
    chart.data.datasets[i + 1].data = trend.samples.map((s) => ({ x: (s.t - now) / 1000, y: s.min }));
    i += 2;
  }
  chart.update("none");
}

function show(next) {
  const first = state === null;
  state = next;
  const changed = (next.statistics.reloads + next.statistics.rollbacks) !== revision;
  revision = next.statistics.reloads + next.statistics.rollbacks;
  text("program", next.program);
  const badge = document.getElementById("running");
  badge.textContent = next.running ? "running" : "stopped";
  badge.className = "badge " + (next.running ? "running" : "stopped");
  text("change", next.change ? next.change.kind + " at cycle " + next.change.cycle + ": " + next.change.message : "");
  text("cycle", next.cycle);
  showStatistics(next.statistics);
  if (first || changed) { buildNamed(); }
  const forced = new Set(next.forces.map((f) => f.cell));
  for (const tr of document.querySelectorAll("#named tbody tr")) {
    tr.children[3].textContent = valueOf(tr.dataset.cell);
    tr.classList.toggle("forced", forced.has(tr.dataset.cell));
    tr.querySelector("button").textContent = forced.has(tr.dataset.cell) ? "lift" : "force";
  }
  for (const memory of ["bits", "int16s"]) {
    const spans = document.getElementById(memory).children;
    next[memory].forEach((v, i) => {
      spans[i].textContent = v;
      spans[i].classList.toggle("forced", forced.has(cellName(memory, i)));
    });
  }
  const list = document.getElementById("forces");
  list.replaceChildren(...next.forces.map((f) => {
    const li = document.createElement("li");
    li.textContent = (f.name ? f.name + " " : "") + f.cell + " = " + f.value;
    return li;
  }));
  const now = Date.now();
  sample(now);
  drawChart(now);
}

document.getElementById("lift-all").addEventListener("click", () => write("DELETE", "/api/forces"));
document.getElementById("reset-statistics").addEventListener("click", () => write("POST", "/api/stats/reset"));
rebuildChart();
const events = new EventSource("/api/events");
events.addEventListener("state", (e) => show(JSON.parse(e.data)));
events.onerror = () => {
  const badge = document.getElementById("running");
  badge.textContent = "disconnected";
  badge.className = "badge stopped";
};
