// One session of the DOS tests in DOSBox-X: the wasm build of the npm
// package "emulators" under node, headless. It takes what a DOSBox 0.74
// session takes (a configuration, a directory as drive C and a batch file
// in it) and gives what such a session gives: the console's text on
// standard output, and the files the session created, changed or deleted,
// written back into the directory, each with the time the session last
// wrote it (the benchmarks time DOS's work by those times).
//
//   node session.js --dist DIR --mode real|vcpi --conf FILE --drive DIR
//                   [--batch RUN.BAT] [--timeout SECONDS] [--cycles CYCLES]
//
// --mode real is real mode with EMS 4.0 and no VCPI; vcpi is virtual 8086
// mode under DOSBox-X's memory manager, which offers VCPI 1.0. XMS is as
// the configuration says. The configuration's cycles=max (or auto) becomes
// CYCLES (default "fixed 50000"). TIMEOUT (default 120) bounds each run of
// the emulator. The drive is a copy in the emulator's memory: attributes
// and the like do not come in. This build does not end on EXIT: the first
// EXIT line at the top level of the batch file ends the session; a disk
// image that an IMGMOUNT line of a batch file names by its host path comes
// in beside the drive (and does not go back).
//
// The emulator may fail by itself (a wasm RuntimeError, or a "panic"
// message, which is also how it shows a triple fault in the guest): the
// drive is then put back as it was and the session runs again, three runs
// at most. A failure in every run ends it with status 125, the drive as the
// last run left it.
//
// Status: 0 at the end of the batch file, 124 when a run timed out, 125
// when the emulator failed in every run, 2 for a bad call. Lines of its
// own on standard error begin with "dosx:".
'use strict';
const fs = require('fs');
const path = require('path');
const child = require('child_process');

const RUNS = 3;  // runs of a session whose emulator fails before it gives up

function usage(msg) {
  process.stderr.write('dosx: ' + msg + '\n');
  process.exit(2);
}

const opt = { batch: 'RUN.BAT', timeout: 120, cycles: 'fixed 50000' };
{
  const a = process.argv.slice(2);
  for (let i = 0; i < a.length; i++) {
    const k = a[i].replace(/^--/, '');
    if (!/^(dist|mode|conf|drive|batch|timeout|cycles|run)$/.test(k) || i + 1 >= a.length) usage('bad argument ' + a[i]);
    opt[k] = a[++i];
  }
  for (const k of ['dist', 'mode', 'conf', 'drive']) if (!opt[k]) usage('--' + k + ' is missing');
  if (!/^(real|vcpi)$/.test(opt.mode)) usage('--mode is real or vcpi');
  opt.timeout = Number(opt.timeout);
  opt.drive = path.resolve(opt.drive);
}

// ------------------------------------------------------------ the drive

// Every file and directory below a host directory: files as relative path
// -> {data, mtime}, directories as relative paths, parents first.
function readtree(dir) {
  const files = new Map(), dirs = [];
  (function walk(d, rel) {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const r = rel ? rel + '/' + e.name : e.name, p = path.join(d, e.name);
      if (e.isDirectory()) {
        dirs.push(r);
        walk(p, r);
      } else if (e.isFile()) {
        files.set(r, { data: fs.readFileSync(p), mtime: fs.statSync(p).mtime });
      }
    }
  })(dir, '');
  return { files, dirs };
}

// Puts the drive back as the snapshot has it.
function restore(snap) {
  for (const e of fs.readdirSync(opt.drive)) fs.rmSync(path.join(opt.drive, e), { recursive: true, force: true });
  for (const r of snap.dirs) fs.mkdirSync(path.join(opt.drive, r), { recursive: true });
  for (const [r, f] of snap.files) {
    const p = path.join(opt.drive, r);
    fs.writeFileSync(p, f.data);
    fs.utimesSync(p, f.mtime, f.mtime);
  }
}

// ------------------------------------------------------------ the set-up

// The configuration: the file's sections, then the DOS set-up of the mode,
// a fixed speed for max, the surface output that runs headless; the
// autoexec that follows mounts the copy of the drive and runs the batch.
function config(autoexec) {
  const sections = new Map();
  let cur = null;
  for (const raw of fs.readFileSync(opt.conf, 'latin1').split(/\r?\n/)) {
    const l = raw.trim();
    const m = /^\[([^\]]+)\]$/.exec(l);
    if (m) {
      cur = m[1].toLowerCase();
      if (!sections.has(cur)) sections.set(cur, new Map());
    } else if (cur && cur !== 'autoexec' && l && !l.startsWith('#') && l.includes('=')) {
      const eq = l.indexOf('=');
      sections.get(cur).set(l.slice(0, eq).trim().toLowerCase(), l.slice(eq + 1).trim());
    }
  }
  const sec = n => sections.get(n) || sections.set(n, new Map()).get(n);
  const dos = sec('dos');
  if (opt.mode === 'vcpi') {
    dos.set('ems', 'emm386');
    dos.set('vcpi', 'true');
    dos.set('emm386 startup active', 'true');
  } else {
    dos.set('ems', 'true');
    dos.set('vcpi', 'false');
  }
  const cpu = sec('cpu');
  if (/^(max|auto)/i.test(cpu.get('cycles') || 'auto')) cpu.set('cycles', opt.cycles);
  sec('sdl').set('output', 'surface');
  let conf = '';
  for (const [s, kv] of sections) {
    if (s === 'autoexec') continue;
    conf += '[' + s + ']\n';
    for (const [k, v] of kv) conf += k + '=' + v + '\n';
  }
  return conf + '[autoexec]\n' + autoexec.join('\n') + '\n';
}

// The batch file as it runs here: up to its first EXIT line at the top
// level, which becomes a mark on the console.
function endmarked(text, nonce) {
  const lines = text.split(/\r?\n/);
  const exit = lines.findIndex(l => /^\s*@?exit\s*$/i.test(l));
  if (exit < 0) return text;
  return lines.slice(0, exit).concat('@ECHO ' + nonce).join('\r\n') + '\r\n';
}

// The names of the emulator's functions by their numbers.
let names = null;
function symbols() {
  if (!names) {
    names = new Map();
    for (const l of fs.readFileSync(opt.dist + '/wdosbox-x.js.symbols', 'latin1').split('\n')) {
      const m = /^(\d+):(.*)$/.exec(l);
      if (m) names.set(m[1], m[2]);
    }
  }
  return names;
}

// The error's text and the emulator's functions it came through, innermost
// first.
function crashtext(e) {
  const where = [];
  for (const m of String((e && e.stack) || '').matchAll(/wasm-function\[(\d+)\]/g)) {
    where.push((symbols().get(m[1]) || 'function ' + m[1]).replace(/\(.*$/, ''));
    if (where.length === 5) break;
  }
  const what = String((e && e.message) || e).split('\n')[0].slice(0, 200);
  return where.length ? what + ' (in ' + where.join(' < ') + ')' : what;
}

// DOSBox-X stamps a file that it closes after a write with DOS's date and
// time, which it asks for with an INT 21h that it runs inside the close.
// In real mode the emulator may yield to node in there (its CPU loop does
// so every 24 ms at most), and this build then fails when it comes back:
// "null function or function signature mismatch" in DOS_CloseFile. Its
// XMS driver fails the same way when it yields in a long move (function
// 0Bh) made in virtual 8086 mode. So it does not yield while DOS closes a
// file or the XMS driver works: a yield asked for while a frame of
// DOS_CloseFile, of that stamp or of the XMS driver is on the stack ends at
// once, before the emulator has unwound anything.
function noyield(M) {
  const frames = [];
  for (const [i, name] of symbols())
    if (/^(DOS_CloseFile\(|LocalFile::UpdateLocalDateTime\(\)|XMS_Handler\()/.test(name)) frames.push('wasm-function[' + i + ']');
  const sleep = M.sync_sleep;
  if (!frames.length || typeof sleep !== 'function') {
    process.stderr.write('dosx: this build is not the one known here: the emulator may yield while DOS closes a file\n');
    return;
  }
  M.sync_sleep = wakeup => {
    const limit = Error.stackTraceLimit;
    Error.stackTraceLimit = 64;
    const stack = new Error().stack;
    Error.stackTraceLimit = limit;
    if (frames.some(f => stack.includes(f))) return wakeup();
    return sleep(wakeup);
  };
}

// ---------------------------------------------------------- one run

// One run of the emulator over the drive as it is on the host. Writes the
// files back whatever happens, then the outcome to the file result:
// {how: "end", "crash" or "timeout", why}.
async function run(nonce, result) {
  const tree = readtree(opt.drive);
  const bname = [...tree.files.keys()].find(r => r.toUpperCase() === opt.batch.toUpperCase());
  const init = [], images = [];
  const sent = new Map();
  for (const [r, f] of tree.files) {
    let data = f.data;
    if (/\.bat$/i.test(r)) {
      let text = data.toString('latin1');
      if (r === bname) text = endmarked(text, nonce);
      text = text.replace(/^([ \t]*@?)(?:Z:\\)?IMGMOUNT(?:\.COM)?([ \t]+[A-Za-z]:?[ \t]+)(\S+)/gim, (all, pre, drv, host) => {
        if (!fs.existsSync(host) || !fs.statSync(host).isFile()) return all;
        const name = 'img' + images.length + '.img';
        images.push({ path: name, contents: new Uint8Array(fs.readFileSync(host)) });
        return pre + 'Z:\\SYSTEM\\IMGMOUNT.COM' + drv + name;
      });
      data = Buffer.from(text, 'latin1');
    }
    sent.set(r, data);
    init.push({ path: 'c/' + r, contents: new Uint8Array(data) });
  }
  init.push(...images);
  // Directories with no file below them, which the copy does not make.
  const md = tree.dirs.filter(d => ![...tree.files.keys()].some(r => r.startsWith(d + '/')));
  const autoexec = ['@echo off', 'mount c c >NUL', ...md.map(d => 'md c:\\' + d.replace(/\//g, '\\') + ' >NUL'), 'c:', 'call ' + opt.batch];
  init.unshift({ dosboxConf: config(autoexec), jsdosConf: { version: '8' } });

  let failed = null;
  process.on('uncaughtException', e => { if (!failed) failed = e; });
  process.on('unhandledRejection', e => { if (!failed) failed = e; });
  require(opt.dist + '/emulators.js');
  const emulators = global.emulators;
  emulators.pathPrefix = opt.dist + '/';
  const ci = await emulators.dosboxXNode(init);
  noyield(ci.transport.module);
  let text = '';
  ci.events().onStdout(m => {
    text += m;
    process.stdout.write(m.replace(/\x1b\[[0-9;]*[a-zA-Z]/g, ''));
  });
  ci.events().onMessage((type, ...args) => {
    const m = args.join(' ');
    if (type === 'error' && /panic/i.test(m) && !failed) failed = new Error(m);
  });
  const until = Date.now() + opt.timeout * 1000;
  while (!text.includes(nonce) && !failed && Date.now() < until) await new Promise(r => setTimeout(r, 20));
  const how = text.includes(nonce) ? 'end' : failed ? 'crash' : 'timeout';

  // The files back, straight from the emulator's file system, which is
  // there even when the emulator has failed.
  const FS = ci.transport.module.FS;
  const seen = new Set(), seendirs = new Set();
  (function walk(d, rel) {
    for (const n of FS.readdir(d)) {
      if (n === '.' || n === '..') continue;
      const p = d + '/' + n, r = rel ? rel + '/' + n : n, st = FS.stat(p);
      if (FS.isDir(st.mode)) {
        seendirs.add(r);
        fs.mkdirSync(path.join(opt.drive, r), { recursive: true });
        walk(p, r);
        continue;
      }
      seen.add(r);
      const data = Buffer.from(FS.readFile(p));
      const old = sent.get(r);
      if (old && Buffer.compare(old, data) === 0) continue;
      const h = path.join(opt.drive, r);
      fs.writeFileSync(h, data);
      fs.utimesSync(h, st.mtime, st.mtime);
    }
  })('/home/web_user/c', '');
  for (const r of tree.files.keys()) if (!seen.has(r)) fs.rmSync(path.join(opt.drive, r), { force: true });
  for (const r of tree.dirs.slice().reverse()) if (!seendirs.has(r)) fs.rmSync(path.join(opt.drive, r), { recursive: true, force: true });
  fs.writeFileSync(result, JSON.stringify({ how, why: failed ? crashtext(failed) : '' }));
  process.exit(0);
}

// ------------------------------------------------------- the session

// Each run in a node of its own, so that nothing of a failed emulator
// reaches the next.
function main() {
  const snap = readtree(opt.drive);
  if (![...snap.files.keys()].some(r => r.toUpperCase() === opt.batch.toUpperCase())) usage('no ' + opt.batch + ' in ' + opt.drive);
  const result = path.join(require('os').tmpdir(), 'dosx-' + process.pid + '.json');
  for (let n = 1; ; n++) {
    const t0 = Date.now();
    // The run ends itself after TIMEOUT; this bounds a run that never
    // gives node the time to.
    const r = child.spawnSync(process.execPath, [__filename, ...process.argv.slice(2), '--run', 'DOSX' + process.pid + 'END' + n], {
      stdio: 'inherit', env: Object.assign({}, process.env, { DOSX_RESULT: result }),
      timeout: (opt.timeout + 30) * 1000, killSignal: 'SIGKILL',
    });
    if (r.error && r.error.code === 'ETIMEDOUT') {
      process.stderr.write('dosx: no end after ' + opt.timeout + ' s, and no files back: the emulator did not stop\n');
      process.exit(124);
    }
    let out;
    try {
      out = JSON.parse(fs.readFileSync(result, 'utf8'));
      fs.rmSync(result);
    } catch (e) {
      process.stderr.write('dosx: the run of the emulator ended without an outcome (status ' + r.status + ')\n');
      process.exit(2);
    }
    if (out.how === 'end') process.exit(0);
    if (out.how === 'timeout') {
      process.stderr.write('dosx: no end after ' + opt.timeout + ' s\n');
      process.exit(124);
    }
    process.stderr.write('dosx: the emulator failed after ' + ((Date.now() - t0) / 1000).toFixed(1) + ' s, run ' + n + ' of ' + RUNS + ': ' + out.why + '\n');
    if (n === RUNS) {
      process.stderr.write('dosx: the emulator failed in every run of this session: given up (a triple fault in the guest ends it this way too)\n');
      process.exit(125);
    }
    restore(snap);
  }
}

if (opt.run) {
  run(opt.run, process.env.DOSX_RESULT).catch(e => {
    process.stderr.write('dosx: ' + ((e && e.stack) || e) + '\n');
    process.exit(2);
  });
} else {
  main();
}
