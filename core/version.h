#pragma once

inline constexpr const char* QV_VERSION = "0.99.b";
