#!/usr/bin/env bash
# Finds every std::filesystem::path made from narrow text (std::string, std::string_view,
# char pointers) outside the UTF-8 path helper src/global/utf8_path.h, explicit or implicit
# (`folder / name`, a std::string passed for a path). On Windows such a path reads the text in
# the ANSI code page, so a folder like "Praxis Müller" turns into another one; text from the
# command line, files and the environment is UTF-8 and goes through global::pathOfUtf8.
# String literals and constexpr names are fine: they are ASCII in this code base.
#
#   scripts/check-utf8-paths.sh [build folder with compile_commands.json, default build/debug]
#
# Uses clang-query (Debian's clang-tools-19, installed when missing) on the product sources;
# tests are left out. ZRK_UTF8_CHECK_EXEMPT replaces the pattern of exempt files below.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
query_tool=clang-query-19

if ! command -v "$query_tool" >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "installing clang-tools-19 for $query_tool"
  "${sudo_cmd[@]}" apt-get update -qq
  # -o DPkg::Lock::Timeout: another installation (CI sets up the Windows build beside) may hold apt.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=900 clang-tools-19
fi
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: build first" >&2; exit 2; }

# The platform layer works in the system's own path form (bytes on the host, UTF-16 on
# Windows).
exempt="${ZRK_UTF8_CHECK_EXEMPT:-^src/platform/}"

# The translation units to read and the product sources they hold: a unity build's batch file
# (build/.../Unity/unity_N_cxx.cxx) includes the sources of its target.
units=$(python3 - "$build/compile_commands.json" "$PWD" "$exempt" <<'PY'
import json, os, re, sys
root = sys.argv[2] + os.sep
exempt = re.compile(sys.argv[3])
def product(path):
    rel = path[len(root):] if path.startswith(root) else None
    return rel if rel and rel.startswith(("src/", "tools/")) and not rel.endswith("_test.cpp") and not exempt.search(rel) else None
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if "/Unity/unity_" in path:
        held = [product(f) for f in re.findall(r'^#include "([^"]+)"', open(path).read(), re.M)]
        held = [f for f in held if f]
        if held:
            print(path, *held)
    elif product(path):
        print(path, product(path))
PY
)
units=$(sort -u <<<"$units")
sources=$(cut -d' ' -f2- <<<"$units" | tr ' ' '\n' | sort -u)
units=$(cut -d' ' -f1 <<<"$units")

narrow='hasType(hasUnqualifiedDesugaredType(recordType(hasDeclaration(classTemplateSpecializationDecl(anyOf(hasName("::std::basic_string"), hasName("::std::basic_string_view")), hasTemplateArgument(0, refersToType(asString("char"))))))))'
query=$(mktemp)
trap 'rm -f "$query"' EXIT
cat >"$query" <<Q
set output diag
set bind-root false
match cxxConstructExpr(hasType(hasUnqualifiedDesugaredType(recordType(hasDeclaration(cxxRecordDecl(hasName("::std::filesystem::__cxx11::path")))))), hasArgument(0, ignoringImplicit(expr(anyOf($narrow, hasType(pointerType(pointee(isAnyCharacter())))), unless(declRefExpr(to(varDecl(isConstexpr()))))).bind("text"))), unless(isExpansionInSystemHeader()))
Q

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
matches=$(mktemp)
trap 'rm -f "$query" "$matches"' EXIT
# A source that clang-query cannot read would hide its matches: that fails the check too.
if ! xargs -P "$jobs" -n 4 "$query_tool" -p "$build" -f "$query" \
    --extra-arg=-Wno-unknown-warning-option <<<"$units" >"$matches" 2>"$matches.err"; then
  echo "clang-query could not read every source:" >&2
  grep -E 'error' "$matches.err" | head -n 20 >&2
  rm -f "$matches.err"
  exit 1
fi
rm -f "$matches.err"
found=$(grep -F 'binds here' "$matches" | sed "s|^$PWD/||; s/: note: .*//" |
  grep -Ev "^src/global/utf8_path\.h:|$exempt" | sort -u || true)
if [ -n "$found" ]; then
  echo "paths made from narrow text outside src/global/utf8_path.h (use global::pathOfUtf8):" >&2
  echo "$found" >&2
  exit 1
fi
echo "utf8 paths: every path from text goes through global::pathOfUtf8 ($(wc -l <<<"$sources") sources)"
