// The flame graph as a person sees it: knowncost profiled, drawn by
// machine/profile/flame_graph.js, then opened in Debian's chromium
// (headless, driven by playwright-core). The frames of knowncost's
// functions must be drawn, hovering one must name its file:line and its
// share, and searching for a function must highlight its frames.
//
//   node flame_graph_check.js MACHINE STORE FLAME_GRAPH_JS WORK_DIR
'use strict';
const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [machine, store, flameGraph, work] = process.argv.slice(2);
const modules = process.env.D7E_NODE_MODULES;
const { chromium } = require(path.join(modules, 'playwright-core'));

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const file = path.join(dir, name);
    if (fs.existsSync(file)) return file;
  }
  throw new Error(name + ' is not on PATH');
}

async function main() {
  fs.mkdirSync(work, { recursive: true });
  const folded = path.join(work, 'knowncost.folded');
  const svg = path.join(work, 'knowncost.svg');
  execFileSync(machine, ['run', '--headless', '--store', store, '--profile', folded,
                         '--profile-spacing', '1', 'knowncost'], { stdio: ['ignore', 'ignore', 'inherit'] });
  execFileSync('node', [flameGraph, folded, svg, 'knowncost'], { stdio: 'inherit' });

  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'd7e-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  // The sandbox stays on unless this runs as root, where chromium cannot
  // start with it (playwright then passes --no-sandbox).
  const root = process.geteuid && process.geteuid() === 0;
  const browser = await chromium.launchPersistentContext(profileDir, {
    executablePath: onPath('chromium'), headless: true, args, chromiumSandbox: !root,
  });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto('file://' + svg);
    await page.waitForSelector('#chart g.frame');
    assert.deepStrictEqual(errors, []);

    // The frames drawn, by their titles (what hovering shows).
    const titles = await page.$$eval('#chart g.frame title', (ts) => ts.map((t) => t.textContent));
    const spin = titles.filter((t) => t.startsWith('spin (knowncost.S:'));
    assert.strictEqual(spin.length, 2, 'spin under each caller: ' + titles.join(' | '));
    for (const t of spin) assert.match(t, /: 2,005 instructions, [0-9.]+%$/);
    for (const name of ['first_caller', 'second_caller', 'main', 'nap', '[sys] sleep'])
      assert.ok(titles.some((t) => t.startsWith(name + ' (') || t.startsWith(name + ': ')), name + ' drawn: ' + titles.join(' | '));

    // Hovering a frame shows its details line.
    await page.hover('#chart g.frame[name^="first_caller"] rect');
    const details = await page.textContent('#details');
    assert.match(details, /^first_caller \(knowncost\.S:\d+\): 2,010 instructions, [0-9.]+%$/);

    // Search: through the page's own control (a prompt), then counted.
    page.once('dialog', (d) => d.accept('spin'));
    await page.click('#search');
    const matched = await page.textContent('#matched');
    assert.match(matched, /^Matched: [0-9.]+% in 2 frames$/);
    const highlighted = await page.$$eval('#chart g.frame', (gs) =>
      gs.filter((g) => g.__data__ && g.__data__.highlight).map((g) => g.getAttribute('name')));
    assert.strictEqual(highlighted.length, 2);
    assert.ok(highlighted.every((n) => n.startsWith('spin')));

    // Hiding the waits leaves the computing alone: no system call's frame,
    // and each spin frame's share grows (from about 7% to about 49%).
    const spinShare = async () => Number((await page.$eval('#chart g.frame[name^="spin"] title',
      (t) => t.textContent)).match(/([0-9.]+)%$/)[1]);
    const shownShare = await spinShare();
    await page.click('#waits');
    const hidden = await page.$$eval('#chart g.frame title', (ts) => ts.map((t) => t.textContent));
    assert.ok(!hidden.some((t) => t.startsWith('[sys]')), hidden.join(' | '));
    assert.ok(await spinShare() > 5 * shownShare);
    assert.strictEqual(await page.textContent('#waits'), 'Show waits');
    await page.click('#waits');
    assert.strictEqual(await spinShare(), shownShare);

    // Zoom: clicking a frame widens it to the full width.
    const before = await page.$eval('#chart g.frame[name^="first_caller"] rect', (r) => Number(r.getAttribute('width')));
    await page.click('#chart g.frame[name^="first_caller"] rect');
    await page.waitForFunction(() => Number(document.querySelector('#chart g.frame[name^="first_caller"] rect').getAttribute('width')) > 1000);
    const after = await page.$eval('#chart g.frame[name^="first_caller"] rect', (r) => Number(r.getAttribute('width')));
    assert.ok(after > before, `zoomed from ${before} to ${after}`);
  } finally {
    await browser.close();
    fs.rmSync(profileDir, { recursive: true, force: true });
  }
  console.log('flame graph checked in chromium');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
