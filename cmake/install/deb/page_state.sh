# What the operator may have changed: every entry with its type, mode, owner,
# group and link target (empty folders and links count), and every file's
# content.
page_print() {
  (cd "$1" && LC_ALL=C find . -printf '%y %m %U:%G %p -> %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0r md5sum --)
}
# Contents only: what packages before this one kept.
page_sums() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r md5sum --); }

# The page is still the package's copy. A page folder that is a link is the
# operator's.
untouched() {
  [ -d "$live" ] && [ ! -L "$live" ] || return 1
  if [ -f "$state/page.print" ]; then
    page_print "$live" | cmp -s - "$state/page.print"
  else
    [ -f "$state/page.md5sums" ] && page_sums "$live" | cmp -s - "$state/page.md5sums"
  fi
}
