// The script that runs inside the user's previewed page. The dev-server plugin injects this text
// unchanged, and a user without the plugin can paste it into a script element by hand, so the
// literal below is kept free of backticks (but its two delimiters), escape sequences and the
// dollar-brace opener: the text in this file is byte for byte the text that runs.
export const INSPECTOR_BODY = `/* VELMAR_INSPECTOR_V4: the inspector of the Velmar IDE. It acts only in a frame whose address
   carries velmar=1, and talks only to the IDE's bridge on 127.0.0.1, given velmar_port and
   velmar_token; velmar_uat_run joins an acceptance run. Every step is guarded: it never throws
   into the page. */
(function () {
  'use strict';
  var BRIDGE_LIMIT = 1052672;
  var HEAD_ALLOWANCE = 16384;
  var SMALL_BEACON = 60000;
  var THUMBNAIL_MS = 5000;
  var THUMBNAIL_ELEMENTS = 3000;
  var SCREENSHOT_MS = 10000;
  var HTML2CANVAS_PATH = '/html2canvas.min.js';
  var HTML2CANVAS_INTEGRITY = 'sha384-ZZ1pncU3bQe8y31yfZdMFdSpttDoPmOZg2wguVK9almUodir1PghgT0eY7Mrty8H';
  var STAMP = 'data-velmar-src';
  var MATCH_CAP = 20;
  var STYLE_PROPS = ['color', 'background-color', 'background-image', 'font-family', 'font-size',
    'font-weight', 'line-height', 'letter-spacing', 'text-align', 'text-transform', 'padding',
    'padding-top', 'padding-right', 'padding-bottom', 'padding-left', 'margin', 'margin-top',
    'margin-right', 'margin-bottom', 'margin-left', 'border', 'border-radius', 'width', 'height',
    'min-width', 'max-width', 'min-height', 'max-height', 'display', 'position', 'transform',
    'opacity', 'box-shadow'];

  var params;
  try {
    if (window.self === window.parent) return;
    params = new URLSearchParams(window.location.search);
    if (params.get('velmar') !== '1') return;
  } catch (e) {
    return;
  }

  function noop() {}
  function digitsOnly(text) {
    if (!text || text.length > 5) return false;
    for (var i = 0; i < text.length; i++) if ('0123456789'.indexOf(text.charAt(i)) < 0) return false;
    return Number(text) > 0 && Number(text) < 65536;
  }

  var port = params.get('velmar_port');
  var token = params.get('velmar_token');
  var runId = params.get('velmar_uat_run');
  var connected = digitsOnly(port) && !!token;
  var base = 'http://127.0.0.1:' + port;
  var nativeFetch = null;
  var every = null;
  var later = null;
  try {
    nativeFetch = window.fetch.bind(window);
    every = window.setInterval.bind(window);
    later = window.setTimeout.bind(window);
  } catch (e) {
    connected = false;
  }

  function enc(value) {
    return encodeURIComponent(String(value));
  }
  function bridgeUrl(path) {
    return base + path + (path.indexOf('?') >= 0 ? '&' : '?') + 'velmar_token=' + enc(token);
  }
  function utf8Length(text) {
    try {
      return new TextEncoder().encode(text).length;
    } catch (e) {
      return text.length * 3;
    }
  }
  function payloadOf(body) {
    if (body === undefined || body === null) return '';
    if (typeof body === 'string') return body;
    try {
      return JSON.stringify(body);
    } catch (e) {
      return '';
    }
  }

  function viaImage(url, payload) {
    try {
      var img = new Image();
      img.src = payload ? url + (url.indexOf('?') >= 0 ? '&' : '?') + 'b=' + enc(payload) : url;
    } catch (e) {}
  }
  function viaSendBeacon(url, payload) {
    try {
      if (navigator.sendBeacon) navigator.sendBeacon(url, payload);
    } catch (e) {}
  }
  function viaFetch(url, payload, keepalive) {
    try {
      nativeFetch(url, { method: 'POST', body: payload, mode: 'no-cors', keepalive: keepalive }).then(noop, noop);
    } catch (e) {}
  }
  function tooLargeForCopies(payload) {
    return payload.length > SMALL_BEACON / 3 && utf8Length(payload) > SMALL_BEACON;
  }

  function beacon(path, body) {
    if (!connected) return;
    var url = bridgeUrl(path);
    var payload = payloadOf(body);
    if (tooLargeForCopies(payload)) {
      viaFetch(url, payload, false);
      return;
    }
    viaImage(url, payload);
    viaSendBeacon(url, payload);
    viaFetch(url, payload, true);
  }
  function uatBeacon(body) {
    if (!connected || !runId) return;
    var url = bridgeUrl('/uat/event?id=' + enc(runId));
    var payload = payloadOf(body);
    if (tooLargeForCopies(payload)) {
      viaFetch(url, payload, false);
      return;
    }
    viaFetch(url, payload, true);
    viaSendBeacon(url, payload);
    viaImage(url, payload);
  }

  var outline = null;
  try {
    outline = document.createElement('div');
    var look = outline.style;
    look.position = 'fixed';
    look.pointerEvents = 'none';
    look.zIndex = '2147483647';
    look.border = '2px solid #7aa2f7';
    look.background = 'rgba(122, 162, 247, 0.10)';
    look.boxSizing = 'border-box';
    look.transition = 'all 80ms ease-out';
    look.display = 'none';
    document.documentElement.appendChild(outline);
  } catch (e) {
    outline = null;
  }
  function showOutline(el) {
    try {
      var r = el.getBoundingClientRect();
      outline.style.left = r.left + 'px';
      outline.style.top = r.top + 'px';
      outline.style.width = r.width + 'px';
      outline.style.height = r.height + 'px';
      outline.style.display = 'block';
    } catch (e) {}
  }
  function hideOutline() {
    try {
      outline.style.display = 'none';
    } catch (e) {}
  }

  function rectOf(el) {
    try {
      var r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    } catch (e) {
      return null;
    }
  }
  function tagOf(el) {
    try {
      return String(el.tagName).toLowerCase();
    } catch (e) {
      return '';
    }
  }
  function idOf(el) {
    try {
      return el.id ? String(el.id) : null;
    } catch (e) {
      return null;
    }
  }
  function classOf(el) {
    try {
      return typeof el.className === 'string' ? el.className : null;
    } catch (e) {
      return null;
    }
  }
  function textOf(el) {
    try {
      return String(el.textContent || '').trim().slice(0, 120);
    } catch (e) {
      return '';
    }
  }

  function parseStamp(value) {
    var b = value.lastIndexOf(':');
    var a = b > 0 ? value.lastIndexOf(':', b - 1) : -1;
    if (a <= 0) return null;
    var line = parseInt(value.slice(a + 1, b), 10);
    var column = parseInt(value.slice(b + 1), 10);
    if (!(line > 0)) return null;
    return { fileName: value.slice(0, a), lineNumber: line, columnNumber: column > 0 ? column : 0 };
  }
  function stampedSource(el) {
    for (var node = el; node && node.nodeType === 1; node = node.parentElement) {
      var value = null;
      try {
        value = node.getAttribute(STAMP);
      } catch (e) {}
      if (value) {
        var found = parseStamp(value);
        if (found) return found;
      }
    }
    return null;
  }
  function fiberSource(el) {
    for (var node = el; node && node.nodeType === 1; node = node.parentElement) {
      var keys = Object.keys(node);
      for (var i = 0; i < keys.length; i++) {
        if (keys[i].indexOf('__reactFiber$') !== 0) continue;
        for (var fiber = node[keys[i]]; fiber; fiber = fiber.return) {
          var src = fiber._debugSource;
          if (src) {
            return {
              fileName: src.fileName || null,
              lineNumber: src.lineNumber || 0,
              columnNumber: src.columnNumber || 0
            };
          }
        }
      }
    }
    return null;
  }
  function getReactSource(el) {
    try {
      return stampedSource(el) || fiberSource(el);
    } catch (e) {
      return null;
    }
  }

  function captureSelector(el) {
    try {
      if (el.id) return '#' + el.id;
      var tag = tagOf(el);
      if (typeof el.className !== 'string') return tag;
      var pieces = el.className.trim().split(' ').filter(function (piece) {
        return piece.length > 0;
      });
      return pieces.length ? tag + '.' + pieces.join('.') : tag;
    } catch (e) {
      return '';
    }
  }
  function captureMatches(selector) {
    if (!selector) return [];
    var found;
    try {
      found = document.querySelectorAll(selector);
    } catch (e) {
      return [];
    }
    if (found.length < 2) return [];
    var out = [];
    for (var i = 0; i < found.length && out.length < MATCH_CAP; i++) {
      var m = found[i];
      out.push({ tag_name: tagOf(m), selector: captureSelector(m), source: getReactSource(m), rect: rectOf(m) });
    }
    return out;
  }
  function captureComputedStyles(el) {
    try {
      var computed = window.getComputedStyle(el);
      var out = {};
      for (var i = 0; i < STYLE_PROPS.length; i++) out[STYLE_PROPS[i]] = String(computed.getPropertyValue(STYLE_PROPS[i]));
      return out;
    } catch (e) {
      return null;
    }
  }
  function withoutStamps(markup) {
    var mark = ' ' + STAMP + '="';
    var out = '';
    var from = 0;
    for (;;) {
      var at = markup.indexOf(mark, from);
      if (at < 0) return out + markup.slice(from);
      var end = markup.indexOf('"', at + mark.length);
      if (end < 0) return out + markup.slice(from);
      out += markup.slice(from, at);
      from = end + 1;
    }
  }
  function captureMarkup(el) {
    try {
      var markup = withoutStamps(String(el.outerHTML));
      return markup.length > 2048 ? markup.slice(0, 2048) + '...[truncated]' : markup;
    } catch (e) {
      return null;
    }
  }

  function loadHtml2Canvas() {
    try {
      var cached = window.__velmar_html2canvas_promise__;
      if (cached && typeof cached.then === 'function') return cached;
      var promise = new Promise(function (resolve) {
        try {
          if (typeof window.html2canvas === 'function') {
            resolve(window.html2canvas);
            return;
          }
          if (!connected) {
            resolve(null);
            return;
          }
          var script = document.createElement('script');
          script.crossOrigin = 'anonymous';
          script.integrity = HTML2CANVAS_INTEGRITY;
          script.onload = function () {
            resolve(typeof window.html2canvas === 'function' ? window.html2canvas : null);
          };
          script.onerror = function () {
            resolve(null);
          };
          script.src = bridgeUrl(HTML2CANVAS_PATH);
          (document.head || document.documentElement).appendChild(script);
        } catch (e) {
          resolve(null);
        }
      });
      window.__velmar_html2canvas_promise__ = promise;
      return promise;
    } catch (e) {
      return Promise.resolve(null);
    }
  }
  // html2canvas can wait for ever on a page resource; a picture that does not come in time counts
  // as a failed one, so a pick still arrives and a screenshot still answers. The clock starts
  // before the render is called, as the library clones the document before it returns.
  function withinTime(start, ms) {
    return new Promise(function (resolve, reject) {
      var timer = later(function () {
        reject(new Error('html2canvas did not finish within ' + ms + 'ms'));
      }, ms);
      start().then(function (value) {
        clearTimeout(timer);
        resolve(value);
      }, function (failure) {
        clearTimeout(timer);
        reject(failure);
      });
    });
  }
  function parentOf(node) {
    var up = node.parentNode;
    return up && up.nodeType === 11 && up.host ? up.host : up;
  }
  // html2canvas copies the whole document, reading three computed styles per element, inside the
  // click before it draws one element: on a page of 100,000 elements that held the page for
  // seconds. The copy keeps the head, the element with all it holds, its ancestors and their
  // children (for the layout around it); the insides of everything else are never drawn.
  function outsideOf(el) {
    var path = new WeakSet();
    for (var node = el; node; node = parentOf(node)) path.add(node);
    var kept = new WeakSet();
    return function (child) {
      try {
        var up = parentOf(child);
        if (up === el || kept.has(up) || (path.has(up) && child === document.head)) {
          kept.add(child);
          return false;
        }
        return !path.has(up);
      } catch (e) {
        return false;
      }
    };
  }
  // Once html2canvas runs it does not yield, so its time limit cannot stop it: a pick of an
  // element holding 100,000 others held the page for 14 s, and the next pick waited behind it
  // for longer. What the copy would hold is counted first; past the cap there is no picture.
  function copySize(el) {
    var size = el.getElementsByTagName('*').length + 1;
    for (var node = parentOf(el); node && node.nodeType === 1; node = parentOf(node)) size += node.children.length;
    if (document.head) size += document.head.getElementsByTagName('*').length;
    return size;
  }
  function captureThumbnail(el) {
    return loadHtml2Canvas().then(function (render) {
      if (typeof render !== 'function' || copySize(el) > THUMBNAIL_ELEMENTS) return null;
      var r = el.getBoundingClientRect();
      var longer = Math.max(r.width, r.height);
      var scale = longer > 600 ? 600 / longer : 1;
      var options = { backgroundColor: null, logging: false, scale: scale, ignoreElements: outsideOf(el) };
      return withinTime(function () {
        return render(el, options);
      }, THUMBNAIL_MS).then(function (canvas) {
        return canvas.toDataURL('image/png');
      });
    }).then(null, function () {
      return null;
    });
  }

  function pickForEditor(el) {
    var selector = captureSelector(el);
    var pick = {
      tag_name: tagOf(el),
      id: idOf(el),
      class_name: classOf(el),
      text_content: textOf(el),
      rect: rectOf(el),
      source: getReactSource(el),
      computed_styles: captureComputedStyles(el),
      outer_html: captureMarkup(el),
      selector: selector,
      thumbnail_data_url: null,
      matches: captureMatches(selector),
      ts_ms: Date.now()
    };
    captureThumbnail(el).then(function (thumbnail) {
      pick.thumbnail_data_url = typeof thumbnail === 'string' ? thumbnail : null;
      beacon('/ui_editor/select', pick);
    }).then(null, noop);
  }
  function pickForInspect(el) {
    beacon('/inspect?type=select', {
      tagName: tagOf(el),
      id: idOf(el),
      className: classOf(el),
      textContent: textOf(el),
      rect: rectOf(el),
      source: getReactSource(el)
    });
  }

  var inspectMode = false;
  var uiEditorMode = false;
  var lastOutlined = null;
  function onMove(event) {
    try {
      if (!inspectMode) return;
      var el = event.target;
      if (!el || el.nodeType !== 1 || el === lastOutlined) return;
      lastOutlined = el;
      showOutline(el);
    } catch (e) {}
  }
  function onClick(event) {
    try {
      event.preventDefault();
      event.stopPropagation();
      event.stopImmediatePropagation();
    } catch (e) {}
    try {
      var el = event.target;
      if (!el || el.nodeType !== 1) return;
      if (uiEditorMode) pickForEditor(el);
      else if (inspectMode) pickForInspect(el);
    } catch (e) {}
  }
  function setModes(nextInspect, nextUiEditor) {
    var wasOn = inspectMode || uiEditorMode;
    inspectMode = nextInspect;
    uiEditorMode = nextUiEditor;
    var isOn = inspectMode || uiEditorMode;
    try {
      if (isOn && !wasOn) {
        document.addEventListener('mousemove', onMove, true);
        document.addEventListener('click', onClick, true);
      } else if (!isOn && wasOn) {
        lastOutlined = null;
        hideOutline();
        document.removeEventListener('mousemove', onMove, true);
        document.removeEventListener('click', onClick, true);
      }
    } catch (e) {}
  }

  function findElement(selector) {
    var el = document.querySelector(selector);
    if (!el) throw new Error('selector not found: ' + selector);
    return el;
  }
  function mouseEvent(type) {
    return new MouseEvent(type, { bubbles: true, cancelable: true, view: window });
  }
  function execClick(cmd) {
    var el = findElement(cmd.selector);
    try {
      el.dispatchEvent(mouseEvent('pointerdown'));
    } catch (e) {}
    try {
      el.dispatchEvent(mouseEvent('pointerup'));
    } catch (e) {}
    el.dispatchEvent(mouseEvent('click'));
  }
  function nativeValueSetter(el) {
    for (var proto = Object.getPrototypeOf(el); proto; proto = Object.getPrototypeOf(proto)) {
      var described = Object.getOwnPropertyDescriptor(proto, 'value');
      if (described) return described.set || null;
    }
    return null;
  }
  function execFill(cmd) {
    var el = findElement(cmd.selector);
    if (!('value' in el)) throw new Error('not an input element: ' + cmd.selector);
    var setter = nativeValueSetter(el);
    if (setter) setter.call(el, cmd.value);
    else el.value = cmd.value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  var uatStopped = false;
  function execNavigate(cmd) {
    var target = new URL(String(cmd.url), window.location.href).href;
    var here = String(window.location.href);
    var fragmentOnly = target.indexOf('#') >= 0 && target.split('#')[0] === here.split('#')[0];
    window.location.href = target;
    if (!fragmentOnly) uatStopped = true;
  }
  function execWaitFor(cmd) {
    var limit = cmd.timeout_ms ? Number(cmd.timeout_ms) : 30000;
    var started = Date.now();
    return new Promise(function (resolve, reject) {
      function check() {
        try {
          if (document.querySelector(cmd.selector)) {
            resolve();
            return;
          }
        } catch (e) {
          reject(e);
          return;
        }
        if (Date.now() - started >= limit) {
          reject(new Error('timeout waiting for: ' + cmd.selector + ' (after ' + limit + 'ms)'));
          return;
        }
        later(check, 100);
      }
      check();
    });
  }
  function execAssertText(cmd) {
    var el = findElement(cmd.selector);
    var actual = String(el.textContent || '').trim();
    var expected = String(cmd.expected);
    if (actual.indexOf(expected) >= 0) return { actual: actual };
    throw new Error('text mismatch: expected to contain "' + expected + '", got "' + actual.slice(0, 200) + '"');
  }
  function resultBytes(cmd, data) {
    return utf8Length(payloadOf({
      kind: 'result',
      data: { cmd_id: cmd.id, kind: cmd.kind, success: true, ts_ms: Date.now(), data: data }
    }));
  }
  function execScreenshot(cmd) {
    function markupShot() {
      var markup = '';
      try {
        markup = String(document.documentElement.outerHTML);
      } catch (e) {}
      return { kind: 'text', html: markup.slice(0, 50000) };
    }
    return loadHtml2Canvas().then(function (render) {
      if (typeof render !== 'function') return markupShot();
      return withinTime(function () {
        return render(document.body, { backgroundColor: null, logging: false, scale: 1 });
      }, SCREENSHOT_MS).then(function (canvas) {
        var image = { kind: 'image', data_url: canvas.toDataURL('image/png') };
        return resultBytes(cmd, image) > BRIDGE_LIMIT - HEAD_ALLOWANCE ? markupShot() : image;
      });
    }).then(null, markupShot);
  }
  function execClearState() {
    try {
      window.localStorage.clear();
    } catch (e) {}
    try {
      window.sessionStorage.clear();
    } catch (e) {}
    try {
      if (window.indexedDB && typeof window.indexedDB.databases === 'function') {
        window.indexedDB.databases().then(function (list) {
          for (var i = 0; i < list.length; i++) {
            try {
              if (list[i] && list[i].name) window.indexedDB.deleteDatabase(list[i].name);
            } catch (e) {}
          }
        }, noop);
      }
    } catch (e) {}
  }
  var EXECUTORS = {
    click: execClick,
    fill: execFill,
    navigate: execNavigate,
    wait_for: execWaitFor,
    assert_text: execAssertText,
    screenshot: execScreenshot,
    clear_state: execClearState
  };

  function messageOf(failure) {
    try {
      if (failure && typeof failure.message === 'string') return failure.message;
      return String(failure);
    } catch (e) {
      return 'unknown failure';
    }
  }
  function dispatchUat(cmd) {
    var kind = cmd && cmd.kind;
    return new Promise(function (resolve) {
      var executor = Object.prototype.hasOwnProperty.call(EXECUTORS, kind) ? EXECUTORS[kind] : null;
      if (!executor) throw new Error('unknown UAT command kind: ' + kind);
      resolve(executor(cmd));
    }).then(function (data) {
      var result = { cmd_id: cmd.id, kind: kind, success: true, ts_ms: Date.now() };
      if (data !== undefined && data !== null) result.data = data;
      uatBeacon({ kind: 'result', data: result });
    }, function (failure) {
      uatBeacon({
        kind: 'result',
        data: { cmd_id: cmd && cmd.id, kind: kind, success: false, ts_ms: Date.now(), error: messageOf(failure) }
      });
    });
  }

  function asText(value) {
    if (typeof value === 'string') return value;
    try {
      var json = JSON.stringify(value);
      if (typeof json === 'string') return json;
    } catch (e) {}
    try {
      return String(value);
    } catch (e) {
      return '';
    }
  }
  function wrapConsole() {
    ['log', 'warn', 'error', 'info'].forEach(function (level) {
      try {
        var original = console[level];
        if (typeof original !== 'function' || original.__velmar_wrapped__) return;
        var wrapper = function () {
          try {
            var parts = [];
            for (var i = 0; i < arguments.length; i++) parts.push(asText(arguments[i]));
            uatBeacon({ kind: 'console', data: { level: level, message: parts.join(' ').slice(0, 2000), ts_ms: Date.now() } });
          } catch (e) {}
          return original.apply(this, arguments);
        };
        wrapper.__velmar_wrapped__ = true;
        console[level] = wrapper;
      } catch (e) {}
    });
  }

  var uatPolling = false;
  function pollUat() {
    if (uatPolling || uatStopped) return;
    uatPolling = true;
    function done() {
      uatPolling = false;
    }
    try {
      nativeFetch(bridgeUrl('/uat/poll?id=' + enc(runId)), { cache: 'no-store' }).then(function (response) {
        return response.json();
      }).then(function (answer) {
        var commands = answer && Array.isArray(answer.commands) ? answer.commands : [];
        return commands.reduce(function (chain, cmd) {
          return chain.then(function () {
            return dispatchUat(cmd);
          });
        }, Promise.resolve());
      }).then(done, done);
    } catch (e) {
      done();
    }
  }
  function pollState() {
    try {
      nativeFetch(bridgeUrl('/inspect/state'), { cache: 'no-store' }).then(function (response) {
        return response.json();
      }).then(function (flags) {
        setModes(!!flags && flags.inspectMode === true, !!flags && flags.uiEditorMode === true);
      }).then(null, noop);
    } catch (e) {}
  }

  beacon('/inspect?type=ready', '');
  if (!connected) return;
  try {
    every(pollState, 200);
  } catch (e) {}
  if (!runId) return;
  wrapConsole();
  uatBeacon({ kind: 'ready', data: {} });
  try {
    every(pollUat, 200);
  } catch (e) {}
})();
`;
