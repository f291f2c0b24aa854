"""The page host end to end: window.external, calls both ways, keys, clicks."""
import json
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LauncherTest, wait_for, web_processes  # noqa: E402

CONVERSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "conversion")


class ExternalObject(LauncherTest):
    def test_methods_conversions_and_nesting(self):
        self.start("bridge", "-u", "abc")
        r = self.reports.wait("results")
        arg = "--report-port %d -u abc" % self.reports.port
        self.assertEqual(r["lower"], arg)
        self.assertEqual(r["mixed"], arg)
        self.assertIn("not a function", r["unknown"])
        self.assertIn("argument not optional", r["alertNone"])
        self.assertIn("wrong number of arguments", r["alertTwo"])
        self.assertIsNone(r["log"])
        self.assertEqual(r["nested"], "nested:" + arg)
        self.assertEqual(r["numberArg"], "42")
        self.assertEqual(r["numberResult"], "5")
        self.assertIn("a string is required", r["nullArg"])
        self.assertIn("a string is required", r["undefinedArg"])
        self.assertIn("boom from the page", r["pageThrows"])
        self.assertEqual(r["readOnly"], "object")
        # A null or undefined argument never reaches the page function.
        self.assertNotIn(None, r["seen"])
        self.assertEqual(self.reports.wait("iframe"), "undefined")
        self.assertEqual(self.reports.wait("srcdoc"), "undefined," + arg)
        self.assertEqual(self.reports.wait("blob"), "undefined," + arg)

    def test_call_function_without_global_and_outside_page(self):
        launcher_dir = None
        outside = None
        # The outside page lies next to the launcher folder, not under html/.
        import tempfile
        d = tempfile.mkdtemp(prefix="zl-outside-")
        outside = os.path.join(d, "outside.html")
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "report.js")) as f:
            report_js = f.read()
        with open(outside, "w") as f:
            f.write("<!DOCTYPE html><html><body><script>%s\nreport('outside', typeof window.external);"
                    "</script></body></html>" % report_js)
        self.start("noglobal", "--outside", "file://" + outside)
        self.assertEqual(self.reports.wait("result"), '{"error":"script not ready"}')
        self.assertEqual(self.reports.wait("outside"), "undefined")
        del launcher_dir

    def test_const_page_function_is_called(self):
        self.start("constfn")
        self.assertEqual(self.reports.wait("result"), {"value": "5", "calls": 1})

    def test_trust_follows_the_address_and_not_only_the_file_behind_it(self):
        import tempfile
        import shutil
        d = tempfile.mkdtemp(prefix="zl-links-")
        self.addCleanup(shutil.rmtree, d, True)
        outside = os.path.join(d, "outside.html")
        # Its relative scripts load from beside the link: a stranger's.
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "report.js"), d)
        # The links are made once the launcher folder exists, before the launcher runs.
        links = ('d=$(dirname "$0")/html; ln -s "$d/probe.html" %s && ln -s probe.html "$d/alias.html" && '
                 'exec "$0" "$@"' % outside)
        launcher = self.start("links", "--outside", "file://" + outside, wrapper=["sh", "-c", links])
        docs = wait_for(lambda: len(self.reports.all("document")) >= 2 and self.reports.all("document"),
                        what="both documents")
        self.assertEqual(docs[0], {"address": outside, "external": "undefined"})
        self.assertEqual(docs[1], {"address": os.path.join(launcher.folder, "html", "alias.html"),
                                   "external": "object"})

    def test_query_and_fragment_keep_the_page_trusted(self):
        self.start("address")
        address = "?lang=en#news&port=%d" % self.reports.port
        doc = wait_for(lambda: [d for d in self.reports.all("document") if d["address"] == address],
                       what="the document with a query and a fragment")
        self.assertEqual(doc[0]["external"], "object")
        self.assertEqual(self.reports.wait("heard"), {"address": address, "text": "reply to " + address + ",error"})


class Conversions(LauncherTest):
    def test_values_arrive_as_their_declared_types_and_the_object_lists_its_methods(self):
        with open(os.path.join(CONVERSION, "cases.json")) as f:
            table = json.load(f)
        with open(os.path.join(CONVERSION, "run_cases.js")) as f:
            runner = f.read()
        server = socket.create_server(("127.0.0.1", 0))  # the login server: only accepts
        self.addCleanup(server.close)
        launcher = self.start("convert", "--login-port", str(server.getsockname()[1]), env={"ZUMRA_TRACE": "1"},
                              html_files={"cases.js": "var CONVERSION = %s;" % json.dumps(table),
                                          "run_cases.js": runner})
        got = self.reports.wait("conversions")
        cases = table["cases"]
        # What Log received is in the trace, written before the call returned.
        numbers = [i for i, c in enumerate(cases) if c["type"] == "n" and "error" not in got[i]]
        logged = {}

        def read_trace():
            logged.update((int(i), int(v)) for i, v in re.findall(r'call Log\("n(\d+)", (-?\d+)\)', launcher.output()))
            return all(i in logged for i in numbers)
        wait_for(read_trace, what="the numbers in the trace")
        wrong = []
        for i, (case, outcome) in enumerate(zip(cases, got)):
            if case["type"] == "n" and "error" not in outcome:
                outcome = {"result": logged.get(i)}
            if "error" in case:
                ok = case["error"] in outcome.get("error", "")
            else:
                ok = outcome == {"result": case["result"]}
            if not ok:
                wrong.append((case, outcome))
        self.maxDiff = None
        self.assertEqual(wrong, [])

        ext = self.reports.wait("external")
        self.assertEqual(ext["keys"], table["names"])
        self.assertEqual(ext["forIn"], table["names"])
        self.assertEqual(ext["has"], [True, True, True, False, False])
        self.assertEqual(ext["refused"], {"replaceObject": True, "replaceMethod": True, "addMember": True,
                                          "deleteMethod": True})
        self.assertTrue(ext["unchanged"])
        self.assertFalse(ext["writable"])


class KeysAndClicks(LauncherTest):
    def test_filtered_keys_never_reach_the_page(self):
        launcher = self.start("keys")
        self.reports.wait("ready")
        win = launcher.window()
        launcher.xdotool("mousemove", "--window", win, "100", "100", "click", "1")
        launcher.xdotool("windowfocus", "--sync", win)
        swallowed = ["ctrl+n", "ctrl+shift+n", "ctrl+f", "F5", "shift+F5", "Escape", "Return"]
        passed = ["n", "f", "shift+f", "alt+F5", "F1", "ctrl+alt+f", "alt+Return"]
        for k in swallowed + passed + ["x"]:
            launcher.xdotool("key", k)
        # "x" comes last: once it arrives, every key before it has been judged.
        wait_for(lambda: "x" in self.reports.all("key"), what="the last key")
        keys = self.reports.all("key")
        self.assertEqual(keys, ["n", "f", "shift+F", "alt+F5", "F1", "ctrl+alt+f", "alt+Enter", "x"])

    def test_button_cancel_by_name_ends_the_process(self):
        launcher = self.start("buttons")
        self.reports.wait("ready")
        win = launcher.window()
        launcher.xdotool("mousemove", "--window", win, "100", "50", "click", "1")
        self.reports.wait("other")
        self.assertIsNone(launcher.proc.poll())
        launcher.xdotool("mousemove", "--window", win, "400", "50", "click", "1")
        self.assertEqual(launcher.wait_exit(), 0)


def kill_web_process(launcher):
    web = wait_for(lambda: web_processes(launcher.proc.pid),
                   what="the web process")
    os.kill(web[0], 9)


class Failures(LauncherTest):
    def test_crashed_web_process_is_replaced_and_the_page_reloaded(self):
        launcher = self.start("keys")
        self.reports.wait("ready")
        kill_web_process(launcher)
        # A new web process loads the page again, with its external object.
        wait_for(lambda: len(self.reports.all("ready")) >= 2, what="the reloaded page")
        self.assertIsNone(launcher.proc.poll())

    def test_page_reloaded_after_a_crash_keeps_its_fragment_and_its_external_object(self):
        launcher = self.start("address", "--hash")
        address = self.reports.wait("hashed")
        kill_web_process(launcher)
        doc = wait_for(lambda: [d for d in self.reports.all("document") if d["address"] == address],
                       what="the reloaded document")
        self.assertEqual(doc[0]["external"], "object")
        self.assertEqual(self.reports.wait("heard"), {"address": address, "text": "reply to " + address + ",error"})

    def test_page_function_throwing_in_a_delivery_shows_a_box_and_the_host_goes_on(self):
        launcher = self.start("throwing")
        self.assertEqual(self.reports.wait("heard"), "first,error")
        # The stop box carries the launcher's name as its title.
        launcher.answer_box()
        # Later deliveries still reach the page, and the launcher runs on.
        wait_for(lambda: "second,error" in self.reports.all("heard"), what="a later delivery")
        self.assertIsNone(launcher.proc.poll())

    def test_missing_extension_is_a_clear_error(self):
        launcher = self.start("keys", keep_extension=False)
        # The message box comes first; answering it ends the launcher.
        launcher.answer_box()
        self.assertNotEqual(launcher.wait_exit(), 0)
        launcher.close()
        self.assertIn("page extension is missing", launcher.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
