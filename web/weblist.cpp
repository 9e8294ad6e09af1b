// The voice-file side of the web pages: the system greeting list and a station's user
// greeting list (pages the server builds itself), the greeting state of one type for the
// Kebo, greeting counts, sizes and removals, the upload failure pages, the set-download
// error pages, the port key, and disk-fill functions that nothing calls.
//
// Threads: the web server thread; ReadWebServerPortNo at start-up, WriteWebServerPortNo
// from the console. Limits: list pages grow as needed (six types of 202 greetings make
// about 200 KB); the station query waits at most 5 s of the board's time (the link ends
// it after 3 s); stations 1-2400 are scanned for counts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console/mtprint.h"
#include "host/host_sys.h"
#include "link/linkapp.h"
#include "platform/board.h"
#include "platform/configparam.h"
#include "platform/vmfile.h"
#include "prompts/pptstore.h"
#include "voicemail/vsf.h"
#include "voicemail/vsfmem.h"
#include "web/mergefile.h"
#include "web/webcb.h"

namespace {

// Every scan of system greetings probes numbers 1 to 202 by path, so gaps in the numbering do no
// harm. The bitmap in check_sg_lang_type has room for numbers up to 255; a higher limit would need
// a longer event body there.
constexpr int kMaxSg = 202;
constexpr int kMaxStation = 2400;
constexpr int kStationPolls = 100;  // 50 ms apart
constexpr int kErrPage = 1024;

const char kHead[] = "<HTML><HEAD><LINK rel=stylesheet href=\"style.css\" type=\"text/css\"><TITLE></TITLE></HEAD><BODY>";
const char kTail[] = "</TR></TD></TABLE></BODY></HTML>";
const char kMsgOpen[] =
    "<TABLE align=center><TR><TD align=middle valign=center><P><FONT color=red size=2><BR><BR><strong>";
const char kMsgClose[] = "</strong></FONT></P>";
const char kListEnd[] = "</TABLE></FORM></BODY></HTML>";

// Existence is tested by a read-only open, and the descriptor is closed at once, so the long scans
// hold no more than one at a time.
bool opens(const char* path) {
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) return false;
  host_close(fd);
  return true;
}

// Size of the file, or -1 when it does not open.
long file_size(const char* path) {
  const int fd = host_open(path, O_RDONLY);
  if (fd < 0) return -1;
  const off_t n = host_lseek(fd, 0, SEEK_END);
  host_close(fd);
  // A failed seek counts as size 0 and a failed open as -1. The callers add only sizes above 0, so
  // neither changes a total.
  return n < 0 ? 0 : static_cast<long>(n);
}

// The first user partition that holds the file: 21, then 22 when present, then 31 and 32
// when they and 22 are present. Its path in out, else false.
bool find_user_file(const char* file, char* out, size_t size) {
  // The partition id is dropped here because the callers need only the path and whether a file was
  // found.
  return vsf_find_name(VSF_SCAN_WEB, file, out, size) != NAND_NONE;
}

// A station text as a number: digits only, at most 9; 0 for anything else.
int station_value(const char* text) {
  const size_t n = strlen(text);
  // Nine digits give at most 999999999, which fits a 32-bit int, so the loop below cannot
  // overflow. The text "0" also yields 0, which callers treat like invalid text.
  if (n == 0 || n > 9) return 0;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The station here is the number used in the file name. The list page passes the physical number,
// not the one the user typed.
void user_greeting_name(char* out, size_t size, int station, int g) {
  vsf_base_name(out, size, VSF_UG, static_cast<u32>(station), static_cast<u8>(g));
}

// Counts (sizes false) or adds up the sizes of the directory-name greetings (cdn) or the
// four user greetings of stations 1-2400; each name counts once, on the first partition
// that has it.
long scan_user_files(bool cdn, bool sizes) {
  // Without the voice-mail board the totals are 0 and no file is looked up.
  if (!vsf_user_board()) return 0;
  long total = 0;
  for (int st = 1; st <= kMaxStation; ++st) {
    // A directory name has one file per station and a user greeting has four, so a full user scan
    // makes 9600 lookups.
    for (int g = 1; g <= (cdn ? 1 : 4); ++g) {
      char file[24], path[64];
      if (cdn) vsf_base_name(file, sizeof file, VSF_CDN, static_cast<u32>(st));
      else user_greeting_name(file, sizeof file, st, g);
      if (!find_user_file(file, path, sizeof path)) continue;
      if (!sizes) {
        ++total;
      } else {
        const long n = file_size(path);
        // The size is read by a second open after the lookup. The test keeps a -1 from a file that
        // no longer opens out of the total.
        if (n > 0) total += n;
      }
    }
  }
  return total;
}


// A page of the head, one message, a note and the tail into a new slot buffer.
int slot_page(HttpSocket* slot, int size, const char* msg, const char* note) {
  // The new buffer is allocated before the old one is freed. When memory runs out the function
  // returns 0 and the slot keeps its former page and sizes.
  char* buf = static_cast<char*>(calloc(1, static_cast<size_t>(size)));
  if (buf == nullptr) return 0;
  const int n = snprintf(buf, static_cast<size_t>(size), "%s%s%s%s%s%s", kHead, kMsgOpen, msg, kMsgClose, note, kTail);
  // The slot owns pucData, so it must be null or a heap block at this point; the new buffer then
  // passes to the slot.
  free(slot->pucData);
  slot->pucData = reinterpret_cast<u8*>(buf);
  slot->iBufferSize = size;
  // snprintf returns the length the full text would have had. With size 1024 and a text of 1100
  // characters, the length stored is 1023, the part really in the buffer.
  slot->iDataLength = n < size ? n : size - 1;
  return slot->iDataLength;
}

// Unlike slot_page, this writes into the caller's buffer, which must hold at least kErrPage bytes.
// The length returned leaves out the NUL.
int merge_err(char* buf, const char* msg) {
  const int n = snprintf(buf, kErrPage, "%s%s%s%s%s", kHead, kMsgOpen, msg, kMsgClose, kTail);
  return n < kErrPage ? n : kErrPage - 1;
}

}  // namespace

// ---- growing pages -------------------------------------------------------------------------

void http_page_init(HttpPage* p, int size) {
  *p = HttpPage{};
  // The size must be at least 1: the NUL below needs a byte, and http_page_add grows by doubling,
  // which never gets anywhere from 0. Earlier contents of the struct are overwritten, not freed.
  p->data = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (p->data == nullptr) {
    // With failed set, later adds do nothing, so page builders can write on without checking each
    // call and test the flag once at the end.
    p->failed = true;
    return;
  }
  p->size = size;
  p->data[0] = 0;
}

// A negative len means the text is NUL-terminated and is measured here. The text must not lie
// inside the page's own buffer, since growing may move that buffer.
void http_page_add(HttpPage* p, const char* text, int len) {
  if (p->failed) return;
  if (len < 0) len = static_cast<int>(strlen(text));
  // The extra byte is for the NUL. With size 2048 and len 2000, adding 100 characters needs 2101
  // bytes, so the buffer doubles to 4096; a very long text doubles it several times.
  if (p->len + len + 1 > p->size) {
    int size = p->size * 2;
    while (p->len + len + 1 > size) size *= 2;
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated. The page still owns that block and http_page_free can release it.
    char* grown = static_cast<char*>(realloc(p->data, static_cast<size_t>(size)));
    if (grown == nullptr) {
      p->failed = true;
      return;
    }
    p->data = grown;
    p->size = size;
  }
  memcpy(p->data + p->len, text, static_cast<size_t>(len));
  p->len += len;
  p->data[p->len] = 0;
}

// One call adds at most 511 characters; longer output is cut without setting failed. Long fixed
// text therefore goes through http_page_add, which has no such limit.
void http_page_addf(HttpPage* p, const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  http_page_add(p, line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}

// Clearing the struct makes a second call harmless. Do not use this on a page whose buffer has
// been handed to a slot, as the slot then owns it.
void http_page_free(HttpPage* p) {
  free(p->data);
  *p = HttpPage{};
}

// ---- list pages ----------------------------------------------------------------------------

int make_sg_file_list(const char*, HttpPage* page) {
  // The caller initialises the page beforehand and still owns its buffer afterwards, even when the
  // result is 0.
  http_page_add(page, "<HTML><HEAD><LINK rel=stylesheet href=\"style.css\" type=\"text/css\"><TITLE></TITLE>");
  // The script submits document.SGFILE, so that name must stay equal to the name of the form
  // opened just below.
  http_page_add(page,
                "<SCRIPT LANGUAGE=javascript>\r\n<!-- \r\nfunction DeleteSG()\r\n{\r\ndelconfirm = confirm(\"Delete "
                "Files?\")\r\nif(delconfirm == true)\r\n{\r\ndocument.SGFILE.submit();\r\n}\r\n}\r\n//-->\r\n</SCRIPT>\r\n</"
                "HEAD>\r\n<BODY>");
  http_page_add(page,
                "<FORM name=SGFILE method=post><input type=\"hidden\" name=\"SGDELLIST\" value=0><BR><P "
                "align=center><FONT size=2><strong>Press message for download / Check messages and press [Delete] "
                "button</strong></FONT></P><TABLE><TR valign=top>");
  // System 9 shows six greeting types and others three; in both cases each type is probed up to
  // kMaxSg.
  const int types = g_oSystem == 9 ? 6 : 3;
  bool any = false;
  for (int t = 1; t <= types; ++t) {
    http_page_addf(page, "<TD align=center><BR><BR><strong>[Type #%d]</strong><BR><BR><TABLE>", t);
    bool found = false;
    for (int n = 1; n <= kMaxSg; ++n) {
      char path[64];
      vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, static_cast<u32>(n), static_cast<u8>(t));
      if (!opens(path)) continue;
      // For type 2, greeting 5, the row has a checkbox SGLIST2 with value 5 and a link to
      // "2_5.wav" shown as "5.wav". The type prefix in the link keeps equal numbers of different
      // types apart.
      http_page_addf(page,
                     "<TR><TD width=80 align=right><input type=\"checkbox\" name=SGLIST%d value=%d></TD><TD width=120 "
                     "align=left><A href=\"%d_%d.wav\">%d.wav</A></TD></TR>",
                     t, n, t, n, n);
      // found belongs to this type's column and decides its placeholder row; any spans all columns
      // and decides whether the Delete button appears.
      found = any = true;
    }
    if (!found) http_page_add(page, "<TR><TD width=200 align=center>NO SYSTEM GREETINGS</TD></TR>");
    http_page_add(page, "</TABLE></TD><TD></TD><TD></TD><TD></TD>");
  }
  if (any)
    http_page_add(page,
                  "<TD><TABLE><TR></TR><TR><TD  height=100><INPUT type=\"button\" value=\" Delete \" onclick=\"return "
                  "DeleteSG()\"></TD></TR></TABLE></TD></TR></TABLE></FORM></BODY></HTML>");
  else
    http_page_add(page, "</TR></TABLE></BODY></HTML>");
  // A page cut short by an allocation failure reports length 0, although its buffer still holds
  // the partial text.
  return page->failed ? 0 : page->len;
}

// This is the same test that make_ug_ind_file_list applies, so a caller can learn whether a query
// would be sent without sending one. Empty text, letters and zero need none.
bool ug_ind_list_asks(const char* station) { return station[0] != 0 && station_value(station) >= 1; }

int make_ug_ind_file_list(const char* name, HttpPage* page, const char* station) {
  // This stays 0 when no query is sent; the page builder then decides from the station text alone
  // what to show.
  int phys = 0;
  if (ug_ind_list_asks(station)) {
    // The wait is armed before the query goes out: an answer that comes at once is kept.
    vm_SetCountIndUG();
    vm_SendLogicalNumber(station);
    // Bounded of its own: a main loop that no longer ends the query must not hold the
    // caller for ever.
    for (int i = 0; i < kStationPolls && vm_GetStatusIndUg(); ++i) host_sleep_usec(50000);
    // The number is read whether the wait ended by an answer or by the poll limit. Anything below
    // 1 leads to the invalid-number page.
    phys = vm_GetPhysicalNumber();
  }
  return make_ug_ind_file_list_for(name, page, station, phys);
}

int make_ug_ind_file_list_for(const char*, HttpPage* page, const char* station, int phys) {
  // Two numbers are in play: the logical one is what the user typed and appears in links and
  // labels, while phys names the files on disk and fills the checkbox values.
  const int logical = station_value(station);
  http_page_add(page, kHead);
  http_page_add(page,
                "<SCRIPT LANGUAGE=javascript>\r\n<!-- \r\nfunction DeleteIndUG()\r\n{\r\ndelconfirm = "
                "confirm(\"Delete Files?\")\r\nif(delconfirm == true)\r\n{\r\ndocument.IND_UGFILE.submit();\r\n}\r\n}\r\n//"
                "-->\r\n</SCRIPT>\r\n</HEAD>\r\n<BODY>");
  http_page_addf(page,
                 "<BR><FORM method=POST action=\"\" name=IND_UGNUM><P align=center><FONT size=2><strong>Download "
                 "Individual User Greeting</strong></FONT><BR><BR><FONT size=2>Station Number </FONT><input "
                 "type=\"text\" name=\"UGNUM\" maxlength=\"8\" size=\"10\" value=></P></FORM><BR><BR><FORM method=POST "
                 "action=\"\" name=IND_UGFILE><input type=\"hidden\" name=\"INDUGDELLIST\" value=%d><TABLE align=center>",
                 logical);
  // Shared ending for text that is not a valid station number and for a valid one that got no
  // physical number.
  auto invalid = [&] {
    http_page_add(page, "<TR><TD width=200 align=center>INVALID NUMBER</TD></TR>");
    http_page_add(page, kListEnd);
  };
  // With no station given, the page holds just the entry form and no message.
  if (station[0] == 0) {
    http_page_add(page, kListEnd);
  } else if (logical < 1) {
    invalid();
  } else {
    mt_printf("[make_ug_ind_file_list] LogicalNum = %d, PhysicalNum = %d \r\n", logical, phys);
    if (phys < 1) {
      invalid();
    } else {
      // The rows are collected apart because they are shown only if at least one greeting exists,
      // which is known only after all four lookups. Otherwise the "---" rows are dropped with this
      // buffer.
      HttpPage rows;
      http_page_init(&rows, 2048);
      int count = 0;
      for (int g = 1; g <= 4; ++g) {
        char file[24], path[64];
        user_greeting_name(file, sizeof file, phys, g);
        if (find_user_file(file, path, sizeof path)) {
          ++count;
          mt_printf("[make_ug_ind_file_list] %s file open. tot_cnt : %d, flag : %d \r\n", path, count, 1);
          // For logical station 2001 with physical number 15 and greeting 3, the file is looked up
          // under 15, the checkbox is INDUG_LIST3 with value 15, and the link is "2001_3_ug.wav"
          // shown as "2001_3.wav".
          http_page_addf(&rows,
                         "<TR><TD width=80 align=right><input type=\"checkbox\" name=INDUG_LIST%d value=%d></TD><TD "
                         "width=120 align=left><A href=\"%d_%d_ug.wav\">%d_%d.wav</A></TD></TR>",
                         g, phys, logical, g, logical, g);
        } else {
          http_page_add(&rows, "<TR><TD width=200 align=center colspan=2>---</TD></TR>");
        }
      }
      if (count > 0) {
        http_page_add(page, rows.data, rows.len);
        // A failure while collecting rows must reach the main page, or an incomplete list would be
        // returned as a good one.
        page->failed |= rows.failed;
        http_page_add(page,
                      "<TR><TD  height=100 width=200 align=center colspan=2><INPUT type=\"button\" value=\" Delete \" "
                      "onclick=\"return DeleteIndUG()\"></TD></TR></TABLE></FORM></BODY></HTML>");
      } else {
        http_page_add(page, "<TR><TD width=200 align=center>NO USER GEETINGS</TD></TR>");
        http_page_add(page, kListEnd);
      }
      // The rows were copied into the page, so this buffer is released whether they were used or
      // not.
      http_page_free(&rows);
    }
  }
  return page->failed ? 0 : page->len;
}

// ---- greeting state, counts and sizes ----------------------------------------------------------

void check_sg_lang_type(int type) {
  // Byte 0 is the type; the other 32 bytes are sixteen 16-bit words, high byte first, that start
  // as zero.
  u8 body[33] = {static_cast<u8>(type)};
  for (int n = 1; n <= kMaxSg; ++n) {
    char path[64];
    vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, static_cast<u32>(n), static_cast<u8>(type));
    if (!opens(path)) continue;
    // Greeting n is bit n % 16 of word n / 16. Number 5 sets 0x20 in body[2]; number 202 is bit 10
    // of word 12 and sets 0x04 in body[25]. Numbering starts at 1, so bit 0 of word 0 stays clear.
    const u16 bit = static_cast<u16>(1u << (n % 16));
    body[1 + 2 * (n / 16)] |= static_cast<u8>(bit >> 8);
    body[2 + 2 * (n / 16)] |= static_cast<u8>(bit);
  }
  // The event goes out even when no greeting was found; the empty bitmap then reports that the
  // type has none.
  send_event_to_kebo(0, 0x21, sizeof body, body);
}

int sorn_count_sg_msgs(int type) {
  int count = 0;
  for (int n = 1; n <= kMaxSg; ++n) {
    char path[64];
    vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, static_cast<u32>(n), static_cast<u8>(type));
    if (opens(path)) ++count;
  }
  return count;
}

int sorn_calculate_sg_total_filesize(int type) {
  long total = 0;
  for (int n = 1; n <= kMaxSg; ++n) {
    char path[64];
    vsf_path(path, sizeof path, VSF_SYS, NAND_SYS, static_cast<u32>(n), static_cast<u8>(type));
    // One open serves both as existence test and size query, since a missing file gives -1.
    const long size = file_size(path);
    if (size > 0) total += size;
  }
  return static_cast<int>(total);
}

// The first flag picks directory names over user greetings, and the second picks bytes over a file
// count.
int sorn_count_cdn_msgs(void) { return static_cast<int>(scan_user_files(true, false)); }
int sorn_calculate_cdn_total_filesize(void) { return static_cast<int>(scan_user_files(true, true)); }
int sorn_count_ug_msgs(void) { return static_cast<int>(scan_user_files(false, false)); }
int sorn_calculate_ug_total_filesize(void) { return static_cast<int>(scan_user_files(false, true)); }

// ---- removals ------------------------------------------------------------------------------

namespace {

// Log texts for the removal callback. The lambda captures nothing, so they reach it through its
// void pointer argument.
struct RemoveLine {
  const char* func;
  const char* what;
};

// 21, then 22 when present, then 31 and 32 when they and 22 are present; all but keep.
int remove_from_user_partitions(const char* func, const char* what, const char* fileName, int keep) {
  RemoveLine line{func, what};
  return vsf_remove_each(VSF_SCAN_WEB, fileName, [](const char* path, void* arg) {
    const RemoveLine* l = static_cast<const RemoveLine*>(arg);
    mt_printf("[%s] remove old %s file [%s]\r\n", l->func, l->what, path);
  }, &line, keep);
}

}  // namespace

int remove_user_greeting(const char* fileName, int keep) {
  // A name that merge_plain_name refuses removes nothing, and the 0 returned looks the same as no
  // file found. The name must not be null, because its length is taken first.
  if (!merge_plain_name(fileName, strlen(fileName), 63)) return 0;
  return remove_from_user_partitions(__func__, "ug", fileName, keep);
}

int remove_cdn_greeting(const char* fileName, int keep) {
  mt_printf("[%s] input fname [%s]\r\n", __func__, fileName);
  if (!merge_plain_name(fileName, strlen(fileName), 63)) return 0;
  return remove_from_user_partitions(__func__, "cdn", fileName, keep);
}

void sorn_rm_ind_sg_msg(int type, const char* fileName) {
  const char* p = fileName;
  // Drops a one-character prefix, so "2_5.wav" becomes "5.wav"; the type comes from the argument,
  // not from the prefix. A longer prefix stays: "12_5.wav" has the stem "12_5", which fails the
  // digit test below.
  if (p[0] != 0 && p[1] == '_') p += 2;
  const size_t n = strcspn(p, ".");
  // Only a greeting number goes into the path.
  if (n == 0 || n > 8 || strspn(p, "0123456789") < n) return;
  // Only the stem is copied, at most 8 digits, so it fits with its NUL.
  char number[16], path[64];
  snprintf(number, sizeof number, "%.*s", static_cast<int>(n), p);
  // A path that cannot be built or a file that does not open ends the call quietly, so the log
  // line below appears only for a file that was there.
  if (vsf_stem_path(path, sizeof path, VSF_SYS, NAND_SYS, number, static_cast<u8>(type)) != 0 || !opens(path)) return;
  VmFileRemove(path);
  mt_printf("remove -> %s\r\n", path);
}

void sorn_rm_pt_msgs(int set) { remove_one_ppt_group(set); }

// ---- failure pages ----------------------------------------------------------------------------

int make_sg_merge_err(const char* name, char* buf, int result) {
  char msg[80];
  if (result == 2) {
    // The type stays 0 in the message for a name other than the three known set files.
    int type = 0;
    if (strcmp(name, "SGTYPE1.rom") == 0) type = 1;
    if (strcmp(name, "SGTYPE2.rom") == 0) type = 2;
    if (strcmp(name, "SGTYPE3.rom") == 0) type = 3;
    snprintf(msg, sizeof msg, "TYPE %d] No System Greetings!! ", type);
  } else {
    snprintf(msg, sizeof msg, "%s", result == 3 ? "Not Enough Space!! " : "File Download Fail!! ");
  }
  return merge_err(buf, msg);
}

int make_cdn_ug_merge_err(const char* name, char* buf, int result) {
  char msg[80];
  // The name matters only for result 2, where anything but "CDN.rom" is reported as a user
  // greeting. Result 3 means lack of space, and other values give the general failure text.
  if (result == 2)
    snprintf(msg, sizeof msg, "No %s File !! ", strcmp(name, "CDN.rom") == 0 ? "Company Directory" : "User Greeting");
  else
    snprintf(msg, sizeof msg, "%s", result == 3 ? "Not Enough Space!! " : "File Download Fail!! ");
  return merge_err(buf, msg);
}

int make_upload_fail_msg(HttpSocket* slot) {
  char* buf = static_cast<char*>(calloc(1, 512));
  if (buf == nullptr) return 0;
  // The two fixed texts are under 300 characters together, so n is the true length without a clip.
  // Longer texts would need the limit that slot_page applies.
  const int n = snprintf(buf, 512, "%s%s",
                         "<HTML><HEAD><LINK rel=stylesheet href=\"style.css\" type=\"text/css\"><TITLE>Upload "
                         "Fail</TITLE></HEAD><BODY><TABLE align=center><TR>",
                         "<TD align=middle valign=center><FONT color=red size=4><BR><BR><strong>File Upload Fail "
                         "!!</strong></FONT></TD></TR></TABLE></BODY></HTML>");
  free(slot->pucData);
  slot->pucData = reinterpret_cast<u8*>(buf);
  slot->iBufferSize = 512;
  slot->iDataLength = n;
  return n;
}

int make_pt_sg_up_filename_fail(HttpSocket* slot) { return slot_page(slot, 1024, "Wrong File Name!!", ""); }

int make_ind_pt_up_filename_fail(HttpSocket* slot) {
  // The range is display text only; changing it here does not change which names are accepted.
  return slot_page(slot, 1024, "Wrong File Name!!",
                   g_oSystem == 9 ? "<P><FONT color=blue size=2><strong> (Valid Range : 1-999) </P><BR>"
                                  : "<P><FONT color=blue size=2><strong> (Valid Range : 1-499) </P><BR>");
}

int make_ind_sg_up_filename_fail(HttpSocket* slot) {
  // As with the prompt page, the range shown follows the system type, here 202 or 72 greetings.
  return slot_page(slot, 1024, "Wrong File Name!!",
                   g_oSystem == 9 ? "<P><FONT color=blue size=2><strong> (Valid Range : 1-202) </P><BR>"
                                  : "<P><FONT color=blue size=2><strong> (Valid Range : 1-72) </P><BR>");
}

int make_mem_fail_msg(HttpSocket* slot) { return slot_page(slot, 1024, "Not Enough Space!!", ""); }

int make_wrong_filfmt_msg(HttpSocket* slot) {
  return slot_page(slot, 1024, "Invalid File Format!!",
                   "<P><FONT color=red size=2><strong> (Valid File Format : G.711 A/u-law wave file) </P><BR>");
}

// ---- the port ------------------------------------------------------------------------------

u16 ReadWebServerPortNo(void) {
  char v[100];
  if (ConfigGetParam("WEBSERVERPORT", v, 100) != CONFIG_OK) {
    mt_printf("-- Read : no web server port No. : name : use 80 as default\r\n");
    return 80;
  }
  char* end = nullptr;
  // The text is read as hexadecimal: "0050" is port 80 and "1f90" is 8080, while "8080" would mean
  // 32896. Reading stops at the first character that is not a hexadecimal digit.
  const unsigned long value = strtoul(v, &end, 16);
  // An empty value, or one without a hexadecimal digit, names no port.
  if (v[0] == 0 || end == v) {
    mt_printf("-- Read : no web server port No.: parameter : use 80 as default\r\n");
    return 80;
  }
  // Only the low 16 bits are kept, so "12345" gives 0x2345, port 9029.
  const u16 port = static_cast<u16>(value & 0xFFFF);
  mt_printf("-- Read : web server port No.: ulPortNo=%d, g_usWebServerPortNo=%d \r\n", static_cast<int>(value & 0xFFFFFFFF), port);
  return port;
}

void WriteWebServerPortNo(u16 port) {
  mt_printf("Web server port changed : 0x%04x(%d) \r\n", port, port);
  char v[8];
  // The base must match the one ReadWebServerPortNo parses: 80 is stored as "0050" and 65535 as
  // "ffff". Four digits and the NUL fit the buffer.
  snprintf(v, sizeof v, "%04x", port);
  ConfigSetParam("WEBSERVERPORT", v);
  // The commit has to follow the set, so that it covers the new value.
  ConfigCommit();
}

// ---- disk-fill test functions ---------------------------------------------------------------

void make_http_virtual_file(void) {
  constexpr const char* kDir = "/home/http/";
  constexpr const char* kFile = "/home/http/full.tmp";
  constexpr i32 kKeepKb = 512;
  const i32 free_kb = SORN_DiskFreeSize(kDir);
  // The fill leaves about 512 KB free, and with no more than that at the start no file is created.
  if (free_kb <= kKeepKb) {
    mt_printf("drv[/home/http/] : Already Full!!\r\n");
    return;
  }
  const int fd = MergeFileOpen(kFile, MERGE_OPEN_CREATE);
  if (fd < 0) {
    mt_printf("drv[/home/http/] -> size [%d]\r\n", free_kb);
    return;
  }
  char block[1600];
  // The pattern is 16 characters and the block a multiple of 16, so the text runs on unbroken from
  // one block to the next.
  for (size_t i = 0; i < sizeof block; ++i) block[i] = "FULL TEST FILE. "[i % 16];
  // Bounded by the room measured at the start as well: a file system that does not show
  // the file's growth must not be filled for ever.
  const long long budget = static_cast<long long>(free_kb - kKeepKb) * 1024;
  // With 2560 KB free at the start the budget is 2048 KB, or 2097152 bytes, which takes at most
  // 1311 blocks. Free space is asked again before each block, so other writers to the disk can end
  // the fill sooner.
  for (long long written = 0; written < budget && SORN_DiskFreeSize(kDir) > kKeepKb; written += sizeof block) {
    // A short write ends the loop but keeps the file, and the completion message still follows.
    if (MergeFileWrite(fd, sizeof block, block) != static_cast<int>(sizeof block)) break;
    mt_printf(".");
  }
  MergeFileClose(fd);
  mt_printf("\r\nmake file on /home/http/ completed\r\n");
}

void remove_http_virtual_file(void) {
  constexpr const char* kFile = "/home/http/full.tmp";
  // Only a successful removal is logged, so a call with no fill file present prints nothing here.
  if (VmFileRemove(kFile) == 0) mt_printf("%s ->> removed!!\r\n", kFile);
}

void remove_virtual_file(int partition) {
  // A user partition on the voice-mail board, the greeting partition on the other.
  const bool user = partition == NAND_21 || partition == NAND_22 || partition == NAND_31 || partition == NAND_32;
  // On the voice-mail board NAND_SYS is refused and the four user partitions pass; on the other
  // board it is the reverse.
  if (vsf_user_board() ? !user : partition != NAND_SYS) return;
  char path[64];
  if (vsf_part_file(path, sizeof path, partition, "full.usr") != 0) return;
  if (VmFileRemove(path) == 0) mt_printf("%s ->> removed!!\r\n", path);
}
