#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

bool IsValidUtf8(std::string_view bytes);
std::string Cp1251ToUtf8(std::string_view bytes);
// Empty when some character has no Windows-1251 code.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);

// Text files the program writes are Windows-1251 whenever every character fits, else UTF-8.
std::string EncodeFileText(std::string_view utf8);
// Valid UTF-8 reads as UTF-8 (a leading byte-order mark dropped), anything else as Windows-1251.
std::string DecodeFileText(std::string_view bytes);

}  // namespace tarvik
