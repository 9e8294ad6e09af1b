#!/usr/bin/python3
"""Takes a kept mail apart with Python's email package, for the tests.

  mail_parts.py MAIL.eml ATTACHMENT_OUT

Prints one "name: value" line per finding (headers, the boundary, each part's type, the
text part as a Python repr, the attachment's file name and size) and writes the decoded
attachment bytes to ATTACHMENT_OUT (an empty file when there is none). The whole text is
decoded with the strict base64 decoder too: "strict: ok" or the error.
"""
import base64
import binascii
import email
import email.policy
import sys


def main():
    raw = open(sys.argv[1], "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    for h in ("Date", "From", "To", "Subject", "MIME-Version"):
        print("%s: %r" % (h, msg.get(h)))
    print("boundary: %r" % msg.get_boundary())
    print("multipart: %r" % msg.is_multipart())
    data = b""
    parts = msg.get_payload() if msg.is_multipart() else []
    print("parts: %d" % len(parts))
    for n, part in enumerate(parts):
        print("part%d type: %s" % (n, part.get_content_type()))
        if part.get_content_type() == "text/plain":
            print("text: %r" % part.get_payload(decode=True))
        if part.get_content_type() == "audio/x-wav":
            print("filename: %r" % part.get_filename())
            print("name: %r" % part.get_param("name"))
            text = part.get_payload(decode=False)
            data = part.get_payload(decode=True) or b""
            try:
                base64.b64decode("".join(text.split()), validate=True)
                print("strict: ok")
            except binascii.Error as e:
                print("strict: %s" % e)
            print("lines: %r" % sorted(set(len(l) for l in text.splitlines()[:-1] if l)))
    print("size: %d" % len(data))
    open(sys.argv[2], "wb").write(data)


if __name__ == "__main__":
    main()
