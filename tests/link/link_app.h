// What the main loop would take from APP_MAIN, for the link tests.
#pragma once

#include <vector>

#include "link/ptMsgQ.h"

// One record taken from APP_MAIN: a received link message.
struct AppRecord {
  u8 sender, message;
  u32 sub;
  u16 addr_len;  // always 0: the receive side names no peer
  std::vector<uint8_t> data;
};

// Every record waiting in the queue of that receiving handle.
inline std::vector<AppRecord> take_app_records(int handle) {
  std::vector<AppRecord> out;
  MsgQMsg rec;
  while (ptMsgQReceive(handle, &rec, sizeof rec) > 0) {
    u32 sub = 0;
    const u8 *addr = nullptr, *data = nullptr;
    u16 a = 0, d = 0;
    if (ptMsgQGetParamType3(&rec, &sub, &addr, &a, &data, &d) != 0) continue;
    out.push_back({rec.sender, rec.message, sub, a, data ? std::vector<uint8_t>(data, data + d) : std::vector<uint8_t>{}});
  }
  return out;
}
