/*
 * Holds the browser's side of the web view as one constant text. Its script takes measurement
 * lines from the event stream: takeLine collects those of one frame for the table and adds each
 * numeric Z to the object's history, which drawPlot redraws twice a second after dropping points
 * older than 60 s. A separate poll, once a second, fills the status bar. Clicks on the live image
 * are scaled to its own pixels and sent to the point or distance request; a third click starts a
 * new pair. The two images are plain MJPEG streams that the browser draws itself.
 */
#include "objectdepth/web_page.hpp"

namespace stereo {

namespace {

// The page reads ?token= from its own address and adds it to every request it makes.
const char* const kPage = R"PAGE(<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>objectdepth</title>
<style>
body { font-family: sans-serif; margin: 12px; background: #1b1d21; color: #e4e4e4; }
h2 { font-size: 15px; margin: 10px 0 4px; }
#status { font-family: monospace; font-size: 13px; padding: 6px; background: #2a2d33; }
.views { display: flex; flex-wrap: wrap; gap: 12px; }
.frame { position: relative; display: inline-block; }
.frame img { display: block; max-width: 100%; background: #000; }
#marks { position: absolute; left: 0; top: 0; pointer-events: none; }
#live { cursor: crosshair; }
#measure { font-family: monospace; font-size: 14px; min-height: 1.4em; padding: 4px 0; }
table { border-collapse: collapse; font-size: 13px; }
td, th { border: 1px solid #444; padding: 3px 8px; text-align: right; }
th { background: #2a2d33; }
td.name { text-align: left; }
canvas#plot { background: #111; border: 1px solid #444; }
</style>
</head>
<body>
<div id="status">conectando...</div>
<div class="views">
  <div>
    <h2>Objeto (haga clic: un punto da X, Y, Z; el segundo, la distancia entre los dos)</h2>
    <div class="frame"><img id="live" alt="imagen izquierda rectificada"><canvas id="marks"></canvas></div>
    <div id="measure"></div>
  </div>
  <div>
    <h2>Profundidad</h2>
    <div class="frame"><img id="depth" alt="profundidad en color"></div>
  </div>
</div>
<h2>Medidas del turno <span id="frame"></span></h2>
<table id="table"><thead><tr><th>objeto</th><th>tipo</th><th>Z (mm)</th><th>tamano (mm)</th><th>motivo</th></tr></thead><tbody></tbody></table>
<h2>Z de cada objeto en el ultimo minuto, con su error</h2>
<canvas id="plot" width="760" height="240" data-points="0"></canvas>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token");
function api(path, params) {
  const u = new URL(path, location.href);
  for (const k in params || {}) u.searchParams.set(k, params[k]);
  if (token) u.searchParams.set("token", token);
  return u.toString();
}
const $ = (id) => document.getElementById(id);
$("live").src = api("/stream.mjpg");
$("depth").src = api("/depth.mjpg");

const colours = ["#ff5050", "#50c0ff", "#ffd040", "#70e070", "#e070e0", "#ffffff"];
const history = new Map();  // object -> [{t, z, e}]
let current = { frame: null, lines: [] };
let lastLine = null;

// The line's z_err when it has one; otherwise the larger of the spread of Z over the object and
// the depth step (a flat object's spread may be below the step the matcher can tell).
function errorOf(line) {
  if (typeof line.z_err_mm === "number") return line.z_err_mm;
  return Math.max(typeof line.spread_mm === "number" ? line.spread_mm : 0,
                  typeof line.dz_mm === "number" ? line.dz_mm : 0);
}
function text(v) { return v === null || v === undefined ? "" : String(v); }
function cell(row, value, cls) {
  const td = document.createElement("td");
  td.textContent = value;
  if (cls) td.className = cls;
  row.appendChild(td);
  return td;
}
function showTable() {
  const body = $("table").tBodies[0];
  body.textContent = "";
  $("frame").textContent = current.frame === null ? "" : "(turno " + current.frame + ")";
  for (const line of current.lines) {
    const row = document.createElement("tr");
    row.dataset.frame = line.frame;
    row.dataset.object = line.object;
    cell(row, text(line.object), "name");
    cell(row, text(line.kind !== undefined ? line.kind : "color"));
    const z = cell(row, line.Z_mm === null || line.Z_mm === undefined ? "" :
                   text(line.Z_mm) + " \u00b1 " + errorOf(line).toFixed(1));
    z.className = "z";
    z.dataset.z = text(line.Z_mm);
    cell(row, line.width_mm === null || line.width_mm === undefined ? "" :
         text(line.width_mm) + " x " + text(line.height_mm));
    cell(row, text(line.reason !== undefined ? line.reason :
                   (line.found === 1 ? "" : (line.area_px === null ? "sin objeto" : "sin disparidad"))), "name");
    body.appendChild(row);
  }
}
function takeLine(line) {
  if (line.event !== undefined) return;
  lastLine = line;
  if (line.frame !== current.frame) current = { frame: line.frame, lines: [] };
  current.lines.push(line);
  showTable();
  if (typeof line.Z_mm === "number") {
    if (!history.has(line.object)) history.set(line.object, []);
    history.get(line.object).push({ t: Date.now(), z: line.Z_mm, e: errorOf(line) });
  }
}
const events = new EventSource(api("/api/events"));
events.onmessage = (ev) => takeLine(JSON.parse(ev.data));

function drawPlot() {
  const canvas = $("plot"), g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height, left = 60, now = Date.now();
  g.clearRect(0, 0, w, h);
  let lo = Infinity, hi = -Infinity, count = 0;
  for (const [name, points] of history) {
    while (points.length && points[0].t < now - 60000) points.shift();
    for (const p of points) { lo = Math.min(lo, p.z - p.e); hi = Math.max(hi, p.z + p.e); }
  }
  if (!(hi > lo)) { lo = isFinite(lo) ? lo - 10 : 0; hi = isFinite(hi) ? hi + 10 : 1; }
  const pad = (hi - lo) * 0.1; lo -= pad; hi += pad;
  const X = (t) => left + (w - left - 10) * (1 - (now - t) / 60000);
  const Y = (z) => h - 20 - (h - 30) * (z - lo) / (hi - lo);
  g.fillStyle = "#aaa"; g.font = "11px sans-serif";
  for (let k = 0; k <= 4; k++) {
    const z = lo + (hi - lo) * k / 4;
    g.fillText(z.toFixed(0) + " mm", 2, Y(z) + 4);
    g.strokeStyle = "#333"; g.beginPath(); g.moveTo(left, Y(z)); g.lineTo(w, Y(z)); g.stroke();
  }
  g.fillText("-60 s", left, h - 5); g.fillText("ahora", w - 40, h - 5);
  let slot = 0;
  for (const [name, points] of history) {
    const colour = colours[slot++ % colours.length];
    if (!points.length) continue;
    g.globalAlpha = 0.25; g.fillStyle = colour; g.beginPath();
    points.forEach((p, i) => i ? g.lineTo(X(p.t), Y(p.z + p.e)) : g.moveTo(X(p.t), Y(p.z + p.e)));
    for (let i = points.length - 1; i >= 0; i--) g.lineTo(X(points[i].t), Y(points[i].z - points[i].e));
    g.closePath(); g.fill(); g.globalAlpha = 1;
    g.strokeStyle = colour; g.beginPath();
    points.forEach((p, i) => i ? g.lineTo(X(p.t), Y(p.z)) : g.moveTo(X(p.t), Y(p.z)));
    g.stroke();
    for (const p of points) g.fillRect(X(p.t) - 1, Y(p.z) - 1, 3, 3);
    g.fillText(name, left + 6, 14 + 14 * (slot - 1));
    count += points.length;
  }
  canvas.dataset.points = count;
}
setInterval(drawPlot, 500);

async function refreshStatus() {
  try {
    const latest = await (await fetch(api("/api/latest"))).json();
    const line = lastLine || (latest.lines.length ? latest.lines[latest.lines.length - 1] : {});
    const parts = ["turno " + text(latest.frame), latest.fps.toFixed(1) + " pares/s"];
    if (typeof line.latency_ms === "number") parts.push("latencia " + line.latency_ms + " ms");
    if (typeof line.skew_ms === "number") parts.push("desfase " + line.skew_ms + " ms");
    parts.push("flujos " + latest.streams + "/" + latest.max_streams);
    parts.push(latest.status);
    $("status").textContent = parts.join(" | ");
  } catch (e) {
    $("status").textContent = "sin conexion con objectdepth";
  }
}
setInterval(refreshStatus, 1000);
refreshStatus();

let clicks = [];
function pixelOf(ev) {
  const img = $("live");
  return { x: Math.min(img.naturalWidth - 1, Math.floor(ev.offsetX * img.naturalWidth / img.clientWidth)),
           y: Math.min(img.naturalHeight - 1, Math.floor(ev.offsetY * img.naturalHeight / img.clientHeight)) };
}
function drawMarks() {
  const img = $("live"), c = $("marks");
  c.width = img.clientWidth; c.height = img.clientHeight;
  const g = c.getContext("2d"), s = img.clientWidth / img.naturalWidth;
  g.strokeStyle = "#00ff00"; g.lineWidth = 2;
  for (const p of clicks) { g.beginPath(); g.arc(p.x * s, p.y * s, 6, 0, 2 * Math.PI); g.stroke(); }
  if (clicks.length === 2) {
    g.beginPath(); g.moveTo(clicks[0].x * s, clicks[0].y * s); g.lineTo(clicks[1].x * s, clicks[1].y * s); g.stroke();
  }
}
function pointText(p) {
  if (!p.valid) return "(" + p.x + ", " + p.y + "): " + p.reason;
  return "(" + p.x + ", " + p.y + "): Z " + p.Z_mm.toFixed(1) + " \u00b1 " + p.z_err_mm.toFixed(1) +
         " mm; X, Y, Z = " + [p.X_mm, p.Y_mm, p.Z_mm].map((v) => v.toFixed(1)).join(", ") + " mm";
}
$("live").addEventListener("click", async (ev) => {
  const p = pixelOf(ev);
  clicks = clicks.length === 1 ? [clicks[0], p] : [p];
  drawMarks();
  const out = $("measure");
  delete out.dataset.distance;
  if (clicks.length === 1) {
    const answer = await (await fetch(api("/api/point", p))).json();
    out.textContent = answer.error ? answer.error : "Punto " + pointText(answer);
    if (answer.valid) out.dataset.z = answer.Z_mm;
  } else {
    const [a, b] = clicks;
    const answer = await (await fetch(api("/api/distance", { x1: a.x, y1: a.y, x2: b.x, y2: b.y }))).json();
    if (answer.error) { out.textContent = answer.error; return; }
    out.textContent = answer.valid
      ? "Distancia " + answer.distance_mm.toFixed(1) + " \u00b1 " + answer.distance_err_mm.toFixed(1) + " mm"
      : "Sin distancia: " + (answer.a.valid ? pointText(answer.b) : pointText(answer.a));
    if (answer.valid) out.dataset.distance = answer.distance_mm;
  }
  out.dataset.clicks = clicks.length;
});
</script>
</body>
</html>
)PAGE";

}  // namespace

const char* webPage() {
  return kPage;
}

}  // namespace stereo
