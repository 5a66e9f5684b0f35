/*
 * Makes random UUIDs from the kernel's random source, checks their hyphenated lower-case form and
 * encodes bytes as Base64 through OpenSSL.
 */
#include "ids.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <stdexcept>

namespace velmar {

std::string new_uuid_v4() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop carries on from `got`.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) throw std::runtime_error("no system random source");
    got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become binary
  // 10: 0xab turns into 0x4b, and 0xff into 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  return out;
}

bool is_lower_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string base64_encode(std::string_view bytes) {
  // Each started group of three bytes takes four characters: 5 bytes need 4 * (7 / 3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace velmar
