// The DSP command builders of the boot ROM (see dspcmds.h): class-4 commands in the
// single-command form, used while a device is booted.
//
// A boot command is one message of flags 2: word 0 (byte 0 takes the sequence index when
// the engine sends), word 1 = class 4 << 8 | the boot command type, word 2 = function code
// 0, then the parameter words. For a device on the Ethernet interface every word is
// byte-swapped here and its parameters swapped back by the adapter, so each slot carries
// the values as written below. Interface-bound steps refuse other interfaces with -68011.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dsp/hostlib/dmgr.h"
#include "dsp/hostlib/dspcmds.h"

namespace {

// Halved because a parameter is a 16-bit word while both sizes are in bytes. boot_cmd and
// boot_data refuse anything longer.
constexpr uint32_t kMaxWords = (DCORE_MAX_CMD - DCORE_CMD_HDR) / 2;  // parameters one slot carries

// Ends the process instead of returning an error code, so the builders below can use their
// arguments without a further null test.
[[noreturn]] void null_arg(const char* builder) {
  fprintf(stderr, "dspcmds: %s: null channel or data\n", builder);
  fflush(stderr);
  abort();
}
// __func__ expands inside the builder that uses the macro, so the message names that builder. The
// do/while makes it a single statement that needs its own semicolon.
#define DSPCMDS_REQUIRE(cond) \
  do {                        \
    if (!(cond)) null_arg(__func__); \
  } while (0)

// A channel without a device counts as Ethernet, so its commands are byte-swapped and PCI-only or
// type 2 steps refuse it.
uint8_t itf_of(const DcoreChannel* ch) {
  return ch->pstDevice != nullptr ? ch->pstDevice->ucItfType : static_cast<uint8_t>(DCORE_ITF_ETH);
}
// 0x12345678 splits into hi 0x1234 and lo 0x5678.
uint16_t hi(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
uint16_t lo(uint32_t v) { return static_cast<uint16_t>(v); }

// Builds the command in a temporary block, sends it and frees it. The result is that of
// DCORE_SendDSPReq, or an error when the parameters do not fit or memory runs out.
int32_t boot_cmd(DcoreChannel* ch, uint8_t type, const uint16_t* params, uint32_t count) {
  if (count > kMaxWords) return DCORE_ERR_BAD_ARG;
  const uint32_t len = DCORE_CMD_HDR + 2 * count;
  // The block is larger than len, and calloc keeps the extra bytes zero. They are not counted in
  // the lengths given to the message.
  auto* block = static_cast<uint8_t*>(calloc(DCORE_Round4(len) + DCORE_CMD_TAIL, 1));
  if (block == nullptr) return DCORE_ERR_NO_MEMORY;
  const bool swap = itf_of(ch) == DCORE_ITF_ETH;
  // n counts words, so the byte offset is 2 * n. With swap on, 0x1234 is stored as 0x3412; the
  // cast drops the bits that the shift moves above 16.
  auto put = [block, swap](uint32_t n, uint16_t v) {
    if (swap) v = static_cast<uint16_t>(v << 8 | v >> 8);
    memcpy(block + 2 * n, &v, 2);
  };
  put(0, 0);
  // Type 0x14 gives 0x0414 here, before any swap.
  put(1, static_cast<uint16_t>(DCORE_CLASS_BOOT << 8 | type));
  put(2, 0);
  for (uint32_t i = 0; i < count; ++i) put(3 + i, params[i]);
  DtlMessage m{};
  m.usFlags = DTL_FLAG_VALID;
  m.usBlockLen = static_cast<uint16_t>(len);
  m.usChannel = ch->usDspChnl;
  m.ulLength = len;
  m.fifo = block;
  const int32_t rc = DCORE_SendDSPReq(ch, &m);
  // Freed whatever the send returned, so nothing may use the bytes once DCORE_SendDSPReq is back.
  free(block);
  return rc;
}

// The list's array lives until the caller's full expression ends, so the bare pointer is good for
// the whole call. An empty list sends the three header words alone.
int32_t boot_cmd(DcoreChannel* ch, uint8_t type, std::initializer_list<uint16_t> params) {
  return boot_cmd(ch, type, params.begin(), static_cast<uint32_t>(params.size()));
}

// A header of `head` words followed by the data as words (an odd last byte padded).
int32_t boot_data(DcoreChannel* ch, uint8_t type, std::initializer_list<uint16_t> head, const uint8_t* data,
                  uint32_t length) {
  // Summed in 64 bits, because a length of 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits and pass
  // the check. Three head words and 5 data bytes make 3 + 3 = 6 words.
  const uint64_t words = head.size() + (static_cast<uint64_t>(length) + 1) / 2;
  if (words > kMaxWords) return DCORE_ERR_BAD_ARG;
  std::vector<uint16_t> p(head);
  p.resize(static_cast<size_t>(words), 0);
  // Bytes are copied in memory order and then swapped in pairs by boot_cmd on Ethernet, like any
  // other word. The test keeps a null data pointer away from memcpy when there is nothing to copy.
  if (length != 0) memcpy(p.data() + head.size(), data, length);
  return boot_cmd(ch, type, p.data(), static_cast<uint32_t>(p.size()));
}

// The boot steps of interface type 2 carry their step number first.
int32_t pos_step(DcoreChannel* ch, const char* name, uint16_t step, std::initializer_list<uint16_t> rest) {
  // Checked here once for the steps that come through this function; name makes the log show the
  // public function rather than this helper.
  if (itf_of(ch) != DCORE_ITF_POS) {
    UT_ErrorLog(UT_MOD_CORE, "%s: Invalid Interface type\r\n", name);
    return DCORE_ERR_STATE;
  }
  // Braces give one element holding step; parentheses would give step elements of zero.
  std::vector<uint16_t> p{step};
  p.insert(p.end(), rest.begin(), rest.end());
  return boot_cmd(ch, 0x14, p.data(), static_cast<uint32_t>(p.size()));
}

}  // namespace

int32_t DCORE_MassAssign(DcoreChannel* ch) {
  // The device is required here, unlike in the other builders, because both MAC addresses are read
  // from it.
  DSPCMDS_REQUIRE(ch != nullptr && ch->pstDevice != nullptr);
  const uint8_t* d = ch->pstDevice->aucDevMac;
  const uint8_t* h = ch->pstDevice->aucHostMac;
  // The first byte goes in the high half: 00:11:22:33:44:56 becomes 0x0011, 0x2233, 0x4456.
  auto pair = [](const uint8_t* m) { return static_cast<uint16_t>(m[0] << 8 | m[1]); };
  return boot_cmd(ch, 0x1B, {pair(d), pair(d + 2), pair(d + 4), pair(h), pair(h + 2), pair(h + 4), 0x889B});
}

int32_t DCORE_BRMSetClock(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  const uint8_t itf = itf_of(ch);
  if (itf != DCORE_ITF_ETH && itf != DCORE_ITF_PCI) {
    UT_ErrorLog(UT_MOD_CORE, "DCORE_BRMSetClock: Invalid Interface type\r\n");
    return DCORE_ERR_STATE;
  }
  // 0x1400 is 20 (0x0014) with its two bytes exchanged, so the two interfaces do not get the same
  // word.
  return boot_cmd(ch, 0x0C, {static_cast<uint16_t>(itf == DCORE_ITF_ETH ? 0x1400 : 20)});
}

int32_t DCORE_BRMArmSetClkMode(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x15, {3});
}

int32_t DCORE_BRMSetCSParam(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x0F, {0, 0, 12});
}

int32_t DCORE_BRMSetSdramParam(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x0D, {0xD2DB, 0x00EA, 0x079E, 10, 0, 0});
}

int32_t DCORE_BRMSetSdramParam2(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  if (itf_of(ch) != DCORE_ITF_PCI) {
    UT_ErrorLog(UT_MOD_CORE, "DCORE_BRMSetSdramParam2: Invalid Interface type\r\n");
    return DCORE_ERR_STATE;
  }
  return boot_cmd(ch, 0x0E, {});
}

// The length word counts bytes, so an odd length is sent as it is although the data is padded to a
// full word. The slot size limits the data as well, so a longer image has to be sent in pieces,
// each with its own address.
int32_t DCORE_CsmDownload(DcoreChannel* ch, const uint8_t* data, uint32_t length, uint32_t address) {
  DSPCMDS_REQUIRE(ch != nullptr && (data != nullptr || length == 0));
  if (length > 0xFFFF) return DCORE_ERR_BAD_ARG;
  return boot_data(ch, 0x05, {hi(address), lo(address), static_cast<uint16_t>(length)}, data, length);
}

// The low half of the address goes first here, the reverse of the other builders. No data travels
// along, so the 16-bit length word is the only size limit.
int32_t DCORE_SendBRMZeroFill(DcoreChannel* ch, uint32_t length, uint32_t address) {
  DSPCMDS_REQUIRE(ch != nullptr);
  if (length > 0xFFFF) return DCORE_ERR_BAD_ARG;
  return boot_cmd(ch, 0x08, {lo(address), hi(address), static_cast<uint16_t>(length)});
}

// The result tells only how the send went; the words read do not come back through this call.
int32_t DCORE_BRMFifoRead(DcoreChannel* ch, uint32_t address, uint16_t count) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x04, {hi(address), lo(address), count});
}

int32_t DCORE_WordWrite(DcoreChannel* ch, uint32_t address, uint16_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x0B, {hi(address), lo(address), value});
}

int32_t DCORE_WordRead(DcoreChannel* ch, uint32_t address) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x0A, {hi(address), lo(address), 0});
}

int32_t DCORE_RunCheckSum(DcoreChannel* ch, uint32_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x10, {hi(value), lo(value)});
}

int32_t DCORE_RunDsp(DcoreChannel* ch, uint32_t start) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x06, {hi(start), lo(start)});
}

int32_t DCORE_DwordWrite(DcoreChannel* ch, uint32_t address, uint32_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x17, {hi(address), lo(address), hi(value), lo(value), 0});
}

// Shares type 0x17 with DCORE_DwordWrite but sends three words instead of five and no value. The
// value has its own builder, DCORE_BRMDwordWriteData, with type 0x18.
int32_t DCORE_BRMDwordWriteAddr(DcoreChannel* ch, uint32_t address) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x17, {hi(address), lo(address), 0});
}

int32_t DCORE_BRMDwordWriteData(DcoreChannel* ch, uint32_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return boot_cmd(ch, 0x18, {hi(value), lo(value), 0});
}

int32_t DCORE_POSPhyIdAssign(DcoreChannel* ch, uint32_t phyId) {
  DSPCMDS_REQUIRE(ch != nullptr);
  // Tested before the cast to 16 bits, which would turn 65537 into a valid-looking 1. On another
  // interface the test is skipped and pos_step reports the wrong interface instead.
  if (itf_of(ch) == DCORE_ITF_POS && phyId > 30) {
    UT_ErrorLog(UT_MOD_CORE, "DCORE_POSPhyIdAssign: Invalid Phy Id(%lu). Valid range is 0 to 30\r\n",
                static_cast<unsigned long>(phyId));
    return DCORE_ERR_STATE;
  }
  return pos_step(ch, "DCORE_POSPhyIdAssign", 1, {static_cast<uint16_t>(phyId)});
}

int32_t DCORE_POSSetPLL(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return pos_step(ch, "DCORE_POSSetPLL", 2, {});
}

int32_t DCORE_POSSetSDRAM(DcoreChannel* ch) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return pos_step(ch, "DCORE_POSSetSDRAM", 3, {});
}

// The length takes two words, so it is not held to 0xFFFF as in DCORE_SendBRMZeroFill.
int32_t DCORE_POSMemFill(DcoreChannel* ch, uint32_t address, uint32_t length) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return pos_step(ch, "DCORE_POSMemFill", 4, {hi(address), lo(address), hi(length), lo(length)});
}

int32_t DCORE_POSChksum(DcoreChannel* ch, uint32_t value) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return pos_step(ch, "DCORE_POSChksum", 5, {hi(value), lo(value)});
}

int32_t DCORE_POSProgStart(DcoreChannel* ch, uint32_t address) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return pos_step(ch, "DCORE_POSProgStart", 6, {hi(address), lo(address)});
}

// Goes through boot_data rather than pos_step, so it checks the interface and puts step number 7
// in front itself. That fourth head word leaves room for one data word less than DCORE_CsmDownload
// has.
int32_t DCORE_POSDownload(DcoreChannel* ch, const uint8_t* data, uint32_t length, uint32_t address) {
  DSPCMDS_REQUIRE(ch != nullptr && (data != nullptr || length == 0));
  if (itf_of(ch) != DCORE_ITF_POS) {
    UT_ErrorLog(UT_MOD_CORE, "DCORE_POSDownload: Invalid Interface type\r\n");
    return DCORE_ERR_STATE;
  }
  if (length > 0xFFFF) return DCORE_ERR_BAD_ARG;
  return boot_data(ch, 0x14, {7, hi(address), lo(address), static_cast<uint16_t>(length)}, data, length);
}

int32_t DCORE_POSMemRead(DcoreChannel* ch, uint32_t address, uint16_t count) {
  DSPCMDS_REQUIRE(ch != nullptr);
  return pos_step(ch, "DCORE_POSMemRead", 8, {hi(address), lo(address), count});
}
