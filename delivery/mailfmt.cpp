// Mail composition: the header block, the text part that tells who called whom and when,
// and the attachment: the 58-byte WAV header, the preamble and the message voice as one
// stream in base64.
//
// The stream is cut into blocks of 15960 bytes (280 base64 lines of 57) whatever the file
// boundaries: the first block holds the WAV header and the first voice, a preamble that
// ends mid-block is followed in the same block by the message. So base64 padding can only
// come at the very end; a decoder stops at a "=" mid-stream and would drop the voice after
// it. Each block is encoded and sent in pieces of at most 1000 characters, then the thread
// pauses so that the voice channels keep the processor. The voice is never held whole.
//
// Files are read as the export path of message encryption hands them out: a plain copy
// of an enciphered message, or, when no copy could be made, the stored file deciphered on
// the fly (counter slot 9); an enciphered message never goes out as stored. A file whose
// reads keep failing is given up after the fourth failure; the mail then goes out shorter
// than announced and is marked cut, so the message is not deleted after it.
//
// E-mail thread only. Texts are bounded by the entry's 64-byte fields and are written with
// bounded formatting into the caller's buffer.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "delivery/charset.h"
#include "delivery/email.h"
#include "delivery/wavhdr.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

namespace {

constexpr const char* kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMONTHS[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr u16 NATION_46FF = 0x46FF;
constexpr int kPieceChars = 1000;
constexpr int kGiveUp = 4;             // failed reads of one file before it is given up
constexpr int kStage = 16000;          // deciphered reads: whole 1600-byte pieces
constexpr int kCryptSlot = 9;          // counter slot of the e-mail export

// Bounded text writer over the caller's buffer; what does not fit is cut.
struct Out {
  std::span<char> b;
  size_t n = 0;
  void f(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (b.empty() || n + 1 >= b.size()) return;
    va_list ap;
    va_start(ap, format);
    const int k = vsnprintf(b.data() + n, b.size() - n, format, ap);
    va_end(ap);
    if (k > 0) n = std::min(n + static_cast<size_t>(k), b.size() - 1);
  }
};

// The names and station texts of one entry, as the texts use them.
struct Parties {
  char S[9];          // caller station text; empty for an outside caller
  char T[9];          // callee station text
  bool outside;
  utf8_text cli;      // converted caller-id number
  utf8_text cidname;  // converted caller-id name
  const char* N;      // name text: cidname, else cli, else null
};

Parties parties(const vmsg_entry& m) {
  Parties p{};
  p.outside = m.sta.caller == 0 || m.sta.caller == 0xFFFFFFFF;
  if (!p.outside) change_logical_to_string(m.sta.caller, p.S);
  change_logical_to_string(m.sta.callee, p.T);
  p.cli = conv_str_utf8(m.sta.cli);
  p.cidname = conv_str_utf8(m.sta.cidname);
  p.N = m.sta.cidname[0] ? p.cidname.buf : m.sta.cli[0] ? p.cli.buf : nullptr;
  return p;
}

// Out-of-range dates from the command pick the first name rather than read past a table.
const char* weekday(u8 d) { return kWeekdays[d < 7 ? d : 0]; }
const char* month(const char* const* names, u8 m) { return names[m >= 1 && m <= 12 ? m - 1 : 0]; }

void year_text(char* out, size_t size, u8 year) { snprintf(out, size, year <= 89 ? "20%02d" : "19%02d", year); }

// The text part's clock: hour shown and its mark.
int clock_hour(const vmsg_entry& m, const char** mark) {
  if (m.time.ampm != 1) {
    *mark = " ";
    return m.time.hour;
  }
  *mark = m.time.hour > 11 ? "PM" : "AM";
  return m.time.hour > 12 ? m.time.hour - 12 : m.time.hour;
}

void caller_lines(Out& o, const vmsg_entry& m, const Parties& p) {
  const bool in = m.minfo.inbound == 1;
  if (!p.outside) {
    if (in && p.N) o.f(" Caller [STA %s(%s)] \r\n Callee [STA %s]", p.S, p.N, p.T);
    else if (in) o.f(" Caller [STA %s] \r\n Callee [STA %s]", p.S, p.T);
    else if (p.N) o.f(" Caller [STA %s] \r\n Callee [STA %s(%s)]", p.T, p.S, p.N);
    else o.f(" Caller [STA %s] \r\n Callee [STA %s]", p.T, p.S);
    return;
  }
  const bool cli = m.sta.cli[0] != 0, name = m.sta.cidname[0] != 0;
  if (in) {
    if (!cli && !name) o.f(" Caller [CO --] \r\n Callee [STA %s]", p.T);
    else if (cli && !name) o.f(" Caller [CO %s] \r\n Callee [STA %s]", p.cli.buf, p.T);
    else if (!cli && g_nation == NATION_46FF) o.f(" Caller [CO %s] \r\n Callee [STA %s]", p.cidname.buf, p.T);
    else if (!cli) o.f(" Caller [%s] \r\n Callee [STA %s]", p.cidname.buf, p.T);
    else {
      o.f(" Caller [%s ", p.cidname.buf);
      o.f("%s] \r\n Callee [STA %s]", p.cli.buf, p.T);
    }
    return;
  }
  if (!cli && !name) o.f(" Caller [STA %s] \r\n Callee [CO --]", p.T);
  else if (cli && !name) o.f(" Caller [STA %s] \r\n Callee [CO %s]", p.T, p.cli.buf);
  else if (!cli) o.f(" Caller [STA %s] \r\n Callee [%s]", p.T, p.cidname.buf);
  else {
    o.f(" Caller [STA %s] \r\n Callee [%s ", p.T, p.cidname.buf);
    o.f("%s]", p.cli.buf);
  }
}

// "YYYYMMDDhhmm_from_A_to_B.wav"; a quote would end the header parameter early.
void file_name(char* out, size_t size, const vmsg_entry& m, const Parties& p) {
  char year[8];
  year_text(year, sizeof year, m.date.year);
  const char* a = p.outside ? m.sta.cli : p.S;
  const char* b = p.T;
  if (m.minfo.inbound != 1) std::swap(a, b);
  snprintf(out, size, "%s%02d%02d%02d%02d_from_%s_to_%s.wav", year, m.date.month, m.date.day, m.time.hour,
           m.time.min, a, b);
  for (char* c = out; *c; ++c)
    if (*c == '"' || *c == '\\') *c = '_';
}

// ---- attachment sources ----------------------------------------------------------------

// One file of the stream: read as stored, or deciphered on the fly through `stage`.
struct Source {
  vmsg_file* f;
  const char* tag;   // "pre" or "usr", for the trace
  int left;          // announced bytes not yet read
  int fails;         // failed reads so far
  bool decipher;     // read through decrypt_vm_data
  u32 seed;
  u8* stage;         // deciphered bytes not yet used
  int stage_pos, stage_len;
  bool started;      // its first piece was read (each file's counter starts at its first piece)
};

u8 g_stage[kStage];
u8 g_block[ATTACH_BLOCK];
char g_b64[SND_BUFFER_SIZE];
u8 g_copies = 0;  // bits 1 message, 2 preamble: a plain copy was made and must go

// Up to want bytes of the source into dst: the count, 0 when the source is done or was
// given up (with `cut` set).
int source_read(int i, Source& s, u8* dst, int want, u8* cut) {
  while (s.left > 0 && s.f->fd >= 0) {
    if (s.decipher && s.stage_pos < s.stage_len) {
      const int n = std::min({want, s.stage_len - s.stage_pos, s.left});
      memcpy(dst, s.stage + s.stage_pos, static_cast<size_t>(n));
      s.stage_pos += n;
      s.left -= n;
      return n;
    }
    int n;
    if (s.decipher) {
      if (!s.started) set_vm_crypt_sequence(kCryptSlot, s.f->fd, 0);
      s.started = true;
      n = decrypt_vm_data(kCryptSlot, s.f->fd, s.seed, std::min(kStage, s.left), s.stage);
      if (n > 0) {
        s.stage_pos = 0;
        s.stage_len = n;
        continue;
      }
    } else {
      n = VmUmsFileRead(s.f->fd, static_cast<unsigned>(std::min(want, s.left)), dst);
      if (n > 0) {
        s.left -= n;
        return n;
      }
    }
    if (++s.fails >= kGiveUp) {
      smtp_trace(i, "%s read err = %d\r\n", s.tag, n);
      s.left = 0;
      *cut = 1;
    }
  }
  return 0;
}

// Fills the block from the sources in turn: the bytes in it.
int fill_block(int i, Source* src, int nsrc, int have, u8* cut) {
  for (int k = 0; k < nsrc && have < ATTACH_BLOCK; ++k) {
    while (have < ATTACH_BLOCK) {
      const int n = source_read(i, src[k], g_block + have, ATTACH_BLOCK - have, cut);
      if (n <= 0) break;
      have += n;
    }
  }
  return have;
}

int send_block(int i, int timeout_s, int len) {
  const int chars = base64_encode(g_block, g_b64, len);
  for (int at = 0; at < chars; at += kPieceChars) {
    const int n = std::min(kPieceChars, chars - at);
    memcpy(sndBuffer, g_b64 + at, static_cast<size_t>(n));
    sndBuffer[n] = '\0';
    if (int r = smtp_SendFileDataBlock(i, timeout_s, n); r < 0) return r;
  }
  return 0;
}

bool same_file(int a_fd, const struct stat& b) {
  struct stat a {};
  return host_fstat(a_fd, &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Replaces the file by its readable form; true when it must be deciphered on the fly.
bool readable(vmsg_file& f, int kind, int pre, vm_message_header* hdr, u8 copy_bit) {
  struct stat before {};
  host_fstat(f.fd, &before);
  // No copy (-1): the file stays ours, enciphered, at its voice.
  const int r = decrypt_vm2file(kind, f.fd, f.len, pre, reinterpret_cast<u8*>(hdr));
  if (r >= 0) f.fd = r;
  const bool copied = r >= 0 && !same_file(f.fd, before);
  if (copied) g_copies |= copy_bit;
  return hdr->crypt != 0 && !copied;
}

}  // namespace

// ---- texts --------------------------------------------------------------------------

int FormatHeader(int i, std::span<char> buf) {
  const vmsg_entry& m = vm_q.msg[i];
  Out o{buf};
  if (!buf.empty()) buf[0] = '\0';
  char year[8];
  year_text(year, sizeof year, m.date.year);
  o.f("Date: %s, %d %s %s %02d:%02d:%02d %s%s%s\r\n", weekday(m.date.wday), m.date.day, month(kMonths, m.date.month),
      year, m.time.hour, m.time.min, m.time.sec, m.gmt.sign, m.gmt.hh, m.gmt.mm);
  o.f("From: ");
  o.f(" <%s>\r\n", m.addr.from);
  o.f("To: %s\r\n", m.addr.to);
  if (g_oSystem == 9) {
    const Parties p = parties(m);
    o.f("Subject: Voice Message: From ");
    const bool in = m.minfo.inbound == 1;
    if (!p.outside) {
      if (in) {
        o.f("%s", p.S);
        if (p.N) o.f("[%s]", p.N);
        o.f(" To %s", p.T);
      } else {
        o.f("%s To %s", p.T, p.S);
        if (p.N) o.f("[%s]", p.N);
      }
    } else {
      char who[UTF8_BUF_SIZE + 2];
      if (m.sta.cidname[0]) snprintf(who, sizeof who, "[%s]", p.cidname.buf);
      else snprintf(who, sizeof who, "%s", p.cli.buf);
      if (in) o.f("%s To %s", who, p.T);
      else o.f("%s To %s", p.T, who);
    }
    o.f("\r\n");
  } else {
    o.f("Subject: Voice Message From %s\r\n", m.addr.from);
  }
  o.f("Content-Type: Multipart/Mixed;\r\n");
  o.f("\tboundary=\"%s\"\r\n", MAIL_BOUNDARY);
  o.f("MIME-Version: 1.0\r\n\r\n");
  return static_cast<int>(o.n);
}

int FormatSubHeader(int i, std::span<char> buf) {
  const vmsg_entry& m = vm_q.msg[i];
  Out o{buf};
  if (!buf.empty()) buf[0] = '\0';
  const Parties p = parties(m);
  char year[8];
  year_text(year, sizeof year, m.date.year);
  const char* mark;
  const int hour = clock_hour(m, &mark);
  const char* D = m.addr.domain[0] ? m.addr.domain : "no-info";
  const char* MON = month(kMONTHS, m.date.month);

  o.f("\r\n--%s\r\n", MAIL_BOUNDARY);
  o.f("Content-Type: text/plain\r\n");
  o.f("Content-Transfer-Encoding: 8bit\r\n");
  if (g_oSystem == 9) {
    if (!p.outside && g_nation == NATION_46FF)
      o.f("\r\n %s (%s)  \r\n\r\n %02d/%s/%s %02d:%02d:%02d \r\n\r\n", m.addr.system, D, m.date.day, MON, year,
          m.time.hour, m.time.min, m.time.sec);
    else if (!p.outside)
      o.f("\r\n System: Talix-Dru, %s, Domain: %s  \r\n\r\n Date %s/%02d/%s, Time %02d:%02d:%02d %s \r\n\r\n",
          m.addr.system, D, MON, m.date.day, year, hour, m.time.min, m.time.sec, mark);
    else
      o.f("\r\n System: Talix-Dru, %s, Domain: %s  \r\n\r\n Date %s/%02d/%s, Time %02d:%02d:%02d  %s \r\n\r\n",
          m.addr.system, D, MON, m.date.day, year, hour, m.time.min, m.time.sec, mark);
    caller_lines(o, m, p);
  } else {
    o.f("\r\n System: %s  \r\n Site Name: %s  \r\n\r\n Date %s/%02d/%s, Time %02d:%02d:%02d %s \r\n", m.addr.system,
        m.addr.site, MON, m.date.day, year, hour, m.time.min, m.time.sec, mark);
    if (p.outside) o.f(" From [CO %s %s]", m.sta.cli, m.sta.caller_name);
    else o.f(" From [STA %s %s]", p.S, m.sta.caller_name);
    o.f(" To [STA %s %s]", p.T, m.sta.callee_name);
  }
  if (m.minfo.attach == 1) {
    char name[3 * VMSG_TEXT];
    file_name(name, sizeof name, m, p);
    o.f("\r\n--%s\r\n", MAIL_BOUNDARY);
    o.f("Content-Type: audio/x-wav;\r\n");
    o.f("\tname=\"%s\"\r\n", name);
    o.f("Content-Transfer-Encoding: base64\r\n");
    o.f("Content-Disposition: attachment; filename=\"%s\"\r\n\r\n", name);
  }
  return static_cast<int>(o.n);
}

// ---- base64 ---------------------------------------------------------------------------

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof kAlphabet == 65);

char get_base64_value(u32 v) { return kAlphabet[v & 63]; }

// 1-3 bytes into 4 characters, "=" for the missing ones.
void get_base64_result(const u8* s, int n, char* out) {
  const u32 v = static_cast<u32>(s[0]) << 16 | (n > 1 ? s[1] << 8 : 0) | (n > 2 ? s[2] : 0);
  out[0] = get_base64_value(v >> 18);
  out[1] = get_base64_value(v >> 12);
  out[2] = n > 1 ? get_base64_value(v >> 6) : '=';
  out[3] = n > 2 ? get_base64_value(v) : '=';
}

}  // namespace

int base64_encode(const u8* src, char* dst, int len) {
  int k = 0, line = 0;
  for (int at = 0; at < len; at += 3) {
    get_base64_result(src + at, std::min(3, len - at), dst + k);
    k += 4;
    line += 4;
    if (line == 76) {
      dst[k++] = '\r';
      dst[k++] = '\n';
      line = 0;
    }
  }
  dst[k] = '\0';
  return k;
}

// ---- attachment -------------------------------------------------------------------------

void smtp_CloseFile(int i) {
  vmsg_entry& m = vm_q.msg[i];
  for (vmsg_file* f : {&m.mfile.pre, &m.mfile.usr}) {
    if (f->fd >= 0) VmFileClose(f->fd);
    f->fd = -1;
  }
  // Plain copies of an enciphered message never outlast its mail.
  if (g_copies & 2) del_decrypt_vm(2);
  if (g_copies & 1) del_decrypt_vm(1);
  g_copies = 0;
}

int smtp_CheckFileData(int i) {
  vmsg_entry& m = vm_q.msg[i];
  m.mfile.usr.len = m.mfile.pre.len = m.mfile.total_len = 0;
  m.minfo.cut = 0;
  snprintf(m.mfile.pre.name, sizeof m.mfile.pre.name, "empty");
  if (m.minfo.attach != 1) {
    smtp_trace(i, "attachment flag = %d\r\n", m.minfo.attach);
    return 0;
  }
  if (!vsf_user_board()) return 0;
  // 21, 22, 31, 32 whatever the partition flags say.
  VsfMessage msg;
  const bool found = vsf_open_message(VSF_SCAN_ALL, m.minfo.msg_no, O_RDONLY, &msg, m.minfo.ch);
  snprintf(m.mfile.usr.name, sizeof m.mfile.usr.name, "%s", msg.path);
  if (!found) {
    smtp_trace(i, "#%d, no file exist to be sent\r\n", m.minfo.msg_no);
    return -1;
  }
  m.mfile.usr.fd = msg.fd;
  m.mfile.usr.len = static_cast<i32>(msg.voice);
  smtp_trace(i, "vm_q.msg[%d].mfile.usr.len = %ld\r\n", i, static_cast<long>(m.mfile.usr.len));
  // Only a preamble on a user partition goes out (and is deleted with its message): a
  // damaged memo must not mail or remove some other file.
  if (vm_preamble_path(msg.hdr, m.mfile.pre.name, sizeof m.mfile.pre.name)) {
    const int pfd = VmFileOpen(m.mfile.pre.name, O_RDONLY);
    if (pfd >= 0) {
      const off_t psize = VmFileSeek(pfd, 0, SEEK_END);
      VmFileSeek(pfd, 0, SEEK_SET);
      m.mfile.pre.fd = pfd;
      m.mfile.pre.len = psize > 0 ? static_cast<i32>(psize) : 0;
    }
  }
  m.mfile.total_len = WAV_HEADER_SIZE + m.mfile.pre.len + m.mfile.usr.len;
  return 0;
}

int smtp_SendFileData(int i, int timeout_s) {
  vmsg_entry& m = vm_q.msg[i];
  if (m.mfile.total_len <= 0) {
    smtp_CloseFile(i);
    smtp_trace(i, "total length is zero!!\r\n");
    return 0;
  }
  smtp_trace(i, "total length = %d\r\n", m.mfile.total_len);
  u8 wav[WAV_HEADER_SIZE + 1];
  sorn_make_wav_header(wav, static_cast<u32>(m.mfile.total_len - WAV_HEADER_SIZE));

  vm_message_header hdr{};
  Source src[2] = {};
  int nsrc = 0;
  if (m.mfile.usr.fd >= 0) {
    const bool usr_decipher = readable(m.mfile.usr, 1, 0, &hdr, 1);
    const u32 seed = hdr.crypt_seed1;
    if (m.mfile.pre.fd >= 0) {
      const bool pre_decipher = readable(m.mfile.pre, 2, 1, &hdr, 2);
      src[nsrc++] = {&m.mfile.pre, "pre", m.mfile.pre.len, 0, pre_decipher, seed, g_stage, 0, 0, false};
    }
    src[nsrc++] = {&m.mfile.usr, "usr", m.mfile.usr.len, 0, usr_decipher, seed, g_stage, 0, 0, false};
  }

  memcpy(g_block, wav, WAV_HEADER_SIZE);
  int have = WAV_HEADER_SIZE;
  for (;;) {
    have = fill_block(i, src, nsrc, have, &m.minfo.cut);
    if (have == 0) break;
    if (int r = send_block(i, timeout_s, have); r < 0) {
      smtp_CloseFile(i);
      return r;
    }
    const bool last = have < ATTACH_BLOCK;
    have = 0;
    cam_sleep(how_many_idle_ch() >= 7 && !g_bDownloading ? 100 : 300);
    if (last) break;
  }
  smtp_CloseFile(i);
  smtp_trace(i, "finish sending and close all fds\r\n");
  del_decrypt_vm(2);
  del_decrypt_vm(1);
  return 0;
}
