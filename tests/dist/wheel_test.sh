#!/bin/sh
# Makes the wheel of a build's library (cmake/wheel.sh) and checks what it
# carries: the package, its tables and licence, and the library under the name
# the package looks for, exporting what the build's library exports. The wheel
# of this machine's platform is then installed offline into a fresh virtual
# environment and the package's tests run against it (python/tests/run.sh).
# Run as: wheel_test.sh SOURCE_DIR BUILD_DIR LIBRARY VERSION WORK_DIR
set -eu
tree="$1" build="$2" library="$3" version="$4" work="$5"
python="${VELM_PYTHON:-/usr/bin/python3}"
fail() { echo "wheel_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
wheel="$(sh "$tree/cmake/wheel.sh" "$tree" "$library" "$work/dist")" || fail "cmake/wheel.sh failed"
case "$(basename "$wheel")" in
  "velmorix-$version-py3-none-linux_x86_64.whl") tag=py3-none-linux_x86_64 member="libvelmorix.so.${version%%.*}" ;;
  "velmorix-$version-py3-none-win32.whl") tag=py3-none-win32 member=velmorix.dll ;;
  *) fail "unexpected wheel $(basename "$wheel")" ;;
esac

# Every file as its RECORD says, nothing but the package and its metadata.
"$python" - "$wheel" "$tag" "$member" "$version" "$work/library" <<'PY' || fail "$(basename "$wheel") is not as it should be"
import base64, csv, hashlib, io, sys, zipfile
wheel, tag, member, version, extracted = sys.argv[1:]
z = zipfile.ZipFile(wheel)
info = f"velmorix-{version}.dist-info"
names = set(z.namelist())
problems = []
package = {f"velmorix/{n}" for n in ("__init__.py", "__main__.py", "_api.py", "_native.py", "_tables.py",
                                     "_generated.py", "errors.py", "keys.py", "py.typed", "LICENSE", member)}
problems += [f"lacks {n}" for n in sorted(package - names)]
problems += [f"holds {n}" for n in sorted(names) if not n.startswith((info + "/", "velmorix/"))
             or n.startswith("velmorix/") and n not in package]
meta = z.read(f"{info}/WHEEL").decode()
for line in ("Root-Is-Purelib: false", f"Tag: {tag}"):
    if line not in meta.splitlines():
        problems.append(f"WHEEL lacks '{line}':\n{meta}")
if f"Version: {version}" not in z.read(f"{info}/METADATA").decode().splitlines():
    problems.append(f"METADATA is not of version {version}")
if f"VERSION = {version!r}" not in z.read("velmorix/_generated.py").decode():
    problems.append("_generated.py is not of the version")
for name, digest, size in csv.reader(io.StringIO(z.read(f"{info}/RECORD").decode())):
    if not digest:
        continue
    data = z.read(name)
    algorithm, expected = digest.split("=", 1)
    actual = base64.urlsafe_b64encode(hashlib.new(algorithm, data).digest()).rstrip(b"=").decode()
    if actual != expected or int(size) != len(data):
        problems.append(f"RECORD does not match {name}")
open(extracted, "wb").write(z.read(f"velmorix/{member}"))
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# The library carried exports the names of the build's library.
if [ "$member" = velmorix.dll ]; then
  exports() { objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '{print $NF}' | sort; }
  objdump -f "$work/library" | grep -q 'file format pei-i386' || fail "$member is no 32-bit Windows DLL"
else
  exports() { nm -D --defined-only "$1" | awk '{print $NF}' | sort; }
fi
exports "$library" >"$work/exports.build"
exports "$work/library" >"$work/exports.wheel"
[ -s "$work/exports.build" ] || fail "no exports read from $library"
cmp -s "$work/exports.build" "$work/exports.wheel" ||
  fail "the wheel's $member exports other names: $(diff "$work/exports.build" "$work/exports.wheel")"

if [ "$tag" = py3-none-win32 ]; then
  echo "wheel_test: $(basename "$wheel") checked; not installed (no 32-bit Windows Python here)"
  exit 0
fi
sh "$tree/python/tests/run.sh" "$tree" "$build" "$version" "$work/installed" "$wheel"
echo "wheel_test: $(basename "$wheel") installed into a fresh virtual environment and tested"
