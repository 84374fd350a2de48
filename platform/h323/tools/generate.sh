#!/usr/bin/env bash
# Regenerates the aligned-PER type tables from the ASN.1 modules in ../asn1:
# erlc -bper checks each module and writes its .asn1db (types with their PER-visible
# constraints), gen_per_tables.escript turns those into include/h323/per_types.h and
# src/generated/per_tables.cpp. The output is committed; a build needs no Erlang.
# Needs erlang-base and erlang-asn1.   usage: tools/generate.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd); top=$(dirname "$here")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
# Order matters: each module reads the .asn1db of the modules it imports.
mods=(H235-SECURITY-MESSAGES MULTIMEDIA-SYSTEM-CONTROL H323-MESSAGES SIGNALLING-TRAVERSAL MEDIA-TRAVERSAL)
for m in "${mods[@]}"; do cp "$top/asn1/$m.asn" .; erlc -bper "$m.asn"; done
escript "$here/gen_per_tables.escript" "$work" \
  H235=H235-SECURITY-MESSAGES.asn1db H245=MULTIMEDIA-SYSTEM-CONTROL.asn1db H225=H323-MESSAGES.asn1db \
  H46018=SIGNALLING-TRAVERSAL.asn1db H46019=MEDIA-TRAVERSAL.asn1db
cp "$work/per_types.h" "$top/include/h323/per_types.h"
cp "$work/per_tables.cpp" "$top/src/generated/per_tables.cpp"
