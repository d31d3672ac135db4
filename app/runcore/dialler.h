#pragma once
// Server settings from the TCP/IP dialler's profile, $ETC/TCPOS2.INI: the
// current connection's POP3, SMTP and news servers, POP3 user and password
// and domain replace the settings for this process (they are not marked for
// saving).

#include <string>

// 0 on success, 1 when ETC is not set, 2 when the profile cannot be opened or
// is damaged. Each failure is logged; its error line goes to *failureLine.
int importTcpos2Ini(std::string* failureLine = nullptr);

// The file `name` in `dir`, found without regard to letter case (the exact
// name first); empty when there is none.
std::string findFileNoCase(const std::string& dir, const std::string& name);
