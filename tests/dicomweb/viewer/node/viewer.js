// Serves a small viewer page (the dwv viewer over dicomweb-client) and
// forwards its DICOMweb requests to the server, opens it in Debian's
// headless Chromium, waits until the viewer has drawn the study and saves a
// screenshot of the viewer. Prints the screenshot's pixel statistics as JSON
// (decoded by the browser itself). Exits non-zero when the viewer fails.
//
//   node viewer.js SERVER_BASE_URL STUDY_UID SCREENSHOT.png
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const [server, studyUid, screenshotPath] = process.argv.slice(2);
const modules = path.join(__dirname, 'node_modules');
const files = {
  '/lib/dwv.min.js': path.join(modules, 'dwv/dist/dwv.min.js'),
  '/lib/konva.min.js': path.join(modules, 'konva/konva.min.js'),
  '/lib/jszip.min.js': path.join(modules, 'jszip/dist/jszip.min.js'),
  '/lib/magic-wand.min.js': path.join(modules, 'magic-wand-tool/dist/magic-wand.min.js'),
  '/lib/dicomweb-client.js': path.join(modules, 'dicomweb-client/build/dicomweb-client.js'),
};
const shims = { '/shim/Konva.js': 'Konva', '/shim/JSZip.js': 'JSZip', '/shim/MagicWand.js': 'MagicWand' };

function serve(request, response) {
  const url = new URL(request.url, 'http://page');
  if (url.pathname.startsWith('/dicomweb/')) {
    // Same origin for the page; the server sees the request from loopback.
    const target = new URL(request.url.slice('/dicomweb'.length), server);
    const headers = { ...request.headers, host: target.host };
    const forward = http.request(target, { method: request.method, headers }, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    forward.on('error', (e) => { response.writeHead(502); response.end(String(e)); });
    request.pipe(forward);
    return;
  }
  if (url.pathname === '/') {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(fs.readFileSync(path.join(__dirname, 'page.html')));
  } else if (files[url.pathname]) {
    response.writeHead(200, { 'content-type': 'text/javascript' });
    response.end(fs.readFileSync(files[url.pathname]));
  } else if (shims[url.pathname]) {
    response.writeHead(200, { 'content-type': 'text/javascript' });
    response.end(`export default window.${shims[url.pathname]};`);
  } else {
    response.writeHead(404);
    response.end();
  }
}

async function main() {
  const pageServer = http.createServer(serve);
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-viewer-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 320, height: 320 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('console', (m) => console.error(`page: ${m.text()}`));
    page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
    await page.goto(`http://127.0.0.1:${pageServer.address().port}/?study=${encodeURIComponent(studyUid)}`);
    await page.waitForFunction(() => window.viewerState, null, { timeout: 60000 });
    const state = await page.evaluate(() => window.viewerState);
    if (!state.ok)
      throw new Error(`viewer failed: ${state.error}`);
    // Let the viewer's last draw reach the screen before the picture is taken.
    await page.waitForTimeout(500);
    const png = await page.locator('#layerGroup0').screenshot({ path: screenshotPath });
    const stats = await page.evaluate(async (base64) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      // Mean grey of each quarter of the width, left to right.
      const sums = [0, 0, 0, 0], counts = [0, 0, 0, 0];
      for (let y = 0; y < bitmap.height; y++)
        for (let x = 0; x < bitmap.width; x++) {
          const i = 4 * (y * bitmap.width + x), q = Math.min(3, Math.floor(4 * x / bitmap.width));
          sums[q] += (data[i] + data[i + 1] + data[i + 2]) / 3;
          counts[q]++;
        }
      return { width: bitmap.width, height: bitmap.height, quarters: sums.map((s, q) => s / counts[q]) };
    }, png.toString('base64'));
    console.log(JSON.stringify({ instances: state.instances, ...stats }));
  } finally {
    await context.close();
    pageServer.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
