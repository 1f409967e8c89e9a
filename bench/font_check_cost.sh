#!/usr/bin/env bash
# What the font check of scrivolt-convert costs: its processor time (told by --verbose)
# against that of the whole run, the converter and its offices, on documents that ask for
# eight fonts each (installed, twins and missing ones). Given a reference build without the
# check, the rounds alternate between the two, each going first in turn.
#
#   bench/font_check_cost.sh BUILD_DIR [rounds=5] [documents=40] [REFERENCE_PROGRAM]
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [rounds] [documents] [REFERENCE_PROGRAM]}
rounds=${2:-5}
documents=${3:-40}
reference=${4:-}
program=$build/bin/scrivolt-convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

families=("Calibri" "Cambria" "Arial" "Segoe UI" "Garamond" "Verdana" "Tahoma" "Liberation Serif")
text="Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua."
mkdir -p "$work/documents" "$work/parts/META-INF"
printf 'application/vnd.oasis.opendocument.text' > "$work/parts/mimetype"
cat > "$work/parts/META-INF/manifest.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
EOF
for ((d = 0; d < documents; d++)); do
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2"><office:font-face-decls>'
        for i in "${!families[@]}"; do
            echo "<style:font-face style:name=\"F$i\" svg:font-family=\"'${families[$i]}'\"/>"
        done
        echo '</office:font-face-decls><office:automatic-styles>'
        for i in "${!families[@]}"; do
            echo "<style:style style:name=\"P$i\" style:family=\"paragraph\"><style:text-properties style:font-name=\"F$i\"/></style:style>"
        done
        echo '</office:automatic-styles><office:body><office:text>'
        for ((p = 0; p < 24; p++)); do
            echo "<text:p text:style-name=\"P$(((p + d) % ${#families[@]}))\">$d $p $text</text:p>"
        done
        echo '</office:text></office:body></office:document-content>'
    } > "$work/parts/content.xml"
    (cd "$work/parts" && zip -q -X -0 "$work/documents/d$d.odt" mimetype && zip -q -X -r "$work/documents/d$d.odt" META-INF content.xml)
done

# Prints "processor-seconds check-seconds" for one run of the given program.
measure() {
    local out=$work/pdf
    rm -rf "$out"
    local TIMEFORMAT='%U %S'
    local times
    times=$({ time "$1" -j2 -v -o "$out" "$work/documents" > /dev/null 2> "$work/errors"; } 2>&1)
    local check
    check=$(sed -n 's/.*font check: \([0-9.]*\) s.*/\1/p' "$work/errors")
    awk -v t="$times" -v c="${check:-0}" 'BEGIN { split(t, a, " "); printf "%.2f %.3f\n", a[1] + a[2], c }'
}

echo "round  with check (s)  check (s)  share  ${reference:+without check (s)}"
results=()
for ((r = 1; r <= rounds; r++)); do
    if [ -n "$reference" ] && ((r % 2 == 0)); then
        off=$(measure "$reference")
        on=$(measure "$program")
    else
        on=$(measure "$program")
        off=${reference:+$(measure "$reference")}
    fi
    read -r cpu check <<< "$on"
    share=$(awk -v c="$check" -v t="$cpu" 'BEGIN { printf "%.2f%%", 100 * c / t }')
    printf '%5d  %14s  %9s  %5s  %s\n' "$r" "$cpu" "$check" "$share" "${off%% *}"
    results+=("$cpu $check ${off%% *}")
done
median() { sort -n | sed -n "$(((rounds + 1) / 2))p"; }
share=$(printf '%s\n' "${results[@]}" | awk '{ printf "%.2f\n", 100 * $2 / $1 }' | median)
with=$(printf '%s\n' "${results[@]}" | awk '{ print $1 }' | median)
echo "median: the check ${share}% of the run's processor time; the run ${with} s with the check"
if [ -n "$reference" ]; then
    without=$(printf '%s\n' "${results[@]}" | awk '{ print $3 }' | median)
    echo "median: the run ${without} s without the check"
fi
