// Runs the cases of cases.json against window.external, in the launcher and
// with the mock alike. Each value goes to a parameter of its type where the
// converted value can be seen again: CallFunction for a string (the page's
// CallFunction must hand its argument back), Log for a number (the host's
// trace or the mock's call list shows what arrived), and ConnectLoginServer
// for a boolean while a connection is under way (it then answers with its
// argument). Gives one {result} or {error} per case; a number's result is
// left to the caller.
function runConversionCases(cases, host, port) {
  var ext = window.external;
  return cases.map(function (c, i) {
    var value = new Function('return (' + c.value + ');')();
    try {
      switch (c.type) {
        case 's': return { result: ext.CallFunction(value) };
        case 'n': ext.Log('n' + i, value); return {};
        case 'b': return { result: ext.ConnectLoginServer(host, port, value) };
      }
      return { error: 'unknown type ' + c.type };
    } catch (e) {
      return { error: String(e && e.message || e) };
    }
  });
}

// How window.external presents itself: its own names, what for-in lists,
// and whether it and its methods withstand being changed.
function describeExternal() {
  'use strict';
  var ext = window.external;
  var forIn = [];
  for (var name in ext) forIn.push(name);
  var original = ext.GetLocalIP;
  var attempts = {
    replaceObject: function () { window.external = {}; },
    replaceMethod: function () { ext.GetLocalIP = function () { return 'changed'; }; },
    addMember: function () { ext.Extra = 1; },
    deleteMethod: function () { delete ext.GetLocalIP; },
  };
  var refused = {};
  Object.keys(attempts).forEach(function (k) {
    try { attempts[k](); refused[k] = false; } catch (e) { refused[k] = e instanceof TypeError; }
  });
  var descriptor = Object.getOwnPropertyDescriptor(window, 'external');
  return {
    keys: Object.keys(ext),
    forIn: forIn,
    has: ['GetLocalIP' in ext, 'getlocalip' in ext, 'GETAPPSTARTARG' in ext, 'NoSuchMethod' in ext, 'toString' in ext],
    refused: refused,
    unchanged: window.external === ext && ext.GetLocalIP === original && ext.getlocalip === original &&
      !('Extra' in ext),
    writable: descriptor.writable,
  };
}
