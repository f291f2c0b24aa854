// Test-only: tells the harness what the demo page shows. Every change of the
// page (and every keystroke in a field; the password only by its length)
// sends report("state", ...) with a sequence number (reports may arrive out
// of order) and where the visible controls are, in window pixels.
(function () {
  var CONTROLS = ["DragArea", "ButtonAbout", "ButtonAboutClose", "ButtonCancel", "UserName", "Password",
    "ButtonLogin", "ButtonRetry", "ButtonUpdate", "ButtonPlay", "UpdateProgress", "AccountPanel",
    "NewsList", "LoginStatus", "ServerList", "UpdateDetail"];
  var seq = 0, last = "";

  function el(id) { return document.getElementById(id); }
  function text(id) { return el(id) ? el(id).textContent : null; }

  function snapshot() {
    var rects = {};
    function place(name, e) {
      var r = e && e.getBoundingClientRect();
      if (r && r.width > 0 && r.height > 0) rects[name] = [r.left, r.top, r.width, r.height];
    }
    CONTROLS.forEach(function (id) { place(id, el(id)); });
    place("NewsLink", document.querySelector("#NewsList button.news-title"));  // the first news link
    function texts(selector) {
      return Array.prototype.map.call(document.querySelectorAll(selector), function (e) { return e.textContent; });
    }
    var b = document.body;
    return {
      login: b.dataset.login, update: b.dataset.update, news: b.dataset.news, status: b.dataset.status,
      loginStatus: text("LoginStatus"), updateStatus: text("UpdateStatus"), updateDetail: text("UpdateDetail"),
      profileName: el("ProfileBox").hidden ? null : text("ProfileName"),
      messages: texts("#MessageList .message-text"),
      servers: texts("#ServerList .server-name"),
      aboutVersion: text("AboutVersion"),
      progress: Number(el("UpdateProgress").getAttribute("aria-valuenow")),
      userName: el("UserName").value,
      passwordLength: el("Password").value.length,
      playEnabled: !el("ButtonPlay").disabled,
      about: !el("AboutBox").hidden,
      rects: rects
    };
  }

  function send() {
    var s = snapshot();
    var json = JSON.stringify(s);
    if (json === last) return;
    last = json;
    s.seq = ++seq;
    post(JSON.stringify({ name: "state", value: s }), 0);
  }

  // Like report(), but a report the harness did not take (a busy machine) is
  // sent again: the last state may be the one a test waits for.
  function post(body, tries) {
    fetch("http://127.0.0.1:" + REPORT_PORT + "/", { method: "POST", body: body, mode: "no-cors" })
      .catch(function () { if (tries < 20) setTimeout(function () { post(body, tries + 1); }, 250); });
  }

  document.addEventListener("DOMContentLoaded", function () {
    new MutationObserver(send).observe(document.body,
      { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener("input", send, true);
    send();
  });
})();
