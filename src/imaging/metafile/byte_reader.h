#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/error.h"

namespace tarvik::metafile {

inline constexpr const char* kNotValid = "Metafile is not valid";

[[noreturn]] inline void Fail(const std::string& detail) { throw Error(kNotValid, detail); }

// Little-endian reads over a byte range; every read is checked against the range's end and a
// read past it raises the metafile's error instead of touching memory outside the range.
class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const std::uint8_t* data, std::size_t size) : Data_(data), Size_(size) {}

  std::size_t Size() const { return Size_; }
  std::size_t Pos() const { return Pos_; }
  std::size_t Remaining() const { return Size_ - Pos_; }
  const std::uint8_t* Data() const { return Data_; }

  void Seek(std::size_t pos) {
    if (pos > Size_) Fail("offset past the end of the data");
    Pos_ = pos;
  }
  void Skip(std::size_t count) {
    Need(count);
    Pos_ += count;
  }

  std::uint8_t U8() {
    Need(1);
    return Data_[Pos_++];
  }
  std::uint16_t U16() {
    Need(2);
    const std::uint16_t value = static_cast<std::uint16_t>(Data_[Pos_] | (Data_[Pos_ + 1] << 8));
    Pos_ += 2;
    return value;
  }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U32() {
    Need(4);
    const std::uint32_t value = static_cast<std::uint32_t>(Data_[Pos_]) |
                                static_cast<std::uint32_t>(Data_[Pos_ + 1]) << 8 |
                                static_cast<std::uint32_t>(Data_[Pos_ + 2]) << 16 |
                                static_cast<std::uint32_t>(Data_[Pos_ + 3]) << 24;
    Pos_ += 4;
    return value;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  float F32() {
    const std::uint32_t bits = U32();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // The next count bytes, then moves past them.
  const std::uint8_t* Bytes(std::size_t count) {
    Need(count);
    const std::uint8_t* start = Data_ + Pos_;
    Pos_ += count;
    return start;
  }

  // A reader over [offset, offset + size) of this range, checked to lie inside it.
  ByteReader Sub(std::size_t offset, std::size_t size) const {
    if (offset > Size_ || size > Size_ - offset) Fail("a part runs past the end of its record");
    return ByteReader(Data_ + offset, size);
  }
  // A reader over the rest of the range, from the current position.
  ByteReader Rest() const { return ByteReader(Data_ + Pos_, Size_ - Pos_); }

 private:
  void Need(std::size_t count) const {
    if (count > Size_ - Pos_) Fail("unexpected end of data");
  }

  const std::uint8_t* Data_ = nullptr;
  std::size_t Size_ = 0;
  std::size_t Pos_ = 0;
};

}  // namespace tarvik::metafile
