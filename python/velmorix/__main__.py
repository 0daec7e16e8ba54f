"""python -m velmorix: the basic commands of the shell velm through the package.

Exit status 0 on success, 1 on a failure (one line on standard error), 2 on a
usage error. Texts on standard input and output are local text (UTF-8, LF)
unless --raw passes the library's own form (Windows-1252, CR LF).
"""
import argparse
import os
import sys
from typing import List, Optional

from . import (KeyFolder, VelmorixError, decrypt_file, decrypt_text, default_key_folder,
               encrypt_file, encrypt_text, from_library_text, pack, unpack, user_key_name)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m velmorix", description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)

    def command(name: str, help: str, user: bool = False) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=help)
        sub.add_argument("-k", "--keys", default=None, help="the key folder")
        if user:
            sub.add_argument("-u", "--user", default=os.environ.get("VELMORIX_USER"),
                             help="the sender's key name (default $VELMORIX_USER)")
        return sub

    for name, help in (("encrypt", "encrypt a text message from standard input"),
                       ("decrypt", "decrypt a text message from standard input")):
        sub = command(name, help, user=name == "encrypt")
        sub.add_argument("--raw", action="store_true", help="the library's text form, unchanged")
        if name == "encrypt":
            sub.add_argument("--to", default="", help="the To list")
            sub.add_argument("--cc", default="", help="the Cc list")
            sub.add_argument("--bcc", default="", help="the Bcc list")
    for name, help in (("encrypt-file", "encrypt a file as bytes"), ("decrypt-file", "decrypt a file")):
        sub = command(name, help, user=name == "encrypt-file")
        sub.add_argument("-o", "--output", default=None, help="the output file")
        sub.add_argument("file")
    sub = command("pack", "pack files into an encrypted bundle", user=True)
    sub.add_argument("-o", "--output", required=True, help="the bundle (.vez)")
    sub.add_argument("--comment", default="", help="the bundle's comment")
    sub.add_argument("files", nargs="+")
    sub = command("unpack", "decrypt a bundle and extract its files")
    sub.add_argument("-d", "--directory", default=".", help="the folder for the files")
    sub.add_argument("bundle")
    command("keys", "list the key files of the key folder")
    command("whoami", "the user of the key folder, as the library finds it")
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    """Runs one command; returns its exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    keys = args.keys if args.keys is not None else default_key_folder()
    if getattr(args, "user", "") is None:
        parser.error("the user is named with -u USER or VELMORIX_USER")
    try:
        if args.command == "encrypt":
            text = sys.stdin.buffer.read()
            sys.stdout.buffer.write(encrypt_text(text, user=args.user, keys=keys, to=args.to,
                                                 cc=args.cc, bcc=args.bcc, local=not args.raw))
        elif args.command == "decrypt":
            text = decrypt_text(sys.stdin.buffer.read(), keys=keys)
            sys.stdout.buffer.write(text if args.raw else from_library_text(text).encode("utf-8"))
        elif args.command == "encrypt-file":
            print(encrypt_file(args.file, args.output, user=args.user, keys=keys))
        elif args.command == "decrypt-file":
            print(decrypt_file(args.file, args.output, keys=keys))
        elif args.command == "pack":
            print(pack(args.files, args.output, user=args.user, keys=keys, comment=args.comment))
        elif args.command == "unpack":
            for path in unpack(args.bundle, args.directory, keys=keys):
                print(path)
        elif args.command == "keys":
            for k in KeyFolder(keys):
                print(f"{k.path.name:<16} year {k.year}  pad {k.pad_size}  position {k.position}"
                      f"  left {k.left}  uses {k.uses}")
                if k.fingerprint is not None:
                    print(f"{'':<16} fingerprint {k.fingerprint}")
        elif args.command == "whoami":
            name = user_key_name(keys)
            if name is None:
                raise LookupError(f"{keys}: no user found (name one with VELMORIX_USER or "
                                  f"'velm keys use NAME')")
            print(name)
    except (VelmorixError, OSError, ValueError, LookupError, MemoryError) as e:
        print(f"velmorix: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
