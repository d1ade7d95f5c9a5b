// The catalogue of fatal failures: number and German text, the text in code page 437.
#pragma once

#include <cstdint>
#include <string_view>

std::string_view FailureText(uint8_t number);
