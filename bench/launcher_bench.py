"""What every benchmark that runs the launcher does first: the build folder
from the first argument (build/ of the source tree by default), and the
end-to-end harness set up for it, with the benchmark pages and report.js.
Import it from bench/ (a runner in a subfolder puts bench/ on sys.path)."""
import os
import shutil
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
E2E = os.path.join(ROOT, "tests", "e2e")


def build_dir():
    return os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))


def harness_for(build):
    """The harness module, running the launcher of `build` on bench/pages;
    tests/e2e is then on sys.path for its other modules too."""
    os.environ["ZL_LAUNCHER_DIR"] = os.path.join(build, "launcher")
    sys.path.insert(0, E2E)
    import harness
    harness.PAGES = os.path.join(BENCH, "pages")
    shutil.copy(os.path.join(E2E, "pages", "report.js"), os.path.join(BENCH, "pages", "report.js"))
    return harness
