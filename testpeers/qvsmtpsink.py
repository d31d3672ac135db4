"""aiosmtpd handler for the peer tests: stores each transaction in a folder.

For transaction N it writes N.env (the envelope: one "from <addr>" line, then
one "to <addr>" line per recipient) and then N.eml (the data as received, dot
unstuffed, line ends as sent). Both appear whole (written aside, then renamed),
N.eml last, so a reader that sees N.eml finds both complete.
"""
import os


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) != 1:
            parser.error("Sink needs the spool folder")
        return cls(args[0])

    def _put(self, name, data):
        tmp = os.path.join(self.folder, "." + name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.rename(tmp, os.path.join(self.folder, name))

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = "%06d" % self.count
        env = "from " + (envelope.mail_from or "") + "\n"
        env += "".join("to " + r + "\n" for r in envelope.rcpt_tos)
        data = envelope.original_content
        if data is None:
            data = envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        self._put(base + ".env", env.encode("utf-8", "surrogateescape"))
        self._put(base + ".eml", data)
        return "250 OK stored as " + base
