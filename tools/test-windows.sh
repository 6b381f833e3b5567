#!/usr/bin/env bash
# Builds the Windows programs and tests them under Wine on Xvfb: the unit
# tests (each in its own process, as on Linux), the demo's whole update
# through its window, the tool's single-instance hand-over, its end at the
# session's end and its package folder, and the installer. Every Wine program
# of the run shares one Wine prefix, made once in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-windows
bash tools/build-windows.sh "$dir"

export KVX_WINEPREFIX="$PWD/$dir/wineprefix"
# The tests' language, as the Linux tests set it; Wine takes the Windows
# user's languages from the locale it starts in.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en

# Unit tests that are about Linux alone, with why; each is named in the
# output as skipped.
skipped=(
    "PreferredLanguagesTest.languageChosenFromTheEnvironment|reads LANGUAGE and LC_*; Windows gives the user's languages through GetUserPreferredUILanguages"
    "PreferredLanguages.environmentListInOrderOfPreference|reads LANGUAGE and LC_*, which Windows does not have"
    "PreferredLanguages.nothingSetGivesAnEmptyList|reads LANGUAGE and LC_*, which Windows does not have"
)

exclude=""
for entry in "${skipped[@]}"; do
    name="${entry%%|*}"
    echo "SKIPPED on Windows: $name (${entry#*|})"
    exclude="${exclude:+$exclude|}^${name//./\\.}\$"
done

echo "== Windows unit tests under Wine"
(cd "$dir" && xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
    ctest --output-on-failure -j"$(nproc)" ${exclude:+-E "$exclude"})

echo "== Windows programs in their windows under Wine"
bash tests/windows/app-test.sh "$dir" tests/reference/windows

echo "== the Windows installer under Wine"
bash tests/windows/installer-test.sh "$dir" tests/reference/windows
