/*
 * Builds zip archives in memory, from contents stored as they are or from runs of one byte
 * deflated by hand. Both ways turn each entry into the values for its headers plus its bytes as
 * stored, and one shared writer lays these out: the entries, the central directory, then the end
 * record. Lengths, offsets and the entry count are cast to fields of 16 or 32 bits, so archives
 * must stay below 65,536 entries and 4 GiB.
 */
#include "testing/zipwriter/zipwriter.hpp"

#include <array>

namespace zelctl::testutil {

namespace {

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

// Low byte first, as zip wants it: 0x04034b50 comes out as 50 4b 03 04, which starts with "PK".
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

const std::array<std::uint32_t, 256>& crcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // The CRC runs from the lowest bit, so the polynomial is in its reflected form and the
      // shifts go right.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// One entry as the headers describe it and its bytes as stored.
struct Raw {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc = 0;
  std::uint32_t size = 0;  // uncompressed, as declared
  std::string data;
};

std::string write(const std::vector<Raw>& entries) {
  std::string out;
  std::string directory;
  for (const Raw& e : entries) {
    // Taken before the header is written, since the directory record must point at the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto compressed = static_cast<std::uint32_t>(e.data.size());
    const auto nameLength = static_cast<std::uint16_t>(e.name.size());
    // Local file header: version 2.0, no flags, no time stamp.
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    put32(out, 0);
    put32(out, e.crc);
    put32(out, compressed);
    // The declared size, which need not match what data unpacks to; the compressed size always
    // comes from data itself.
    put32(out, e.size);
    put16(out, nameLength);
    put16(out, 0);
    out += e.name;
    out += e.data;
    // Its central directory record.
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, e.crc);
    put32(directory, compressed);
    put32(directory, e.size);
    put16(directory, nameLength);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += e.name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

// Bits in deflate's order: each value from its lowest bit, into each byte
// from its lowest bit.
class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  // Huffman codes go from their highest bit.
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1);
  }
  std::string Done() {
    // Writes out a last byte that is only partly filled, its upper bits zero. The buffer is moved
    // away, so this ends the writer's use.
    if (used_ > 0) out_.push_back(static_cast<char>(current_));
    return std::move(out_);
  }

 private:
  void bit(std::uint32_t b) {
    current_ |= static_cast<std::uint8_t>(b << used_);
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// One block with the fixed codes: the byte as a literal, then copies of
// 258 bytes from one byte back, then the rest as literals.
std::string deflateRun(char byte, std::uint32_t count) {
  // The fixed code for literals: 8 bits from 0x30 for bytes 0 to 143, 9 bits from 0x190 for the
  // rest. So 'A' (65) becomes 0x71.
  const auto literal = [](BitWriter& w, unsigned char b) {
    if (b < 144) {
      w.Code(0x30 + b, 8);
    } else {
      w.Code(0x190 + (b - 144), 9);
    }
  };
  BitWriter w;
  w.Bits(1, 1);  // the last block
  w.Bits(1, 2);  // fixed codes
  std::uint32_t left = count;
  // A copy from one byte back needs a byte to copy, so the first goes out as a literal. For a
  // count of 600, two copies cover 516 of the remaining 599 and 83 literals follow.
  if (left > 0) {
    literal(w, static_cast<unsigned char>(byte));
    --left;
  }
  for (; left >= 258; left -= 258) {
    // Length 258 is symbol 285; the fixed codes from 280 on start at 0xC0, which gives 0xC5.
    // Neither this length nor distance 1 takes extra bits.
    w.Code(0xC5, 8);  // length 258
    w.Code(0, 5);     // distance 1
  }
  for (; left > 0; --left) literal(w, static_cast<unsigned char>(byte));
  w.Code(0, 7);  // end of block
  return w.Done();
}

// Gives what Crc32 would for the whole run, without building it in memory.
std::uint32_t crcOfRun(char byte, std::uint32_t count) {
  const auto b = static_cast<unsigned char>(byte);
  std::uint32_t crc = 0xffffffffu;
  const auto& table = crcTable();
  for (std::uint32_t i = 0; i < count; ++i) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

}  // namespace

std::uint32_t Crc32(std::string_view data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : data) crc = crcTable()[(crc ^ b) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<Raw> raw;
  for (const auto& [name, content] : entries) {
    raw.push_back({name, 0, Crc32(content), static_cast<std::uint32_t>(content.size()), content});
  }
  return write(raw);
}

std::string MakeRunZip(const std::vector<RunEntry>& entries) {
  std::vector<Raw> raw;
  for (const RunEntry& e : entries) {
    // The CRC and the deflated data follow the true count; declared_size changes only the size in
    // the headers.
    raw.push_back(
        {e.name, 8, crcOfRun(e.byte, e.count), e.declared_size.value_or(e.count), deflateRun(e.byte, e.count)});
  }
  return write(raw);
}

}  // namespace zelctl::testutil
