// The prompt-set store: slot and factory folders, the version text, nation and law of
// each slot, the compatibility copy of prompt 314, and the removal of slots.
//
// Version, codec and prompt-10 files may be short, empty or binary: only the bytes there
// are read, and a version text shorter than 10 bytes is filled with NULs.
//
// The board's own copies survive a power loss at any moment. A factory set fills its new
// slot as one: it is copied into a folder beside the slot under the unfinished mark, made
// lasting, and renamed into the slot's place, so the slot is missing (and the next start
// fills it) or whole. Prompt 314 is copied beside 250 the same way. Start-up's sweep
// removes what a cut left under the mark; a slot that exists is never touched. A copy
// that fails leaves no slot (or no 250), and the next start tries again.
//
// Main thread (start-up, link events, the player); the web server and the console read
// single slots and remove slots, and a download thread's version event makes the 314
// copy. Limits: slots 1-6, prompt numbers 1-999, copies in pieces of 16384 bytes.
#include "prompts/pptstore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "platform/vmfile.h"
#include "voicemail/vsf.h"

const PptNation nation_id[PPT_NATIONS] = {
    {"QV", 0x1FFF, 1}, {"AR", 0x54FF, 2}, {"AS", 0x61FF, 3}, {"BR", 0x973F, 4},
    {"BD", 0x880F, 5}, {"BG", 0x32FF, 6}, {"BV", 0x591F, 7}, {"BZ", 0x55FF, 8},
    {"BN", 0x673F, 9}, {"BM", 0x95FF, 10}, {"CR", 0x237F, 11}, {"CL", 0x56FF, 12},
    {"CN", 0x86FF, 13}, {"TW", 0x886F, 14}, {"CB", 0x57FF, 15}, {"CT", 0x506F, 16},
    {"CP", 0x357F, 17}, {"CZ", 0x42FF, 18}, {"DM", 0x45FF, 19}, {"ED", 0x593F, 20},
    {"EG", 0x20FF, 21}, {"EV", 0x503F, 22}, {"ET", 0x251F, 23}, {"FJ", 0x679F, 24},
    {"FL", 0x358F, 25}, {"FR", 0x33FF, 26}, {"GB", 0x241F, 27}, {"GM", 0x49FF, 28},
    {"GN", 0x233F, 29}, {"GR", 0x30FF, 30}, {"GU", 0x671F, 31}, {"GT", 0x502F, 32},
    {"GY", 0x592F, 33}, {"HT", 0x509F, 34}, {"HD", 0x504F, 35}, {"HK", 0x852F, 36},
    {"ID", 0x91FF, 37}, {"IN", 0x62FF, 38}, {"IR", 0x98FF, 39}, {"IQ", 0x964F, 40},
    {"AS", 0x353F, 41}, {"IS", 0x972F, 42}, {"IT", 0x39FF, 43}, {"JP", 0x81FF, 44},
    {"JD", 0x962F, 45}, {"KN", 0x254F, 46}, {"KR", 0x82FF, 47}, {"KW", 0x965F, 48},
    {"LB", 0x231F, 49}, {"LY", 0x218F, 50}, {"LX", 0x352F, 51}, {"ML", 0x60FF, 52},
    {"MT", 0x356F, 53}, {"MC", 0x52FF, 54}, {"MN", 0x377F, 55}, {"MR", 0x212F, 56},
    {"NT", 0x31FF, 57}, {"NZ", 0x64FF, 58}, {"NG", 0x234F, 59}, {"NW", 0x47FF, 60},
    {"OM", 0x968F, 61}, {"PK", 0x92FF, 62}, {"PM", 0x507F, 63}, {"PN", 0x675F, 64},
    {"PG", 0x595F, 65}, {"PR", 0x51FF, 66}, {"PP", 0x63FF, 67}, {"PL", 0x48FF, 68},
    {"PT", 0x351F, 69}, {"QT", 0x974F, 70}, {"RM", 0x40FF, 71}, {"SA", 0x966F, 72},
    {"SN", 0x221F, 73}, {"SG", 0x65FF, 74}, {"ZA", 0x27FF, 75}, {"SP", 0x34FF, 76},
    {"SK", 0x94FF, 77}, {"SZ", 0x268F, 78}, {"SW", 0x46FF, 79}, {"SL", 0x41FF, 80},
    {"TH", 0x66FF, 81}, {"TN", 0x216F, 82}, {"TK", 0x90FF, 83}, {"UE", 0x971F, 84},
    {"UK", 0x44FF, 85}, {"UG", 0x598F, 86}, {"VZ", 0x58FF, 87}, {"YR", 0x967F, 88},
    {"CS", 0x7FFF, 89}, {"DR", 0x1809, 90},
};

const char tblLang[PPT_NATIONS + 1][15] = {
    "N/A", "English(US)", "ARGENTINA", "Australian", "BAHRAIN", "BANGLADESH", "BELGIUM", "BOLIVIA",
    "Brazil", "BRUNEI", "BURMA", "CAMEROON", "CHILE", "Chinese", "TAIWAN", "COLOMBIA", "COSTARICA",
    "CYPRUS", "CZECH", "Danish", "ECUADOR", "EGYPT", "ELSALVARDOR", "ETHIOPIA", "FIJI", "Finnish",
    "French", "GABON", "German", "GHANA", "GREECE", "GUAM", "GUATEMALA", "GUYANA", "HAITI",
    "HONDURAS", "HONGKONG", "INDIA", "INDONESIA", "IRAN", "IRAQ", "IRELAND", "Hebrew", "Italian",
    "Japanese", "JORDAN", "KENYA", "Korean", "KUWAIT", "LIBERIA", "LIBYA", "LUXEMBOURG", "MALAYSIA",
    "MALTA", "MEXICO", "MONACO", "MOROCCO", "Dutch", "NEWZILAND", "NIGERIA", "Norwegian", "OMAN",
    "PAKISTAN", "PANAMA", "PNG", "PARAGUAY", "PERU", "PHILIPPINES", "POLAND", "Portuguess", "QUTAR",
    "RUMANIA", "SAUDI", "SENEGAL", "SINGAPORE", "SOUTHAFRICA", "Spanish", "SRILANKA", "SWAZILAND",
    "Swedish", "SWITZELAND", "Thai", "TUNISIA", "Turkish", "UAE", "English(UK)", "URUGUAY",
    "VENEZUELA", "YAR", "Russian", "Dom_Spanish",
};

std::atomic<u8> g_ppt_id1{PPT_NO_NATION}, g_ppt_id2{PPT_NO_NATION}, g_ppt_id3{PPT_NO_NATION},
    g_ppt_id4{PPT_NO_NATION}, g_ppt_id5{PPT_NO_NATION}, g_ppt_id6{PPT_NO_NATION};
std::atomic<u16> g_ppt_ncode1{0xFFFF}, g_ppt_ncode2{0xFFFF}, g_ppt_ncode3{0xFFFF}, g_ppt_ncode4{0xFFFF},
    g_ppt_ncode5{0xFFFF}, g_ppt_ncode6{0xFFFF};
char g_str_ppt1[12], g_str_ppt2[12], g_str_ppt3[12], g_str_ppt4[12], g_str_ppt5[12], g_str_ppt6[12];

namespace {

constexpr int kFactorySlots = 3;
constexpr int kPromptMax = 999;
constexpr size_t kVersionLen = 10;
constexpr size_t kCodecLen = 19;
constexpr char kNoSet[] = "NOXXXX-PPT";
constexpr char kNoSetWeb[] = "NO PROMPT";
constexpr u8 kLawCodecU = 128, kLawCodecA = 129, kLawGuessU = 0, kLawGuessA = 1;

char* const kStr[PPT_SLOTS] = {g_str_ppt1, g_str_ppt2, g_str_ppt3, g_str_ppt4, g_str_ppt5, g_str_ppt6};
std::atomic<u8>* const kId[PPT_SLOTS] = {&g_ppt_id1, &g_ppt_id2, &g_ppt_id3, &g_ppt_id4, &g_ppt_id5, &g_ppt_id6};
std::atomic<u16>* const kNcode[PPT_SLOTS] = {&g_ppt_ncode1, &g_ppt_ncode2, &g_ppt_ncode3,
                                             &g_ppt_ncode4, &g_ppt_ncode5, &g_ppt_ncode6};
// Guards the version texts, and makes a refresh's publication one step for the readers.
std::mutex g_mtxPptSlots;

bool is_dir(const char* path) {
  DIR* d = host_opendir(path);
  if (d == nullptr) return false;
  host_closedir(d);
  return true;
}

// Up to n bytes from the start of a file: the count, or -1 when it cannot be opened.
int read_head(const char* path, u8* buf, unsigned n) {
  const int fd = VmFileOpen(path, O_RDONLY);
  if (fd < 0) return -1;
  const int got = VmFileRead(fd, n, buf);
  VmFileClose(fd);
  return got < 0 ? 0 : got;
}

// A file of slot s.
void slot_file(char* out, size_t size, int slot, const char* name) { vsf_ppt_file(out, size, slot, name); }

// Slot s's version text (10 characters, the sixth '-', then NULs) and law; false
// without a version file (text and law untouched).
bool read_slot(int slot, char (&text)[12], u8* law) {
  char path[48];
  slot_file(path, sizeof path, slot, "prompt.ver");
  u8 ver[kVersionLen] = {};
  if (read_head(path, ver, sizeof ver) < 0) return false;
  memset(text, 0, sizeof text);
  memcpy(text, ver, sizeof ver);
  text[5] = '-';

  u8 head[kCodecLen] = {};
  slot_file(path, sizeof path, slot, "codec.info");
  int n = read_head(path, head, kCodecLen);
  if (n >= 0) {
    *law = n >= 10 && memcmp(head, "CODEC_ALAW", 10) == 0 ? kLawCodecA : kLawCodecU;
    return true;
  }
  // No codec file: the law under which the opening of prompt 10 sounds quieter.
  slot_file(path, sizeof path, slot, "10.ppt");
  n = read_head(path, head, 10);
  if (n < 0) return true;
  const u8 len = static_cast<u8>(n);
  *law = pcm_level_sum_A(head, len) < pcm_level_sum_u(head, len) ? kLawGuessA : kLawGuessU;
  return true;
}

void version(u8 index, char* text, const char* none) {
  if (index >= PPT_SLOTS) {
    memcpy(text, kNoSet, sizeof kNoSet);
    return;
  }
  char t[12];
  u8 law = g_ppt_pcm_type[index];
  if (!read_slot(index + 1, t, &law)) {
    memcpy(text, none, strlen(none) + 1);
    return;
  }
  memcpy(text, t, kVersionLen + 1);
  g_ppt_pcm_type[index] = law;
}

const char* law_label(u8 law) {
  switch (law) {
    case kLawCodecU:
      return "u-law(codec.info)";
    case kLawCodecA:
      return "A-law(codec.info)";
    case kLawGuessU:
      return "u-law(Pov prompt)";
    default:
      return "A-law(Ko prompt)";
  }
}

// The first row of the nation table whose code is the text's first two characters.
const PptNation* find_nation(const char* text) {
  for (const PptNation& n : nation_id)
    if (n.code[0] == text[0] && n.code[1] == text[1]) return &n;
  return nullptr;
}

void remove_if_there(const char* path) {
  if (host_access(path, F_OK) != 0) return;
  mt_printf(" remove [%s]\r\n", path);
  VmFileRemove(path);
}

// ---- the board's own copies -------------------------------------------------------------

std::mutex g_mtxCopy;  // one 314 copy at a time

bool is_file(const char* path) {
  struct stat st;
  return host_lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Copies src into a new file dst (synced when sync is set); false when a read, a write,
// the sync or the close failed.
bool copy_file(const char* src, const char* dst, bool sync) {
  const int in = VmFileOpen(src, O_RDONLY);
  if (in < 0) return false;
  const int out = VmFileOpen(dst, O_RDWR | O_CREAT);
  bool ok = out >= 0;
  u8 buf[16384];
  for (int n; ok && (n = VmFileRead(in, sizeof buf, buf)) != 0;)
    ok = n > 0 && VmFileWrite(out, static_cast<unsigned>(n), buf) == n;
  if (ok && sync) ok = host_fsync(out) == 0;
  if (out >= 0 && VmFileClose(out) != 0) ok = false;
  VmFileClose(in);
  return ok;
}

// Copies src to dst through dst's temporary, put in place once it lasts.
bool copy_in_place(const char* src, const char* dst) {
  char temp[64];
  const int n = snprintf(temp, sizeof temp, "%s%s", dst, VM_UNFINISHED_SUFFIX);
  if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return false;
  if (!copy_file(src, temp, true) || host_rename(temp, dst) != 0) {
    VmFileRemove(temp);
    return false;
  }
  // Should the new name not last, the next start copies again.
  VmFileSyncDirOf(dst);
  return true;
}

// The factory set's files: "*.*" as the shell matches it (no leading dot), regular files
// only, in name order. A link is not followed: it may lead off the board's flash.
std::vector<std::string> factory_files(const char* dir) {
  std::vector<std::string> names;
  if (DIR* d = host_opendir(dir)) {
    while (dirent* e = host_readdir(d)) {
      if (fnmatch("*.*", e->d_name, FNM_PERIOD) != 0) continue;
      if (is_file((std::string(dir) + "/" + e->d_name).c_str())) names.emplace_back(e->d_name);
    }
    host_closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Fills slot s (path, missing) from its factory set as one; false with the slot still
// missing.
bool fill_slot(int s, const char* path) {
  char factory[32];
  vsf_ppt_factory_dir(factory, sizeof factory, s);
  const std::string build = std::string(path) + VM_UNFINISHED_SUFFIX;
  VmFileRemoveTree(build.c_str(), 0);  // a cut fill's, where no sweep took it
  bool ok = host_mkdir(build.c_str(), 0775) == 0;
  for (const std::string& n : ok ? factory_files(factory) : std::vector<std::string>{}) {
    ok = copy_file((std::string(factory) + "/" + n).c_str(), (build + "/" + n).c_str(), false);
    if (!ok) break;
  }
  // One sync of the file system makes the whole set last: a set holds a thousand prompts,
  // and a sync of each took most of a second where this takes a few hundredths.
  ok = ok && host_sync() == 0 && host_rename(build.c_str(), path) == 0;
  if (!ok) {
    VmFileRemoveTree(build.c_str(), 0);
    return false;
  }
  // Should the slot's name not last, the next start fills it again.
  VmFileSyncDir(VSF_PPT_DIR);
  return true;
}

}  // namespace

void check_pptdir(void) {
  for (int s = 1; s <= kFactorySlots; ++s) {
    char path[32];
    vsf_ppt_factory_dir(path, sizeof path, s);
    if (!is_dir(path)) host_mkdir(path, 0775);
  }
}

void check_pptdir_2nd(void) {
  mt_printf("\r\n\r\n");
  for (int s = 1; s <= PPT_SLOTS; ++s) {
    char path[32];
    vsf_ppt_slot_dir(path, sizeof path, s);
    if (is_dir(path)) continue;  // an existing slot is never touched
    if (s > kFactorySlots) {
      mt_printf(" make new /msg/%d directory \r\n", s);
      host_mkdir(path, 0775);
      continue;
    }
    mt_printf(" make new /msg/%d directory ", s);
    mt_printf(" : copying from /ppt/%d prompts ... ", s);
    if (fill_slot(s, path))
      mt_printf("done \r\n");
    else
      mt_printf("failed, filled at the next start \r\n");
  }
  mt_printf("\r\n");
}

void copy_ppt314_to_ppt250(void) {
  // The start and a download thread's version event may copy at once.
  std::lock_guard<std::mutex> lock(g_mtxCopy);
  for (int s = 1; s <= PPT_SLOTS; ++s) {
    char p250[48], p314[48];
    slot_file(p250, sizeof p250, s, "250.ppt");
    slot_file(p314, sizeof p314, s, "314.ppt");
    if (host_access(p250, F_OK) == 0 || !is_file(p314)) continue;
    char cmd[112];
    snprintf(cmd, sizeof cmd, "cp %s %s", p314, p250);
    mt_printf(" command : %s\r\n", cmd);
    if (!copy_in_place(p314, p250)) mt_printf(" command failed : %s\r\n", cmd);
  }
}

void get_ppt_version(u8 index, char* text) { version(index, text, kNoSet); }
void get_ppt_version_web(u8 index, char* text) { version(index, text, kNoSetWeb); }

void check_ppt_versions(void) {
  // The files first, then every slot's values at once: a slot whose set stays is never
  // seen without its nation, and a refresh in another thread never mixes with this one.
  struct Slot {
    char text[12] = {};
    u8 law = kLawGuessU;  // what a slot without a version, codec or prompt 10 reads as
    u8 id = PPT_NO_NATION;
    u16 ncode = 0xFFFF;
  } slots[PPT_SLOTS];
  for (int s = 0; s < PPT_SLOTS; ++s) {
    Slot& n = slots[s];
    if (!read_slot(s + 1, n.text, &n.law)) memcpy(n.text, kNoSet, sizeof kNoSet);
    if (const PptNation* row = find_nation(n.text)) {
      n.id = static_cast<u8>(row->id);
      n.ncode = row->ncode;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_mtxPptSlots);
    for (int s = 0; s < PPT_SLOTS; ++s) {
      memcpy(kStr[s], slots[s].text, sizeof slots[s].text);
      g_ppt_pcm_type[s] = slots[s].law;
      *kId[s] = slots[s].id;
      *kNcode[s] = slots[s].ncode;
    }
  }
  mt_printf("======= prompt version =======\r\n");
  for (int s = 0; s < PPT_SLOTS; ++s)
    mt_printf("%d] [%s] (%s)\r\n", s + 1, slots[s].text, law_label(slots[s].law));
  mt_printf("==============================\r\n\r\n");
}

void ppt_slot_version(int index, char (&text)[12], u16* ncode) {
  if (index < 0 || index >= PPT_SLOTS) {
    text[0] = '\0';
    if (ncode != nullptr) *ncode = 0xFFFF;
    return;
  }
  std::lock_guard<std::mutex> lock(g_mtxPptSlots);
  memcpy(text, kStr[index], sizeof text);
  if (ncode != nullptr) *ncode = kNcode[index]->load();
}

u8 get_nation_id(u8 slot) { return slot >= 1 && slot <= PPT_SLOTS ? kId[slot - 1]->load() : PPT_NO_NATION; }

void get_language_type(u8 index, char* name) {
  if (index >= PPT_SLOTS) return;
  const u8 id = *kId[index];
  const char* n = id <= PPT_NATIONS ? tblLang[id] : tblLang[0];
  memcpy(name, n, strnlen(n, sizeof tblLang[0] - 1) + 1);
}

u16 pcm_level_sum_A(const u8* buf, u8 n) {
  u16 sum = 0;
  for (u8 i = 0; i < n; ++i) sum = static_cast<u16>(sum + ((buf[i] ^ 0x55) & 0x7F));
  return sum;
}

u16 pcm_level_sum_u(const u8* buf, u8 n) {
  u16 sum = 0;
  for (u8 i = 0; i < n; ++i) sum = static_cast<u16>(sum + ((buf[i] ^ 0x7F) & 0x7F));
  return sum;
}

void remove_one_ppt_group(int slot) {
  char path[48];
  for (int n = 1; n <= kPromptMax; ++n) {
    vsf_path(path, sizeof path, VSF_PPT, NAND_NONE, static_cast<u32>(n), static_cast<u8>(slot));
    remove_if_there(path);
  }
  for (const char* name : {"prompt.ver", "codec.info"}) {
    slot_file(path, sizeof path, slot, name);
    remove_if_there(path);
  }
  if (slot >= 1 && slot <= PPT_SLOTS) *kId[slot - 1] = PPT_NO_NATION;
}

void remove_all_ppt(void) {
  for (int s = 1; s <= PPT_SLOTS; ++s) remove_one_ppt_group(s);
}
