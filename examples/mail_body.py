#!/usr/bin/env python3
"""Encrypts the body of a mail built with Python's email package, then reads
it back as a receiver would: parses the sent bytes and decrypts the body.

    python3 mail_body.py --keys KEYDIR --user NAME [--out sent.eml]

KEYDIR holds the master key and NAME's key of the current year (made for
instance with: velm keys issue -k KEYDIR --year 2026 --pad-size 1M Master NAME).
"""
import argparse
from email import policy
from email.message import EmailMessage
from email.parser import BytesParser

import velmorix


def seal(message: EmailMessage, *, user: str, keys: velmorix.KeyFolder) -> EmailMessage:
    """The message with its text body encrypted; the recipient lists travel inside too."""
    sealed = EmailMessage()
    for header in ("From", "To", "Cc", "Subject"):
        if message[header]:
            sealed[header] = message[header]
    armour = velmorix.encrypt_text(message.get_content(), user=user, keys=keys, local=True,
                                   to=message["To"] or "", cc=message["Cc"] or "")
    sealed.set_content(armour.decode("ascii"), cte="7bit")
    return sealed


def open_received(raw: bytes, *, keys: velmorix.KeyFolder) -> str:
    """The text of a received message whose body was sealed."""
    received = BytesParser(policy=policy.default).parsebytes(raw)
    return velmorix.decrypt_text(received.get_content(), keys=keys, local=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keys", required=True, help="the key folder")
    parser.add_argument("--user", required=True, help="the sender's key name")
    parser.add_argument("--out", default="sent.eml", help="where the sent message is written")
    args = parser.parse_args()
    keys = velmorix.KeyFolder(args.keys)

    letter = EmailMessage()
    letter["From"] = "dupont@example.org"
    letter["To"] = "martin@example.org"
    letter["Subject"] = "Réunion"
    letter.set_content("Bonjour,\n\nLe rendez-vous est à 10 h, salle Équinoxe.\n\nJérôme\n")

    raw = seal(letter, user=args.user, keys=keys).as_bytes(policy=policy.SMTP)
    with open(args.out, "wb") as f:
        f.write(raw)
    print(f"sent {len(raw)} bytes to {args.out}")
    print(open_received(raw, keys=keys), end="")


if __name__ == "__main__":
    main()
