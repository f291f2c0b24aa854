# What the operator may change of the page: every entry's type, mode, owner
# and link target (empty folders and links count), and every file's content.
page_sums() {
  (cd "$1" && LC_ALL=C find . -printf '%y %m %U:%G %p -> %l\n' | LC_ALL=C sort &&
   find . -type f -print0 | LC_ALL=C sort -z | xargs -0r md5sum --)
}
# The record of packages from before modes and links counted: file contents only.
old_page_sums() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r md5sum --); }
# The page is still the copy the package put there: not a link the operator
# made in its place, and every entry as recorded.
untouched() {
  [ ! -L "$live" ] && [ -d "$live" ] && [ -f "$state/page.md5sums" ] &&
    { page_sums "$live" | cmp -s - "$state/page.md5sums" ||
      { ! grep -q ' -> ' "$state/page.md5sums" && old_page_sums "$live" | cmp -s - "$state/page.md5sums"; }; }
}
