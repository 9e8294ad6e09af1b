// Link queues: record limits and layouts, open roles, the ready-to-receive rule,
// priorities, a full queue, receive bounds, keys per instance, and many writers at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/msg.h>
#include <thread>
#include <vector>

#include "host/host_sys.h"
#include "link/ptMsgQ.h"
#include "tests/support/test_root.h"

namespace {

// Tests that use queues run inside this fixture, so the queue table is started before each one and
// ended after it. The record tests need no table, and the MsgQTable test needs it not started, so
// those use plain TEST.
class Queues : public testing::Test {
 protected:
  void SetUp() override {
    test_root();
    ptMsgQInitialize();
  }
  void TearDown() override { ptMsgQTerminate(); }
};

// Reads two raw bytes, high byte first, so the check does not depend on the host's byte order:
// 0x03 0xFC gives 1020. The offset is not checked, so at + 1 must lie inside the record.
u16 be16_at(const MsgQMsg& r, size_t at) {
  const u8* b = reinterpret_cast<const u8*>(&r);
  return static_cast<u16>(b[at] << 8 | b[at + 1]);
}

}  // namespace

// ---- records -----------------------------------------------------------------------------

TEST(MsgQRecord, HeaderWritersRefuseBadFields) {
  MsgQMsg r{};
  EXPECT_EQ(ptMsgQWriteHeaderParamLen(&r, 1020), 0);
  // The parameter length sits at offset 2 of the 4-byte header, in big-endian order. Its limit is
  // 1020 because 4 + 1020 fills a 1024-byte record.
  EXPECT_EQ(be16_at(r, 2), 1020);
  EXPECT_EQ(ptMsgQWriteHeaderParamLen(&r, 1021), -1);
  // A refused write leaves the earlier length in place.
  EXPECT_EQ(be16_at(r, 2), 1020);
  EXPECT_EQ(ptMsgQWriteHeaderSenderID(&r, 6), 0);
  // Sender 6 is the last one accepted. The same bound holds in ptMsgQWriteHeaderAll below, which
  // is given one bad field at a time.
  EXPECT_EQ(ptMsgQWriteHeaderSenderID(&r, 7), -1);
  EXPECT_EQ(ptMsgQWriteHeaderSenderID(nullptr, 0), -1);
  EXPECT_EQ(ptMsgQWriteHeaderAll(&r, 7, 0, 0), -1);
  EXPECT_EQ(ptMsgQWriteHeaderAll(&r, 0, 0, 1021), -1);
  EXPECT_EQ(ptMsgQWriteHeaderAll(&r, 5, 4, 12), 0);
  u8 sender = 0, message = 0;
  u16 len = 0;
  EXPECT_EQ(ptMsgQReadHeaderAll(&r, &sender, &message, &len), 4);
  EXPECT_EQ(sender, 5);
  EXPECT_EQ(message, 4);
  EXPECT_EQ(len, 12);
}

TEST(MsgQRecord, LayoutsRoundTrip) {
  MsgQMsg r{};
  const u8 addr[10] = {2, 4, 10, 1, 1, 1, 7, 2, 0x15, 0xD4};
  const u8 data[5] = {1, 2, 3, 4, 5};

  // Type 3 without an address: the second zero word and the data length follow the first
  // length field at once, and the data start at record offset 16.
  ASSERT_EQ(ptMsgQWriteParamType3(&r, 2, nullptr, 0, data, 5), 12 + 5 + 4);
  const u8* raw = reinterpret_cast<const u8*>(&r);
  EXPECT_EQ(memcmp(raw + 16, data, 5), 0);
  u16 d = 0;
  // Inner lengths are in host order, unlike the big-endian header length, so they are copied
  // straight into a u16.
  memcpy(&d, raw + 14, 2);
  EXPECT_EQ(d, 5);

  // With an address, its 10 bytes sit between the first length field and the second zero word,
  // which moves the data from offset 16 to 26. The total is 4 + 12 + 10 + 5 = 31.
  ASSERT_EQ(ptMsgQWriteParamType3(&r, 1, addr, 10, data, 5), 12 + 10 + 5 + 4);
  // The parameter writers return a size, but the tests set the header length themselves. It must
  // be set before reading, because the reader checks the inner lengths against it: 12 + 10 + 5 =
  // 27.
  ASSERT_EQ(ptMsgQWriteHeaderAll(&r, 0, PT_MSG_MPPP_EVT, 12 + 10 + 5), 0);
  u32 sub = 0;
  u16 a = 0;
  u8 a_out[10], d_out[5];
  ASSERT_EQ(ptMsgQReadParamType3(&r, &sub, a_out, &a, d_out, &d), 0);
  EXPECT_EQ(sub, 1u);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(memcmp(a_out, addr, 10), 0);
  EXPECT_EQ(memcmp(d_out, data, 5), 0);

  // Type 4 and type 2.
  ASSERT_EQ(ptMsgQWriteParamType4(&r, 9, 0xABCD, data, 5), 12 + 5 + 4);
  // 12 fixed bytes plus 5 of data. The length of 27 from the record before would otherwise still
  // stand.
  ptMsgQWriteHeaderParamLen(&r, 17);
  u32 value = 0;
  const u8* dp = nullptr;
  ASSERT_EQ(ptMsgQGetParamType4(&r, &sub, &value, &dp, &d), 0);
  EXPECT_EQ(value, 0xABCDu);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(memcmp(dp, data, 5), 0);
  ASSERT_EQ(ptMsgQWriteParamType2(&r, 0, 0x8282DEAD, 0x5454DEAD), 16);
  ptMsgQWriteHeaderParamLen(&r, 12);
  u32 v1 = 0, v2 = 0;
  ASSERT_EQ(ptMsgQReadParamType2(&r, &sub, &v1, &v2), 0);
  EXPECT_EQ(v1, 0x8282DEADu);
  EXPECT_EQ(v2, 0x5454DEADu);

  // A part of length 0 comes back as a null pointer.
  ASSERT_EQ(ptMsgQWriteParamType3(&r, 2, nullptr, 0, nullptr, 0), 16);
  ptMsgQWriteHeaderParamLen(&r, 12);
  // Both pointers start out non-null, so a null afterwards proves that the reader set them.
  const u8* ap = raw;
  dp = raw;
  ASSERT_EQ(ptMsgQGetParamType3(&r, &sub, &ap, &a, &dp, &d), 0);
  EXPECT_EQ(ap, nullptr);
  EXPECT_EQ(dp, nullptr);
}

TEST(MsgQRecord, WritersAndReadersStayInsideTheRecord) {
  MsgQMsg r{};
  // The source is longer than a record, so the refusals below come from the record's limit and not
  // from the source running out.
  std::vector<u8> big(2000, 0x55);
  EXPECT_EQ(ptMsgQWriteParamType0(&r, big.data(), 1020), 1024);
  EXPECT_EQ(ptMsgQWriteParamType0(&r, big.data(), 1021), 0);
  // One byte too many: 4 + 12 + 500 + 509 = 1025.
  EXPECT_EQ(ptMsgQWriteParamType3(&r, 1, big.data(), 500, big.data(), 509), 0);
  EXPECT_EQ(ptMsgQWriteParamType3(&r, 1, nullptr, 4, big.data(), 5), 0);  // null with a length
  EXPECT_EQ(ptMsgQWriteParamType4(&r, 1, 0, nullptr, 5), 0);
  // Offset 3 still lies in the header; parameters begin at offset 4.
  EXPECT_EQ(ptMsgQWriteParamPart(&r, 3, big.data(), 1), 0);
  // The return value is the end offset of the part, 1000 + 24 = 1024. One byte more would pass the
  // end of the record.
  EXPECT_EQ(ptMsgQWriteParamPart(&r, 1000, big.data(), 24), 1024);
  EXPECT_EQ(ptMsgQWriteParamPart(&r, 1000, big.data(), 25), 0);

  // A record whose inner lengths claim more than its parameter length is refused whole.
  ASSERT_EQ(ptMsgQWriteParamType3(&r, 1, nullptr, 0, big.data(), 8), 24);
  ptMsgQWriteHeaderParamLen(&r, 20);  // 12 + 8 expected; claim is fine
  u8 out[16];
  u16 d = 0;
  // Null pointers and an empty buffer stand for parts the caller does not want. The empty address
  // buffer is accepted because the address here has length 0.
  EXPECT_EQ(ptMsgQReadParamType3(&r, nullptr, {}, nullptr, out, &d), 0);
  ptMsgQWriteHeaderParamLen(&r, 19);  // one byte short of the data it names
  EXPECT_EQ(ptMsgQReadParamType3(&r, nullptr, {}, nullptr, out, &d), -1);
  // Written byte by byte, because the header writer would refuse 1023 and leave the old length
  // standing.
  r.param_len[0] = 0x03;  // 0x03FF: beyond a 1024-byte record
  r.param_len[1] = 0xFF;
  EXPECT_EQ(ptMsgQReadParamType0(&r, {}, &d), -1);
  // An output that cannot hold a part refuses the read and copies nothing.
  ptMsgQWriteHeaderParamLen(&r, 20);
  // Four bytes cannot take the 8 bytes of data. The fill of 9 shows whether a partial copy took
  // place.
  u8 small[4] = {9, 9, 9, 9};
  EXPECT_EQ(ptMsgQReadParamType3(&r, nullptr, {}, nullptr, small, &d), -1);
  EXPECT_EQ(small[0], 9);
}

// ---- open roles ------------------------------------------------------------------------

TEST_F(Queues, OneReaderPerQueueManySenders) {
  const int rx = ptMsgQOpen(PROT_RX, PT_MSGQ_RCV_NB, 0);
  ASSERT_GE(rx, 0);
  // The descriptor packs the queue number above bit 16 and the role below it.
  EXPECT_EQ(rx, PROT_RX << 16 | PT_MSGQ_RCV_NB);
  EXPECT_EQ(ptMsgQOpen(PROT_RX, PT_MSGQ_RCV_NB, 0), -1);
  EXPECT_EQ(ptMsgQOpen(PROT_RX, PT_MSGQ_RCV, 0), -1);  // the other receiving role too
  const int tx = ptMsgQOpen(PROT_RX, PT_MSGQ_SND, 0);
  ASSERT_GE(tx, 0);
  // Senders in the same role share one descriptor, whereas a second receiver is refused.
  EXPECT_EQ(ptMsgQOpen(PROT_RX, PT_MSGQ_SND, 0), tx);
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(PROT_RX), 1);
  // Closing the reader lets another take the queue.
  EXPECT_EQ(ptMsgQClose(rx), 0);
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(PROT_RX), 0);
  EXPECT_GE(ptMsgQOpen(PROT_RX, PT_MSGQ_RCV, 0), 0);

  EXPECT_EQ(ptMsgQOpen(7, PT_MSGQ_SND, 0), -1);
  EXPECT_EQ(ptMsgQOpen(APP_MAIN, 4, 0), -1);
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(7), 0);
}

TEST_F(Queues, AppSub3HasNoNameAndCannotBeOpened) {
  // The error text goes to stdout, so the capture has to begin before the call that prints it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ptMsgQOpen(APP_SUB3, PT_MSGQ_SND, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error1 : mq_open(invalid key or name)\n");
}

TEST(MsgQTable, RefusesEverythingBeforeItsStart) {
  test_root();
  MsgQMsg r{};
  EXPECT_EQ(ptMsgQOpen(APP_MAIN, PT_MSGQ_SND, 0), -1);
  EXPECT_EQ(ptMsgQSend(0, &r), -1);
  EXPECT_EQ(errno, EINVAL);
}

// ---- sending and receiving ---------------------------------------------------------------

TEST_F(Queues, ARecordNeedsAnOpenReceiver) {
  const int tx = ptMsgQOpen(APP_MAIN, PT_MSGQ_SND_NB, 0);
  ASSERT_GE(tx, 0);
  // Cleared first, so that EINVAL can only come from this send.
  errno = 0;
  EXPECT_EQ(ptMsgQSendType2Msg(tx, PROT_RX, PT_MSG_MPPP_CMD, 2, 1, 2), -1);
  EXPECT_EQ(errno, EINVAL);
  // The record was not queued: the reader that opens now finds the queue empty, at once.
  const int rx = ptMsgQOpen(APP_MAIN, PT_MSGQ_RCV, 0);
  MsgQMsg r;
  // This role is the one without the _NB suffix, yet a receive on an empty queue must still return
  // -1 and not wait.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ptMsgQReceive(rx, &r, sizeof r), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(ptMsgQSendType2Msg(tx, PROT_RX, PT_MSG_MPPP_CMD, 2, 1, 2), 0);
  EXPECT_EQ(ptMsgQReceive(rx, &r, sizeof r), 16);
}

TEST_F(Queues, HigherPriorityFirstThenFirstInFirstOut) {
  const int rx = ptMsgQOpen(PROT_TX, PT_MSGQ_RCV, 0);
  const int tx = ptMsgQOpen(PROT_TX, PT_MSGQ_SND, 0);
  MsgQMsg r{};
  ptMsgQWriteHeaderAll(&r, 0, 0, 12);
  // The index doubles as the sub message number, so a received record can be traced back to its
  // priority. Priority 31 appears twice, at 1 and 3, to test the order among equals.
  const int prios[] = {5, 31, 16, 31, 0};
  for (u32 i = 0; i < 5; ++i) {
    ptMsgQWriteParamType2(&r, i, 0, 0);
    ASSERT_EQ(ptMsgQSendPrio(tx, &r, prios[i]), 0);
  }
  // Priorities 31, 31, 16, 5 and 0, with record 1 before record 3 because it was sent first.
  const u32 order[] = {1, 3, 2, 0, 4};
  for (u32 want : order) {
    MsgQMsg got;
    int prio = -1;
    ASSERT_EQ(ptMsgQReceivePrio(rx, &got, sizeof got, &prio), 16);
    u32 sub = 99;
    ptMsgQReadParamSubMsg(&got, &sub);
    EXPECT_EQ(sub, want);
    EXPECT_EQ(prio, prios[want]);
  }

  // 32 passes the record layer and is refused below it; 33 is refused at once.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ptMsgQSendPrio(tx, &r, 32), -1);
  EXPECT_EQ(ptMsgQSendPrio(tx, &r, 33), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  char want[64];
  // The whole output is compared with a single line, which also proves that priority 33 printed
  // nothing.
  snprintf(want, sizeof want, "Error1 : mq_send(%d)\n", g_astrMsgQMngInfo[PROT_TX][PT_MSGQ_SND].desc.load());
  EXPECT_EQ(out, want);
}

TEST_F(Queues, AFullQueueRefusesWithoutBlocking) {
  const int rx = ptMsgQOpen(PROT_RX, PT_MSGQ_RCV_NB, 0);
  const int tx = ptMsgQOpen(PROT_RX, PT_MSGQ_SND_NB, 0);
  MsgQMsg r{};
  // The largest record fills the queue with the fewest sends.
  ASSERT_EQ(ptMsgQWriteHeaderAll(&r, 0, 0, MSGQ_MAX_PARAM), 0);
  // The time limit catches a send that waits for room. The cap of 2000 ends the loop even if the
  // queue never reports full.
  const auto t0 = std::chrono::steady_clock::now();
  int queued = 0;
  while (queued < 2000 && ptMsgQSend(tx, &r) == 0) ++queued;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_GT(queued, 0);
  EXPECT_LT(queued, 2000);
  EXPECT_EQ(ptMsgQSend(tx, &r), -1);
  // One record out makes room for one record in.
  MsgQMsg got;
  EXPECT_EQ(ptMsgQReceive(rx, &got, sizeof got), 1024);
  EXPECT_EQ(ptMsgQSend(tx, &r), 0);
  // The second send fails again, so one receive freed room for exactly one record of this size.
  EXPECT_EQ(ptMsgQSend(tx, &r), -1);
}

TEST_F(Queues, AReceiveNeverWritesPastTheCallersBuffer) {
  const int rx = ptMsgQOpen(APP_MAIN, PT_MSGQ_RCV, 0);
  const int tx = ptMsgQOpen(APP_MAIN, PT_MSGQ_SND, 0);
  MsgQMsg r{};
  // The record's fill differs from the buffer's 0xEE, so a byte written beyond the 100 allowed
  // would show.
  memset(r.params, 0x77, sizeof r.params);
  ptMsgQWriteHeaderAll(&r, 5, 4, MSGQ_MAX_PARAM);
  ASSERT_EQ(ptMsgQSend(tx, &r), 0);
  ASSERT_EQ(ptMsgQSendType2Msg(tx, 5, 0, 1, 2, 3), 0);
  u8 buf[200];
  memset(buf, 0xEE, sizeof buf);
  errno = 0;
  // The refused record also leaves the queue, otherwise the next receive would meet it again and
  // the small record would never arrive.
  EXPECT_EQ(ptMsgQReceive(rx, buf, 100), -1);  // the 1024-byte record is refused ...
  EXPECT_EQ(errno, EMSGSIZE);
  for (size_t i = 100; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xEE) << i;
  EXPECT_EQ(ptMsgQReceive(rx, buf, 100), 16);  // ... and the next one still comes
  EXPECT_EQ(ptMsgQReceive(rx, buf, 3), -1);
}

TEST_F(Queues, KeysAreTheBoardKeysMappedToThisInstance) {
  EXPECT_EQ(ptmq::get_msg_key("/msg/appmain"), 100);
  EXPECT_EQ(ptmq::get_msg_key("/msg/prottx"), 103);
  EXPECT_EQ(ptmq::get_msg_key("/msg/prottmr"), 104);
  EXPECT_EQ(ptmq::get_msg_key("/msg/protrx"), 105);
  EXPECT_EQ(ptmq::get_msg_key("/msg/appsub3"), -1);
  ASSERT_GE(ptMsgQOpen(PROT_TX, PT_MSGQ_SND, 0), 0);
  // desc holds the system's queue id, not the packed queue and role number that ptMsgQOpen
  // returns.
  const int id = g_astrMsgQMngInfo[PROT_TX][PT_MSGQ_SND].desc;
  EXPECT_EQ(host_msgget(103, 0), id);
  EXPECT_NE(host_msgkey(103), 103);  // never the bare key another board would also use
  EXPECT_EQ(ptmq::get_msg_id("/msg/prottx"), id);
}

TEST_F(Queues, ManyWritersOneReader) {
  // The reader must be open before the writers start, since a send without a receiver fails and
  // they would spin on it.
  const int rx = ptMsgQOpen(PROT_TX, PT_MSGQ_RCV, 0);
  const int tx = ptMsgQOpen(PROT_TX, PT_MSGQ_SND_NB, 0);
  constexpr int kWriters = 4, kEach = 200;
  std::vector<std::thread> writers;
  // The writer's number travels as the sub message and its counter as the first value, so the
  // reader can tell the streams apart. A writer repeats the same record until it is taken, which
  // keeps its numbers free of gaps when the queue is full.
  for (u32 w = 0; w < kWriters; ++w)
    writers.emplace_back([tx, w] {
      for (u32 i = 0; i < kEach; ++i)
        while (ptMsgQSendType2Msg(tx, 0, PT_MSG_GEN_EVT, w, i, 0) != 0) std::this_thread::yield();
    });
  // The next number expected from each writer. Records of different writers may mix freely.
  u32 next[kWriters] = {};
  int got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got < kWriters * kEach && std::chrono::steady_clock::now() < deadline) {
    MsgQMsg r;
    // A negative result here usually means that the queue is empty for the moment, so the reader
    // tries again until the deadline.
    if (ptMsgQReceive(rx, &r, sizeof r) < 0) {
      std::this_thread::yield();
      continue;
    }
    u32 w = 0, i = 0, unused = 0;
    ASSERT_EQ(ptMsgQGetParamType2(&r, &w, &i, &unused), 0);
    // Checked before w is used as an index into next.
    ASSERT_LT(w, static_cast<u32>(kWriters));
    EXPECT_EQ(i, next[w]) << "writer " << w;  // each writer's records in its order
    next[w] = i + 1;
    ++got;
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(got, kWriters * kEach);
}

TEST_F(Queues, MulticastEventCarriesTheGroupAddress) {
  const int rx = ptMsgQOpen(PROT_TX, PT_MSGQ_RCV, 0);
  const int tx = ptMsgQOpen(PROT_TX, PT_MSGQ_SND, 0);
  const u8 msg[9] = {0xFE, 0xFE, 0xFE, 0xFE, 0, 2, 0x1F, 0, 0};
  // The caller passes no address; the function adds the group and port itself.
  ASSERT_EQ(ptMsgQSendMPPPEvtMC(tx, APP_MAIN, msg, sizeof msg), 0);
  MsgQMsg r;
  ASSERT_GT(ptMsgQReceive(rx, &r, sizeof r), 0);
  EXPECT_EQ(r.sender, APP_MAIN);
  EXPECT_EQ(r.message, PT_MSG_MPPP_EVT);
  u32 sub = 0;
  const u8 *addr = nullptr, *data = nullptr;
  u16 a = 0, d = 0;
  ASSERT_EQ(ptMsgQGetParamType3(&r, &sub, &addr, &a, &data, &d), 0);
  EXPECT_EQ(sub, 3u);
  // Stops the test before the fixed offsets below read past a shorter address.
  ASSERT_EQ(a, 10);
  u32 group = 0;
  u16 port = 0;
  EXPECT_EQ(addr[0], 2);
  EXPECT_EQ(addr[1], 4);
  // The address part is two elements of id, length and value: 2, 4 and the group, then 7, 2 and
  // the port. Both values are compared in host order.
  memcpy(&group, addr + 2, 4);
  EXPECT_EQ(group, 0xEF141332u);  // 239.20.19.50
  EXPECT_EQ(addr[6], 7);
  EXPECT_EQ(addr[7], 2);
  memcpy(&port, addr + 8, 2);
  EXPECT_EQ(port, 6254);
  ASSERT_EQ(d, sizeof msg);
  EXPECT_EQ(memcmp(data, msg, sizeof msg), 0);
}
