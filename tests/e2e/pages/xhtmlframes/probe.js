// A frame's report: how its document was parsed and what it may reach.
function probe(name, extra) {
  var box = document.getElementById("box") || document.documentElement.appendChild(document.createElement("div"));
  var unclosed = document.getElementsByTagName("br").length > 0, inner = null;
  try { box.innerHTML = "<b>inner<br></b>"; inner = box.innerHTML; } catch (e) { inner = "threw"; }
  var r = {
    type: document.contentType, file: location.pathname.replace(/^.*\/html\//, ""),
    written: !!document.getElementById("written"), inner: inner,
    unclosed: unclosed,
    external: typeof (window.external && window.external.GetAppStartArg)
  };
  for (var k in extra || {}) r[k] = extra[k];
  report(name, r);
  top.postMessage(name, "*");
}
function write() {
  try { document.write("<p id='written'>written</p>"); } catch (e) {}
}
