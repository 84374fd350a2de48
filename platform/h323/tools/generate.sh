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
mods=(H235-SECURITY-MESSAGES MULTIMEDIA-SYSTEM-CONTROL H323-MESSAGES SIGNALLING-TRAVERSAL MEDIA-TRAVERSAL
      Remote-Operations-Information-Objects Remote-Operations-Useful-Definitions
      Manufacturer-specific-service-extension-definition H225-generic-parameters-definition
      H4501-General-Error-List Addressing-Data-Elements Call-Hold-Operations Call-Transfer-Operations)
# H4501-Supplementary-ServiceAPDU-Structure (the ROS envelope) is beyond erlc: src/h450.cpp
# encodes that envelope by hand.
# The two X.880 modules import each other: erlc may complain about the first one, which the
# H.450 modules do not need whole; the generator fails on any module it is given that is missing.
for m in "${mods[@]}"; do
  cp "$top/asn1/$m.asn" .
  erlc -bper "$m.asn" 2>&1 | grep -v "consistency check" || true
done
escript "$here/gen_per_tables.escript" "$work" \
  H235=H235-SECURITY-MESSAGES.asn1db H245=MULTIMEDIA-SYSTEM-CONTROL.asn1db H225=H323-MESSAGES.asn1db \
  H46018=SIGNALLING-TRAVERSAL.asn1db H46019=MEDIA-TRAVERSAL.asn1db \
  H450MSE=Manufacturer-specific-service-extension-definition.asn1db H450GP=H225-generic-parameters-definition.asn1db \
  H450ADE=Addressing-Data-Elements.asn1db H4502=Call-Transfer-Operations.asn1db H4504=Call-Hold-Operations.asn1db
cp "$work/per_types.h" "$top/include/h323/per_types.h"
cp "$work/per_tables.cpp" "$top/src/generated/per_tables.cpp"
