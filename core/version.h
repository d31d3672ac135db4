/*
 * Gives the program version, taken from the command-line library's package version.
 */
#pragma once

#include "platform/cli/cli.h"

inline constexpr const char* QV_VERSION = qv::cli::packageVersion;
