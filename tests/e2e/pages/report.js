// Test pages report to the harness: report(name, value).
var REPORT_PORT = (function () {
  try {
    var m = /--report-port (\d+)/.exec(window.external.GetAppStartArg());
    return m ? m[1] : null;
  } catch (e) { return null; }
})();
function report(name, value) {
  var body = JSON.stringify({ name: name, value: value });
  var port = REPORT_PORT || (location.hash.match(/port=(\d+)/) || [])[1];
  fetch('http://127.0.0.1:' + port + '/', { method: 'POST', body: body, mode: 'no-cors', keepalive: true });
}
// What a call raises, as text, or null when it does not raise.
function raises(f) {
  try { f(); return null; } catch (e) { return String(e && e.message || e); }
}
