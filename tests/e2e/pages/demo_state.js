// Test-only: tells the harness what the demo page shows. Every change of the
// page sends report("state", ...) with a sequence number (reports may arrive
// out of order) and where the visible controls are, in window pixels.
(function () {
  var CONTROLS = ["DragArea", "ButtonAbout", "ButtonAboutClose", "ButtonCancel", "UserName", "Password",
    "ButtonLogin", "ButtonRetry", "ButtonUpdate", "ButtonPlay", "UpdateProgress", "AccountPanel",
    "NewsList", "LoginStatus"];
  var seq = 0, last = "";

  function el(id) { return document.getElementById(id); }
  function text(id) { return el(id) ? el(id).textContent : null; }

  function snapshot() {
    var rects = {};
    CONTROLS.forEach(function (id) {
      var e = el(id);
      var r = e && e.getBoundingClientRect();
      if (r && r.width > 0 && r.height > 0) rects[id] = [r.left, r.top, r.width, r.height];
    });
    var b = document.body;
    return {
      login: b.dataset.login, update: b.dataset.update, news: b.dataset.news,
      loginStatus: text("LoginStatus"), updateStatus: text("UpdateStatus"),
      profileName: el("ProfileBox").hidden ? null : text("ProfileName"),
      messages: Array.prototype.map.call(document.querySelectorAll("#MessageList li:not(.message-note)"),
        function (li) { return li.textContent; }),
      progress: Number(el("UpdateProgress").getAttribute("aria-valuenow")),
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
    report("state", s);
  }

  document.addEventListener("DOMContentLoaded", function () {
    new MutationObserver(send).observe(document.body,
      { subtree: true, childList: true, attributes: true, characterData: true });
    send();
  });
})();
