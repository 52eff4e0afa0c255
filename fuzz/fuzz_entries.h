#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::fuzz {

// One input each. An entry returns when the code under test behaves: the input is read, or
// refused with the program's own error. A broken property aborts after a line on stderr, so
// the libFuzzer programs and the replay test see the same fault.

// BMP bytes: decoded, and a decoded picture written and read back unchanged.
void FuzzBmp(const std::uint8_t* data, std::size_t size);

// A mode byte, then JPEG bytes: 0 decodes them in memory; 1 reads them as a file band by band
// (band height from the mode byte's upper bits), as the cut does, and checks the pixels equal
// the memory decode's; 2 loads the file as the window does and decodes its pixels.
void FuzzJpeg(const std::uint8_t* data, std::size_t size);

// INI bytes, then (after the last NUL) a change: the document writes back byte for byte; the
// value set reads back after a write and a new read; no other key reads otherwise.
void FuzzIniDocument(const std::uint8_t* data, std::size_t size);

// A mode byte, then the bytes of a cut log, stuck from a folder of a few tiny parts.
void FuzzCutLogStick(const std::uint8_t* data, std::size_t size);

}  // namespace tarvik::fuzz
