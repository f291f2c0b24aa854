// Gives a trusted page what pages written for the older embedded engine
// (MSHTML) expect of it. Evaluated by the web-process extension before the
// page's first script, and called with `raise(ErrorType, message)`, a native
// function that throws a new error of that type. Called in tail position
// (`return raise(...)` in this strict code, so the caller's frame is gone), it
// makes the error start at the page's own call: the page's onerror then
// names the page's file and line, not this file. (Style setters are the
// exception: run from inside the engine's style object, a tail call there
// leaves onerror with "Script error.", so they raise from their own frame.)
//
// The layer only adds names the engine lacks. The one change to an existing
// name, the mouse button numbers, is limited to documents that ask for the
// older engine.
(function (raise) {
  'use strict';

  const nativeAdd = EventTarget.prototype.addEventListener;
  const nativeRemove = EventTarget.prototype.removeEventListener;
  const nativeButton = Object.getOwnPropertyDescriptor(MouseEvent.prototype, 'button').get;

  // Operations and attributes look like the engine's own: enumerable and
  // replaceable, so a page may still define its own under the same name.
  function addMethod(proto, name, fn) {
    Object.defineProperty(fn, 'name', { value: name });
    Object.defineProperty(proto, name, { value: fn, writable: true, enumerable: true, configurable: true });
  }
  function addAccessor(proto, name, get, set) {
    Object.defineProperty(proto, name, { get, set, enumerable: true, configurable: true });
  }
  const show = (v) => (typeof v === 'string' ? JSON.stringify(v) : typeof v === 'function' ? 'a function' : String(v));

  // Page code given as text, compiled in the global scope; errors inside it
  // name the document. A syntax error goes to the page's error handlers and
  // gives null.
  function compile(params, text, where) {
    try {
      return new Function(...params, text + '\n//# sourceURL=' + document.URL);
    } catch (error) {
      const message = String(error) + ' in ' + where;
      console.error(message);
      window.dispatchEvent(new ErrorEvent('error', { message, filename: document.URL, error, cancelable: true }));
      return null;
    }
  }

  // ---- attachEvent / detachEvent -------------------------------------------
  // MSHTML calls an attached handler as a plain function: `this` is the
  // window, never the element (window.event.srcElement names that). It passes
  // the event, ignores the handler's result (only returnValue = false
  // cancels), listens in the bubbling phase only, and calls a function
  // attached twice twice. A name without "on" binds nothing and gives false.
  const attached = new WeakMap();  // target -> Map(type -> [{ handler, listener }])

  function eventType(name) {
    const text = String(name);
    return /^on./i.test(text) ? text.slice(2).toLowerCase() : null;
  }
  const isTarget = (t) => t !== null && t !== undefined && typeof t.addEventListener === 'function';

  function attachEvent(name, handler) {
    if (arguments.length < 2) return raise(TypeError, 'attachEvent: argument not optional');
    if (!isTarget(this)) return raise(TypeError, 'attachEvent: not called on a window, document or element');
    if (typeof handler !== 'function') {
      return raise(TypeError, 'attachEvent: type mismatch: the handler must be a function, not ' + show(handler));
    }
    const type = eventType(name);
    if (!type) return false;
    const listener = function (event) { handler.call(window, event); };
    let types = attached.get(this);
    if (!types) attached.set(this, (types = new Map()));
    if (!types.has(type)) types.set(type, []);
    types.get(type).push({ handler, listener });
    nativeAdd.call(this, type, listener, false);
    return true;
  }

  function detachEvent(name, handler) {
    if (arguments.length < 2) return raise(TypeError, 'detachEvent: argument not optional');
    if (!isTarget(this)) return raise(TypeError, 'detachEvent: not called on a window, document or element');
    if (typeof handler !== 'function') {
      return raise(TypeError, 'detachEvent: type mismatch: the handler must be a function, not ' + show(handler));
    }
    const type = eventType(name);
    const list = type && attached.has(this) ? attached.get(this).get(type) : undefined;
    const i = list ? list.findIndex((entry) => entry.handler === handler) : -1;
    if (i < 0) return undefined;  // never attached: nothing happens
    nativeRemove.call(this, type, list[i].listener, false);
    list.splice(i, 1);
    return undefined;
  }

  for (const proto of [Window.prototype, Document.prototype, Element.prototype]) {
    addMethod(proto, 'attachEvent', attachEvent);
    addMethod(proto, 'detachEvent', detachEvent);
  }

  // ---- mouse button numbers --------------------------------------------------
  // The older engine numbers buttons as bits, 1 left, 2 right, 4 middle, and
  // adds every other button held. Only documents that ask for that engine
  // get them: quirks mode (no doctype) or an X-UA-Compatible naming IE 9 or
  // older. On a button's own events (press, release, click) the button is
  // included; on the others (moves) only the buttons held.
  const buttonEvents = new Set(['mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu',
                                'pointerdown', 'pointerup']);
  const buttonBit = [1, 4, 2];  // by today's number: 0 left, 1 middle, 2 right

  function olderEngineButton() {
    const today = nativeButton.call(this);  // throws for a wrong `this`, as the engine's own getter does
    const held = this.buttons & 7;  // today's `buttons` already uses these bits
    return buttonEvents.has(this.type) ? held | (buttonBit[today] || 0) : held;
  }

  // The highest IE mode an X-UA-Compatible content names ("IE=8; IE=9",
  // "IE=EmulateIE7", "IE=edge"), or null.
  function highestAskedMode(content) {
    let mode = null;
    for (const part of content.split(/[;,]/)) {
      const m = /^\s*ie\s*=\s*(?:emulateie)?\s*(\d+|edge)\s*$/i.exec(part);
      if (!m) continue;
      const v = /edge/i.test(m[1]) ? Infinity : Number(m[1]);
      mode = mode === null ? v : Math.max(mode, v);
    }
    return mode;
  }

  function asksForOlderEngine() {
    if (document.compatMode === 'BackCompat') return true;
    for (const meta of document.getElementsByTagName('meta')) {
      const equiv = meta.getAttribute('http-equiv');
      if (!equiv || equiv.trim().toLowerCase() !== 'x-ua-compatible') continue;
      const mode = highestAskedMode(meta.getAttribute('content') || '');
      if (mode !== null) return mode <= 9;
    }
    return false;
  }

  // Decided when the body begins (the head and doctype are parsed then) or
  // the document is, before any input or body script can read a button.
  let modeDecided = false;
  function decideMode() {
    if (modeDecided) return;
    modeDecided = true;
    if (asksForOlderEngine()) {
      Object.defineProperty(MouseEvent.prototype, 'button', { get: olderEngineButton, enumerable: true, configurable: true });
    }
  }

  // ---- setCapture / releaseCapture -------------------------------------------
  // While an element holds the capture, the document's mouse events fire on
  // it; srcElement still names the element under the mouse. With
  // containerCapture (the default) that includes events inside the element;
  // without, those fire where they are. A click (unless its handler sets the
  // capture again), another setCapture, releaseCapture, the window losing
  // focus with no button held, or the element leaving the document ends it,
  // with a losecapture event. Text cannot be selected or dragged meanwhile.
  const captureTypes = ['mousedown', 'mouseup', 'mousemove', 'click', 'dblclick', 'mouseover', 'mouseout'];
  const copiedFields = ['screenX', 'screenY', 'clientX', 'clientY', 'ctrlKey', 'shiftKey', 'altKey', 'metaKey',
                        'buttons', 'detail', 'relatedTarget'];
  const redirected = new WeakSet();
  let capture = null;  // { element, container }
  let generation = 0;  // counts every set and loss
  let buttonsHeld = 0;  // as the last mouse event had them

  function loseCapture() {
    if (!capture) return;
    const element = capture.element;
    capture = null;
    generation++;
    // This engine has no onlosecapture of its own: the property or the
    // attribute runs as a listener, so an error in it stays its own.
    const own = (event) => {
      let handler = element.onlosecapture;
      if (typeof handler !== 'function' && element.hasAttribute('onlosecapture')) {
        handler = compile(['event'], element.getAttribute('onlosecapture'), 'the onlosecapture attribute');
      }
      if (typeof handler === 'function') handler.call(element, event);
    };
    nativeAdd.call(element, 'losecapture', own, { once: true });
    element.dispatchEvent(new Event('losecapture'));
  }

  function onMouseForCapture(event) {
    if (redirected.has(event)) return;
    buttonsHeld = event.buttons;
    if (!capture) return;
    const { element, container } = capture;
    if (!element.isConnected) {
      loseCapture();
      return;
    }
    const under = event.target;
    const seen = generation;
    if (under === element || (!container && under instanceof Node && element.contains(under))) {
      // Dispatched where it is; a click still ends the capture once handled.
      if (event.type === 'click') setTimeout(() => { if (generation === seen) loseCapture(); }, 0);
      return;
    }
    event.stopImmediatePropagation();
    const init = { bubbles: event.bubbles, cancelable: event.cancelable, view: window, button: nativeButton.call(event) };
    for (const key of copiedFields) init[key] = event[key];
    const copy = new MouseEvent(event.type, init);
    Object.defineProperty(copy, 'srcElement', { value: under, enumerable: true, configurable: true });
    redirected.add(copy);
    if (!element.dispatchEvent(copy)) event.preventDefault();
    if (event.type === 'click' && generation === seen) loseCapture();
  }

  function setCapture(containerCapture) {
    if (!(this instanceof Element)) return raise(TypeError, 'setCapture: not called on an element');
    if (!this.isConnected) return undefined;  // an element outside the document cannot take the mouse
    if (capture && capture.element !== this) loseCapture();
    capture = { element: this, container: containerCapture === undefined ? true : !!containerCapture };
    generation++;
    return undefined;
  }

  function releaseCapture() {
    if (capture && (this instanceof Document || capture.element === this)) loseCapture();
  }

  addMethod(Element.prototype, 'setCapture', setCapture);
  addMethod(Element.prototype, 'releaseCapture', releaseCapture);
  addMethod(Document.prototype, 'releaseCapture', releaseCapture);
  // Registered before any of the page's, so they see each event first.
  for (const type of captureTypes) nativeAdd.call(window, type, onMouseForCapture, true);
  for (const type of ['selectstart', 'dragstart']) {
    nativeAdd.call(window, type, (event) => { if (capture) event.preventDefault(); }, true);
  }
  // A drag that leaves the window may take the focus with it (focus follows
  // the mouse): the capture stays while a button is held.
  nativeAdd.call(window, 'blur', () => { if (!buttonsHeld) loseCapture(); }, false);

  // ---- style.pixel* / style.pos* and currentStyle --------------------------------
  const pixelsPer = { '': 1, px: 1, pt: 96 / 72, pc: 16, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6 };
  const lengthPattern = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)\s*([a-z%]*)\s*$/i;

  function parseLength(text) {
    const m = lengthPattern.exec(text);
    return m ? { value: Number(m[1]), unit: m[2].toLowerCase() } : null;
  }

  // A number as the older engine's conversion takes it: a number or numeric
  // text; NaN for anything else.
  function numberOf(v) {
    if (typeof v === 'number') return v;
    const length = typeof v === 'string' ? parseLength(v) : null;
    return length && !length.unit ? length.value : NaN;
  }

  // Sets a property; the reason when it cannot be set (currentStyle is read only).
  function put(style, property, value) {
    try {
      style.setProperty(property, value);
      return null;
    } catch (error) {
      return error.message;
    }
  }

  for (const [suffix, property] of [['Left', 'left'], ['Top', 'top'], ['Width', 'width'], ['Height', 'height']]) {
    const pixel = 'pixel' + suffix, pos = 'pos' + suffix;
    const sized = property === 'width' || property === 'height';
    // Whole pixels. Absolute units convert; relative ones (em, %) and auto read 0.
    addAccessor(CSSStyleDeclaration.prototype, pixel, function () {
      const length = parseLength(this.getPropertyValue(property));
      const per = length ? pixelsPer[length.unit] : undefined;
      return per === undefined ? 0 : Math.round(length.value * per);
    }, function (v) {
      const n = Math.round(numberOf(v));
      if (!Number.isFinite(n)) raise(TypeError, pixel + ': invalid argument ' + show(v));
      if (sized && n < 0) raise(RangeError, pixel + ': invalid argument ' + n);
      const failure = put(this, property, n + 'px');
      if (failure) raise(TypeError, pixel + ': ' + failure);
    });
    // In the property's own unit, which a new value keeps (px when it has none).
    addAccessor(CSSStyleDeclaration.prototype, pos, function () {
      const length = parseLength(this.getPropertyValue(property));
      return length ? length.value : 0;
    }, function (v) {
      const n = numberOf(v);
      if (!Number.isFinite(n)) raise(TypeError, pos + ': invalid argument ' + show(v));
      if (sized && n < 0) raise(RangeError, pos + ': invalid argument ' + n);
      const length = parseLength(this.getPropertyValue(property));
      const failure = put(this, property, n + (length && length.unit ? length.unit : 'px'));
      if (failure) raise(TypeError, pos + ': ' + failure);
    });
  }

  // The element's style as laid out, read only.
  addAccessor(Element.prototype, 'currentStyle', function () {
    if (!(this instanceof Element)) return raise(TypeError, 'currentStyle: not an element');
    return getComputedStyle(this);
  }, undefined);

  // ---- document.all.tags -----------------------------------------------------------
  addMethod(HTMLAllCollection.prototype, 'tags', function (name) {
    if (arguments.length < 1) return raise(TypeError, 'tags: argument not optional');
    const first = this[0];
    return (first ? first.ownerDocument : document).getElementsByTagName(String(name));
  });

  // ---- <script for="id" event="onclick"> -------------------------------------------
  // The older engine ran such a block as the handler of that element's event:
  // `this` the element, `event` the window's event, a false result cancels.
  // The element is found by id, else by name; "window" and "document" name
  // those. This engine never runs such blocks, except for="window"
  // event="onload", which it runs at once: those are held back and run at
  // load like the rest.
  const heldType = 'text/x-held-for-event';
  const held = new WeakMap();  // script -> its own type attribute
  const bound = new WeakSet();

  function isClassicScript(script) {
    const type = (script.getAttribute('type') || '').trim().toLowerCase();
    if (type && type !== heldType && !/^(text|application)\/(x-)?(javascript|jscript|ecmascript)$/.test(type)) {
      return false;
    }
    const language = (script.getAttribute('language') || '').trim().toLowerCase();
    return !language || /^(javascript|jscript|ecmascript)/.test(language);
  }

  function forEventOf(script) {
    if (!script.hasAttribute('for') || !script.hasAttribute('event') || !isClassicScript(script)) return null;
    const m = /^\s*on([a-z_$][\w$]*)\s*(?:\(([^)]*)\))?\s*$/i.exec(script.getAttribute('event'));
    if (!m) return null;
    const params = (m[2] || '').split(',').map((p) => p.trim()).filter((p) => p);
    return { target: script.getAttribute('for').trim(), type: m[1].toLowerCase(), params };
  }

  function holdIfRunAtOnce(script) {
    const f = forEventOf(script);
    if (f && f.target.toLowerCase() === 'window' && f.type === 'load' && document.readyState === 'loading' &&
        !held.has(script)) {
      held.set(script, script.getAttribute('type'));
      script.setAttribute('type', heldType);
    }
  }

  function bindScript(script) {
    if (bound.has(script)) return;
    const f = forEventOf(script);
    if (!f) return;
    bound.add(script);
    if (held.has(script)) {
      const type = held.get(script);
      if (type === null) script.removeAttribute('type'); else script.setAttribute('type', type);
    }
    const name = f.target.toLowerCase();
    const target = name === 'window' ? window : name === 'document' ? document
      : document.getElementById(f.target) || document.getElementsByName(f.target)[0];
    if (!target) return;
    const where = '<script for="' + f.target + '" event="' + script.getAttribute('event') + '">';
    const body = compile(f.params, script.text, where);
    if (!body) return;
    nativeAdd.call(target, f.type, function (event) {
      if (body.call(target, event) === false) event.preventDefault();
    }, false);
  }

  // Sees each script the parser inserts before it runs, and scripts added later.
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        const scripts = node.localName === 'script' ? [node]
          : node.firstElementChild ? node.getElementsByTagName('script') : [];
        for (const script of scripts) {
          holdIfRunAtOnce(script);
          if (document.readyState !== 'loading') bindScript(script);
        }
      }
    }
    if (document.body) decideMode();
  });
  observer.observe(document, { childList: true, subtree: true });
  nativeAdd.call(document, 'DOMContentLoaded', () => {
    decideMode();
    for (const script of document.querySelectorAll('script[for][event]')) bindScript(script);
  }, true);
})
