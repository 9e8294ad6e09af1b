// Character-set conversion for mail texts; see charset.h.
#include "delivery/charset.h"

#include <cstring>
#include <iconv.h>
#include <mutex>

#include "console/mtprint.h"
#include "link/linkapp.h"

namespace {

constexpr u16 NATION_KOREA = 0x82FF;
constexpr u16 NATION_HEBREW = 0x972F;
constexpr u16 NATION_RUSSIA = 0x7FFF;
constexpr u16 NATION_ARABIC = 0x966F;
constexpr u16 NATION_GERMANY = 0x49FF;

constexpr int kMaxCodes = 128;
constexpr int kMaxRun = 127;  // pending ASCII run of a Hebrew text
constexpr u32 kBlank = 0x20;
constexpr u16 kNone = 0xFFFD;

// ---- KS X 1001 -----------------------------------------------------------------------

constexpr int kRowCells = 94;
constexpr int kCells = kRowCells * kRowCells;

// Index pages of the table: symbols, Hangul, Hanja. Anything between is unassigned.
bool in_pages(int index) {
  return index <= 1114 || (index >= 1410 && index <= 3759) || (index >= 3854 && index <= 8741);
}
bool lead_ok(u8 b) { return (b >= 0x21 && b <= 0x2C) || (b >= 0x30 && b <= 0x48) || (b >= 0x4A && b <= 0x7D); }

u16 g_ksc[kCells];
std::once_flag g_kscOnce;

// iconv's EUC-KR is KS X 1001 with three later cells (the euro, the registered sign and a
// circled ideograph in row 2); the board's table predates them.
bool later_cell(int index) { return index >= 1 * kRowCells + 0x45 && index <= 1 * kRowCells + 0x47; }

void build_ksc() {
  for (u16& c : g_ksc) c = kNone;
  iconv_t cd = iconv_open("UCS-4BE", "EUC-KR");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    mt_printf("ksc5601: no EUC-KR conversion\r\n");
    return;
  }
  for (int index = 0; index < kCells; ++index) {
    if (!in_pages(index) || later_cell(index)) continue;
    char in[2] = {static_cast<char>(0xA1 + index / kRowCells), static_cast<char>(0xA1 + index % kRowCells)};
    u8 out[4];
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = sizeof in, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 0) continue;
    const u32 cp = static_cast<u32>(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3];
    if (cp < 0x10000) g_ksc[index] = static_cast<u16>(cp);
  }
  iconv_close(cd);
}

// ---- code pages ------------------------------------------------------------------------

// Windows-1255 letters; the final and non-final forms of five letters are exchanged on
// the board, and the mail keeps what the board has always sent.
u32 hebrew_letter(u8 b) {
  switch (b) {
    case 0xEA: return 0x05DB;
    case 0xEB: return 0x05DA;
    case 0xED: return 0x05DE;
    case 0xEE: return 0x05DD;
    case 0xEF: return 0x05E0;
    case 0xF0: return 0x05DF;
    case 0xF3: return 0x05E4;
    case 0xF4: return 0x05E3;
    case 0xF5: return 0x05E6;
    case 0xF6: return 0x05E5;
    default: return b + 0x4F0u;
  }
}

// Code points of a Hebrew text in visual order. Written in the order read, with each
// pending ASCII run written from its last byte to its first; reversing the whole then
// puts the letters right to left and keeps each run in its own order.
int hebrew_codes(const u8* s, int count, u32* cp) {
  u32 written[kMaxCodes];
  int k = 0;
  u8 run[kMaxRun];
  int nrun = 0;
  auto flush = [&] {
    for (int r = nrun - 1; r >= 0 && k < kMaxCodes; --r) written[k++] = run[r];
    nrun = 0;
  };
  for (int i = 0; i < count && k + nrun < kMaxCodes; ++i) {
    const u8 b = s[i];
    if (b < 0x80) {
      if (nrun == kMaxRun) break;
      run[nrun++] = b;
    } else if (b >= 0xE0 && b <= 0xFA) {
      flush();
      if (k < kMaxCodes) written[k++] = hebrew_letter(b);
    }
    if (tr1_Flag)
      mt_printf("[Reverse Hebrew] read_index : %d, unicode_count : %d, tmp_reverse_index : %d\n", i, k, nrun);
  }
  flush();
  for (int j = 0; j < k; ++j) cp[j] = written[k - 1 - j];
  if (tr1_Flag)
    for (int j = 0; j < k; ++j)
      mt_printf("[Reverse Hebrew] src_buffer[%d] : %02X, unicode_buffer[%d] : %04X\n", j, j < count ? s[j] : 0, j, cp[j]);
  return k;
}

// Code points of a text of any other nation; stops where the nation's rules say.
int page_codes(u16 nation, const u8* s, int count, u32* cp) {
  int k = 0;
  for (int i = 0; i < count && k < kMaxCodes; ++i) {
    const u8 b = s[i];
    if (b < 0x80) {
      cp[k++] = b;
      continue;
    }
    if (nation == NATION_RUSSIA) {
      if (b >= 0xC0) cp[k++] = b + 0x350u;
      else if (b == 0xA8) cp[k++] = 0x0401;
      else if (b == 0xB8) cp[k++] = 0x0451;
      else {
        cp[k++] = kBlank;
        break;
      }
    } else if (nation == NATION_KOREA) {
      u32 c;
      const u8 pair[2] = {static_cast<u8>(b - 0x80), static_cast<u8>(i + 1 < count ? s[i + 1] - 0x80 : 0)};
      if (i + 1 >= count || ksc5601_mbtowc(&c, pair, 2) != 2) break;
      cp[k++] = c;
      ++i;
    } else if (nation == NATION_GERMANY) {
      cp[k++] = b;
    } else if (nation == NATION_ARABIC) {
      cp[k++] = (b >= 0xBF && b <= 0xF2) ? b + 0x560u : kBlank;
    } else {
      cp[k++] = kBlank;
      break;
    }
  }
  return k;
}

}  // namespace

u8 GetCountOfByteBuffer(const u8* buf, int n) {
  if (buf == nullptr || n <= 0) return 0;
  int k = 0;
  while (k < n && k < 255 && buf[k] != 0) ++k;
  return static_cast<u8>(k);
}

int ksc5601_mbtowc(u32* out, const u8* pair, int n) {
  if (n < 2) return -2;
  const u8 a = pair[0], b = pair[1];
  if (!lead_ok(a) || b < 0x21 || b > 0x7E) return -1;
  const int index = kRowCells * (a - 0x21) + (b - 0x21);
  if (!in_pages(index)) return -1;
  std::call_once(g_kscOnce, build_ksc);
  if (g_ksc[index] == kNone) return -1;
  *out = g_ksc[index];
  return 2;
}

int utf8_wctomb(u8* dst, u32 cp, int room) {
  int n;
  if (cp < 0x80) n = 1;
  else if (cp < 0x800) n = 2;
  else if (cp < 0x10000) n = 3;
  else if (cp < 0x200000) n = 4;
  else if (cp < 0x4000000) n = 5;
  else if (cp < 0x80000000) n = 6;
  else return -1;
  if (room < n) return -2;
  if (n == 1) {
    dst[0] = static_cast<u8>(cp);
    return 1;
  }
  for (int k = n - 1; k > 0; --k) {
    dst[k] = static_cast<u8>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  dst[0] = static_cast<u8>((0xFF00u >> n) | cp);  // n leading ones, then the high bits
  return n;
}

int windows_code_to_utf8(u16 nation, const u8* src, char* dst, int src_len, int dst_size) {
  if (dst == nullptr || dst_size <= 0) return 0;
  memset(dst, 0, static_cast<size_t>(dst_size));
  const int count = GetCountOfByteBuffer(src, src_len);
  if (count == 0) return 0;
  if (tr1_Flag) {
    mt_printf("\n[%s] WINDOWS: ", "windows_code_to_utf8");
    for (int i = 0; i < count; ++i) mt_printf("%02X ", src[i]);
    mt_printf("\n");
  }
  u32 cp[kMaxCodes];
  const int k = nation == NATION_HEBREW ? hebrew_codes(src, count, cp) : page_codes(nation, src, count, cp);
  if (tr1_Flag) {
    mt_printf("[%s] UNICODE: ", "windows_code_to_utf8");
    for (int j = 0; j < k; ++j) mt_printf("%08X ", cp[j]);
    mt_printf("\n");
  }
  u8* out = reinterpret_cast<u8*>(dst);
  int used = 0;
  for (int j = 0; j < k; ++j) {
    const int n = utf8_wctomb(out + used, cp[j], dst_size - 1 - used);
    if (n < 0) break;
    used += n;
  }
  if (tr1_Flag) {
    mt_printf("[%s] UTFCODE: ", "windows_code_to_utf8");
    for (int j = 0; j < used; ++j) mt_printf("%02X", out[j]);
    mt_printf(" --> %s\n", dst);
  }
  return 1;
}

utf8_text conv_str_utf8(const char* text) {
  utf8_text r{};
  if (text == nullptr) return r;
  const size_t len = strnlen(text, 255);
  windows_code_to_utf8(g_nation, reinterpret_cast<const u8*>(text), r.buf, static_cast<int>(len), UTF8_BUF_SIZE);
  if (tr1_Flag) {
    mt_printf("[%s] in_len=%d, in=[%s:", "conv_str_utf8", static_cast<int>(len), text);
    for (size_t i = 0; i < len; ++i) mt_printf("%02X ", static_cast<u8>(text[i]));
    const size_t out = strlen(r.buf);
    mt_printf("], out_len=%d, out=[%s:", static_cast<int>(out), r.buf);
    for (size_t i = 0; i < out; ++i) mt_printf(" %02X", static_cast<u8>(r.buf[i]));
    mt_printf("]\r\n");
  }
  return r;
}
