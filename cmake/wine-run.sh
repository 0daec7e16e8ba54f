#!/bin/sh
# Runs a Windows test program under wine without a display or debug noise.
WINEDEBUG=-all
export WINEDEBUG
exec wine "$@"
