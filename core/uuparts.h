#pragma once
// A file as uuencoded text, split into part files short enough to travel as
// one mail each (`cfg.maxLinesE` lines), and the framing that puts one part
// into a mail body.

#include <string>

// Name of part k (from 1): the first part's name for k = 1, else that name
// with its last two characters replaced by k as two digits ("x.u01" ->
// "x.u02").
std::string uuPartName(const std::string& firstPart, int k);

// Encodes source into the part files firstPart, its part 2, ... in the
// working directory. The number of part files written, 0 on failure (logged).
int uuencode(const std::string& source, const std::string& firstPart);

// text followed by part partIndex + 1 of parts, with its header and trailer
// line; the part file is deleted and partIndex counted up.
std::string adduufile(std::string text, int& partIndex, const std::string& firstPart,
                      const std::string& source, int parts);
