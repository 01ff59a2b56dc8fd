#!/usr/bin/env node
// Renders folded stacks (one "frame;frame;... count" a line) as one
// standalone, interactive SVG flame graph drawn by the npm package
// d3-flame-graph: click a frame to zoom in (and "Reset zoom" to go back),
// "Search" (or Ctrl-F) to highlight frames by name, hover a frame for its
// name, file:line, instructions and share, "Hide waits" to leave out the
// system calls' frames (the clock while programs waited) and see the
// computing alone. The package and its d3 modules
// are copied into the file, so it opens anywhere without a network.
//
//   node flame_graph.js FOLDED SVG [TITLE]
//
// The packages come from node_modules beside this file (npm ci there).
'use strict';
const fs = require('fs');
const path = require('path');

const [folded, output, title] = process.argv.slice(2);
if (!output) {
  console.error('usage: flame_graph.js FOLDED SVG [TITLE]');
  process.exit(2);
}
const modules = process.env.D7E_NODE_MODULES || path.join(__dirname, 'node_modules');

// Dependencies before what needs them.
const scripts = [
  'internmap/dist/internmap.min.js', 'd3-array/dist/d3-array.min.js',
  'd3-color/dist/d3-color.min.js', 'd3-interpolate/dist/d3-interpolate.min.js',
  'd3-format/dist/d3-format.min.js', 'd3-time/dist/d3-time.min.js',
  'd3-time-format/dist/d3-time-format.min.js', 'd3-scale/dist/d3-scale.min.js',
  'd3-dispatch/dist/d3-dispatch.min.js', 'd3-timer/dist/d3-timer.min.js',
  'd3-ease/dist/d3-ease.min.js', 'd3-selection/dist/d3-selection.min.js',
  'd3-transition/dist/d3-transition.min.js', 'd3-hierarchy/dist/d3-hierarchy.min.js',
  'd3-flame-graph/dist/d3-flamegraph.umd.min.js',
].map((file) => fs.readFileSync(path.join(modules, file), 'utf8'));
const css = fs.readFileSync(path.join(modules, 'd3-flame-graph/dist/d3-flamegraph.css'), 'utf8');

// The stacks as the package's tree: a frame's value holds its callees'.
const root = { name: 'all', value: 0, children: [] };
const index = new Map([[root, new Map()]]);
for (const line of fs.readFileSync(folded, 'utf8').split('\n')) {
  const space = line.lastIndexOf(' ');
  if (space <= 0) continue;
  const count = Number(line.slice(space + 1));
  if (!(count > 0)) continue;
  let at = root;
  at.value += count;
  for (const name of line.slice(0, space).split(';')) {
    const children = index.get(at);
    let next = children.get(name);
    if (!next) {
      next = { name, value: 0, children: [] };
      children.set(name, next);
      index.set(next, new Map());
      at.children.push(next);
    }
    next.value += count;
    at = next;
  }
}

// Text inside CDATA may not hold its end marker.
const cdata = (text) => '<![CDATA[\n' + text.split(']]>').join(']]]]><![CDATA[>') + '\n]]>';
const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const width = 1200;
const page = `<?xml version="1.0" standalone="no"?>
<svg version="1.1" xmlns="http://www.w3.org/2000/svg" xmlns:xhtml="http://www.w3.org/1999/xhtml"
     width="${width}" height="600" id="flame-graph">
<style type="text/css">${cdata(css + `
text.control { font: 14px Verdana, sans-serif; fill: #205080; cursor: pointer; }
text.status { font: 12px Verdana, sans-serif; fill: #000; }`)}</style>
<rect width="100%" height="100%" fill="#fafafa"/>
<text class="status" x="10" y="20">${escape(title || 'Instructions')}</text>
<text id="reset-zoom" class="control" x="${width / 2 - 120}" y="20">Reset zoom</text>
<text id="waits" class="control" x="${width / 2 + 20}" y="20">Hide waits</text>
<text id="search" class="control" x="${width - 80}" y="20">Search</text>
<text id="matched" class="status" x="${width - 320}" y="20"></text>
<text id="details" class="status" x="10" y="42"> </text>
<g id="chart" transform="translate(0,50)"></g>
<defs id="injected"></defs>
<script type="text/javascript">${cdata(
  // The package adds its style sheet to the document's head, which an SVG
  // document has not: give it a place that shows nothing (the sheet is in
  // the style element above).
  "if (!document.head) Object.defineProperty(document, 'head', " +
  "{ value: document.getElementById('injected') });\n" + scripts.join('\n;\n'))}</script>
<script type="text/javascript">${cdata(`
var allData = ${JSON.stringify(root, (k, v) => (k === 'children' && v.length === 0 ? undefined : v))};
var data = allData;
var total = data.value;
function share(value) { return (100 * value / total).toFixed(2) + '%'; }
var chart = flamegraph.default()
  .width(${width})
  .cellHeight(18)
  .transitionDuration(0)
  .minFrameSize(0)
  .sort(true)
  .title('')
  .label(function (d) {
    // A system call's frame counts the virtual clock while it lasted.
    var unit = d.data.name.indexOf('[sys] ') === 0 ? ' instructions of the clock, ' : ' instructions, ';
    return d.data.name + ': ' + d.value.toLocaleString('en') + unit + share(d.value);
  })
  .setDetailsHandler(function (text) {
    document.getElementById('details').textContent = text || ' ';
  })
  .setSearchHandler(function (results, sum) {
    document.getElementById('matched').textContent =
      results.length ? 'Matched: ' + share(sum) + ' in ' + results.length + ' frames' : 'No match';
  });
d3.select('#chart').datum(data).call(chart);
function fit() {
  var inner = document.querySelector('#chart svg');
  var height = inner ? Number(inner.getAttribute('height')) : 500;
  document.documentElement.setAttribute('height', String(height + 60));
}
fit();
// Highlights the frames whose name holds term; the number found.
function searchFrames(term) {
  chart.search(term);
  var found = 0;
  d3.select('#chart').selectAll('g.frame').each(function (d) { if (d.highlight) ++found; });
  return found;
}
function askSearch() {
  var term = prompt('Search for (part of) a function name:', '');
  if (term) searchFrames(term); else { chart.clear(); document.getElementById('matched').textContent = ''; }
}
document.getElementById('search').addEventListener('click', askSearch);
document.getElementById('reset-zoom').addEventListener('click', function () { chart.resetZoom(); fit(); });
// The tree without the system calls' frames, each frame's value less theirs.
function withoutWaits(node) {
  var copy = { name: node.name, value: node.value, children: [] };
  (node.children || []).forEach(function (child) {
    if (child.name.indexOf('[sys] ') === 0) { copy.value -= child.value; return; }
    var kept = withoutWaits(child);
    copy.value -= child.value - kept.value;
    copy.children.push(kept);
  });
  if (!copy.children.length) delete copy.children;
  return copy;
}
function showWaits(show) {
  data = show ? allData : withoutWaits(allData);
  total = data.value;
  chart.update(data);
  document.getElementById('waits').textContent = show ? 'Hide waits' : 'Show waits';
  fit();
}
document.getElementById('waits').addEventListener('click', function () { showWaits(data !== allData); });
window.addEventListener('keydown', function (e) {
  if ((e.ctrlKey || e.metaKey) && e.key === 'f') { e.preventDefault(); askSearch(); }
});
`)}</script>
</svg>
`;
fs.writeFileSync(output, page);
