// The DSP emulator's audio files (see dspemu_wav.h). The reader walks the RIFF chunks with
// a bounded cursor: every chunk length is checked against the bytes there.
#include "tools/dspemu/dspemu_wav.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace dspemu {

namespace {

// Reads, converts and writes 8 kHz mono telephone audio. On the way in, read_wav loads a whole
// file and hands it to parse_wav, which copies the audio unconverted into a Wav with its format.
// Conversion waits until wav_sample asks for a sample in a given law, and goes through 16-bit
// linear when the stored format differs. On the way out, encode_wav builds the complete file in
// memory and write_wav stores it. The functions share no state apart from this limit, which bounds
// both the file loaded and the data chunk accepted.
constexpr size_t kMaxAudio = 64u << 20;

// The top byte is widened to unsigned before its shift, since 0x80 or more moved up 24 places
// would not fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// Gives false so that a caller can report and leave in one return; why may be null when the reason
// is not wanted.
bool fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

bool parse_wav(std::span<const uint8_t> b, Wav* out, std::string* why) {
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
    return fail(why, "not a RIFF/WAVE file");
  size_t at = 12;
  bool have_fmt = false;
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  // at never exceeds b.size() here, so the unsigned subtraction cannot wrap; the break at the
  // loop's end keeps that true.
  while (b.size() - at >= 8) {
    const uint8_t* h = b.data() + at;
    const uint32_t len = le32(h + 4);
    at += 8;
    // The length is compared with what is left instead of being added to at first, so a huge
    // stated length cannot overflow the test.
    if (len > b.size() - at) return fail(why, "a chunk runs past the end of the file");
    const uint8_t* body = b.data() + at;
    if (memcmp(h, "fmt ", 4) == 0) {
      if (len < 16) return fail(why, "the fmt chunk is too short");
      format = le16(body);
      channels = le16(body + 2);
      rate = le32(body + 4);
      bits = le16(body + 14);
      have_fmt = true;
    } else if (memcmp(h, "data", 4) == 0) {
      if (!have_fmt) return fail(why, "the data chunk comes before the fmt chunk");
      if (channels != 1) return fail(why, "not mono (" + std::to_string(channels) + " channels)");
      if (rate != 8000) return fail(why, "not 8000 samples a second (" + std::to_string(rate) + ")");
      const bool g711 = (format == 6 || format == 7) && bits == 8;
      if (!g711 && !(format == 1 && bits == 16))
        return fail(why, "neither G.711 nor 16-bit linear (format " + std::to_string(format) + ", " +
                             std::to_string(bits) + " bits)");
      // Linear audio loses an odd last byte so that whole samples remain: a length of 321 keeps
      // 320 bytes, or 160 samples.
      const size_t n = format == 1 ? len & ~1u : len;
      if (n == 0) return fail(why, "no audio");
      if (n > kMaxAudio) return fail(why, "more than 64 MiB of audio");
      // The checks above let through formats 1, 6 and 7, exactly the values of WavFormat. out is
      // written nowhere else, so a failed parse leaves it as it was.
      out->format = static_cast<WavFormat>(format);
      out->data.assign(body, body + n);
      return true;
    }
    at += len + (len & 1);  // chunks are padded to an even length
    // A last chunk of odd length may lack its pad byte, which puts at one past the end.
    if (at > b.size()) break;
  }
  return fail(why, have_fmt ? "no data chunk" : "no fmt chunk");
}

bool read_wav(const std::string& path, Wav* out, std::string* why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return fail(why, "cannot be opened");
  f.seekg(0, std::ios::end);
  const auto size = f.tellg();
  // The extra 4096 bytes leave room for headers and other chunks around the largest audio;
  // parse_wav applies the exact audio limit. tellg gives -1 on failure, hence the test for a
  // negative size.
  if (size < 0 || static_cast<size_t>(size) > kMaxAudio + 4096) return fail(why, "too large or unreadable");
  f.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!f.read(reinterpret_cast<char*>(bytes.data()), size)) return fail(why, "cannot be read");
  return parse_wav(bytes, out, why);
}

std::vector<uint8_t> encode_wav(WavFormat law, std::span<const uint8_t> samples) {
  std::vector<uint8_t> v;
  const uint32_t n = static_cast<uint32_t>(samples.size());
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts all that follows it: 4 for WAVE, 26 for the fmt chunk with its header, 8
  // for the data header, then the audio and its pad. 160 samples give 198, and 161 give 200.
  put32(v, 4 + 26 + 8 + n + (n & 1));
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(v, 18);
  put16(v, static_cast<uint16_t>(law));
  put16(v, 1);
  put32(v, 8000);
  put32(v, 8000);
  put16(v, 1);
  put16(v, 8);
  put16(v, 0);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  put32(v, n);
  v.insert(v.end(), samples.begin(), samples.end());
  if (n & 1) v.push_back(0);
  return v;
}

bool write_wav(const std::string& path, WavFormat law, std::span<const uint8_t> samples) {
  const std::vector<uint8_t> v = encode_wav(law, samples);
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(v.data(), 1, v.size(), f) == v.size();
  // fclose stands first so that the file is closed even after a short write; it also flushes, so a
  // full disk may show only here.
  return fclose(f) == 0 && ok;
}

// ---- G.711 -----------------------------------------------------------------------------

int16_t alaw_to_linear(uint8_t a) {
  a ^= 0x55;
  const int seg = (a >> 4) & 7;
  int t = (a & 0x0F) << 4;
  // Segment 0 adds half a step, and the others also add the leading bit before shifting. Code 0xD5
  // becomes 0x80 after the toggle and decodes to 8, not 0.
  t = seg == 0 ? t + 8 : (t + 0x108) << (seg - 1);
  return static_cast<int16_t>(a & 0x80 ? t : -t);
}

int16_t mulaw_to_linear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  // 0x84 is the bias that the encoder added, scaled to 16 bits; it is taken off again after the
  // shift, so 0xFF decodes to 0.
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u >> 4) & 7;
  return static_cast<int16_t>(u & 0x80 ? 0x84 - t : t - 0x84);
}

uint8_t linear_to_alaw(int16_t s) {
  static constexpr int kEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int v = s >> 3;
  uint8_t mask = 0xD5;
  if (v < 0) {
    mask = 0x55;
    // One's complement keeps the range even on both sides: -32768 becomes -4096 after the shift,
    // then 4095, the end of the last segment.
    v = -v - 1;
  }
  int seg = 0;
  while (seg < 8 && v > kEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  // Segments 0 and 1 share one step size, hence the same shift. For 1000, v is 125, seg 2 and q
  // 15, so 0x2F ^ 0xD5 gives 0xFA, which decodes to 1008.
  const int q = seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
  return static_cast<uint8_t>((seg << 4 | q) ^ mask);
}

uint8_t linear_to_mulaw(int16_t s) {
  static constexpr int kEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int v = s >> 2;
  uint8_t mask = 0xFF;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  }
  if (v > 8159) v = 8159;
  // The bias of 33 makes each segment start at a power of two. For 1000, v is 250 + 33 = 283, seg
  // 3 and the step 1, so 0x31 ^ 0xFF gives 0xCE, which decodes to 988.
  v += 0x21;
  int seg = 0;
  while (seg < 8 && v > kEnd[seg]) ++seg;
  // The loudest input reaches 8159 + 33 = 8192, one past the last segment end, and takes the
  // extreme code: 0x80 for positive, 0x00 for negative.
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>((seg << 4 | ((v >> (seg + 1)) & 0x0F)) ^ mask);
}

size_t wav_samples(const Wav& w) { return w.format == WavFormat::linear16 ? w.data.size() / 2 : w.data.size(); }

uint8_t wav_sample(const Wav& w, size_t i, WavFormat law) {
  const size_t n = wav_samples(w);
  // An empty Wav plays as silence in the wanted law; this also keeps the modulo below from
  // dividing by zero.
  if (n == 0) return law == WavFormat::mulaw ? 0xFF : 0xD5;
  i %= n;
  // Audio already in the wanted law passes byte for byte, without the rounding of a trip through
  // linear.
  if (w.format == law) return w.data[i];
  int16_t lin;
  if (w.format == WavFormat::linear16) lin = static_cast<int16_t>(le16(w.data.data() + 2 * i));
  else lin = w.format == WavFormat::alaw ? alaw_to_linear(w.data[i]) : mulaw_to_linear(w.data[i]);
  return law == WavFormat::mulaw ? linear_to_mulaw(lin) : linear_to_alaw(lin);
}

}  // namespace dspemu
