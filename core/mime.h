#pragma once
// MIME on both ways through the gateway.
//
// Import texts have lines ending in CR, export texts lines ending in LF.
// Decoders never grow a text; what they cannot decode stays as it is.

#include <string>
#include <string_view>
#include <sys/types.h>

// Quoted-printable decoding of an import text, in place: "=" CR (a soft
// break) joins two lines; "=" with exactly two hex digits becomes that byte
// unless the value is 0. Any other "=" stays.
void changeFromMimeQuoted(std::string& text);

// Quoted-printable encoding of an export text (LF line ends). Output lines
// stay within 76 characters; "From " at a line start (not the first) and a
// leading "." are escaped; trailing blanks before a LF are kept by a soft
// break; a text not ending in a line end gets a final soft break.
void changeToMimeQuoted(std::string& text);

// Decodes the encoded words of a header value by RFC 2047 ("Q" and "B").
// Words in ISO-8859-1 or UTF-8 come out in code page 437, others as their
// bytes. White space between two encoded words goes; decoded control bytes
// become blanks. What is no encoded word (white space or "?" inside, an
// unknown encoding) stays as it is.
void changeEncodedMimeWords(std::string& text);

// Base64 text to bytes: lines end at CR or LF, leading white space of a line
// is skipped, the first character outside the alphabet ("=", a blank, "-")
// ends the data, left-over bits (fewer than 8) are dropped.
std::string base64Decode(std::string_view text);

// base64Decode into a new file. The file must not exist: it is created
// exclusively, without following a link (the caller picks the name with
// getUniqueFilename). 0 written, 1 the file cannot be created or written
// (a partly written file is removed).
int mimeDecode(std::string_view text, const std::string& fileName);

// Base64 of bytes in lines of 60 characters, each ending in LF; empty input
// gives an empty text.
std::string base64Encode(std::string_view bytes);
// base64Encode of a file's contents; empty when it cannot be read.
std::string base64EncodeFile(const std::string& fileName);

// Splits a multipart/mixed import text (CR line ends) with the given
// boundary. The text becomes its text parts (quoted-printable decoded), the
// second and later ones behind a separator line, and a notice for every
// base64 attachment, which is saved with saveMimeAttachment; an attachment
// that cannot be written stays in the text as its part (header and encoded
// text). Separator and notices are in ISO 8859-1 when the result is 1, else
// in code page 437. A last part without closing delimiter runs to the end of
// the text. The last `tail` bytes of the text (the tear and Origin lines the
// importer added) are no part of the MIME body and stay at its end.
// Before that, the whole mail is copied to a new file Backup/multiP.NNN.
// When no part could be taken the text stays as it was.
// Returns 1 when a copied text part was text/plain in ISO-8859-1 (quoted-
// printable or not), else 0 (also for an empty text or boundary).
int processMimeMultipart(std::string& text, const std::string& boundary, std::size_t tail = 0);

// Saves a base64 attachment of a mail in `cfg.attachments` under the plain
// name attachmentFileName(mailName) or, when that is taken, the next free
// one; in the working folder never under the name of one of the program's
// own files there (AREAS, REPLIES, *.MSG, ...). Returns the file name
// written, without folder. When nothing could be written: logs the failure
// with the file name, sets the mail import error bit and returns "".
std::string saveMimeAttachment(std::string_view base64, std::string_view mailName);

// The plain file name an attachment is saved under: the part after the last
// "\", "/" or ":", control bytes replaced by "_", at most
// maxAttachmentNameLength bytes (the extension kept); "attachment" when
// nothing usable is left (empty, ".", "..").
inline constexpr std::size_t maxAttachmentNameLength = 200;
std::string attachmentFileName(std::string_view name);

// Boundary lines of an export text (LF line ends).
// makeMimeBoundary puts LF "--" boundary LF partHeader LF in front of text.
void makeMimeBoundary(std::string& text, const std::string& boundary,
                      const std::string& partHeader);
// addMimeBoundary appends LF "--" boundary LF partHeader LF; with an empty
// part header it appends the closing delimiter: LF "--" boundary "--" LF LF.
void addMimeBoundary(std::string& text, const std::string& boundary,
                     const std::string& partHeader);

// Writes data to a new file (never an existing file or a link); a file left
// half written is removed. 0, else the errno. The files hold mail (saved
// attachments, backup copies): readable by the owner only.
int writeNewFile(const std::string& path, std::string_view data, mode_t mode = 0600);
