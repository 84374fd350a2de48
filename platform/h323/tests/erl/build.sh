#!/usr/bin/env bash
# Builds Erlang's aligned-PER codec of the stack's ASN.1 modules (the tests' independent
# peer) and the peers in this folder.   usage: build.sh ASN1_DIR OUT_DIR PEER.erl...
set -euo pipefail
asn1=$1; out=$2; shift 2
mkdir -p "$out"; cd "$out"
# The generated codec is compiled without the compiler's SSA, type and binary-matching
# passes: half the compile time (about 20 of 43 s on one core), and the tests that drive
# it run as fast as with them.
fast="+no_type_opt +no_ssa_opt +no_bsm_opt +no_recv_opt +no_share_opt"
# One scheduler that sleeps when idle: beside two busy cores the VM's default (a
# scheduler per core, idle ones spinning) made this build 1.5 times as long (122 s
# against 80 s without the passes' change; 69 s against 42 s with it).
export ERL_FLAGS="+S 1 +sbwt none +sbwtdcpu none +sbwtdio none"
# Order matters (each module reads the .asn1db of those it imports); the two X.880 modules
# import each other and erlc complains about the first, which the H.450 modules do not need whole.
for m in H235-SECURITY-MESSAGES MULTIMEDIA-SYSTEM-CONTROL H323-MESSAGES SIGNALLING-TRAVERSAL MEDIA-TRAVERSAL \
         Remote-Operations-Information-Objects Remote-Operations-Useful-Definitions \
         Manufacturer-specific-service-extension-definition H225-generic-parameters-definition \
         H4501-General-Error-List Addressing-Data-Elements Call-Hold-Operations Call-Transfer-Operations; do
  cp "$asn1/$m.asn" .
  erlc -bper $fast "$m.asn" 2>&1 | grep -v "consistency check" || true
done
for m in H323-MESSAGES Call-Hold-Operations Call-Transfer-Operations; do test -f "$m.beam"; done
for p in "$@"; do erlc -I . "$p"; done
