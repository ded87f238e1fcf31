#!/bin/sh
# Runs a link command and drops glibc's notes that a static binary cannot
# use NSS or dlopen without the shared libraries: the controller uses
# neither, they come from unused parts of libcrypto. Every other line, and
# the command's status, pass through unchanged.
out=$("$@" 2>&1)
status=$?
[ -n "$out" ] && printf '%s\n' "$out" | awk '
  /in statically linked applications requires at runtime the shared libraries/ { held = ""; next }
  { if (held != "") print held; held = $0 }
  END { if (held != "") print held }' >&2
exit $status
