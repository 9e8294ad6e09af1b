// What the stand-in SYNCEOF sender took from each voice channel, for tests until the DSP
// side sends it to a DSP: the number of frames and the payload bytes they carried, in
// order. Goes with the stand-in. Any thread; one mutex guards the record.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/types.h"

struct SynEofStandinRecord {
  size_t frames = 0;         // rows taken
  std::vector<u8> payload;   // their payloads back to back (at most 8 MB kept)
};
SynEofStandinRecord synceof_standin_record(int ch);
void synceof_standin_clear(void);
