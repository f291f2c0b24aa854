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
// The layer only adds names the engine lacks. Changes to existing names
// (button numbers, navigator.userAgent, document.all, getYear, style.filter)
// and what changes a page's idea of its browser (ActiveXObject,
// documentMode, conditional comments) are limited to documents of the older
// engine's modes; XMLHttpRequest's open and fetch send web addresses through
// the launcher in every mode.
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
  // adds every other button held. Only the older engine's documents get
  // them (see the document modes below). On a button's own events (press,
  // release, click) the button is included; on the others (moves) only the
  // buttons held.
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

  // The embedded engine ran a document in its IE 7 mode unless it asked for
  // a newer one: an X-UA-Compatible of IE 10 or newer, or the HTML5 doctype
  // without an X-UA-Compatible of IE 9 or older.
  function hasHtml5Doctype() {
    const d = document.doctype;
    return !!d && d.name.toLowerCase() === 'html' && !d.publicId &&
      (!d.systemId || d.systemId.toLowerCase() === 'about:legacy-compat');
  }

  function isOlderEngineDocument() {
    for (const meta of document.getElementsByTagName('meta')) {
      const equiv = meta.getAttribute('http-equiv');
      if (!equiv || equiv.trim().toLowerCase() !== 'x-ua-compatible') continue;
      const mode = highestAskedMode(meta.getAttribute('content') || '');
      if (mode !== null) return mode <= 9;
    }
    return !hasHtml5Doctype();
  }

  // Decided before the page's first script runs (the doctype and the head's
  // meta tags before it are parsed by then), or when the body begins.
  let modeDecided = false;
  let olderEngine = false;
  function decideMode() {
    if (modeDecided) return;
    modeDecided = true;
    olderEngine = isOlderEngineDocument();
    if (!olderEngine) return;
    Object.defineProperty(MouseEvent.prototype, 'button', { get: olderEngineButton, enumerable: true, configurable: true });
    installOlderEngineNames();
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

  // ---- web addresses read as the older engine's local zone read them ---------------
  // The launcher's page may read http: and https: addresses without CORS
  // headers from the server: such a request goes to the launcher's own
  // scheme, which makes it. Only this document knows the secret of that
  // scheme's addresses; frames and other documents keep the engine's rules.
  const webSecret = typeof raise.webSecret === 'string' ? raise.webSecret : '';
  delete raise.webSecret;  // kept in this closure alone
  function throughLauncher(address) {
    if (!webSecret) return null;
    let url;
    try {
      url = new URL(String(address), document.baseURI);
    } catch (error) {
      return null;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    return 'zumra-web://' + webSecret + '/?u=' + encodeURIComponent(url.href);
  }
  const nativeOpen = XMLHttpRequest.prototype.open;
  const nativeFetch = window.fetch;
  if (webSecret) {
    addMethod(XMLHttpRequest.prototype, 'open', function open(method, url) {
      const args = Array.prototype.slice.call(arguments);
      if (args.length >= 2) {
        const via = throughLauncher(url);
        if (via) args[1] = via;
      }
      return nativeOpen.apply(this, args);
    });
    addMethod(window, 'fetch', function fetch(input, init) {
      // A request whose answer the page does not read goes as it is, and so
      // does one that carries the page's cookies: the launcher's reader has
      // none of them, so that server must speak CORS.
      const mode = (init && init.mode) || (input instanceof Request ? input.mode : 'cors');
      const credentials = (init && init.credentials) || (input instanceof Request ? input.credentials : 'same-origin');
      if (mode !== 'no-cors' && credentials !== 'include' && arguments.length >= 1) {
        const via = throughLauncher(input instanceof Request ? input.url : input);
        if (via) input = input instanceof Request ? new Request(via, input) : via;
      }
      const answer = arguments.length >= 2 ? nativeFetch.call(window, input, init) : nativeFetch.call(window, input);
      return answer.then(asServed);
    });
  }

  // ---- the page's own files as a web server serves them -----------------------------
  // The engine answers a fetch of a file with status 0 and no headers: not
  // ok, and without the type WebAssembly.instantiateStreaming insists on. A
  // file's answer gets status 200 and the type of its extension.
  const fileTypes = {
    html: 'text/html', htm: 'text/html', css: 'text/css', js: 'text/javascript', mjs: 'text/javascript',
    cjs: 'text/javascript', json: 'application/json', map: 'application/json', wasm: 'application/wasm',
    webmanifest: 'application/manifest+json', xml: 'application/xml', txt: 'text/plain', csv: 'text/csv',
    svg: 'image/svg+xml', png: 'image/png', apng: 'image/apng', jpg: 'image/jpeg', jpeg: 'image/jpeg',
    gif: 'image/gif', webp: 'image/webp', avif: 'image/avif', ico: 'image/x-icon', bmp: 'image/bmp',
    woff: 'font/woff', woff2: 'font/woff2', ttf: 'font/ttf', otf: 'font/otf', webm: 'video/webm',
    mp4: 'video/mp4', m4a: 'audio/mp4', mp3: 'audio/mpeg', ogg: 'audio/ogg', oga: 'audio/ogg', opus: 'audio/ogg',
    wav: 'audio/wav', flac: 'audio/flac', glb: 'model/gltf-binary', gltf: 'model/gltf+json',
  };
  const responseUrl = Object.getOwnPropertyDescriptor(Response.prototype, 'url').get;
  const responseStatus = Object.getOwnPropertyDescriptor(Response.prototype, 'status').get;
  const responseType = Object.getOwnPropertyDescriptor(Response.prototype, 'type').get;
  const responseBody = Object.getOwnPropertyDescriptor(Response.prototype, 'body').get;
  const nativeClone = Response.prototype.clone;
  function served(body, url) {
    const name = decodeURIComponent(new URL(url).pathname.split('/').pop());
    const dot = name.lastIndexOf('.');
    const type = fileTypes[dot > 0 ? name.slice(dot + 1).toLowerCase() : ''] || 'application/octet-stream';
    const response = new Response(body, { status: 200, statusText: 'OK', headers: { 'Content-Type': type } });
    Object.defineProperty(response, 'url', { value: url, enumerable: true, configurable: true });
    Object.defineProperty(response, 'type', { value: 'basic', enumerable: true, configurable: true });
    Object.defineProperty(response, 'clone', {
      value: function clone() { return served(responseBody.call(nativeClone.call(response)), url); },
      writable: true, configurable: true,
    });
    return response;
  }
  function asServed(response) {
    const url = responseUrl.call(response);
    if (!url.startsWith('file:') || responseStatus.call(response) !== 0 || responseType.call(response) === 'opaque')
      return response;
    return served(responseBody.call(response), url);
  }

  // ---- names of the older engine's documents ---------------------------------------
  const olderUserAgent = 'Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; Trident/7.0; .NET4.0C; .NET4.0E)';
  const nativeFullYear = Date.prototype.getFullYear;
  // The style object's own prototype holds the property names.
  const styleNames = Object.getPrototypeOf(document.createElement('div').style);
  const styleFilter = Object.getOwnPropertyDescriptor(styleNames, 'filter') ||
    Object.getOwnPropertyDescriptor(CSSStyleDeclaration.prototype, 'filter');
  const allOwner = [HTMLDocument.prototype, Document.prototype].find((p) => Object.getOwnPropertyDescriptor(p, 'all'));
  const nativeAll = allOwner && Object.getOwnPropertyDescriptor(allOwner, 'all').get;

  // alpha(opacity=N) and progid:DXImageTransform.Microsoft.Alpha(Opacity=N):
  // the opacity it names (0 to 1), or null.
  function alphaOpacity(text) {
    const m = /(?:^|[\s:.])alpha\s*\(([^)]*)\)/i.exec(String(text));
    if (!m) return null;
    const o = /(?:^|[\s,])opacity\s*=\s*['"]?([\d.]+)/i.exec(m[1]);
    return o ? Math.max(0, Math.min(100, Number(o[1]))) / 100 : null;
  }
  const filterTexts = new WeakMap();  // style -> the filter text it was given

  // document.all as the older engine's, which tests as true; the same
  // collection behind it, callable as before.
  const truthyAll = new WeakMap();  // document -> its stand-in
  function allOf(doc) {
    let stand = truthyAll.get(doc);
    if (stand) return stand;
    const real = nativeAll.call(doc);
    stand = new Proxy(() => {}, {
      apply: (target, that, args) => real.item(...args),
      get: (target, key) => {
        const v = Reflect.get(real, key, real);
        return typeof v === 'function' ? v.bind(real) : v;
      },
      has: (target, key) => key in real,
      set: () => true,
      ownKeys: () => Reflect.ownKeys(real).concat(['length', 'name'].filter((k) => !Object.prototype.hasOwnProperty.call(real, k))),
      getOwnPropertyDescriptor: (target, key) => {
        if (key === 'length' || key === 'name') return Reflect.getOwnPropertyDescriptor(target, key);
        const d = Reflect.getOwnPropertyDescriptor(real, key);
        if (d) d.configurable = true;
        return d;
      },
    });
    truthyAll.set(doc, stand);
    return stand;
  }

  // new ActiveXObject("Microsoft.XMLHTTP") and the Msxml2 names: an
  // XMLHttpRequest with the older members; its onreadystatechange gets no event.
  const xmlHttpName = /^\s*(?:microsoft|msxml2)\.(?:server)?xmlhttp(?:\.\d+\.\d+)?\s*$/i;
  const requests = new WeakMap();  // stand-in -> its XMLHttpRequest
  function LegacyXmlHttp() {
    const xhr = new XMLHttpRequest();
    requests.set(this, xhr);
    this.onreadystatechange = null;
    xhr.onreadystatechange = () => {
      const handler = this.onreadystatechange;
      if (typeof handler === 'function') handler.call(this);
    };
  }
  const requestOf = (that) => requests.get(that) || raise(TypeError, 'not an XMLHTTP object');
  for (const name of ['readyState', 'status', 'statusText', 'responseText', 'responseXML']) {
    addAccessor(LegacyXmlHttp.prototype, name, function () { return requestOf(this)[name]; }, undefined);
  }
  addMethod(LegacyXmlHttp.prototype, 'open', function (method, url, async, user, password) {
    const xhr = requestOf(this);
    xhr.open(String(method), String(url), async === undefined ? true : !!async,
             user === undefined ? null : user, password === undefined ? null : password);
  });
  addMethod(LegacyXmlHttp.prototype, 'send', function (body) {
    requestOf(this).send(body === undefined ? null : body);
  });
  for (const name of ['setRequestHeader', 'getResponseHeader', 'getAllResponseHeaders', 'abort']) {
    addMethod(LegacyXmlHttp.prototype, name, function (...args) {
      const xhr = requestOf(this);
      return xhr[name](...args);
    });
  }
  function ActiveXObject(name) {
    if (!xmlHttpName.test(String(name))) throw new Error("Automation server can't create object");
    return new LegacyXmlHttp();
  }

  function installOlderEngineNames() {
    for (const [name, value] of [['userAgent', olderUserAgent], ['appVersion', olderUserAgent.slice(8)],
                                 ['appName', 'Microsoft Internet Explorer']]) {
      Object.defineProperty(navigator, name, { get: () => value, enumerable: true, configurable: true });
    }
    if (nativeAll) {
      Object.defineProperty(allOwner, 'all', {
        get() { return allOf(this); }, enumerable: true, configurable: true,
      });
    }
    // As the embedded engine's IE 7 mode gave it: 5 in quirks documents.
    addAccessor(Document.prototype, 'documentMode', function () {
      return this.compatMode === 'BackCompat' ? 5 : 7;
    }, undefined);
    addMethod(window, 'ActiveXObject', ActiveXObject);
    // The full year from 2000 on; 0 to 99 for the years before.
    addMethod(Date.prototype, 'getYear', function () {
      const year = nativeFullYear.call(this);
      return year >= 1900 && year < 2000 ? year - 1900 : year;
    });
    if (styleFilter) {
      addAccessor(Object.getOwnPropertyDescriptor(styleNames, 'filter') ? styleNames : CSSStyleDeclaration.prototype, 'filter', function () {
        return filterTexts.has(this) ? filterTexts.get(this) : styleFilter.get.call(this);
      }, function (v) {
        const opacity = alphaOpacity(v);
        if (opacity === null) {
          filterTexts.delete(this);
          styleFilter.set.call(this, v);
          return;
        }
        filterTexts.set(this, String(v));
        this.opacity = String(opacity);
      });
    }
  }

  // A linked sheet's own text ("" where it cannot be read): the engine's
  // parsed sheet no longer holds the declarations it dropped.
  function sheetText(address) {
    try {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', address, false);
      xhr.send(null);
      return xhr.status === 200 || xhr.status === 0 ? xhr.responseText || '' : '';
    } catch (error) {
      return '';
    }
  }

  // Style sheets and style attributes that give an alpha filter: this
  // engine drops the declaration, so its opacity is added beside it.
  function applyAlphaFilters() {
    for (const element of document.querySelectorAll('[style*="alpha" i]')) {
      const m = /(?:^|;)\s*filter\s*:([^;]*)/i.exec(element.getAttribute('style'));
      const opacity = m && alphaOpacity(m[1]);
      if (opacity !== null && !element.style.opacity) element.style.opacity = String(opacity);
    }
    let rules = '';
    const texts = [];
    for (const sheet of document.querySelectorAll('style, link[rel~="stylesheet" i][href]')) {
      texts.push(sheet.localName === 'style' ? sheet.textContent : sheetText(sheet.href));
    }
    for (const raw of texts) {
      if (!/alpha/i.test(raw)) continue;
      const text = raw.replace(/\/\*[\s\S]*?\*\//g, '');
      for (const m of text.matchAll(/([^{}@]+)\{([^{}]*)\}/g)) {
        const f = /(?:^|;)\s*filter\s*:([^;]*)/i.exec(m[2]);
        const opacity = f && alphaOpacity(f[1]);
        if (opacity !== null && !/(?:^|;)\s*opacity\s*:/i.test(m[2])) rules += m[1].trim() + ' { opacity: ' + opacity + ' }\n';
      }
    }
    if (rules) {
      const sheet = document.createElement('style');
      sheet.textContent = rules;
      (document.head || document.documentElement).insertBefore(sheet, (document.head || document.documentElement).firstChild);
    }
  }

  // ---- conditional comments --------------------------------------------------------
  // In the older engine's documents they are evaluated as IE 7 did.
  // <!--[if IE]>...<![endif]--> brings its content in where the comment is;
  // <!--[if !IE]><!-->...<!--<![endif]--> and <![if !IE]>...<![endif]> hide
  // theirs when the condition is false.
  const ieVersion = 7;
  function ieCondition(text) {
    const tokens = String(text).match(/\(|\)|!|&|\||[a-z]+|\d+(?:\.\d+)?/gi) || [];
    let i = 0;
    function primary() {
      const t = tokens[i++];
      if (t === undefined) return false;
      if (t === '!') return !primary();
      if (t === '(') {
        const v = or();
        if (tokens[i] === ')') i++;
        return v;
      }
      let word = t.toLowerCase();
      if (word === 'true') return true;
      if (word === 'false') return false;
      const op = ['lt', 'lte', 'gt', 'gte'].includes(word) ? word : null;
      if (op) word = String(tokens[i++] || '').toLowerCase();
      const version = /^\d/.test(tokens[i] || '') ? Number(tokens[i++]) : null;
      if (word !== 'ie') return false;
      if (version === null) return !op;
      switch (op) {
        case 'lt': return ieVersion < version;
        case 'lte': return ieVersion <= version;
        case 'gt': return ieVersion > version;
        case 'gte': return ieVersion >= version;
        default: return ieVersion === version;
      }
    }
    function and() {
      let v = primary();
      while (tokens[i] === '&') { i++; v = primary() && v; }
      return v;
    }
    function or() {
      let v = and();
      while (tokens[i] === '|') { i++; v = and() || v; }
      return v;
    }
    return or();
  }

  let hiding = null;  // { parent } while a false revealed block's content is parsed
  const revealedStart = /^\s*\[if\s([^\]]*)\](?:><!)?\s*$/i;
  const revealedEnd = /^\s*(?:<!)?\[endif\]\s*$/i;
  const hiddenBlock = /^\s*\[if\s([^\]]*)\]>([\s\S]*)<!\[endif\]\s*$/i;

  function onComment(comment) {
    const data = comment.data;
    let m = hiddenBlock.exec(data);
    if (m) {
      if (!ieCondition(m[1]) || !comment.parentNode) return;
      const range = document.createRange();
      range.selectNode(comment);
      const fragment = range.createContextualFragment(m[2]);
      for (const node of fragment.childNodes) ownInsertions.add(node);
      for (const script of fragment.querySelectorAll('script')) {
        script.async = false;  // in order among themselves
        parsedScripts.add(script);
      }
      comment.parentNode.insertBefore(fragment, comment.nextSibling);
      return;
    }
    if (hiding && revealedEnd.test(data)) {
      hiding = null;
      return;
    }
    m = revealedStart.exec(data);
    if (m && !hiding && !ieCondition(m[1])) hiding = { parent: comment.parentNode };
  }

  const ownInsertions = new WeakSet();
  function hideIfInFalseBlock(node) {
    if (!hiding || node.parentNode !== hiding.parent || ownInsertions.has(node)) return false;
    if (node.nodeType === Node.COMMENT_NODE && revealedEnd.test(node.data)) return false;
    if (node.localName === 'script') node.setAttribute('type', 'text/x-hidden-by-condition');
    node.remove();
    return true;
  }

  // ---- names old pages called, in every document ------------------------------------
  const bubbling = (type) => !['focus', 'blur', 'load', 'unload', 'mouseenter', 'mouseleave', 'readystatechange',
                               'losecapture', 'scroll', 'resize'].includes(type);
  addMethod(Element.prototype, 'fireEvent', function (name, template) {
    if (arguments.length < 1) return raise(TypeError, 'fireEvent: argument not optional');
    if (!(this instanceof Element)) return raise(TypeError, 'fireEvent: not called on an element');
    const type = eventType(name);
    if (!type) return raise(TypeError, 'fireEvent: invalid argument ' + show(name));
    const init = { bubbles: bubbling(type), cancelable: true, view: window };
    if (template && typeof template === 'object') {
      for (const key of copiedFields.concat(['keyCode', 'button'])) if (key in template) init[key] = template[key];
    }
    const Kind = /^(click|dblclick|contextmenu|mouse)/.test(type) ? MouseEvent : /^key/.test(type) ? KeyboardEvent : Event;
    const event = new Kind(type, init);
    return this.dispatchEvent(event);
  });
  addMethod(Document.prototype, 'createStyleSheet', function (url, index) {
    const element = url ? document.createElement('link') : document.createElement('style');
    if (url) {
      element.rel = 'stylesheet';
      element.href = String(url);
    }
    const head = this.head || this.documentElement;
    const sheets = head.querySelectorAll('style, link[rel~="stylesheet" i]');
    const at = typeof index === 'number' && index >= 0 && index < sheets.length ? sheets[index] : null;
    head.insertBefore(element, at);
    return element.sheet;
  });
  addAccessor(CSSStyleSheet.prototype, 'cssText', function () {
    return Array.from(this.cssRules, (rule) => rule.cssText).join('\n');
  }, function (v) {
    while (this.cssRules.length) this.deleteRule(0);
    const text = String(v);
    const node = this.ownerNode;
    if (node && node.localName === 'style') node.textContent = text;
  });
  // The older engine's topmost style of an element: the element's own here.
  addAccessor(Element.prototype, 'runtimeStyle', function () {
    if (!(this instanceof Element)) return raise(TypeError, 'runtimeStyle: not an element');
    return this.style;
  }, undefined);
  addAccessor(Document.prototype, 'parentWindow', function () { return this.defaultView; }, undefined);

  // <bgsound src loop>: plays once the page is shown; loop -1 or infinite
  // without end, N that many times.
  const playing = [];
  function playBackgroundSounds() {
    for (const sound of document.getElementsByTagName('bgsound')) {
      const src = sound.getAttribute('src');
      if (!src) continue;
      const loop = (sound.getAttribute('loop') || '1').trim().toLowerCase();
      const audio = new Audio(new URL(src, document.baseURI).href);
      let left = loop === 'infinite' || Number(loop) < 0 ? Infinity : Math.max(1, Math.floor(Number(loop)) || 1);
      audio.loop = left === Infinity;
      nativeAdd.call(audio, 'ended', () => { if (--left > 0) audio.play().catch(() => {}); });
      playing.push(audio);
      audio.play().catch(() => {});
    }
  }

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
    const first = blockLine(script);
    nativeAdd.call(target, f.type, function (event) {
      let result;
      try {
        result = body.call(target, event);
      } catch (error) {
        reportBlockError(error, first);
        return;
      }
      if (result === false) event.preventDefault();
    }, false);
  }

  // The page's line where a block's text begins, found in the document's
  // own source (in document order, each block after the one before); null
  // where it cannot be read or found.
  let source = null;
  let searchedTo = 0;
  function blockLine(script) {
    if (source === null) {
      source = '';
      try {
        const xhr = new XMLHttpRequest();
        xhr.open('GET', document.URL.replace(/#.*$/, ''), false);
        xhr.overrideMimeType('text/plain; charset=' + document.characterSet);
        xhr.send(null);
        source = xhr.responseText || '';
      } catch (error) {
        source = '';
      }
    }
    const at = script.text ? source.indexOf(script.text, searchedTo) : -1;
    if (at < 0) return null;
    searchedTo = at + script.text.length;
    let line = 1;
    for (let i = source.indexOf('\n'); i >= 0 && i < at; i = source.indexOf('\n', i + 1)) line++;
    return line;
  }

  // An error in a block goes to the page's error handlers as one of its
  // other scripts' would: its message, the page's file and line.
  function reportBlockError(error, first) {
    // The compiled function's text starts with two lines of its own.
    const inBody = error && typeof error.line === 'number' ? error.line - 2 : 1;
    const lineno = first === null ? inBody : first + inBody - 1;
    const message = error instanceof Error ? String(error) : 'uncaught exception: ' + String(error);
    const event = new ErrorEvent('error', {
      message, filename: document.URL, lineno, colno: (error && error.column) || 0, error, cancelable: true,
    });
    if (window.dispatchEvent(event)) console.error(message + ' (' + document.URL + ':' + lineno + ')');
  }

  // Watches the document while the parser runs, and only then: it sees
  // each script the parser inserts before it runs (and so decides the mode
  // before the page's first script). The parser inserts a script empty and
  // then its text; markup added by a script (innerHTML, insertAdjacentHTML,
  // a DOMParser's nodes) comes with its text, and never binds a block.
  //
  // A document whose file holds no conditional comment and no such block
  // (the extension read it: raise.plainMarkup) is watched only until its
  // mode is decided, and again from a document.write that brings one.
  const parsedScripts = new WeakSet();
  let plainMarkup = raise.plainMarkup === true;
  delete raise.plainMarkup;
  let parsing = true;
  const observer = new MutationObserver((records) => {
    // Plain loops: this runs for every node of the document while it is parsed.
    for (let r = 0; r < records.length; r++) {
      const record = records[r];
      if (record.target.localName === 'script') parsedScripts.add(record.target);
      const added = record.addedNodes;
      for (let i = 0; i < added.length; i++) {
        const node = added[i];
        const kind = node.nodeType;
        if (kind === 3 && !hiding) continue;  // text, the most of it
        const isScript = kind === 1 && node.localName === 'script';
        if (!modeDecided && (isScript || kind === 8 || node.localName === 'body')) decideMode();
        if (olderEngine) {
          if (hideIfInFalseBlock(node)) continue;
          if (kind === 8) onComment(node);
        }
        // The parser inserts one node at a time: what a node holds when it
        // comes was made by a script, whose blocks never bind.
        if (!isScript) continue;
        if (!node.firstChild) parsedScripts.add(node);
        holdIfRunAtOnce(node);
      }
    }
    if (plainMarkup && modeDecided) observer.disconnect();
  });
  const watch = () => observer.observe(document, { childList: true, subtree: true });
  watch();
  if (plainMarkup) {
    // What a script writes goes through the parser too; a mark split
    // between two writes is found in the tail kept of the one before.
    const marks = /<!(?:--)?\s*\[if\s|<script\b[^>]*?[\s/'"]for[\s=/>]/i;
    let tail = '';
    for (const name of ['write', 'writeln']) {
      const own = Object.getOwnPropertyDescriptor(Document.prototype, name);
      if (!own || typeof own.value !== 'function') continue;
      // A proxy keeps the method's name, length and text for the page.
      const checked = new Proxy(own.value, {
        apply(target, self, args) {
          if (plainMarkup && parsing) {
            const text = tail + args.join('');
            tail = text.slice(-64);
            if (marks.test(text)) {
              plainMarkup = false;
              watch();
            }
          }
          return Reflect.apply(target, self, args);
        },
      });
      Object.defineProperty(Document.prototype, name, Object.assign({}, own, { value: checked }));
    }
  }
  nativeAdd.call(document, 'DOMContentLoaded', () => {
    parsing = false;
    for (const record of observer.takeRecords()) {
      if (record.target.localName === 'script' && record.addedNodes.length) parsedScripts.add(record.target);
    }
    observer.disconnect();
    hiding = null;
    decideMode();
    if (olderEngine) applyAlphaFilters();
    for (const script of document.querySelectorAll('script[for][event]')) {
      if (parsedScripts.has(script)) bindScript(script);
    }
  }, true);
  nativeAdd.call(window, 'load', playBackgroundSounds, false);
})
