// Caller-id numbers and names into UTF-8 for mail texts and the console. The bytes come
// in the code page of the nation the system is set up for (g_nation): EUC-KR on 0x82FF,
// Windows-1255 in visual order on 0x972F, Windows-1251 on 0x7FFF, ISO 8859-6 on 0x966F,
// Latin-1 on 0x49FF, ASCII elsewhere.
//
// Korean pairs are looked up in a KS X 1001 table built once, at first use, through
// glibc's iconv; the other pages are small enough to map here, and they differ from
// iconv on purpose (the stop rules, the exchanged Hebrew final forms, the visual order).
//
// Any thread; each call has its own result. Limits: 128 code points per text, 255 input
// bytes, 256 bytes of UTF-8.
#pragma once

#include "platform/types.h"

constexpr int UTF8_BUF_SIZE = 256;

// One conversion's result, NUL-terminated.
struct utf8_text {
  char buf[UTF8_BUF_SIZE];
};

// text (NUL-terminated) for the current g_nation.
utf8_text conv_str_utf8(const char* text);
// At most src_len bytes of src (stopping at a NUL) into dst, which is cleared over
// dst_size bytes first and always stays terminated. 0 for an empty input, else 1.
int windows_code_to_utf8(u16 nation, const u8* src, char* dst, int src_len, int dst_size);
// Bytes before the first NUL, at most n and at most 255; 0 for no buffer.
u8 GetCountOfByteBuffer(const u8* buf, int n);
// One KS X 1001 character from two bytes of the 0x21-0x7E form: 2 and *out, -1 for an
// invalid or unassigned pair, -2 when n is below 2.
int ksc5601_mbtowc(u32* out, const u8* pair, int n);
// UTF-8 bytes of one code point (up to six): their count, -1 for 0x80000000 and above,
// -2 when room is too small.
int utf8_wctomb(u8* dst, u32 cp, int room);
