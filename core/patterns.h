#pragma once
// Wildcard patterns on sender addresses and subjects, and the tests the
// importers run with them: kill filters of an area, filter areas and the
// three kinds of mailing list.
//
// Pattern elements: "*" any run (also none), "+" one character and then any
// run, "?" one character, "[set]" one character of the set ("!" or "^" first
// negates, "a-z" ranges in byte order, "\" escapes), "\x" the character x,
// anything else itself. Matching reads pattern and text once, left to right:
// the search after a star takes the first fitting character and never tries
// a later one, so "*ab" does not match "aab".
//
// Patterns are stored in lower case by the editors; the tests lower-case the
// text (ASCII letters only, whatever the process locale) and use the pattern
// as stored. A null text counts as empty.

class QVArea;

// 0 when the pattern matches the whole text, non-zero otherwise.
int wildcardMatch(const char* pattern, const char* text);

// `set` points at the "[" of a set. 0 when c is in the set (negation
// applied), 1 otherwise. Never reads past the pattern's end.
int matchCharSet(const char* set, char c);

// 1 when a kill entry of the area matches both address and subject, else 0.
int testKill(const char* address, const char* subject, const QVArea* area);
// testKill with news area `cfg.areaTable[index]`; 0 for an index out of range.
int testKillArtikel(const char* address, const char* subject, int index);

// Number (from 1) of the first filter area whose address and subject
// patterns both match; 0 when none.
int testFilterArea(const char* address, const char* subject);

// Number (from 1) of the first mailing list recognised by the address in
// `cfg.senderLists`, `cfg.toLists`, `cfg.fromLists`; 0 when none.
int testMLArea(const char* address);
int testMLTArea(const char* address);
int testMLFArea(const char* address);
