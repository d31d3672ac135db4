# Reads a SOUP reply file (records of a 4-byte big-endian length and one
# Internet message) and prints what Python's email package makes of each
# message, one "key=hex(utf-8 value)" line per item, for the export tests.
import email
import email.policy
import sys


def hx(value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    return value.hex()


def main():
    data = open(sys.argv[1], "rb").read()
    pos = 0
    while pos < len(data):
        if pos + 4 > len(data):
            print("error=" + hx("cut length"))
            return 2
        length = int.from_bytes(data[pos:pos + 4], "big")
        record = data[pos + 4:pos + 4 + length]
        if len(record) != length:
            print("error=" + hx("cut record"))
            return 2
        pos += 4 + length
        msg = email.message_from_bytes(record, policy=email.policy.default)
        print("record=")
        defects = len(msg.defects)
        for name in ("From", "To", "Subject", "Message-ID", "Newsgroups", "Date"):
            value = msg.get(name)
            if value is not None:
                defects += len(value.defects)
                print(name + "=" + hx(str(value)))
        print("defects=" + hx(str(defects)))
        for part in msg.walk():
            print("part=" + hx(part.get_content_type()))
            if part.is_multipart():
                continue
            if part is not msg:
                print("defects=" + hx(str(len(part.defects))))
            name = part.get_filename()
            if name:
                print("filename=" + hx(name))
            if part.get_content_maintype() == "text":
                print("text=" + hx(part.get_content()))
            else:
                print("bytes=" + hx(part.get_content()))
    print("end=")
    return 0


sys.exit(main())
