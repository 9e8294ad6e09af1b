// Device and connection settings through the public interface against the emulator: the
// TDM, Ethernet and IP identity of the device, and the connection settings as one table of
// what each request sends, returns and leaves behind.
#include <functional>

#include "tests/dsp/dapi_fixture.h"

namespace {

// Each test brings the library up and takes it down again, so what one test leaves on device 0,
// such as its address mode, cannot reach the next. The device settings depend on this: once a
// single address is in use, a list is refused.
class DapiFeat : public testing::Test {
 protected:
  void SetUp() override { d.up(); }
  void TearDown() override { d.down(); }
  Dapi d;
};

// The first parameters of every command sent.
std::vector<std::vector<uint16_t>> params_of(const std::vector<Sent>& s) {
  // The lists are copied out of the records, so they stay valid after the emulator's records are
  // cleared.
  std::vector<std::vector<uint16_t>> p;
  for (const Sent& c : s) p.push_back(c.params);
  return p;
}

TEST_F(DapiFeat, TdmRecords) {
  DcoreTdmParams four = board_tdm();
  four.usBusMode = 4;
  four.ucBusCount = 4;
  for (uint8_t i = 0; i < 4; ++i) {
    // Every bus starts as a copy of bus 0 from the accepted single-bus record, so the blocks
    // differ in their number alone.
    four.astBus[i] = four.astBus[0];
    four.astBus[i].ucBusNo = i;
  }
  DcoreTdmParams short_frame = board_tdm();
  short_frame.astBus[0].usFrameLen = 2;
  DcoreTdmParams no_bus = board_tdm();
  no_bus.ucBusCount = 0;
  // An accepted record sends 0x0417 and 0x0405 once and then one 0x0407 per bus. A refused one
  // must send nothing, so its code list is empty.
  const struct {
    const char* name;
    DcoreTdmParams tdm;
    int32_t status;
    std::vector<uint16_t> codes;
  } cases[] = {
      {"one bus", board_tdm(), 0, {0x0417, 0x0405, 0x0407}},
      {"four buses", four, 0, {0x0417, 0x0405, 0x0407, 0x0407, 0x0407, 0x0407}},
      {"frame too short", short_frame, DCORE_ERR_BAD_ARG, {}},
      {"no bus", no_bus, DCORE_ERR_BAD_ARG, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.emu.clear_records();
    EXPECT_EQ(DAPI_SetTDMParams(0, &c.tdm, nullptr), c.status);
    EXPECT_EQ(d.codes(), c.codes);
  }
  // The four bus blocks carry their bus numbers (word 4, bits 7-2).
  d.emu.clear_records();
  ASSERT_EQ(DAPI_SetTDMParams(0, &four, nullptr), 0);
  const auto s = d.sent();
  EXPECT_EQ(s[0].params[1], 4);
  EXPECT_EQ(s[1].params[1], 4);
  // Commands 0 and 1 are 0x0417 and 0x0405, so the bus blocks start at index 2. Bus 3, for
  // example, shows as 3 << 2 = 12 in word 4.
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(s[2 + i].params[4], i << 2);
}

TEST_F(DapiFeat, TheDeviceIpOnceWithItsServiceAndWithArpAndIcmpWhenAsked) {
  const DcoreIpAddrInfo ip = board_ip();
  EXPECT_EQ(DAPI_SetDeviceIPAddr(0, &ip, nullptr), 0);
  EXPECT_EQ(DAPI_SetDeviceIPAddr(0, &ip, nullptr), 0);
  // The records are not cleared between the two calls, so this list covers both: 0x0302 goes out
  // once, while 0x0303 is repeated with the second call.
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x0302, 0x0303, 0x0303}));
  EXPECT_EQ(d.dev->ucIpMode, 1);
  EXPECT_EQ(d.dev->ucAddrMode, 2);
  EXPECT_EQ(d.dev->ulIpAddr, kBoardIp);
  // Once one address is in use, a list is refused.
  DcoreIpAddrInfo list = ip;
  list.ucMode = 1;
  list.ucCount = 2;
  list.aulAddr[1] = 0x0601a8c0;
  EXPECT_EQ(DAPI_SetDeviceIPAddr(0, &list, nullptr), DCORE_ERR_BAD_ARG);

  // A device opened anew, with ARP and ICMP on, takes a list.
  ASSERT_EQ(DAPI_CloseDevice(0, 0), 0);
  ASSERT_EQ(DAPI_OpenDevice(0, 0), 0);
  // The pointer is looked up again because the close ended the old device's registration.
  // ucArpIcmp has to be set before the address call, which then adds 0x0105 to what it sends.
  d.dev = DMGR_GetDevice(0);
  d.dev->ucArpIcmp = 1;
  d.emu.clear_records();
  EXPECT_EQ(DAPI_SetDeviceIPAddr(0, &list, nullptr), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x0302, 0x010F, 0x0105, 0x0304}));
  // Each address is split into two words, low half first: 0x0501a8c0 goes out as 0xa8c0, 0x0501.
  EXPECT_EQ(d.sent()[1].params, (std::vector<uint16_t>{0, 0xa8c0, 0x0501, 0xa8c0, 0x0601}));
  EXPECT_EQ(d.dev->ucAddrMode, 1);
}

TEST_F(DapiFeat, TheEthernetHeaderOfAConnectionAndOfTheDevice) {
  DcoreChannel* ch = d.voip(1, 1);
  ASSERT_NE(ch, nullptr);
  // The coder options keep the voice path open by default.
  d.emu.clear_records();
  EXPECT_EQ(DAPI_SetEthMac(1, DCORE_LEVEL_CONN, kMacSrc, kMacDst, nullptr), 0);
  EXPECT_EQ(d.codes(), std::vector<uint16_t>{0x9010});
  EXPECT_EQ(d.sent()[0].length, 24);
  // Without that, it closes around the header and opens again.
  Dapi::params(ch)->stVceopt.aucOpt[3] = 0;
  d.emu.clear_records();
  EXPECT_EQ(DAPI_SetEthMac(1, DCORE_LEVEL_CONN, kMacSrc, kMacDst, nullptr), 0);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{0x8000, 0x9010, 0x8000}));
  const auto p = params_of(d.sent());
  // Parameter 1 of 0x8000 is the state of the voice path: 0 closes it before the header and 1
  // opens it afterwards.
  EXPECT_EQ(p[0][1], 0);
  EXPECT_EQ(p[2][1], 1);
  // A VLAN tag makes the device's header 28 bytes.
  {
    // The hook settings are guarded by this mutex. The inner block releases it before the library
    // call, so a hook that locks it during the call cannot deadlock.
    std::lock_guard<std::mutex> lock(g_hooks.mtx);
    g_hooks.vlan = 5;
  }
  d.emu.clear_records();
  // At device level the first argument is a device id, here 0; at connection level above it was
  // connection 1.
  EXPECT_EQ(DAPI_SetEthMac(0, DCORE_LEVEL_DEVICE, kMacSrc, kMacDst, nullptr), 0);
  ASSERT_EQ(d.sent().size(), 1u);
  EXPECT_EQ(d.sent()[0].fcode, 0x0100);
  EXPECT_EQ(d.sent()[0].length, 28);
  EXPECT_EQ(d.dev->ucEthHdr, 1);
}

// ---- connection settings ------------------------------------------------------------------------

struct Edge {
  const char* name;
  uint16_t type;                                       // of the connection the row makes
  // Runs before the records are cleared, so commands sent here do not count in `codes`.
  std::function<void(Dapi&, DcoreChannel*)> setup;     // before the call
  // Gets the connection id alone, because the loop chooses the id when the row runs.
  std::function<int32_t(uint32_t conn)> call;
  int32_t status;
  // Compared exactly and in order; an empty list means the call must not reach the DSP.
  std::vector<uint16_t> codes;                         // what the call sent
  // Runs only if the sent codes matched, so it may index the commands without checking their
  // number.
  std::function<void(Dapi&, DcoreChannel*, const std::vector<Sent>&)> after;
};

void close_path(Dapi&, DcoreChannel* ch) {
  PassMsg off(command(10, 0, 0, 2, 0x8000, {0, 0}));
  // The close goes through the pass-through call, with parameter 1 of 0x8000 at 0. A failed ASSERT
  // here leaves only this helper, not the test that called it.
  ASSERT_EQ(DAPI_PassThru(ch->ulConnId, DCORE_LEVEL_CONN, &off.msg, nullptr, nullptr, nullptr), 0);
}

TEST_F(DapiFeat, ConnectionSettings) {
  // The device has its IP service and address, as after the board's start-up.
  const DcoreIpAddrInfo ip = board_ip();
  ASSERT_EQ(DAPI_SetDeviceIPAddr(0, &ip, nullptr), 0);
  const auto none = [](Dapi&, DcoreChannel*) {};
  const auto nothing_after = [](Dapi&, DcoreChannel*, const std::vector<Sent>&) {};
  const Edge edges[] = {
      {"the destination half alone waits for the source port", 2, none,
       [](uint32_t c) { return DAPI_SetConnDestIpUdp(c, 0x0a01a8c0, 5004, nullptr); }, -68019, {},
       [](Dapi& lib, DcoreChannel* ch, const std::vector<Sent>&) {
         // The call reported -68019 and sent nothing, yet its half was kept. Setting the source
         // port then completes the pair and sends a single 0x9000 with both ports.
         EXPECT_EQ(ch->usDestPort, 5004);
         lib.emu.clear_records();
         EXPECT_EQ(DAPI_SetConnSrcUdp(ch->ulConnId, 60002, nullptr), 0);
         const auto s = lib.sent();
         ASSERT_EQ(s.size(), 1u);
         EXPECT_EQ(s[0].fcode, 0x9000);
         // 60002 is 0xEA62; its bytes EA 62, read as a little-endian word, give 0x62EA. In the
         // same way 5004 is 0x138C and reads as 0x8C13.
         EXPECT_EQ(s[0].params[12], 0x62ea);  // source port 60002, big-endian on the wire
         EXPECT_EQ(s[0].params[13], 0x8c13);  // destination port 5004
         EXPECT_EQ(ch->ucIpHdrSet, 1);
       }},
      {"a codec change with the path off only stores it", 2, close_path,
       [](uint32_t c) { return DAPI_SetCodecType(c, 15, nullptr); }, 0, {},
       [](Dapi&, DcoreChannel* ch, const std::vector<Sent>&) {
         EXPECT_EQ(Dapi::params(ch)->ucCodec, 15);
         EXPECT_EQ(Dapi::params(ch)->stVopena.ucRtpPT, 15);
       }},
      {"a failed reopening rolls the codec back and reports the failure", 2,
       [](Dapi& lib, DcoreChannel*) {
         // Each fault serves one 0x8000, in the order added. Without this first one, status 7
         // would hit the close instead of the reopening. The third 0x8000 finds no fault left, so
         // the rollback succeeds, and the caller still gets -7.
         lib.emu.add_fault({dspemu::FaultKind::status, {0x8000, std::nullopt}, 1, 0, 0});  // the close goes
         lib.emu.add_fault({dspemu::FaultKind::status, {0x8000, std::nullopt}, 1, 7, 0});  // the reopening not
       },
       [](uint32_t c) { return DAPI_SetCodecType(c, 2, nullptr); }, -7, {0x8000, 0x8000, 0x8000},
       [](Dapi&, DcoreChannel* ch, const std::vector<Sent>& s) {
         EXPECT_EQ(s[0].params[1], 0);
         // The low byte 0x80 is the first byte of an RTP header (version 2), and the high byte
         // holds the payload type: 0x02 here, 0x08 after the rollback.
         EXPECT_EQ(s[1].params[2], 0x0280);  // reopened with payload type 2
         EXPECT_EQ(s[2].params[2], 0x0880);  // and again with the old 8
         EXPECT_EQ(Dapi::params(ch)->stVopena.ucRtpPT, 8);
         EXPECT_EQ(Dapi::params(ch)->ucCodec, 0);
         EXPECT_EQ(DCORE_VoiceOpen(ch), 1u);
       }},
      {"a packet interval leaves the path open while the coder options say so", 2, none,
       [](uint32_t c) { return DAPI_SetPacketInterval(c, 30, nullptr); }, 0, {0x8001},
       [](Dapi&, DcoreChannel* ch, const std::vector<Sent>& s) {
         // The interval travels in the high byte of the word, so 30 ms gives 0x1E there.
         EXPECT_EQ(s[0].params[1] >> 8, 30);
         EXPECT_EQ(Dapi::params(ch)->stVceopt.ucPktInterval, 30);
       }},
      {"a packet interval otherwise closes the path around it", 2,
       [](Dapi&, DcoreChannel* ch) { Dapi::params(ch)->stVceopt.aucOpt[3] = 0; },
       [](uint32_t c) { return DAPI_SetPacketInterval(c, 20, nullptr); }, 0, {0x8000, 0x8001, 0x8000}, nothing_after},
      {"a payload type for both directions", 2, none,
       [](uint32_t c) { return DAPI_SetPayloadType(c, 0, 96, 2, nullptr); }, 0, {0x802B, 0x802D},
       [](Dapi&, DcoreChannel*, const std::vector<Sent>& s) {
         EXPECT_EQ(s[0].params[1], 96);
         EXPECT_EQ(s[1].params[1], 96);
       }},
      {"an SSRC on a fax connection", 7, none, [](uint32_t c) { return DAPI_SetRtpSsrcHeader(c, 0x1234, nullptr); },
       DCORE_ERR_UNSUPPORTED, {}, nothing_after},
      {"an SSRC on a voice connection", 2, none,
       [](uint32_t c) { return DAPI_SetRtpSsrcHeader(c, 0x11223344, nullptr); }, 0, {0x8000},
       [](Dapi&, DcoreChannel* ch, const std::vector<Sent>& s) {
         // The SSRC goes out in network byte order: 0x11223344 becomes the bytes 11 22 33 44,
         // which read as little-endian words are 0x2211 and 0x4433. The stored copy keeps the host
         // value.
         EXPECT_EQ(s[0].params[6], 0x2211);
         EXPECT_EQ(s[0].params[7], 0x4433);
         EXPECT_EQ(Dapi::params(ch)->stVopena.ulSsrc, 0x11223344u);
       }},
      {"a detection mode above 2 restarts the detection", 2, none,
       [](uint32_t c) { return DAPI_EnableCIDDetection(c, 0, 3, nullptr); }, 0, {0x80B1, 0x80B1, 0x80AE},
       [](Dapi&, DcoreChannel*, const std::vector<Sent>& s) {
         // The restart is an off (0) followed by an on (1), both with 0x80B1; the next row, with
         // mode 1, sends that command just once.
         EXPECT_EQ(s[0].params[1], 0);
         EXPECT_EQ(s[1].params[1], 1);
       }},
      {"detection on", 2, none, [](uint32_t c) { return DAPI_EnableCIDDetection(c, 1, 1, nullptr); }, 0,
       {0x80B1, 0x80AE}, nothing_after},
      {"an echo-canceller reset on a fax connection", 7, none,
       [](uint32_t c) { return DAPI_EchoCancellorReset(c, nullptr); }, DCORE_ERR_UNSUPPORTED, {}, nothing_after},
      {"an echo-canceller reset", 2, none, [](uint32_t c) { return DAPI_EchoCancellorReset(c, nullptr); }, 0,
       {0x8006}, nothing_after},
      {"a named event", 2, none,
       [](uint32_t c) {
         const DcoreNte ev{7, 2, 3, 0, 5};
         return DAPI_SendNteEvent(c, &ev, nullptr);
       },
       0, {0x801E}, nothing_after},
      {"a tone and its end", 2, none,
       [](uint32_t c) {
         // A failed start is returned at once, so the row's status cannot hide it behind a
         // successful stop.
         const int32_t rc = DAPI_StartTone(c, 0, 2, 1, nullptr);
         return rc != 0 ? rc : DAPI_StopTone(c, 3, nullptr);
       },
       0, {0x8009, 0x8014}, nothing_after},
      {"the IP parameters of a connection", 2, none,
       [](uint32_t c) {
         // Both addresses and both ports come in one call, so the header is complete at once and
         // nothing waits for a second half as in the first row.
         const DcoreIpParams p{kBoardIp, 0x0a01a8c0, 7000, 7002, 0xB8, 64, {}};
         return DAPI_SetConnIpParams(c, &p, nullptr);
       },
       0, {0x9000},
       [](Dapi&, DcoreChannel* ch, const std::vector<Sent>&) { EXPECT_EQ(ch->ucIpHdrSet, 1); }},
      {"the end of a caller-identity generation", 2, none, [](uint32_t c) { return DAPI_StopCallerId(c, nullptr); },
       0, {0x803C}, nothing_after},
  };
  // Each row gets a connection of its own, counted up from 100, so a codec or option stored by one
  // row cannot change the outcome of another.
  uint32_t conn = 100;
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(DAPI_CreateConnection(0, conn, e.type, static_cast<uint16_t>(conn), 1, nullptr, 0), 0);
    DcoreChannel* ch = DMGR_GetConnection(conn);
    ASSERT_NE(ch, nullptr);
    e.setup(d, ch);
    // Must come after the setup: close_path, for one, sends a 0x8000 that is not part of the call
    // under test.
    d.emu.clear_records();
    EXPECT_EQ(e.call(conn), e.status);
    const auto s = d.sent();
    std::vector<uint16_t> codes;
    for (const Sent& c : s) {
      codes.push_back(c.fcode);
      // Every command of the call has to address this row's DSP channel, not that of a connection
      // left open by an earlier row.
      EXPECT_EQ(c.channel, ch->usDspChnl);
    }
    EXPECT_EQ(codes, e.codes);
    if (codes == e.codes) e.after(d, ch, s);
    // A fault that was not used up would otherwise strike the next row that sends 0x8000.
    d.emu.clear_faults();
    ++conn;
  }
  // No row, including the refused and failed ones, may leave a request waiting for an answer.
  EXPECT_EQ(DCORE_GetStats().ulPending, 0u);
}

TEST_F(DapiFeat, ACallerIdentityGenerationEndsOnlyWithTheDonesIndication) {
  DcoreChannel* ch = d.voip(1, 1);
  ASSERT_NE(ch, nullptr);
  d.emu.clear_records();
  // With a request block the call returns DAPI_PENDING at once, and the result arrives later in
  // done() under the block's id, 8.
  const DapiReqBlock b = block(8);
  EXPECT_EQ(DAPI_StartCallerId(1, "5551234", 1, 0, &b), DAPI_PENDING);
  ASSERT_TRUE(d.wait_sent(2));
  // Both answers came; the request waits on for the indication, without a time-out.
  ASSERT_TRUE(dspemu::Emu::wait([&] { return d.emu.records().size() >= 4; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(done().empty());
  const auto s = d.sent();
  EXPECT_EQ(s[0].fcode, 0x803A);
  EXPECT_EQ(s[1].fcode, 0x8039);
  EXPECT_EQ(s[1].params[1], 7);  // the text's length, then the text
  // The text is packed two characters to a word, the first in the low byte.
  EXPECT_EQ(s[1].params[2], '5' | '5' << 8);
  // Any other indication does not end it; the done indication does.
  ASSERT_EQ(d.emu.send_indication(ch->usDspChnl, 2, 0x8010, {0, 1}), 0);
  // The indication is handled on another thread, so the test allows it time before checking that
  // nothing completed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(done().empty());
  ASSERT_EQ(d.emu.send_indication(ch->usDspChnl, 2, 0x803D, {0, 0}), 0);
  ASSERT_TRUE(wait_done(1));
  EXPECT_EQ(done()[0].req_id, 8u);
  EXPECT_EQ(done()[0].status, 0);
  // The connection goes on with its next request.
  EXPECT_EQ(DAPI_StopCallerId(1, nullptr), 0);
}

}  // namespace
