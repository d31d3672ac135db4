#pragma once
// Conversion between ISO 8859-1 (the character set on the wire) and code page
// 437 (the character set of stored messages). Only the bytes 0x80 to 0xFF
// change; a character the other set lacks becomes '?'.

#include <cstddef>
#include <string>
#include <string_view>

// One byte of ISO 8859-1 as code page 437, and the other way round.
unsigned char iso8859_1To437(unsigned char c);
unsigned char cp437To8859_1(unsigned char c);

// Convert in place: a NUL-terminated text (null does nothing), a byte range,
// or a whole string (NUL bytes inside it are converted like any other byte
// below 0x80, i.e. left alone).
void changeTxt8859_1_437(char* text);
void changeTxt8859_1_437(char* text, std::size_t length);
void changeTxt8859_1_437(std::string& text);
void changeTxt437_8859_1(char* text);
void changeTxt437_8859_1(char* text, std::size_t length);
void changeTxt437_8859_1(std::string& text);

// UTF-8 (the catalogue's texts) to ISO 8859-1 or to code page 437, for
// numbered texts that become part of a message. Characters the set lacks and
// bytes that are not UTF-8 become '?'.
std::string utf8To8859_1(std::string_view text);
std::string utf8To437(std::string_view text);
