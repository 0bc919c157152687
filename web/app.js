// The page: sizes, the characters the encoding lacks, download and upload.
// Every conversion goes through the kelu-codec package; names.json (made at
// build time from ICU) gives the characters' names.
import {
  init,
  encode,
  encodedLength,
  decode,
  characterInfo,
  KeluError,
} from './kelu-codec/kelu_codec.js';

const $ = (id) => document.getElementById(id);
const text = $('text');
const utf8 = new TextEncoder();

// Only this much of the text is shown with its marks; the sizes and the list
// always cover all of it.
const PREVIEW_LIMIT = 20000;

let names = {};
const infoCache = new Map();

function info(codePoint) {
  let row = infoCache.get(codePoint);
  if (row === undefined) {
    row = characterInfo(codePoint);
    infoCache.set(codePoint, row);
  }
  return row;
}

function nameOf(codePoint) {
  return names[codePoint.toString(16).toUpperCase().padStart(4, '0')] ?? '';
}

function policy() {
  return document.querySelector('input[name="policy"]:checked').value;
}

function bytes(n) {
  return `${n.toLocaleString('en')} byte${n === 1 ? '' : 's'}`;
}

// What fold makes of a character, for people: the text and its labels.
function describeFold(fold) {
  if (fold === null) return 'nothing (no fold)';
  if (fold.text.length === 0) return `removed (${fold.reason})`;
  const labels = [...fold.text].map((c) => info(c.codePointAt(0)).label).join(' ');
  return `${fold.text} ${labels} (${fold.reason})`;
}

// Characters the encoding lacks, in order of first appearance, with counts.
function lacking(value) {
  const found = new Map();
  for (const c of value) {
    const codePoint = c.codePointAt(0);
    if (info(codePoint).encodedSize !== 0) continue;
    const seen = found.get(codePoint);
    if (seen) seen.count += 1;
    else found.set(codePoint, { codePoint, character: c, count: 1 });
  }
  return [...found.values()];
}

function showLacking(rows) {
  const body = $('lacking-table').tBodies[0];
  body.replaceChildren();
  for (const row of rows) {
    const { label, fold } = info(row.codePoint);
    const tr = document.createElement('tr');
    tr.dataset.codePoint = label;
    const cells = [
      [row.character.trim() === '' || /\p{Cf}/u.test(row.character) ? '·' : row.character, 'character'],
      [label, 'label'],
      [nameOf(row.codePoint) || '(unnamed)', 'name'],
      [String(row.count), 'count'],
      [describeFold(fold), 'fold'],
    ];
    for (const [content, cls] of cells) {
      const td = document.createElement('td');
      td.className = cls;
      td.textContent = content;
      tr.append(td);
    }
    body.append(tr);
  }
  $('lacking-table').hidden = rows.length === 0;
  $('lacking-none').hidden = rows.length !== 0;
  $('lacking-count').textContent = rows.length === 0 ? '' : `(${rows.length})`;
}

function showPreview(value) {
  const preview = $('preview');
  preview.replaceChildren();
  let plain = '';
  let shown = 0;
  for (const c of value) {
    if (shown >= PREVIEW_LIMIT) {
      plain += ' …';
      break;
    }
    shown += c.length;
    const codePoint = c.codePointAt(0);
    if (info(codePoint).encodedSize !== 0) {
      plain += c;
      continue;
    }
    if (plain) preview.append(plain);
    plain = '';
    const mark = document.createElement('mark');
    const { label } = info(codePoint);
    mark.textContent = c.trim() === '' || /\p{Cf}/u.test(c) ? `[${label}]` : c;
    mark.title = `${label} ${nameOf(codePoint)}`.trim();
    preview.append(mark);
  }
  if (plain) preview.append(plain);
}

function update() {
  const value = text.value;
  const utf8Size = utf8.encode(value).length;
  $('characters').textContent = [...value].length.toLocaleString('en');
  $('utf8-size').textContent = bytes(utf8Size);
  const status = $('encode-status');
  status.className = '';
  status.textContent = '';
  try {
    const size = encodedLength(value, { errors: policy() });
    $('kelu-size').textContent = bytes(size);
    $('saved').textContent = utf8Size === 0 ? '–' : `${(100 * (1 - size / utf8Size)).toFixed(1)} %`;
    $('download').disabled = value.length === 0;
  } catch (error) {
    if (!(error instanceof KeluError)) throw error;
    $('kelu-size').textContent = '–';
    $('saved').textContent = '–';
    $('download').disabled = true;
    status.className = 'error';
    status.textContent = `Cannot encode: ${error.label} ${nameOf(error.codePoint)} at character ${error.index + 1}. ` +
      'Choose fold, skip or replace, or change the text.';
  }
  showLacking(lacking(value));
  showPreview(value);
}

function download() {
  const data = encode(text.value, { errors: policy() });
  const url = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'text.kelu';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// A .kelu file is decoded (bytes that do not decode become U+FFFD, and the
// page says where the first was); anything else is read as UTF-8 text.
async function openFile(file) {
  const status = $('file-status');
  status.className = '';
  const data = new Uint8Array(await file.arrayBuffer());
  if (file.name.toLowerCase().endsWith('.kelu')) {
    try {
      text.value = decode(data, { fatal: true });
      status.textContent = `${file.name}: decoded ${bytes(data.length)}`;
    } catch (error) {
      if (!(error instanceof KeluError)) throw error;
      text.value = decode(data);
      status.className = 'error';
      status.textContent = `${file.name}: ${error.label} at byte ${error.position} does not decode ` +
        '(shown as U+FFFD)';
    }
  } else {
    text.value = new TextDecoder().decode(data);
    status.textContent = `${file.name}: ${bytes(data.length)} of text`;
  }
  update();
}

async function start() {
  await init();
  try {
    const response = await fetch(new URL('names.json', import.meta.url));
    if (response.ok) names = await response.json();
  } catch {
    // Without the names file the page still works, with labels alone.
  }
  text.addEventListener('input', update);
  for (const radio of document.querySelectorAll('input[name="policy"]')) {
    radio.addEventListener('change', update);
  }
  $('download').addEventListener('click', download);
  $('file').addEventListener('change', (event) => {
    const [file] = event.target.files;
    if (file) openFile(file);
  });
  const zone = $('input-area');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('dragging');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('dragging'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('dragging');
    const [file] = event.dataTransfer.files;
    if (file) openFile(file);
  });
  update();
  document.body.dataset.ready = 'true';
}

start().catch((error) => {
  const status = $('encode-status');
  status.className = 'error';
  status.textContent = `The page could not start: ${error.message}`;
});
