#!/usr/bin/env bash
# Lays out every tracked source file by its written rule: C++ by
# .clang-format, the page's JavaScript and CSS by .prettierrc.json, shell
# scripts by .editorconfig (shfmt). With --check it changes nothing and fails
# on any file that the rule would change, showing how.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case ${1:-} in
  '') check=false ;;
  --check) check=true ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

# The build's third-party shims under scripts/ keep their own layout.
cpp_files() { git ls-files -z 'src/*.cpp' 'src/*.hpp' 'tools/*.cpp' 'tools/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp'; }
page_files() { git ls-files -z '*.js' '*.mjs' '*.css' '*.html'; }
# Scripts are found by their ending or their #! line.
shell_files() { git ls-files -z | xargs -0 shfmt -f | tr '\n' '\0'; }

status=0
if $check; then
  cpp_files | xargs -0 clang-format --dry-run --Werror || status=1
  page_files | xargs -0 node_modules/.bin/prettier --check --log-level warn || status=1
  shell_files | xargs -0 shfmt -d || status=1
  ((status == 0)) || echo "layout: 'bash scripts/layout.sh' lays these files out" >&2
else
  cpp_files | xargs -0 clang-format -i
  page_files | xargs -0 node_modules/.bin/prettier --write --log-level warn
  shell_files | xargs -0 shfmt -w
fi
exit "$status"
