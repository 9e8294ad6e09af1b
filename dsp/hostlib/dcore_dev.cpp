// The device machines of the DSP host library's core (see dcore_req.h) that the board
// itself never starts: a loop-back between two voice connections, the firmware boot of a
// device, its boot MAC, and the set-up and memory reads of a core dump.
//
// The boot-ROM speaks the single-command form on DSP channel 0; while a device boots its
// answers reach the supervisor channel (dcore_rx.cpp). A boot checks the image's areas
// against the image before anything is sent, loads each area piece by piece, has the ROM
// check and start the firmware, and waits for the firmware's supervisor-ready message.
// A loop-back runs its second half with a copy of its request on the second connection,
// as a destroy does on the supervisor channel.
//
// Threads: as every handler. Limits: a download piece is at most the device's largest
// message and what one slot carries; memory reads go in 1400 bytes (device type 0) or 256.
#include <cstdlib>
#include <cstring>

#include "dsp/hostlib/dcore_msg.h"
#include "dsp/hostlib/dcore_req.h"
#include "dsp/hostlib/dcore_step.h"

using namespace dcore_msg;
using dcore_step::finish;
using dcore_step::Form;
using dcore_step::Names;
using dcore_step::Run;

namespace {

constexpr int kMod = UT_MOD_CORE;
// Covers more than a wrong encoding: loop_check also returns it when a connection is not of type
// 2, has no parameter block, or has its voice path closed.
constexpr int32_t kNotG711 = -68014;
constexpr int32_t kBadImage = -68010;
constexpr int32_t kBadMac = -68034;
constexpr int32_t kStartFailed = -68035;
// Returned only when the ready message itself arrived with a word other than 0xFFFF; a time-out or
// a message of another form keeps its own code.
constexpr int32_t kReadyFailed = -68036;
constexpr int32_t kChecksumFailed = -68038;
constexpr uint32_t kHeaderBytes = 128;
// The inner division rounds down to whole words, so the result is even. With room for 1500 bytes
// after the header it would be 750 - 3 = 747 words, or 1494 bytes.
constexpr uint32_t kPieceMax = 2 * ((DCORE_MAX_CMD - DCORE_CMD_HDR) / 2 - 3);  // data beside 3 words

constexpr Names kBootNames{"DCORE_BootDevice", "Entered DCORE_BootDevice\r\n", "Invalid ChnlId Passed to DCORE_BootDevice\r\n",
                           "DCORE_BootDevice", Form::req, "\r\n"};
constexpr Names kMacNames{"DCORE_AssignBootMAC", "Entered DCORE_AssignBootMAC\r\n",
                          "Invalid ChnlId Passed to DCORE_AssignBootMAC\r\n", "DCORE_AssignBootMAC", Form::req, "\r\n"};
constexpr Names kDumpNames{"DCORE_SetDeviceForDump", "Entered DCORE_SetDeviceForDump\r\n",
                           "Invalid ChnlId Passed to DCORE_SetDeviceForDump\r\n", "DCORE_SetDeviceForDump", Form::req,
                           "\r\n"};
constexpr Names kReadNames{"DCORE_ReadDeviceMemory", "Entered DCORE_ReadDeviceMemory\r\n",
                           "Invalid ChnlId Passed to DCORE_ReadDeviceMemory\r\n", "DCORE_ReadDeviceMemory", Form::req,
                           "\r\n"};
constexpr Names kLoopNames{"DCORE_Loopback", "Entered DCORE_Loopback\r\n", "Invalid ChnlId Passed to DCORE_Loopback\r\n",
                           "DCORE_Loopback", Form::req, "\r\n"};

// Holds a semaphore for the enclosing scope, so an early return releases it too. Callers close the
// scope before they complete a request or start the next one, since those calls work on the same
// queues.
class Lock {
 public:
  explicit Lock(UtSem* s) : s_(s) { UT_SemWait(s_, UT_WAIT_FOREVER); }
  ~Lock() { UT_SemPost(s_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  UtSem* s_;
};

// Assembles the value byte by byte, so the host's byte order and the alignment of p do not matter:
// 80 00 00 00 (hex) gives 128. Each byte is widened to unsigned first, because shifting a promoted
// int by 24 could reach its sign bit.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A boot-ROM answer: class 4, type 0x14 for device type 0, the two swapped for the others.
int32_t rom_check(const DcoreChannel* ch, const DtlMessage* msg) {
  const bool t0 = ch->pstDevice->ucDevType == 0;
  return DCORE_CheckStatus(msg, 0, t0 ? DCORE_CLASS_BOOT : 0x14, t0 ? 0x14 : DCORE_CLASS_BOOT, 0);
}

// The earlier byte becomes the high half, whatever the host's byte order: bytes 0x12, 0x34 give
// 0x1234. Index i runs from 0 to 2 for the six bytes.
uint16_t mac_word(const uint8_t* mac, int i) { return static_cast<uint16_t>(mac[2 * i] << 8 | mac[2 * i + 1]); }

}  // namespace

// ---- the image --------------------------------------------------------------------------------

int32_t DCORE_ProcessAifHeader(const uint8_t* image, uint32_t length, DcoreBootImage* out) {
  // The 128-byte minimum makes every header read below valid, the last one ending at byte 48. On a
  // later failure out may already be partly filled, so it counts only when 0 is returned.
  if (image == nullptr || out == nullptr || length < kHeaderBytes) return kBadImage;
  *out = DcoreBootImage{};
  const uint64_t code = le32(image + 4 * 5);
  const uint64_t data = le32(image + 4 * 6);
  const uint32_t load = le32(image + 4 * 9);
  const uint64_t fat = le32(image + 4 * 11);
  out->ulEntry = le32(image + 4 * 4);
  // 64-bit sums: sizes near 4 GB cannot wrap past the check.
  if (kHeaderBytes + code + data > length) return kBadImage;
  // With code = 1000, data = 200 and load = 0x8000, the first area is 1000 bytes from offset 128
  // to 0x8000, and the second is 200 bytes from offset 1128 to 0x83E8: the data follows the code
  // both in the image and in the device.
  out->astArea[0] = {kHeaderBytes, static_cast<uint32_t>(code), load};
  UT_LOG(kMod, 2, "DCORE_Boot: Initializing Exec data Code area %u\r\n", out->astArea[0].ulLength);
  out->astArea[1] = {static_cast<uint32_t>(kHeaderBytes + code), static_cast<uint32_t>(data),
                     static_cast<uint32_t>(load + code)};
  UT_LOG(kMod, 2, "DCORE_Boot: Initializing Exec data Data area %u\r\n", out->astArea[1].ulLength);
  // No third area: its entry keeps the zero length from the reset of out, and boot_next_piece
  // passes over it.
  if (fat == 0) return 0;
  // Guards the two words read just below, the area's length and its load address.
  if (fat + 8 > length) return kBadImage;
  uint64_t at = fat + 8;
  const uint32_t fatLen = le32(image + fat);
  const uint32_t fatAddr = le32(image + fat + 4);
  // The tag is optional. With fat = 1328 the search is at 1336; if the tag is there, its address
  // word is at 1344 and the area's data starts at 1348, otherwise the data starts at 1336. The
  // length test comes first so that the compare stays inside the image.
  if (at + 12 <= length && memcmp(image + at, "CHECKSUM", 8) == 0) {
    out->ucHasChecksum = 1;
    out->ulChecksumAddr = le32(image + at + 8);
    at += 12;
  }
  // Tested only now because the tag, when present, moves the start of the data by 12 bytes.
  if (at + fatLen > length) return kBadImage;
  out->astArea[2] = {static_cast<uint32_t>(at), fatLen, fatAddr};
  UT_LOG(kMod, 2, "DCORE_Boot: Initializing Exec data FAT area %u\r\n", fatLen);
  return 0;
}

// ---- boot -------------------------------------------------------------------------------------

namespace {

// A phase names the command whose answer is awaited, not the one to send next. Numbering starts at
// 1 so that 0 is left for the first command of device type 2; kBootReady waits for a message that
// no command asked for.
enum : uint8_t {
  kBootClock = 1, kBootClkMode, kBootSdram, kBootSdram2, kBootCs, kBootZero, kBootLoad, kBootSum, kBootRun, kBootReady
};

// Device type 2 takes the DCORE_POS commands in place of the ones the other types use.
bool pos(const DcoreChannel* ch) { return ch->pstDevice->ucDevType == 2; }

// The next piece of the areas, or the checksum once all went.
int32_t boot_next_piece(DcoreChannel* ch, DcoreBootParams* p) {
  // A loop and not a single test, because areas can be empty: with lengths 3000, 0 and 0 the end
  // of the first area leads straight to the checksum. Nothing here sets ucArea and ulSent at the
  // start, so the parameter block must arrive with both at 0.
  while (p->ucArea < 3 && p->ulSent >= p->stImage.astArea[p->ucArea].ulLength) {
    ++p->ucArea;
    p->ulSent = 0;
  }
  if (p->ucArea >= 3) {
    p->ucPhase = kBootSum;
    // An image without the tag passes 0 as the address, and the checksum command still goes.
    const uint32_t sum = p->stImage.ucHasChecksum ? p->stImage.ulChecksumAddr : 0;
    return pos(ch) ? DCORE_POSChksum(ch, sum) : DCORE_RunCheckSum(ch, sum);
  }
  const DcoreBootArea& a = p->stImage.astArea[p->ucArea];
  uint32_t piece = ch->pstDevice->ulMaxMsg < kPieceMax ? ch->pstDevice->ulMaxMsg : kPieceMax;
  piece &= ~1u;
  // The last piece carries what is left: an area of 2500 bytes with a piece of 1000 goes as 1000,
  // 1000 and 500.
  const uint32_t n = a.ulLength - p->ulSent < piece ? a.ulLength - p->ulSent : piece;
  const uint8_t* src = p->pucImage + a.ulOffset + p->ulSent;
  const uint32_t addr = a.ulAddr + p->ulSent;
  // Counted before the send, since the answer may be handled in another thread as soon as the
  // piece is out. The source and the address above need the old count. A failed send ends the
  // boot, so the count is never taken back.
  p->ulSent += n;
  p->ucPhase = kBootLoad;
  return pos(ch) ? DCORE_POSDownload(ch, src, n, addr) : DCORE_CsmDownload(ch, src, n, addr);
}

// The single way out once the parameters are known. The image buffer belongs to the request and is
// freed on success as well as on failure; the caller must not use it afterwards. This happens
// before finish because the parameters may be gone once the request completes. The device state is
// written only on failure, with the value the caller passes.
int32_t boot_done(Run& run, DcoreBootParams* p, int32_t status, uint8_t saved) {
  if (status != 0) run.ch->pstDevice->ucState = saved;
  free(const_cast<uint8_t*>(p->pucImage));
  p->pucImage = nullptr;
  return finish(run, status);
}

}  // namespace

// Runs once to start and again for each answer. The request state only tells the first run from
// the later ones; ucPhase picks the step. Each step stores the new phase before it sends, because
// the answer can arrive in another thread before the send returns.
int32_t DCORE_BootDevice(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kBootNames, ch, msg, &run, &rc)) return rc;
  auto* p = static_cast<DcoreBootParams*>(run.r->pvParams);
  if (p == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  DspDevice* dev = ch->pstDevice;
  // A failed boot leaves the device as its boot MAC left it, ready for another boot.
  const uint8_t saved = DAPI_DEV_BOOT_MAC;
  // A failed send brings no answer that could end the request, so it is ended here.
  auto sent = [&](int32_t r) { return r == 0 ? 0 : boot_done(run, p, r, saved); };
  if (run.state == 1) {
    // Checked before the reset and before any state change: a bad image passes the device's
    // current state to boot_done, which leaves the device as it was.
    if (DCORE_ProcessAifHeader(p->pucImage, p->ulLength, &p->stImage) != 0) {
      UT_ErrorLog(kMod, "DCORE_BootDevice: image areas outside the image\r\n");
      return boot_done(run, p, kBadImage, dev->ucState);
    }
    dev->ucState = DAPI_DEV_BOOTING;
    if (dev->ucDevType == 1 || dev->ucDevType == 2) DTL_Reset(dev->ulDevId);
    if (pos(ch)) {
      UT_LOG(kMod, 2, "DCORE_Boot: Sending PHYID assign\r\n");
      // This is phase 0, used by device type 2 only; from kBootClkMode on, both command sets share
      // the phases.
      p->ucPhase = kBootClock - 1;
      return sent(DCORE_POSPhyIdAssign(ch, 0));
    }
    p->ucPhase = kBootClock;
    return sent(DCORE_BRMSetClock(ch));
  }
  // Must come before rom_check, since this message has the firmware's form and not the boot-ROM's.
  if (p->ucPhase == kBootReady) {
    // The firmware's supervisor-ready message: class 3, type 0xD4, with 0xFFFF in w4.
    if (DCORE_IsTimeoutMessage(msg)) return boot_done(run, p, DCORE_ERR_TIMEOUT, saved);
    if (!has(msg, 0, DCORE_CMD_HDR) || msg->usChannel != DCORE_SUPERVISOR || cls_of(msg) != DCORE_CLASS_READY ||
        type_of(msg) != 0xD4)
      return boot_done(run, p, DCORE_ERR_MISMATCH, saved);
    const uint16_t w4 = cmd_word_or0(msg, 8);
    if (w4 != 0xFFFF) {
      UT_ErrorLog(kMod, "Supervisor Ready returned an error %d\r\n", w4);
      return boot_done(run, p, kReadyFailed, saved);
    }
    // Set before the completion, so that whoever is told of the finished boot already finds the
    // device up.
    dev->ucState = DAPI_DEV_UP;
    return boot_done(run, p, 0, saved);
  }
  const int32_t st = rom_check(ch, msg);
  if (st != 0) {
    // Whatever went wrong with this answer, the caller gets the checksum code and the original
    // status appears only in the log. A failed start command is likewise reported as kStartFailed.
    if (p->ucPhase == kBootSum) {
      UT_ErrorLog(kMod, "DCORE_BootDevice: FRM Checksum Failed Status -> %d\r\n", static_cast<int>(st));
      return boot_done(run, p, kChecksumFailed, saved);
    }
    return boot_done(run, p, p->ucPhase == kBootRun ? kStartFailed : st, saved);
  }
  switch (p->ucPhase) {
    case kBootClock - 1:
      p->ucPhase = kBootClkMode;
      return sent(DCORE_POSSetPLL(ch));
    case kBootClock:
      p->ucPhase = kBootClkMode;
      return sent(DCORE_BRMArmSetClkMode(ch));
    case kBootClkMode:
      p->ucPhase = kBootSdram;
      return sent(pos(ch) ? DCORE_POSSetSDRAM(ch) : DCORE_BRMSetSdramParam(ch));
    case kBootSdram:
      // Only a PCI device of the other types gets the second SDRAM command; the rest fall through
      // to the next step at once.
      if (!pos(ch) && dev->ucItfType == DCORE_ITF_PCI) {
        p->ucPhase = kBootSdram2;
        return sent(DCORE_BRMSetSdramParam2(ch));
      }
      [[fallthrough]];
    case kBootSdram2:
      // Type 2 sends a command at the code area's load address where the others set the CS
      // parameters. Both then wait in kBootCs.
      if (pos(ch)) {
        p->ucPhase = kBootCs;
        return sent(DCORE_POSMemFill(ch, p->stImage.astArea[0].ulAddr, 0));
      }
      p->ucPhase = kBootCs;
      return sent(DCORE_BRMSetCSParam(ch));
    case kBootCs:
      // Only type 1 has the extra zero-fill step; types 0 and 2 go on to the first piece.
      if (dev->ucDevType == 1) {
        p->ucPhase = kBootZero;
        return sent(DCORE_SendBRMZeroFill(ch, 0xFFFF, p->stImage.astArea[0].ulAddr));
      }
      [[fallthrough]];
    case kBootZero:
    case kBootLoad:
      // boot_next_piece sets the phase itself, to kBootLoad while pieces remain and to kBootSum
      // after the last, so this case repeats once per piece.
      return sent(boot_next_piece(ch, p));
    case kBootSum:
      p->ucPhase = kBootRun;
      return sent(pos(ch) ? DCORE_POSProgStart(ch, p->stImage.ulEntry) : DCORE_RunDsp(ch, p->stImage.ulEntry));
    case kBootRun: {
      // No command goes: the timer waits for the firmware's first message.
      p->ucPhase = kBootReady;
      // Without a running timer a firmware that never reports would keep the request at the front
      // of the queue for good. The old timer is stopped first, and the semaphore keeps the timer
      // and ucArmedIndex in step with the current sequence slot.
      Lock lock(ch->pstSeqSem);
      UT_StopTimer(ch->pstRespTimer);
      UT_StartTimer(ch->pstRespTimer, stDAPIConfig_g.ulRespTimeout, DCORE_RespTimeoutHdlr,
                    &ch->astArm[ch->ucSeqIndex]);
      ch->ucArmedIndex = ch->ucSeqIndex;
      return 0;
    }
    default:
      return boot_done(run, p, DCORE_ERR_BAD_ARG, saved);
  }
}

// ---- boot MAC ---------------------------------------------------------------------------------

int32_t DCORE_AssignBootMAC(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kMacNames, ch, msg, &run, &rc)) return rc;
  auto* p = static_cast<DcoreBootMacParams*>(run.r->pvParams);
  if (p == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  DspDevice* dev = ch->pstDevice;
  auto sent = [&](int32_t r) { return r == 0 ? 0 : finish(run, r); };
  if (run.state == 1) {
    // Done for every device type, unlike in the boot, which resets types 1 and 2 only.
    DTL_Reset(dev->ulDevId);
    UT_LOG(kMod, 2, "DCORE_Boot: Sending MASS assign\r\n");
    p->ucPhase = 1;
    return sent(DCORE_MassAssign(ch));
  }
  const int32_t st = rom_check(ch, msg);
  if (st != 0) return finish(run, st);
  switch (p->ucPhase) {
    case 1:  // assigned: the MAC goes into the ROM, word by word, each read back
      p->ucPhase = 2;
      // Only the first word is written here, and ucWord is not set, so the parameter block must
      // arrive with it at 0 for the read-back to look at the same word.
      return sent(DCORE_WordWrite(ch, DCORE_BOOT_MAC_ADDR, mac_word(dev->aucDevMac, 0)));
    case 2:
      p->ucPhase = 3;
      return sent(DCORE_WordRead(ch, DCORE_BOOT_MAC_ADDR + 2u * p->ucWord));
    case 3: {
      const uint16_t back = cmd_word_or0(msg, 6);
      // The length test is separate so that an answer without the word cannot pass as a match for
      // a MAC word of 0.
      if (!has(msg, 6, 2) || back != mac_word(dev->aucDevMac, p->ucWord)) {
        UT_ErrorLog(kMod, "DCORE_AssignBootMAC: read back 0x%04x\r\n", back);
        return finish(run, kBadMac);
      }
      // Words 0, 1 and 2 go to offsets 0, 2 and 4, a write and a read for each. The device gets
      // its new state only after the third word has read back correctly; an earlier failure leaves
      // the state alone.
      if (++p->ucWord == 3) {
        dev->ucState = DAPI_DEV_BOOT_MAC;
        return finish(run, 0);
      }
      p->ucPhase = 2;
      return sent(DCORE_WordWrite(ch, DCORE_BOOT_MAC_ADDR + 2u * p->ucWord, mac_word(dev->aucDevMac, p->ucWord)));
    }
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}

// ---- core dump --------------------------------------------------------------------------------

int32_t DCORE_SetDeviceForDump(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kDumpNames, ch, msg, &run, &rc)) return rc;
  DspDevice* dev = ch->pstDevice;
  const bool p2 = pos(ch);
  auto sent = [&](int32_t r) { return r == 0 ? 0 : finish(run, r); };
  auto done = [&](int32_t status) {
    const int32_t r = finish(run, status);
    UT_LOG(kMod, 2, "\r\nDCORE_SetDeviceForDump exiting: Status = %d, Reg = %d\r\n", static_cast<int>(r), 0);
    return r;
  };
  // State 1 is the start and has no answer to check. From then on each run first checks the answer
  // to the command before it, so the cases below only send.
  if (run.state > 1) {
    const int32_t st = rom_check(ch, msg);
    if (st != 0) return done(st);
  }
  switch (run.state) {
    case 1:
      if (p2) {
        UT_LOG(kMod, 2, "DCORE_SetDeviceForDump: Sending PHYID assign\r\n");
        return sent(DCORE_POSPhyIdAssign(ch, 0));
      }
      UT_LOG(kMod, 2, "DCORE_SetDeviceForDump: Sending MASS assign\r\n");
      return sent(DCORE_MassAssign(ch));
    case 2:
      return sent(p2 ? DCORE_POSSetPLL(ch) : DCORE_BRMSetClock(ch));
    case 3:
      if (p2) {
        dcore_step::skip(run);
        return sent(DCORE_POSSetSDRAM(ch));
      }
      return sent(DCORE_BRMArmSetClkMode(ch));
    case 4:
      return sent(DCORE_BRMSetSdramParam(ch));
    case 5:
      // A device on another interface has no such command to wait for, so its step is skipped and
      // the next command goes in the same run.
      if (dev->ucItfType == DCORE_ITF_PCI) return sent(DCORE_BRMSetSdramParam2(ch));
      dcore_step::skip(run);
      [[fallthrough]];
    case 6:
      return sent(DCORE_BRMSetCSParam(ch));
    default:
      return done(0);
  }
}

// Each run stores the answer to the previous read and then asks for the next piece, until the
// wanted length is reached. Progress is kept in ulDone, which must be 0 on arrival, and usChunk
// remembers the size that was asked for.
int32_t DCORE_ReadDeviceMemory(DcoreChannel* ch, DtlMessage* msg) {
  Run run;
  int32_t rc;
  if (!dcore_step::begin(kReadNames, ch, msg, &run, &rc)) return rc;
  auto* p = static_cast<DcoreDumpParams*>(run.r->pvParams);
  if (p == nullptr || p->pucBuf == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  const bool t0 = ch->pstDevice->ucDevType == 0;
  if (run.state > 1) {
    const int32_t st = rom_check(ch, msg);
    if (st != 0) return finish(run, st);
    // The data from byte 6 of the answer, as far as it came.
    uint32_t n = p->usChunk;
    const uint32_t avail = msg->ulLength > 6 ? msg->ulLength - 6 : 0;
    // Never copies more than the message holds. The trimmed length is kept even so that the swap
    // below works on whole words.
    if (n > avail) n = avail & ~1u;
    uint8_t* dst = p->pucBuf + p->ulDone;
    memcpy(dst, msg->fifo + 6, n);
    // Device type 0 delivers the two bytes of each word in the opposite order, so they are
    // exchanged in place: 34 12 becomes 12 34.
    if (t0)
      for (uint32_t i = 0; i + 1 < n; i += 2) {
        const uint8_t b = dst[i];
        dst[i] = dst[i + 1];
        dst[i + 1] = b;
      }
    p->ulDone += p->usChunk;
  }
  // The smaller of the requested length and the buffer size, so the copy cannot run past the
  // buffer.
  const uint32_t want = p->ulLength < p->ulBufLen ? p->ulLength : p->ulBufLen;
  if (p->ulDone >= want) return finish(run, 0);
  uint32_t chunk = want - p->ulDone;
  const uint32_t most = t0 ? 1400 : 256;
  if (chunk > most) chunk = most;
  // Reads go in whole words. For 3000 bytes from device type 0 the pieces are 1400, 1400 and 200.
  // A single byte left over gives a chunk of 0, which ends the read with status 0.
  chunk &= ~1u;
  if (chunk == 0) return finish(run, 0);
  p->usChunk = static_cast<uint16_t>(chunk);
  const uint32_t addr = p->ulAddr + p->ulDone;
  rc = pos(ch) ? DCORE_POSMemRead(ch, addr, p->usChunk) : DCORE_BRMFifoRead(ch, addr, p->usChunk);
  return rc == 0 ? 0 : finish(run, rc);
}

// ---- loop-back --------------------------------------------------------------------------------

namespace {

// Both connections must have their voice open and one G.711 encoding.
int32_t loop_check(const DcoreChannel* a, const DcoreChannel* b) {
  // The type is tested before the cast, because the parameter block of another connection type has
  // another layout. Such a connection ends up as a null pointer here and is refused below together
  // with a missing block.
  const auto* va = a->usConnType == 2 ? static_cast<const DapiVoipParams*>(a->pvConnParams) : nullptr;
  const auto* vb = b->usConnType == 2 ? static_cast<const DapiVoipParams*>(b->pvConnParams) : nullptr;
  if (va == nullptr || vb == nullptr || va->ulVoiceOpen == 0 || vb->ulVoiceOpen == 0) {
    UT_ErrorLog(kMod, "Exiting DAPI_Loopback FAILED VOPENA Disabled,ConnId1 = %u, ConnId2 = %u, Status = %d\r\n",
                a->ulConnId, b->ulConnId, static_cast<int>(kNotG711));
    return kNotG711;
  }
  // RTP payload types 0 and 8 are the two G.711 laws, mu-law and A-law. Both sides must use the
  // same one: 0 with 0 passes, 0 with 8 does not.
  const uint8_t pt = va->stVopena.ucRtpPT;
  if (pt != vb->stVopena.ucRtpPT || (pt != 0 && pt != 8)) {
    UT_ErrorLog(kMod,
                "Exiting DAPI_Loopback FAILED, Payload type is not G711 ,ConnId1 = %u, ConnId2 = %u, Status = %d\r\n",
                a->ulConnId, b->ulConnId, static_cast<int>(kNotG711));
    return kNotG711;
  }
  return 0;
}

// The copy on the second connection completes the request; the original leaves the
// first connection's queue, which goes on.
int32_t loop_done(DcoreChannel* ch2, DcoreRequest* copy, DcoreLoopParams* p, int32_t status) {
  // These are read first because the parameters and the copy may be gone after the completion
  // below.
  DcoreChannel* ch1 = p->pstConn1;
  DcoreRequest* orig = p->pstOrig;
  const bool callback = copy->pfnCallback != nullptr;
  {
    // The original has stood at the front of the first connection's list since it began, which
    // held back the requests behind it. It must be out of the list before it can be freed, here or
    // by the woken caller.
    Lock lock(ch1->pstReqSem);
    UT_RemoveNode(ch1->pstReqList, &orig->stNode);
  }
  // In blocking mode the waiting caller reads its result from the original, so it is set before
  // the completion wakes it.
  orig->lStatus = status;
  if (callback) free(orig);  // its parameters are the copy's and go with it
  UT_LOG(kMod, 2, "DCORE_Loopback Completing req (state=%d status=%d conn=%u)\r\n", copy->usState,
         static_cast<int>(status), ch2->ulConnId);
  copy->lStatus = status;
  DCORE_DoReqCompletion(ch2, copy, 1);
  if (!callback) free(copy);  // the woken caller frees the original
  // The next request of the first connection is started here, since the copy's completion concerns
  // the second connection's queue only.
  if (!UT_IsListEmpty(ch1->pstReqList)) DCORE_ProcessRequest(ch1, nullptr);
  return status;
}

}  // namespace

// Handles both halves. Phases 0 and 1 run for the original on the first connection, phases 2 and 3
// for its copy on the second. The phase lives in the parameter block that both records share, and
// it must be 0 on arrival. The request state cannot choose the step, because the copy inherits a
// count that is already past 1.
int32_t DCORE_Loopback(DcoreChannel* ch, DtlMessage* msg) {
  UT_LOG(kMod, 1, "Entered DCORE_Loopback\r\n");
  if (ch == nullptr) {
    UT_ErrorLog(kMod, "Invalid ChnlId Passed to DCORE_Loopback\r\n");
    return DCORE_ERR_BAD_ARG;
  }
  DcoreRequest* r;
  {
    // Taking the front request and counting its step happen under one hold of the semaphore.
    Lock lock(ch->pstReqSem);
    r = reinterpret_cast<DcoreRequest*>(UT_GetFrontNode(ch->pstReqList));
    if (r != nullptr) ++r->usState;
  }
  if (r == nullptr) {
    UT_ErrorLog(kMod, "DCORE_Loopback: Request list empty\r\n");
    return DCORE_ERR_STATE;
  }
  auto* p = static_cast<DcoreLoopParams*>(r->pvParams);
  Run run{ch, r, r->usState, &kLoopNames};
  if (p == nullptr || p->pstConn2 == nullptr) return finish(run, DCORE_ERR_BAD_ARG);
  switch (p->ucPhase) {
    case 0: {
      // Kept for loop_done, which runs on the second connection and must find its way back to the
      // first one and to the original request.
      p->pstConn1 = ch;
      p->pstOrig = r;
      int32_t rc = loop_check(ch, p->pstConn2);
      if (rc != 0) return finish(run, rc);
      p->ucPhase = 1;
      // Each side is given the other's DSP channel: the first connection gets the second's here,
      // and phase 2 does the reverse.
      const DcoreLoopback rec{p->usType, p->pstConn2->usDspChnl};
      rc = DCORE_VoIPLoopback(ch, &rec, nullptr);
      return rc == 0 ? 0 : finish(run, rc);
    }
    case 1: {
      const int32_t st = DCORE_CheckStatus(msg, ch->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_RESPONSE, 0x8012);
      if (st != 0) return finish(run, st);
      auto* copy = static_cast<DcoreRequest*>(malloc(sizeof(DcoreRequest)));
      if (copy == nullptr) return finish(run, DCORE_ERR_NO_MEMORY);
      *copy = *r;
      // The copied list links still point into the first connection's list, and the in-progress
      // mark belongs to the original, so both are cleared before the copy enters another queue.
      copy->stNode = UtListNode{};
      copy->ucInProgress = 0;
      copy->pstCmdMsg = nullptr;
      // Set before the submit, which may run the copy's first step at once.
      p->ucPhase = 2;
      uint8_t taken = 0;
      const int32_t rc = DCORE_SubmitRequest(p->pstConn2, copy, &taken);
      // A copy that was not queued is still owned here, so it is freed and the original completes
      // on the first connection. Once taken, the copy finishes the request through loop_done,
      // perhaps before the submit returns, so neither record nor the parameters may be touched
      // after that.
      if (!taken) {
        free(copy);
        p->ucPhase = 1;
        return finish(run, rc);
      }
      return 0;
    }
    case 2: {
      p->ucPhase = 3;
      const DcoreLoopback rec{p->usType, p->pstConn1->usDspChnl};
      const int32_t rc = DCORE_VoIPLoopback(ch, &rec, nullptr);
      // From here on a failure must go through loop_done and not finish, because the original is
      // still queued on the first connection and has to be released as well.
      return rc == 0 ? 0 : loop_done(ch, r, p, rc);
    }
    case 3:
      return loop_done(ch, r, p,
                       DCORE_CheckStatus(msg, ch->usDspChnl, DCORE_CLASS_CHANNEL, DCORE_TYPE_RESPONSE, 0x8012));
    default:
      return finish(run, DCORE_ERR_BAD_ARG);
  }
}
