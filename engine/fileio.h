#pragma once
// How the transports name a failed call in their log lines.

#include <string>
#include <system_error>

// The system's words for an errno value, for the detail line under a text.
inline std::string errorText(int err) { return std::system_category().message(err); }
