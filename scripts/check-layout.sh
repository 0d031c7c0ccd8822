#!/usr/bin/env bash
# Checks the folder layout of the whole tree from its #include lines:
#   - no cycle between folders, at every depth: a folder counts both on its own and as part of each
#     folder above it, so zemstation/shell/core included by a page that zemstation/shell includes
#     is a cycle between zemstation/shell and the page. A tests/ folder is a node of its own, above
#     the folder it tests;
#   - engine/ includes no Qt and nothing of the station or of zemctl;
#   - zemctl/ includes nothing under zemstation/;
#   - the station's core (zemstation/core/) includes no other folder of the station;
#   - a page or window folder (zemstation/<name>/ but core/ and shell/) includes no other page or
#     window folder and nothing of the application (zemstation/shell/), only the core and the
#     engines;
#   - of the application's code, one file only includes the tab pages (playback, recording,
#     network).
# Includes are resolved against the tree: as written from its root, beside the including file, or
# (for a library's own headers, written without their folder) by a file name that is unique in the
# tree.
# Usage: check-layout.sh [ROOT]   (ROOT: the source tree, by default the one this script is in)
# Prints every breach and exits 1 when there is one.
set -euo pipefail

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

sources=$(mktemp)
edges=$(mktemp)
trap 'rm -f "$sources" "$edges" "$edges".*' EXIT
find . -mindepth 1 \( -name '.*' -o -path './build*' \) -prune -o -type f \
  \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print |
  sed 's|^\./||' | sort >"$sources"

# One pass over the include lines: the folder edges go to $edges, the breaches to the output.
breaches=$(awk -v edges="$edges" '
  function folder(path,    p) { p = path; return sub(/\/[^\/]*$/, "", p) ? p : "." }
  function base(path,    p) { p = path; sub(/^.*\//, "", p); return p }
  function station(dir,    p, i) {
    # The folder of the station dir belongs to (zemstation/<name>), or "" outside the station.
    if (dir !~ /^zemstation\//) return ""
    p = substr(dir, length("zemstation/") + 1)
    i = index(p, "/")
    return "zemstation/" (i ? substr(p, 1, i - 1) : p)
  }
  function isWindow(unit) { return unit != "" && unit != "zemstation/core" && unit != "zemstation/shell" }
  function isTabPage(unit) { return unit ~ /^zemstation\/(playback|recording|network)$/ }
  function breach(file, text) { print file ": " text; failed = 1 }
  function resolve(from, name,    b) {
    if (name in known) return name
    if ((from "/" name) in known) return from "/" name
    b = base(name)
    if ((b in unique) && unique[b] != "" && substr(unique[b], length(unique[b]) - length(name) + 1) == name)
      return unique[b]
    return ""
  }
  function check(file, line,    written, name, from, target, to, fromUnit, toUnit) {
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
    if (!match(line, /^[<"][^>"]+[>"]/)) return
    written = substr(line, RSTART, RLENGTH)
    name = substr(written, 2, length(written) - 2)
    from = folder(file)
    if (written ~ /^</ && from ~ /^engine(\/|$)/ && name ~ /^Q[A-Za-z]*(\/|$)/) {
      breach(file, "includes Qt (" name "); engine/ is plain C++")
      return
    }
    target = resolve(from, name)
    if (target == "") return
    to = folder(target)
    if (to != from) print from, to > edges

    if (from ~ /^engine(\/|$)/ && to ~ /^(zemstation|zemctl)(\/|$)/)
      breach(file, "includes " name "; engine/ sits below the station and zemctl")
    if (from ~ /^zemctl(\/|$)/ && to ~ /^zemstation(\/|$)/)
      breach(file, "includes " name "; zemctl works over the engines, not the station")
    fromUnit = station(from)
    toUnit = station(to)
    if (from ~ /\/tests(\/|$)/ || toUnit == "" || fromUnit == toUnit) return
    if (fromUnit == "zemstation/core")
      breach(file, "includes " name "; the core sits below the pages, the windows and the application")
    if (fromUnit == "zemstation/shell" && isTabPage(toUnit))
      pageIncluders[file] = 1
    if (isWindow(fromUnit)) {
      if (toUnit == "zemstation/shell")
        breach(file, "includes " name "; a page or window uses the core, not the application")
      else if (isWindow(toUnit))
        breach(file, "includes " name "; one page or window folder does not include another")
    }
  }
  {
    known[$0] = 1; files[++n] = $0
    b = base($0)
    if (b in unique) unique[b] = ""
    else unique[b] = $0
  }
  END {
    for (i = 1; i <= n; i++)
      while ((getline line < files[i]) > 0)
        if (line ~ /^[ \t]*#[ \t]*include/) check(files[i], line)
    count = 0
    for (file in pageIncluders) { count++; list = list " " file }
    if (count > 1) { print "the tab pages are included by more than one file of the application:" list; failed = 1 }
    close(edges)
  }' "$sources")

failed=0
if [ -n "$breaches" ]; then
  echo "$breaches" | sed 's/^/check-layout: /' >&2
  failed=1
fi

# The folder of a file at a depth: its first DEPTH path components, but a tests/ folder (with what
# lies under it) stays a node of its own.
at_depth() {
  awk -v depth="$1" '
    function unit(dir,    parts, k, i, last, out) {
      k = split(dir, parts, "/")
      last = k < depth ? k : depth
      for (i = 1; i <= k; i++) if (parts[i] == "tests" || parts[i] == "fuzz") { last = i; break }
      out = parts[1]
      for (i = 2; i <= last; i++) out = out "/" parts[i]
      return out
    }
    { a = unit($1); b = unit($2); if (a != b) print a, b }' "$edges" | sort -u
}

# tsort finds a cycle among the folder edges and names its folders.
deepest=$(awk '{ for (i = 1; i <= 2; i++) { n = split($i, p, "/"); if (n > m) m = n } } END { print m + 0 }' "$edges")
for depth in $(seq 1 "$deepest"); do
  at_depth "$depth" >"$edges.$depth"
  if ! loop=$(tsort "$edges.$depth" 2>&1 >/dev/null); then
    echo "check-layout: the folders include each other in a cycle (folders taken $depth deep):" >&2
    echo "$loop" | grep -v 'input contains a loop' | sed 's/^tsort: /  /' | sort -u >&2
    failed=1
    break
  fi
done

[ "$failed" -eq 0 ] || exit 1
echo "check-layout: $(sort -u "$edges" | wc -l) folder edges, no cycle at any depth; engine/ free of Qt; pages and windows over the station's core"
