// The inspector script in real browsers, in a page framed by a loopback outer page as the IDE's
// preview frames it, talking to the real host's bridge, on the fixtures' real Vite dev servers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  activation,
  browsers,
  inspectorBody,
  outerUrl,
  pause,
  repoRoot,
  startHost,
  startOuter,
  startServer,
  startVite,
  until,
} from './lib.mjs';

let body;
let host;
let outer;
let r19;
let r18;

before(async () => {
  body = await inspectorBody();
  host = await startHost();
  outer = await startOuter();
  [r19, r18] = await Promise.all([startVite('react19-app'), startVite('react18-app')]);
});

after(async () => {
  await Promise.all([r19?.stop(), r18?.stop(), outer?.stop(), host?.stop()]);
});

const lockedHtml2Canvas = () => readFileSync(join(repoRoot, 'node_modules/html2canvas/dist/html2canvas.min.js'));

// Where the opening tag of the first line holding `needle` is written: 1-based, as React gives it.
function sourceOf(file, needle) {
  const lines = readFileSync(file, 'utf8').split('\n');
  const index = lines.findIndex((l) => l.includes(needle));
  assert.ok(index >= 0, `${needle} is in ${file}`);
  return { fileName: realpathSync(file), lineNumber: index + 1, columnNumber: lines[index].indexOf('<') + 1 };
}

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? filesUnder(full) : [full];
  });
}

function run(cmd, args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, NO_COLOR: '1' } });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (out += c));
    child.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`${cmd} ${args.join(' ')} failed (${code}): ${out}`))));
  });
}

describe('the plugin on the dev server and in a build', () => {
  it('puts the body, byte for byte, first into the head of every served page', async () => {
    for (const [vite, path] of [
      [r19, '/'],
      [r19, '/probe.html'],
      [r18, '/'],
    ]) {
      const html = await (await fetch(vite.origin + path)).text();
      const at = html.indexOf('<script>' + body + '</script>');
      assert.ok(at > 0, `${vite.dir}${path} carries the script`);
      assert.match(html.slice(0, at), /<head>\s*$/, 'the script opens the head');
      assert.equal(html.indexOf(body, at + 1), html.indexOf(body), 'only once');
    }
  });

  it('stamps the project JSX the dev server serves, not the libraries', async () => {
    const app = await (await fetch(r19.origin + '/src/App.tsx')).text();
    const { fileName, lineNumber, columnNumber } = sourceOf(join(r19.dir, 'src/App.tsx'), '<button');
    assert.ok(app.includes(JSON.stringify(`${fileName}:${lineNumber}:${columnNumber}`)), 'the button carries its stamp');
    // The libraries as the dev server serves them to this page (their pre-bundled copies are
    // written on first use, so the folder on disk may not exist yet in a fresh checkout).
    const libraries = [...app.matchAll(/from\s+["'](\/node_modules\/[^"']+)["']/g)].map((m) => m[1]);
    assert.ok(libraries.length > 0, `App.tsx imports no library as served:\n${app.slice(0, 400)}`);
    for (const lib of libraries) {
      const res = await fetch(r19.origin + lib);
      assert.equal(res.status, 200, lib);
      assert.ok(!(await res.text()).includes('data-velmar-src'), lib);
    }
  });

  it('leaves a production build without any of it', async () => {
    for (const vite of [r19, r18]) {
      const out = mkdtempSync(join(tmpdir(), 'velmar-build-'));
      try {
        await run(join(vite.dir, 'node_modules/.bin/vite'), ['build', '--outDir', out, '--emptyOutDir', '--logLevel', 'warn'], vite.dir);
        const files = filesUnder(out);
        assert.ok(files.some((f) => f.endsWith('index.html')), 'the build wrote its page');
        for (const f of files) {
          const text = readFileSync(f, 'latin1');
          for (const needle of ['VELMAR_INSPECTOR', 'velmar_token', 'data-velmar-src', body.slice(0, 200)]) {
            assert.ok(!text.includes(needle), `${f} holds ${needle}`);
          }
        }
      } finally {
        rmSync(out, { recursive: true, force: true });
      }
    }
  });

  it('the bridge serves html2canvas exactly as locked, only with the token', async () => {
    const base = `http://127.0.0.1:${host.port}/html2canvas.min.js`;
    const served = await fetch(`${base}?velmar_token=${host.token}`);
    assert.equal(served.status, 200);
    assert.match(served.headers.get('content-type'), /javascript/);
    assert.ok(Buffer.from(await served.arrayBuffer()).equals(lockedHtml2Canvas()));
    const pkg = JSON.parse(readFileSync(join(repoRoot, 'node_modules/html2canvas/package.json'), 'utf8'));
    assert.equal(pkg.version, '1.4.1');
    const refused = await fetch(base);
    assert.equal(refused.status, 204);
    assert.equal((await refused.arrayBuffer()).byteLength, 0);
  });
});

const outlineOf = () =>
  [...document.documentElement.children].some((e) => e.tagName === 'DIV' && e.style.zIndex === '2147483647');

for (const [name, makeBrowser] of browsers) {
  describe(`in ${name}`, () => {
    let browser;
    before(async () => {
      browser = await makeBrowser();
    });
    after(async () => {
      await browser?.close();
      await host.call('ui_editor_set_mode', { on: false });
      await host.call('set_inspect_mode', { on: false });
    });

    const allLoopback = async (frame) => {
      const names = await browser.frameEval(frame, () => performance.getEntriesByType('resource').map((e) => e.name));
      const seen = [...names, ...(browser.requests ?? [])];
      for (const address of seen) {
        const { protocol, hostname } = new URL(address);
        if (protocol === 'data:' || protocol === 'blob:') continue;
        assert.ok(['127.0.0.1', 'localhost'].includes(hostname), `${address} is outside loopback`);
      }
      return names;
    };

    async function pickWithUiEditor(frame, selector) {
      await host.call('ui_editor_clear');
      // The page learns the mode on its next state poll: click until a pick arrives.
      return until(
        `a pick of ${selector}`,
        async () => {
          const got = await host.call('ui_editor_get_selection');
          if (got) return got;
          await browser.frameClick(frame, selector);
          return until('the pick after a click', () => host.call('ui_editor_get_selection'), 1500, 100).catch(() => null);
        },
        30000,
        0,
      );
    }

    async function startRun(path) {
      const id = await host.call('uat_start_run');
      await browser.open(outerUrl(outer, activation(r19.origin + path, { port: host.port, token: host.token, run: id })));
      await until('the page to join the run', async () => (await host.call('uat_snapshot', { id }))?.iframe_seen);
      const results = async () => (await host.call('uat_snapshot', { id })).results;
      const resultOf = (cmdId, timeout = 20000) =>
        until(`the result of ${cmdId}`, async () => (await results()).find((r) => r.cmd_id === cmdId), timeout).catch(async (e) => {
          const snap = await host.call('uat_snapshot', { id });
          const where = await browser
            .frameEval(0, () => [location.href, document.readyState, typeof window.html2canvas, !!window.__velmar_html2canvas_promise__].join(' '))
            .catch((x) => String(x));
          const probe = await browser
            .frameEval(0, () => {
              const t0 = Date.now();
              return Promise.race([
                window.html2canvas(document.body, { backgroundColor: null, logging: false, scale: 1 }).then((c) => `rendered ${c.width}x${c.height} ${c.toDataURL('image/png').length} in ${Date.now() - t0} ms`),
                new Promise((r) => setTimeout(() => r('render still running after 10 s'), 10000)),
              ]).catch((x) => 'render failed ' + x);
            })
            .catch((x) => String(x));
          throw new Error(`${probe}; ${e.message}; run ${JSON.stringify({ ...snap, results: snap?.results.map((r) => r.cmd_id) })}; frame at ${where}; dev server: ${r19.output().slice(-1500)}; host log: ${host.log().slice(-1500)}`);
        });
      const exec = async (cmd) => {
        await host.call('uat_enqueue', { id, cmd });
        return resultOf(cmd.id, 40000);
      };
      return { id, exec, resultOf, snapshot: () => host.call('uat_snapshot', { id }) };
    }

    it('stays inert unframed, framed without velmar=1, and framed without the token', async () => {
      const before = await host.stats();
      const probe = r19.origin + '/probe.html';
      await browser.open(activation(probe, { port: host.port, token: host.token }));
      await until('the unframed probe', () => browser.pageEval(() => !!document.querySelector('#counter')));
      await pause(600);
      assert.equal(await browser.pageEval(outlineOf), false, 'no outline unframed');
      await browser.open(
        outerUrl(outer, activation(probe, { port: host.port, token: host.token, velmar: null }), activation(probe, { port: host.port })),
      );
      await browser.waitFrameReady(0);
      await browser.waitFrameReady(1);
      await until('the probe pages to render', async () => (await browser.frameEval(1, () => !!document.querySelector('#counter'))));
      // Nothing can be awaited for "nothing happens": five poll intervals pass.
      await pause(1000);
      const afterwards = await host.stats();
      assert.equal(afterwards.polls, before.polls);
      assert.equal(afterwards.beacons, before.beacons);
      assert.equal(await browser.frameEval(0, outlineOf), false, 'no outline without velmar=1');
      assert.equal(await browser.frameEval(1, outlineOf), true, 'the outline waits without the token');
      if (browser.requests) assert.ok(!browser.requests.some((u) => u.includes(`:${host.port}/`)), 'no request reached the bridge');
    });

    it('inspect mode outlines the element under the pointer and reports a click the page never sees', async () => {
      host.events.length = 0;
      await host.call('set_inspect_mode', { on: true });
      try {
        await browser.open(outerUrl(outer, activation(r19.origin + '/probe.html', { port: host.port, token: host.token })));
        await until('the ready beacon', () => host.events.some((e) => e.payload.path.startsWith('/inspect?type=ready&')));
        await until('the probe', () => browser.frameEval(0, () => !!document.querySelector('#counter')));
        // The page learns the mode on its next state poll; from then on the outline follows the pointer.
        const outlined = () =>
          browser.frameEval(0, () => [...document.documentElement.children].some((e) => e.style?.zIndex === '2147483647' && e.style.display === 'block'));
        await until('the outline to follow the pointer', async () => {
          await browser.frameHover(0, '#later');
          await browser.frameHover(0, '#counter');
          return outlined();
        }, 20000, 200);
        const select = () => host.events.find((e) => e.payload.path.startsWith('/inspect?type=select&'));
        await browser.frameClick(0, '#counter');
        await until('an inspect pick', select);
        const pick = JSON.parse(select().payload.body);
        assert.deepEqual(
          { tagName: pick.tagName, id: pick.id, textContent: pick.textContent, source: pick.source },
          { tagName: 'button', id: 'counter', textContent: 'clicked 0 times', source: sourceOf(join(r19.dir, 'src/probe.tsx'), '<button id="counter"') },
        );
        const placed = await browser.frameEval(0, () => {
          const box = document.querySelector('#counter').getBoundingClientRect();
          const outline = [...document.documentElement.children].find((e) => e.tagName === 'DIV' && e.style.zIndex === '2147483647');
          // Within a pixel or two: the box may have moved by a fraction since the pointer came.
          const near = (a, b) => Math.abs(parseFloat(a) - b) < 2.5;
          return {
            shown: outline.style.display,
            placed: near(outline.style.left, box.left) && near(outline.style.top, box.top) && near(outline.style.width, box.width) && near(outline.style.height, box.height),
            text: document.querySelector('#counter').textContent,
          };
        });
        assert.deepEqual(placed, { shown: 'block', placed: true, text: 'clicked 0 times' });
      } finally {
        await host.call('set_inspect_mode', { on: false });
      }
      // Off again: the outline goes and clicks reach the page.
      await until('clicks to reach the page', async () => {
        await browser.frameClick(0, '#counter');
        return (await browser.frameEval(0, () => document.querySelector('#counter').textContent)) !== 'clicked 0 times';
      }, 10000, 300);
      assert.equal(await browser.frameEval(0, () => [...document.documentElement.children].find((e) => e.style?.zIndex === '2147483647').style.display), 'none');
    });

    it('a UI-editor pick of a large element carries a thumbnail over 64 KiB, drawn by the served html2canvas', async () => {
      await host.call('ui_editor_set_mode', { on: true });
      await browser.open(outerUrl(outer, activation(r19.origin + '/probe.html', { port: host.port, token: host.token })));
      await browser.waitFrameReady(0);
      await until('the noise canvas', () => browser.frameEval(0, () => !!document.querySelector('#noise')));
      const pick = await pickWithUiEditor(0, '#noise');
      await host.call('ui_editor_set_mode', { on: false });
      assert.equal(pick.tag_name, 'canvas');
      assert.equal(pick.selector, '#noise');
      assert.ok(pick.thumbnail_data_url.startsWith('data:image/png;base64,'), 'a PNG thumbnail');
      const png = Buffer.from(pick.thumbnail_data_url.slice('data:image/png;base64,'.length), 'base64');
      assert.ok(png.length > 64 * 1024, `thumbnail of ${png.length} bytes`);
      assert.deepEqual(pick.source, sourceOf(join(r19.dir, 'src/probe.tsx'), '<canvas'));
      assert.equal(Object.keys(pick.computed_styles).length, 33);
      assert.ok(pick.outer_html.startsWith('<canvas') && !pick.outer_html.includes('data-velmar-src'), pick.outer_html);
      const names = await allLoopback(0);
      assert.ok(
        names.some((n) => n === `http://127.0.0.1:${host.port}/html2canvas.min.js?velmar_token=${host.token}`),
        `html2canvas came from the bridge: ${names.join(' ')}`,
      );
    });

    it('a thumbnail on a page of 22,000 elements copies only the way to the element and looks as a copy of the whole page draws it; a pick of 3,600 has none', async () => {
      await host.call('ui_editor_set_mode', { on: true });
      await browser.open(outerUrl(outer, activation(r19.origin + '/probe.html', { port: host.port, token: host.token })));
      await browser.waitFrameReady(0);
      await until('the probe', () => browser.frameEval(0, () => !!document.querySelector('#counter')));
      const library = `http://127.0.0.1:${host.port}/html2canvas.min.js?velmar_token=${host.token}`;
      const counted = await browser.frameEval(0, (src) => {
        const style = document.createElement('style');
        style.textContent =
          '.grid{display:grid;grid-template-columns:repeat(5,1fr);gap:8px;margin:8px}.card{padding:8px;border-radius:6px;background:#fff}' +
          '.actions{display:flex;gap:6px}.btn{padding:4px 10px;border-radius:4px;border:1px solid #889}.btn.primary{background:#7aa2f7;color:#fff}' +
          '#many{height:120px;background:#dde}#many>div{display:none}';
        document.head.appendChild(style);
        const card =
          '<div class="card"><div class="head"><h3>Item</h3><span class="badge">new</span></div><p>A line, <em>in stock</em>.</p>' +
          '<div class="actions"><button class="btn primary">Buy</button><button class="btn">Details</button></div></div>';
        const pages = document.createElement('div');
        pages.innerHTML = ('<div class="grid">' + card.repeat(10) + '</div>').repeat(250);
        pages.children[150].children[4].querySelector('.primary').id = 'deep-buy';
        // A box whose centre is its own, holding 400 cards out of sight.
        const many = document.createElement('div');
        many.id = 'many';
        many.innerHTML = '<div>' + card.repeat(400) + '</div>';
        document.body.prepend(many, pages);
        document.querySelector('#deep-buy').scrollIntoView({ block: 'center' });
        // The script takes a page's own html2canvas; this one is the bridge's, wrapped to see the copy.
        return new Promise((resolve, reject) => {
          const script = document.createElement('script');
          script.src = src;
          script.onerror = () => reject(new Error('html2canvas did not load'));
          script.onload = () => {
            const real = window.html2canvas;
            window.__copies = [];
            window.html2canvas = (el, options) =>
              real(el, { ...options, onclone: (copy) => window.__copies.push(copy.getElementsByTagName('*').length) });
            window.__fullCopy = (el) => real(el, { backgroundColor: null, logging: false, scale: 1 }).then((c) => c.toDataURL('image/png'));
            resolve(document.getElementsByTagName('*').length);
          };
          document.head.appendChild(script);
        });
      }, library);
      assert.ok(counted > 22000, `${counted} elements`);
      const pick = await pickWithUiEditor(0, '#deep-buy');
      assert.equal(pick.selector, '#deep-buy');
      assert.ok(pick.thumbnail_data_url?.startsWith('data:image/png;base64,'), 'a thumbnail');
      const copies = await browser.frameEval(0, () => window.__copies);
      assert.ok(copies.length >= 1 && copies.every((n) => n < counted / 20), `the copies held ${copies} of ${counted} elements`);
      // The element may sit at another fraction of a pixel in the smaller copy, which moves the
      // text's antialiasing a little: the pictures agree in size and nearly everywhere.
      const diff = await browser.frameEval(0, (thumb) => {
        const pixels = (url) =>
          new Promise((resolve, reject) => {
            const img = new Image();
            img.onerror = () => reject(new Error('not an image'));
            img.onload = () => {
              const c = document.createElement('canvas');
              c.width = img.width;
              c.height = img.height;
              const ctx = c.getContext('2d');
              ctx.drawImage(img, 0, 0);
              resolve({ w: img.width, h: img.height, data: ctx.getImageData(0, 0, img.width, img.height).data });
            };
            img.src = url;
          });
        return window.__fullCopy(document.querySelector('#deep-buy')).then((whole) =>
          Promise.all([pixels(thumb), pixels(whole)]).then(([a, b]) => {
            let off = 0;
            for (let i = 0; i < a.data.length; i += 4) {
              let d = 0;
              for (let k = 0; k < 4; k++) d = Math.max(d, Math.abs(a.data[i + k] - b.data[i + k]));
              if (d > 64) off++;
            }
            return { size: [a.w, a.h, b.w, b.h], off: off / (a.w * a.h) };
          }),
        );
      }, pick.thumbnail_data_url);
      assert.deepEqual(diff.size.slice(0, 2), diff.size.slice(2), 'the same size as a copy of the whole page draws');
      assert.ok(diff.off < 0.05, `the pictures differ in ${(diff.off * 100).toFixed(1)}% of the pixels`);

      await browser.frameEval(0, () => window.scrollTo(0, 0));
      const drawn = (await browser.frameEval(0, () => window.__copies)).length;
      const big = await pickWithUiEditor(0, '#many');
      await host.call('ui_editor_set_mode', { on: false });
      assert.deepEqual([big.selector, big.thumbnail_data_url], ['#many', null]);
      assert.equal((await browser.frameEval(0, () => window.__copies)).length, drawn, 'html2canvas was not called');
    });

    it('a pick names the JSX line of the clicked element on React 19 and React 18, and without stamps on React 18', async () => {
      const paste = await startVite('react18-app', ['--config', join(repoRoot, 'test/inspector/paste.config.mjs'), '--bypass-lock']);
      try {
        await host.call('ui_editor_set_mode', { on: true });
        for (const [vite, stamped] of [
          [r19, true],
          [r18, true],
          [paste, false],
        ]) {
          await browser.open(outerUrl(outer, activation(vite.origin + '/', { port: host.port, token: host.token })));
          await browser.waitFrameReady(0);
          await until(`the template app of ${vite.origin}`, () => browser.frameEval(0, () => !!document.querySelector('button.counter'))).catch(async (e) => {
            const seen = await browser.frameEval(0, () => location.href + ' ' + document.body.outerHTML.slice(0, 300)).catch((x) => String(x));
            throw new Error(`${e.message}\n${seen}\n${vite.output()}`);
          });
          assert.equal(await browser.frameEval(0, () => !!document.querySelector('[data-velmar-src]')), stamped);
          const pick = await pickWithUiEditor(0, 'button.counter');
          assert.equal(pick.tag_name, 'button');
          assert.deepEqual(pick.source, sourceOf(join(vite.dir, 'src/App.tsx'), '<button'), `${vite.origin} stamped=${stamped}`);
        }
      } finally {
        await host.call('ui_editor_set_mode', { on: false });
        await paste.stop();
      }
    });

    it('runs every command kind with its success and failure texts', async () => {
      const r = await startRun('/probe.html');
      await until('the probe', () => browser.frameEval(0, () => !!document.querySelector('#long')));
      const longText = await browser.frameEval(0, () => document.querySelector('#long').textContent.trim());
      const cases = [
        [{ kind: 'click', id: 'c1', selector: '#counter' }, { success: true }],
        [{ kind: 'assert_text', id: 'a1', selector: '#counter', expected: 'clicked 1 times' }, { success: true, data: { actual: 'clicked 1 times' } }],
        [{ kind: 'click', id: 'c2', selector: '#missing' }, { success: false, error: 'selector not found: #missing' }],
        [{ kind: 'fill', id: 'f1', selector: '#name', value: 'Ada' }, { success: true }],
        [{ kind: 'assert_text', id: 'a2', selector: '#echo', expected: 'typed: Ada' }, { success: true, data: { actual: 'typed: Ada' } }],
        [{ kind: 'fill', id: 'f2', selector: '#box', value: 'x' }, { success: false, error: 'not an input element: #box' }],
        [{ kind: 'fill', id: 'f3', selector: '#nothing', value: 'x' }, { success: false, error: 'selector not found: #nothing' }],
        [{ kind: 'wait_for', id: 'w1', selector: '#later' }, { success: true }],
        [{ kind: 'wait_for', id: 'w2', selector: '#never', timeout_ms: 300 }, { success: false, error: 'timeout waiting for: #never (after 300ms)' }],
        [
          { kind: 'assert_text', id: 'a3', selector: '#long', expected: 'zzz' },
          { success: false, error: `text mismatch: expected to contain "zzz", got "${longText.slice(0, 200)}"` },
        ],
        [{ kind: 'assert_text', id: 'a4', selector: '#box', expected: '' }, { success: true, data: { actual: 'not a field' } }],
        [{ kind: 'navigate', id: 'n1', url: '#later' }, { success: true }],
        [{ kind: 'assert_text', id: 'a5', selector: '#counter', expected: 'clicked 1' }, { success: true, data: { actual: 'clicked 1 times' } }],
      ];
      for (const [cmd, expected] of cases) {
        const result = await r.exec(cmd);
        assert.equal(result.kind, cmd.kind);
        const { success, error, data } = result;
        assert.deepEqual(JSON.parse(JSON.stringify({ success, error, data })), expected, JSON.stringify(cmd));
      }
      assert.ok(longText.length > 200, 'the mismatch text is cut');
      assert.equal(await browser.frameEval(0, () => location.hash), '#later', 'a fragment navigate stays in the page');

      const bad = await r.exec({ kind: 'click', id: 'b1', selector: '##' });
      assert.equal(bad.success, false);
      assert.ok(bad.error.length > 0 && !bad.error.startsWith('selector not found'), `the browser's own message: ${bad.error}`);

      const shot = await r.exec({ kind: 'screenshot', id: 's1' });
      assert.equal(shot.success, true);
      assert.equal(shot.data.kind, 'image');
      assert.ok(shot.data.data_url.startsWith('data:image/png;base64,'));

      // A page whose picture would not fit the bridge's request size answers its markup instead.
      await browser.frameEval(0, () => {
        const big = document.createElement('canvas');
        big.width = 760;
        big.height = 760;
        const ctx = big.getContext('2d');
        const image = ctx.createImageData(760, 760);
        let seed = 7;
        for (let i = 0; i < image.data.length; i++) {
          seed = (seed * 1103515245 + 12345) & 0x7fffffff;
          image.data[i] = i % 4 === 3 ? 255 : (seed >> 16) & 255;
        }
        ctx.putImageData(image, 0, 0);
        big.id = 'huge';
        document.body.appendChild(big);
      });
      const fallback = await r.exec({ kind: 'screenshot', id: 's2' });
      assert.equal(fallback.success, true);
      assert.equal(fallback.data.kind, 'text', 'too big for the bridge: the markup instead');
      const markup = await browser.frameEval(0, () => document.documentElement.outerHTML);
      assert.equal(fallback.data.html, markup.slice(0, 50000));
      await browser.frameEval(0, () => document.querySelector('#huge').remove());

      assert.equal(await browser.frameEval(0, () => localStorage.getItem('probe')), 'kept until clear_state');
      assert.equal((await r.exec({ kind: 'clear_state', id: 'x1' })).success, true);
      assert.equal(await browser.frameEval(0, () => localStorage.getItem('probe')), null);

      // Console lines: each beacon goes up to three ways, and each line is kept once.
      assert.equal((await r.exec({ kind: 'click', id: 'c3', selector: '#log' })).success, true);
      const wanted = [
        { level: 'log', message: 'hello {"a":1}' },
        { level: 'warn', message: 'careful' },
      ];
      await until('both console lines', async () => (await r.snapshot()).console.length >= 2);
      await pause(600);
      const lines = (await r.snapshot()).console;
      // Kept in arrival order, and the two lines travel on connections of their own.
      const byMessage = (a, b) => a.message.localeCompare(b.message);
      assert.deepEqual(lines.map(({ level, message }) => ({ level, message })).sort(byMessage), wanted.sort(byMessage));
      assert.ok(lines.every((l) => Number.isInteger(l.ts_ms) && l.ts_ms > 0));
      if (browser.consoleLines) assert.ok(browser.consoleLines.some((l) => l.type === 'log' && l.text.startsWith('hello')), 'the page console still shows it');
      assert.deepEqual(await browser.frameEval(0, () => window.__pageErrors), []);
      await host.call('uat_finish', { id: r.id });
    });

    it('a navigate to another loopback origin carries no token there, and the left page polls no more', async () => {
      const foreign = await startServer((req, res) => {
        // Slow, so the page that ran the navigate lives on while the next command waits.
        setTimeout(() => {
          res.writeHead(200, { 'content-type': 'text/html' });
          res.end('<!doctype html><title>elsewhere</title><p id="later">the end</p>');
        }, 800);
      });
      try {
        const r = await startRun('/probe.html');
        const nav = await r.exec({ kind: 'navigate', id: 'n1', url: `http://localhost:${foreign.port}/elsewhere?x=1` });
        assert.equal(nav.success, true);
        await host.call('uat_enqueue', { id: r.id, cmd: { kind: 'assert_text', id: 'a1', selector: '#later', expected: 'the end' } });
        await until('the other origin to be asked', () => foreign.requests.length > 0);
        await pause(1500);
        const snap = await r.snapshot();
        assert.equal(snap.pending, 1, 'nobody took the command after the navigate');
        assert.ok(!snap.results.some((x) => x.cmd_id === 'a1'));
        for (const request of foreign.requests) {
          const seen = request.url + JSON.stringify(request.headers);
          assert.ok(!seen.includes(host.token) && !seen.includes('velmar_token'), `the token reached the other origin: ${seen}`);
        }
        await host.call('uat_finish', { id: r.id });
      } finally {
        await foreign.stop();
      }
    });

    it('the smoke story passes: clear state, navigate home with the run, wait for the body, screenshot', async () => {
      const r = await startRun('/');
      assert.equal((await r.exec({ kind: 'clear_state', id: 'sm1' })).success, true);
      const home = activation(r19.origin + '/', { port: host.port, token: host.token, run: r.id });
      assert.equal((await r.exec({ kind: 'navigate', id: 'sm2', url: home })).success, true);
      assert.equal((await r.exec({ kind: 'wait_for', id: 'sm3', selector: 'body' })).success, true);
      const shot = await r.exec({ kind: 'screenshot', id: 'sm4' });
      assert.equal(shot.success, true);
      // A render that hangs on a page resource answers the markup in time; either is a pass.
      assert.ok(['image', 'text'].includes(shot.data.kind), shot.data.kind);
      await host.call('uat_finish', { id: r.id });
    });

    it("never fires the page's window.onerror: a page policy blocking connections, then a stopped bridge", async () => {
      const r = await startRun('/probe.html');
      await r.snapshot();
      await host.call('uat_finish', { id: r.id });

      // The page's own policy forbids every connection: beacons and polls fail inside the script.
      const blockedRun = await host.call('uat_start_run');
      await browser.open(outerUrl(outer, activation(r19.origin + '/csp.html', { port: host.port, token: host.token, run: blockedRun })));
      await until('the blocked probe', () => browser.frameEval(0, () => !!document.querySelector('#log')));
      await browser.frameClick(0, '#log');
      await browser.frameClick(0, '#counter');
      await pause(1000);
      assert.equal(await browser.frameEval(0, () => document.querySelector('#counter').textContent.trim()), 'clicked 1 times');
      assert.deepEqual(await browser.frameEval(0, () => window.__pageErrors), []);
      await host.call('uat_finish', { id: blockedRun });

      // A bridge that goes away under a joined page.
      const gone = await startHost();
      const goneRun = await gone.call('uat_start_run');
      await gone.call('ui_editor_set_mode', { on: true });
      await browser.open(outerUrl(outer, activation(r19.origin + '/probe.html', { port: gone.port, token: gone.token, run: goneRun })));
      await until('the page to join', async () => (await gone.call('uat_snapshot', { id: goneRun }))?.iframe_seen);
      await gone.stop();
      await browser.frameClick(0, '#log');
      await browser.frameClick(0, '#noise');
      await pause(1200);
      assert.deepEqual(await browser.frameEval(0, () => window.__pageErrors), []);
    });
  });
}
