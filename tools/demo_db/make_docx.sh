#!/usr/bin/env bash
# Converts the work instruction that quenlo-demo-db writes as RTF into
# samples/Arbeitsanweisung.docx, the demo's Word article sheet. Run it again only after the
# work instruction changed; the result is kept in the repository.
#   tools/demo_db/make_docx.sh [path/to/quenlo-demo-db]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
builder=${1:-$here/../../build/bin/quenlo-demo-db}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

QT_QPA_PLATFORM=offscreen "$builder" --work-instruction-rtf "$work/Arbeitsanweisung.rtf"
# A private profile: a running LibreOffice or another conversion must not share it.
soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to docx --outdir "$work/out" "$work/Arbeitsanweisung.rtf" >/dev/null
# soffice exits 0 on failure as well: check the result itself.
out="$work/out/Arbeitsanweisung.docx"
if [ ! -s "$out" ] || [ "$(head -c 6 "$out" | od -An -tx1 | tr -d ' \n')" != "504b03041400" ]; then
  echo "make_docx.sh: LibreOffice did not produce a Word document" >&2
  exit 1
fi
cp "$out" "$here/samples/Arbeitsanweisung.docx"
echo "written: $here/samples/Arbeitsanweisung.docx"
