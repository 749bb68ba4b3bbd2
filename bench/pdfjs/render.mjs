// node render.mjs PDF:DPI:OUT.png ...
// Draws the first page of each PDF with pdf.js in headless Chromium at DPI and writes it as a
// PNG, printing what pdf.js warned about. Serves this folder on a loopback port for the page.
import { chromium } from 'playwright-core';
import fs from 'fs';
import http from 'http';
import path from 'path';
import { fileURLToPath } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));
const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.pdf': 'application/pdf' };
const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://localhost');
  const file = url.pathname === '/pdf' ? url.searchParams.get('path')
                                       : path.join(here, decodeURIComponent(url.pathname));
  fs.readFile(file, (error, data) => {
    if (error) { response.writeHead(404); response.end(); return; }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(data);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const port = server.address().port;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const page = await browser.newPage();
let failed = false;
for (const job of process.argv.slice(2)) {
  const [pdf, dpi, out] = job.split(':');
  const source = `/pdf?path=${encodeURIComponent(path.resolve(pdf))}`;
  await page.goto(`http://127.0.0.1:${port}/render.html?pdf=${encodeURIComponent(source)}&dpi=${dpi}`);
  await page.waitForFunction(() => window.result, null, { timeout: 60000 });
  const result = await page.evaluate(() => window.result);
  if (result.error) {
    console.log(`${pdf}: error: ${result.error}`);
    failed = true;
    continue;
  }
  fs.writeFileSync(out, Buffer.from(result.png.split(',')[1], 'base64'));
  console.log(`${pdf}: ${result.warnings.length ? 'warnings: ' + result.warnings.join('; ') : 'no warnings'}`);
}
await browser.close();
server.close();
process.exit(failed ? 1 : 0);
