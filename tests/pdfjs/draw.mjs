// node draw.mjs PDF PAGE DPI OUT.png
// Draws one page (1-based) of a PDF with pdf.js at DPI into a PNG, the way Firefox's reader
// draws it, and prints each warning pdf.js gives on standard error. Exits 1 when the page
// could not be drawn.
import { createCanvas } from '@napi-rs/canvas';
import fs from 'fs';
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';

const [file, pageText, dpiText, out] = process.argv.slice(2);
if (!out) {
  console.error('usage: node draw.mjs PDF PAGE DPI OUT.png');
  process.exit(2);
}
// Where pdf.js finds its WebAssembly decoders (a folder path, ending in a slash).
const wasmUrl = new URL('./node_modules/pdfjs-dist/wasm/', import.meta.url).pathname;
const complaints = [];
const original = console.log;
// pdf.js says what it dislikes through console.log with a "Warning:" prefix.
console.log = (...words) => complaints.push(words.join(' '));
try {
  const data = new Uint8Array(fs.readFileSync(file));
  const document = await pdfjs.getDocument({ data, verbosity: pdfjs.VerbosityLevel.WARNINGS,
                                             isEvalSupported: false, useSystemFonts: false,
                                             // JPEG 2000 pictures are decoded by the package's own OpenJPEG.
                                             wasmUrl }).promise;
  const page = await document.getPage(Number(pageText));
  const viewport = page.getViewport({ scale: Number(dpiText) / 72 });
  const canvas = createCanvas(Math.round(viewport.width), Math.round(viewport.height));
  const context = canvas.getContext('2d');
  context.fillStyle = 'white';
  context.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvasContext: context, viewport }).promise;
  fs.writeFileSync(out, await canvas.encode('png'));
  await document.destroy();
} catch (error) {
  complaints.push(String(error && error.stack || error));
  for (const line of complaints) console.error(line);
  process.exit(1);
}
for (const line of complaints) console.error(line);
console.log = original;
