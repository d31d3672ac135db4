#pragma once
// The news time file and the article-number file: the news state of the
// areas, carried to another installation or kept as a copy.
//
// News time file: one line of 14 digits, the local time as YYYYMMDDhhmmss.
// Article-number file: one line "name: number" per news area, in table order.
//
// All four return 0 on success. They change `cfg` and must run while no run
// is active.

#include <string>

// 1 the file cannot be opened; 2 the first line does not hold six numbers;
// 3 the time cannot be converted. On success sets `newstime` and the
// `lastDate` of every news area, and `settingsChanged`.
int readNewsTime(const std::string& path);

// 1 `newstime` is 0 (no file is created); 2 the file cannot be created;
// 3 the write failed.
int writeNewsTime(const std::string& path);

// 1 the file cannot be opened. Sets the `lastNum` of every news area named in
// the file; sets `settingsChanged` whenever the file was opened.
int readNewsrc(const std::string& path);

// 1 the file cannot be created; 2 a write failed.
int writeNewsrc(const std::string& path);
