#!/bin/sh
# The demo behind `make demo`: a fresh key folder, a French letter encrypted
# and decrypted, two attachments packed and unpacked, the keys before and after.
# Usage: demo.sh PATH/TO/velm DEMO-FOLDER
set -eu
velm=$(readlink -f "$1")
demo=$2
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

# Prints the command as typed (arguments with spaces quoted), then runs it.
show() {
  line='$ velm'
  for arg in "$@"; do
    case $arg in
      *' '*) line="$line '$arg'" ;;
      *) line="$line $arg" ;;
    esac
  done
  printf '\n%s\n' "$line"
  "$velm" "$@"
}

year=$(date +%Y)
show keys issue -k keys --year "$year" --pad-size 1M Master Dupont
export VELMORIX_KEYS=keys
printf '\n(VELMORIX_KEYS=keys from here on)\n'
show keys
show whoami

cat > lettre.txt <<'LETTER'
Chère Madame Martin,

Voici enfin la lettre promise : l'été touche à sa fin, les élèves
rentrent déjà et le garçon du café a reçu vos œufs. Où en êtes-vous ?

Bien à vous,
Jérôme
LETTER
printf '\n--- lettre.txt (%s bytes, UTF-8, LF) ---\n' "$(wc -c < lettre.txt)"
cat lettre.txt

show encrypt --to "martin@example.org" --cc "durand@example.org, petit@example.org" lettre.txt
printf '\n--- lettre.txt.vel ---\n'
tr -d '\r' < lettre.txt.vel
show inspect lettre.txt.vel
show decrypt -o lettre-lue.txt lettre.txt.vel
printf '\n--- lettre-lue.txt ---\n'
cat lettre-lue.txt
if cmp -s lettre.txt lettre-lue.txt; then
  echo "=> lettre-lue.txt is byte for byte lettre.txt"
else
  echo "=> lettre-lue.txt differs from lettre.txt" >&2
  exit 1
fi

printf 'Plan du voyage\r\n1. Lyon\r\n2. Annecy\r\n' > plan.txt
head -c 20000 /dev/urandom > photo.jpg
show pack -o pieces.vez --comment "deux pièces jointes" plan.txt photo.jpg
show inspect pieces.vez
show unpack -d recu pieces.vez
for f in plan.txt photo.jpg; do
  if cmp -s "$f" "recu/$f"; then
    echo "=> recu/$f is byte for byte $f"
  else
    echo "=> recu/$f differs from $f" >&2
    exit 1
  fi
done
show keys
