#!/usr/bin/env bash
# Checks the folder layout of the station, zemctl and the engines from their #include lines:
#   - no cycle between folders (a folder is the directory a file lies in; tests/ counts as its own);
#   - engine/ includes no Qt and nothing of the station or of zemctl;
#   - zemctl/ includes nothing under zemstation/;
#   - a page folder (zemstation/<page>/) includes no other page folder and no window code of the
#     shell, only the shell's core (zemstation/shell/core/) and the engines;
#   - the shell's core includes no page and no window code;
#   - of the shell's window code, one file only includes the pages.
# Usage: check-layout.sh [ROOT]   (ROOT: the source tree, by default the one this script is in)
# Prints every breach and exits 1 when there is one.
set -euo pipefail

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

sources=$(mktemp)
edges=$(mktemp)
trap 'rm -f "$sources" "$edges"' EXIT
for top in engine zemctl zemstation; do
  [ -d "$top" ] && find "$top" -type f \( -name '*.h' -o -name '*.cpp' \)
done | sort >"$sources"

# One pass over the include lines: the folder edges go to $edges, the breaches to the output.
breaches=$(awk -v edges="$edges" '
  function folder(path,    p) { p = path; return sub(/\/[^\/]*$/, "", p) ? p : "." }
  function page(dir,    p, i) {
    # The page folder dir belongs to, or "" for the shell, its core and what lies outside.
    if (dir !~ /^zemstation\// || dir ~ /^zemstation\/shell(\/|$)/) return ""
    p = substr(dir, length("zemstation/") + 1)
    i = index(p, "/")
    return "zemstation/" (i ? substr(p, 1, i - 1) : p)
  }
  function breach(file, text) { print file ": " text; failed = 1 }
  function check(file, line,    written, name, from, target, to) {
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
    if (!match(line, /^[<"][^>"]+[>"]/)) return
    written = substr(line, RSTART, RLENGTH)
    name = substr(written, 2, length(written) - 2)
    from = folder(file)
    if (written ~ /^</) {
      if (from ~ /^engine(\/|$)/ && name ~ /^Q[A-Za-z]*(\/|$)/)
        breach(file, "includes Qt (" name "); engine/ is plain C++")
      return
    }
    if (name in known) target = name
    else if ((from "/" name) in known) target = from "/" name
    else return
    to = folder(target)
    if (to != from) print from, to > edges

    if (from ~ /^engine(\/|$)/ && to ~ /^(zemstation|zemctl)(\/|$)/)
      breach(file, "includes " name "; engine/ sits below the station and zemctl")
    if (from ~ /^zemctl(\/|$)/ && to ~ /^zemstation(\/|$)/)
      breach(file, "includes " name "; zemctl works over the engines, not the station")
    if (from ~ /^zemstation\/shell\/core(\/|$)/ && (page(to) != "" || to == "zemstation/shell"))
      breach(file, "includes " name "; the core sits below the pages and the window")
    if (from == "zemstation/shell" && page(to) != "")
      pageIncluders[file] = 1
    if (page(from) != "") {
      if (to == "zemstation/shell")
        breach(file, "includes " name "; a page uses the shell core, not its window code")
      else if (page(to) != "" && page(to) != page(from))
        breach(file, "includes " name "; one page folder does not include another")
    }
  }
  { known[$0] = 1; files[++n] = $0 }
  END {
    for (i = 1; i <= n; i++)
      while ((getline line < files[i]) > 0)
        if (line ~ /^[ \t]*#[ \t]*include/) check(files[i], line)
    count = 0
    for (file in pageIncluders) { count++; list = list " " file }
    if (count > 1) { print "the pages are included by more than one file of the shell:" list; failed = 1 }
    close(edges)
  }' "$sources")

failed=0
if [ -n "$breaches" ]; then
  echo "$breaches" | sed 's/^/check-layout: /' >&2
  failed=1
fi

# tsort finds a cycle among the folder edges and names its folders.
if ! loop=$(sort -u "$edges" | tsort 2>&1 >/dev/null); then
  echo "check-layout: the folders include each other in a cycle:" >&2
  echo "$loop" | grep -v 'input contains a loop' | sed 's/^tsort: /  /' >&2
  failed=1
fi

[ "$failed" -eq 0 ] || exit 1
echo "check-layout: $(sort -u "$edges" | wc -l) folder edges, no cycle; engine/ free of Qt; pages over the shell's core"
