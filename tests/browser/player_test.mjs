// The player page in a real browser: Debian's chromium, headless, driven by
// playwright-core, with every request but file:// refused. It writes pages
// with the command it is given, takes the kinematics core's positions from
// the positions command, and checks that
// - the page loads from a file with no console error and no request,
// - scrubbing to a frame reports the positions the core gives, within 1e-4
//   of the figure's height,
// - a screenshot shows the figure: pixels off the background along every
//   bone, none far from the figure,
// - two takes of one motion at 30 and 60 fps play in step by time,
// - a glTF file written from the take shows the take's own skeleton moving
//   as the core moves the take: the page of the GLB, scrubbed, draws the
//   positions the core gives the source BVH file.
//
// node player_test.mjs --page-command=PROGRAM [--page-command=ARGUMENT]...
//   --convert-command=PROGRAM [--convert-command=ARGUMENT]...
//   --positions-command=PROGRAM [--positions-command=ARGUMENT]...
//   --fixtures=FOLDER --scratch=FOLDER
// The page command is run as COMMAND IN... OUT.html; the convert command as
// COMMAND IN OUT.glb; the positions command as COMMAND IN... and prints
// {figures: [{names, height, frame_rate, frame_count, frames: [[[x, y, z],
// ...], ...]}]}.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

import { chromium } from 'playwright-core';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const VIEWPORT = { width: 900, height: 640 };

const options = { 'page-command': [], 'convert-command': [], 'positions-command': [], fixtures: null, scratch: null };
for (const argument of process.argv.slice(2)) {
  const match = /^--([a-z-]+)=(.*)$/s.exec(argument);
  if (!match || !(match[1] in options)) throw new Error(`player_test: unknown argument ${argument}`);
  if (Array.isArray(options[match[1]])) options[match[1]].push(match[2]); else options[match[1]] = match[2];
}
if (!options['page-command'].length || !options['convert-command'].length || !options['positions-command'].length ||
    !options.fixtures || !options.scratch) {
  throw new Error('player_test: --page-command, --convert-command, --positions-command, --fixtures and --scratch are needed');
}

let failures = 0;
function check(condition, message) {
  if (!condition) {
    failures += 1;
    console.log(`FAIL: ${message}`);
  }
  return condition;
}

function run(command, extra) {
  return execFileSync(command[0], [...command.slice(1), ...extra], { encoding: 'utf8', maxBuffer: 1 << 28 });
}

// The pixels of a PNG that chromium wrote (8-bit RGB or RGBA, not interlaced).
function pngDecode(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('unexpected PNG layout');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let row = 0; row < height; ++row) {
    const filter = raw[row * (stride + 1)];
    for (let column = 0; column < stride; ++column) {
      const value = raw[row * (stride + 1) + 1 + column];
      const left = column >= channels ? pixels[row * stride + column - channels] : 0;
      const up = row > 0 ? pixels[(row - 1) * stride + column] : 0;
      const corner = row > 0 && column >= channels ? pixels[(row - 1) * stride + column - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const estimate = left + up - corner;
        const a = Math.abs(estimate - left);
        const b = Math.abs(estimate - up);
        const c = Math.abs(estimate - corner);
        predicted = a <= b && a <= c ? left : b <= c ? up : corner;
      }
      pixels[row * stride + column] = (value + predicted) & 255;
    }
  }
  // The largest difference of a pixel's red, green and blue from a colour.
  const distance = (x, y, colour) => {
    const at = (y * width + x) * channels;
    return Math.max(Math.abs(pixels[at] - colour[0]), Math.abs(pixels[at + 1] - colour[1]), Math.abs(pixels[at + 2] - colour[2]));
  };
  return { width, height, distance };
}

function colourParse(text) {
  return [1, 3, 5].map((at) => parseInt(text.slice(at, at + 2), 16));
}

// Opens a page file with the network refused; answers the page and the
// console errors, page errors and requests it made.
async function pageOpen(context, file) {
  const page = await context.newPage();
  const trouble = [];
  page.on('console', (message) => { if (message.type() === 'error') trouble.push(`console: ${message.text()}`); });
  page.on('pageerror', (error) => trouble.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => trouble.push(`request: ${request.url()}`));
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  await page.waitForFunction(() => window.movaraPlayer !== undefined, null, { timeout: 10000 }).catch(() => {});
  return { page, trouble };
}

// The expected positions by name of one figure at one frame.
function expectedAt(figure, frame) {
  const byName = new Map();
  figure.names.forEach((name, at) => byName.set(name, figure.frames[frame][at]));
  return byName;
}

async function positionsCheck(page, figureIndex, expected, frames, what) {
  const names = await page.evaluate((index) => window.movaraPlayer.names(index), figureIndex);
  const tolerance = 1e-4 * expected.height;
  for (const frame of frames) {
    await page.evaluate(([index, at]) => window.movaraPlayer.seek(at), [figureIndex, frame / expected.frame_rate]);
    const shown = await page.evaluate((index) => window.movaraPlayer.frame(index), figureIndex);
    check(shown === frame, `${what}: seeking to frame ${frame} shows frame ${shown}`);
    const points = await page.evaluate((index) => window.movaraPlayer.positions(index), figureIndex);
    const wanted = expectedAt(expected, frame);
    let largest = 0;
    let worst = '';
    for (const [name, position] of wanted) {
      const at = names.indexOf(name);
      if (!check(at >= 0, `${what}: the page has no point ${name}`)) continue;
      const distance = Math.max(...[0, 1, 2].map((axis) => Math.abs(points[at][axis] - position[axis])));
      if (distance > largest) { largest = distance; worst = name; }
    }
    check(largest <= tolerance,
          `${what}, frame ${frame}: ${worst} is ${largest} from the core's position (allowed ${tolerance})`);
  }
}

async function screenshotCheck(page, what) {
  await page.evaluate(() => { window.movaraPlayer.set({ grid: false, path: false }); window.movaraPlayer.seek(0.35); });
  const canvasBox = await page.locator('#view').boundingBox();
  const caption = await page.locator('#caption').boundingBox();
  const image = pngDecode(await page.screenshot({ clip: canvasBox }));
  const background = colourParse(await page.evaluate(() => window.movaraPlayer.background));
  const off = (x, y) => {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
    return image.distance(x, y, background) > 24;
  };
  const drawn = await page.evaluate(() => window.movaraPlayer.drawn(0));
  const parents = await page.evaluate(() => window.movaraPlayer.parents(0));
  // Along every bone, at a quarter, a half and three quarters.
  let missing = 0;
  let bones = 0;
  drawn.forEach((pixel, at) => {
    const parent = parents[at];
    if (parent < 0 || !pixel || !drawn[parent]) return;
    for (const share of [0.25, 0.5, 0.75]) {
      const x = Math.round(drawn[parent][0] + (pixel[0] - drawn[parent][0]) * share);
      const y = Math.round(drawn[parent][1] + (pixel[1] - drawn[parent][1]) * share);
      bones += 1;
      let found = false;
      for (let dy = -1; dy <= 1 && !found; ++dy) for (let dx = -1; dx <= 1 && !found; ++dx) found = off(x + dx, y + dy);
      if (!found) missing += 1;
    }
  });
  check(bones > 10 && missing === 0, `${what}: ${missing} of ${bones} places along the bones show the background`);
  // Nothing but the background far from the figure (the caption aside).
  const xs = drawn.filter(Boolean).map((pixel) => pixel[0]);
  const ys = drawn.filter(Boolean).map((pixel) => pixel[1]);
  const margin = 12;
  const box = [Math.min(...xs) - margin, Math.min(...ys) - margin, Math.max(...xs) + margin, Math.max(...ys) + margin];
  check(box[2] - box[0] > 30 && box[3] - box[1] > 60, `${what}: the figure is drawn too small (${box})`);
  let stray = 0;
  for (let y = 0; y < image.height; ++y) {
    for (let x = 0; x < image.width; ++x) {
      const inFigure = x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
      const inCaption = x >= caption.x - 2 && x <= caption.x + caption.width + 2 && y >= caption.y - 2 &&
                        y <= caption.y + caption.height + 2;
      if (!inFigure && !inCaption && off(x, y)) stray += 1;
    }
  }
  check(stray === 0, `${what}: ${stray} pixels off the background far from the figure`);
  await page.evaluate(() => window.movaraPlayer.set({ grid: true, path: true }));
}

async function inStepCheck(page, expected, what) {
  const rates = expected.figures.map((figure) => figure.frame_rate);
  check(await page.evaluate(() => window.movaraPlayer.figureCount) === 2, `${what}: the page holds two figures`);
  // Scrubbed: each figure shows its own frame of the one time, and the two
  // takes of one motion show one pose wherever their frames meet.
  for (const frame of [0, 5, 17, 30]) {
    const time = frame / rates[0];
    await page.evaluate((at) => window.movaraPlayer.seek(at), time);
    const frames = await page.evaluate(() => [window.movaraPlayer.frame(0), window.movaraPlayer.frame(1)]);
    check(frames[0] === frame && frames[1] === 2 * frame, `${what}: at ${time} s the frames are ${frames}`);
    const [first, second] = await page.evaluate(() => [window.movaraPlayer.positions(0), window.movaraPlayer.positions(1)]);
    const tolerance = 1e-4 * expected.figures[0].height;
    const largest = Math.max(...first.map((point, at) => Math.max(...[0, 1, 2].map((axis) => Math.abs(point[axis] - second[at][axis])))));
    check(largest <= 2 * tolerance, `${what}: at frame ${frame} the two takes are ${largest} apart`);
  }
  // Played: after a while both figures show the frame of the one clock.
  await page.evaluate(() => { window.movaraPlayer.seek(0); window.movaraPlayer.set({ speed: 1, loop: true }); window.movaraPlayer.play(); });
  await page.waitForTimeout(400);
  const played = await page.evaluate(() => {
    window.movaraPlayer.pause();
    return { time: window.movaraPlayer.time(), frames: [window.movaraPlayer.frame(0), window.movaraPlayer.frame(1)] };
  });
  check(played.time > 0.1, `${what}: the clock ran only to ${played.time} s in 0.4 s of play`);
  played.frames.forEach((frame, index) => {
    const wanted = Math.min(expected.figures[index].frame_count - 1, Math.floor(played.time * rates[index] + 1e-6));
    check(frame === wanted, `${what}: at ${played.time} s figure ${index} shows frame ${frame}, not ${wanted}`);
  });
  // Set apart, the figures are drawn side by side; together, on one another.
  const apart = await page.evaluate(() => { window.movaraPlayer.seek(0.5); return [window.movaraPlayer.drawn(0), window.movaraPlayer.drawn(1)]; });
  const spanOf = (pixels) => [Math.min(...pixels.map((p) => p[0])), Math.max(...pixels.map((p) => p[0]))];
  const [a, b] = apart.map(spanOf);
  check(a[1] < b[0] || b[1] < a[0], `${what}: figures set apart overlap on screen (${a} and ${b})`);
  const together = await page.evaluate(() => { window.movaraPlayer.set({ apart: false }); return [window.movaraPlayer.drawn(0), window.movaraPlayer.drawn(1)]; });
  const offset = Math.max(...together[0].map((pixel, at) => Math.hypot(pixel[0] - together[1][at][0], pixel[1] - together[1][at][1])));
  check(offset < 0.5, `${what}: figures drawn together are ${offset} pixels apart`);
}

async function main() {
  fs.rmSync(options.scratch, { recursive: true, force: true });
  fs.mkdirSync(options.scratch, { recursive: true });
  const inputs = ['walk_30fps.bvh', 'walk_60fps.bvh'].map((name) => path.join(options.fixtures, name));
  const onePage = path.join(options.scratch, 'one.html');
  const twoPage = path.join(options.scratch, 'two.html');
  run(options['page-command'], [inputs[0], onePage]);
  run(options['page-command'], [...inputs, twoPage]);
  // The 30-fps take written as GLB, and the page of that file.
  const glb = path.join(options.scratch, 'walk_30fps.glb');
  const gltfPage = path.join(options.scratch, 'gltf.html');
  run(options['convert-command'], [inputs[0], glb]);
  run(options['page-command'], [glb, gltfPage]);
  const expected = JSON.parse(run(options['positions-command'], inputs));

  const context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(options.scratch, 'profile-')), {
    executablePath: CHROMIUM,
    headless: true,
    viewport: VIEWPORT,
    deviceScaleFactor: 1,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    // The network is off: only the page's own file may be read.
    await context.route('**/*', (route) => (route.request().url().startsWith('file:') ? route.continue() : route.abort()));

    const one = await pageOpen(context, onePage);
    check(await one.page.evaluate(() => window.movaraPlayer !== undefined), 'one take: the page set up no player');
    check(await one.page.evaluate(() => window.movaraPlayer.playing()), 'one take: the page does not play when opened');
    await one.page.evaluate(() => window.movaraPlayer.pause());
    await positionsCheck(one.page, 0, expected.figures[0], [0, 1, 7, 16, 30], 'one take');
    await screenshotCheck(one.page, 'one take');
    check(one.trouble.length === 0, `one take: ${one.trouble.join('; ')}`);

    const two = await pageOpen(context, twoPage);
    await two.page.evaluate(() => window.movaraPlayer.pause());
    await positionsCheck(two.page, 1, expected.figures[1], [0, 3, 33, 60], 'two takes, the second');
    await inStepCheck(two.page, expected, 'two takes');
    check(two.trouble.length === 0, `two takes: ${two.trouble.join('; ')}`);

    // Every joint of the source at every frame checked (names, count and
    // positions), so a lost joint, a joint moved in the tree, a frame
    // dropped or shifted, or a time step off shows.
    const gltf = await pageOpen(context, gltfPage);
    await gltf.page.evaluate(() => window.movaraPlayer.pause());
    const source = expected.figures[0];
    const gltfNames = await gltf.page.evaluate(() => window.movaraPlayer.names(0));
    check(gltfNames.length === source.names.length,
          `glTF of the take: the page has ${gltfNames.length} points, the take ${source.names.length}`);
    await positionsCheck(gltf.page, 0, source, [...Array(source.frame_count).keys()], 'glTF of the take');
    await screenshotCheck(gltf.page, 'glTF of the take');
    check(gltf.trouble.length === 0, `glTF of the take: ${gltf.trouble.join('; ')}`);
  } finally {
    await context.close();
  }
  if (failures > 0) {
    console.log(`player test: ${failures} checks failed`);
    process.exit(1);
  }
  console.log('player test: every check passed');
}

main().catch((error) => {
  console.log(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
