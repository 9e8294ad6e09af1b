// Reading and writing information elements within the link layer (its own files only).
//
// Readers never look past the body they are given: an element that runs past it, or that
// lacks the length a fixed-size value needs, counts as absent. The writer refuses, rather
// than overruns, an element that does not fit its buffer.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "link/linkapp.h"
#include "platform/types.h"

// An element's value and length; v is null when the element is absent.
struct IeValue {
  const u8* v = nullptr;
  u8 len = 0;
  explicit operator bool() const { return v != nullptr; }
};

inline IeValue ie_get(const u8* body, u16 len, u8 tag) {
  const u8* e = search_ie(body, tag, len);
  if (e == nullptr) return {};
  if (tag > 127) return {e, 0};  // stands alone: present, without a value
  return {e + 2, e[1]};
}

// The value of an element of exactly `want` bytes, or null.
inline const u8* ie_fixed(const u8* body, u16 len, u8 tag, u8 want) {
  const IeValue e = ie_get(body, len, tag);
  return e && e.len == want ? e.v : nullptr;
}

inline u16 get_be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

// Walks tag, length, value elements in order (every tag with a length byte); stops at the
// first element that would run past the end.
template <typename F>
void ie_walk(const u8* p, size_t len, F&& fn) {
  for (size_t at = 0; p != nullptr && at + 2 <= len;) {
    const u8 tag = p[at], l = p[at + 1];
    if (len - at - 2 < l) return;
    fn(tag, p + at + 2, l);
    at += 2u + l;
  }
}

// Writes elements into a fixed buffer.
struct IeWriter {
  u8* p;
  size_t cap;
  size_t n = 0;
  bool ok = true;

  void raw(const void* d, size_t k) {
    if (!ok || k > cap - n) {
      ok = false;
      return;
    }
    if (k) memcpy(p + n, d, k);
    n += k;
  }
  void byte(u8 v) { raw(&v, 1); }
  void ie(u8 tag, const void* v, u8 len) {
    if (!ok || cap - n < 2u + len) {
      ok = false;
      return;
    }
    byte(tag);
    byte(len);
    raw(v, len);
  }
  void ie(u8 tag, std::initializer_list<u8> v) { ie(tag, v.begin(), static_cast<u8>(v.size())); }
  void ie8(u8 tag, u8 v) { ie(tag, &v, 1); }
  void ie16(u8 tag, u16 v) { ie(tag, {static_cast<u8>(v >> 8), static_cast<u8>(v)}); }
};

// Shared setters of the link layer's own values (main thread).
// The nation and the law and silence byte that go with it; prints the nation.
void vexil_set_nation(u16 nation);
// The Kebo's configured MAC and the MAC for direct sending.
void vexil_set_kebo_mac(const u8* mac);
void vexil_set_direct_mac(const u8* mac);
