/*
 * Checks how the state stream moves bytes over its three backings: a memory buffer, no buffer at
 * all and a stdio file. The same rtl_sl call saves or loads depending on the flag given when the
 * stream is made, so the round trips write through one stream and read through a second one over
 * the same storage. Failure is kept in the stream's own failed flag, which the tests inspect after
 * the transfers.
 */
#include "runtime/state/state_stream.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(StateStream, MemoryRoundTripAndCounting) {
  uint8_t buf[8] = {};
  uint32_t v = 0x11223344;
  uint16_t w = 0xBEEF;
  RtlStateStream save = rtl_memory_stream(buf, sizeof(buf), true);
  rtl_sl(&save, &v, 4);
  rtl_sl(&save, &w, 2);
  EXPECT_FALSE(save.failed);
  EXPECT_EQ(save.position, 6u);
  EXPECT_EQ(RtlStateBytesRemaining(&save), -1);  // saving

  // A saving stream without a buffer has no room to run out of. It only advances position, which
  // gives the size a real save would take.
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  rtl_sl(&count, &v, 4);
  EXPECT_EQ(count.position, 4u);
  EXPECT_FALSE(count.failed);

  uint32_t v2 = 0;
  uint16_t w2 = 0;
  RtlStateStream load = rtl_memory_stream(buf, 6, false);
  uint8_t peeked[2];
  // The load stream holds six bytes, so a two-byte peek at offset 4 just fits and one at offset 5
  // would need a seventh. Neither moves the position, since the next load still yields v.
  ASSERT_TRUE(load.peek(&load, 4, peeked, 2));
  EXPECT_FALSE(load.peek(&load, 5, peeked, 2));
  rtl_sl(&load, &v2, 4);
  EXPECT_EQ(RtlStateBytesRemaining(&load), 2);
  rtl_sl(&load, &w2, 2);
  EXPECT_EQ(v2, v);
  EXPECT_EQ(w2, w);
  // A short stream fails and stays failed; later transfers move nothing.
  rtl_sl(&load, &v2, 1);
  EXPECT_TRUE(load.failed);
  EXPECT_EQ(RtlStateBytesRemaining(&load), -1);
}

TEST(StateStream, LoadWithoutBufferFailsAndWatchFindsOffset) {
  uint32_t x = 0;
  RtlStateStream load = rtl_memory_stream(nullptr, 0, false);
  rtl_sl(&load, &x, 4);
  EXPECT_TRUE(load.failed);

  uint8_t target[16];
  uint64_t at = ~0ull;
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  count.watch_data = target;
  count.watch_length = sizeof(target);
  count.watch_offset = &at;
  rtl_sl(&count, &x, 4);
  rtl_sl(&count, target, 8);  // same pointer, other length: not the watch
  rtl_sl(&count, target, 16);
  // The watch reports where the matching transfer starts: 4 bytes for x plus 8 for the shorter one
  // make 12.
  EXPECT_EQ(at, 12u);
}

TEST(StateStream, FileFormAndFailFlag) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  RtlFileStateStream fs = rtl_file_stream(f, true);
  uint32_t v = 7;
  // The cast relies on RtlFileStateStream beginning with the layout of RtlStateStream.
  rtl_sl(reinterpret_cast<RtlStateStream*>(&fs), &v, 4);
  rtl_sl(reinterpret_cast<RtlStateStream*>(&fs), &v, 4);
  EXPECT_FALSE(fs.failed);
  // C requires a reposition between writing and reading the same FILE, and the remaining count
  // below runs from the current file position.
  rewind(f);
  RtlFileStateStream ls = rtl_file_stream(f, false);
  auto* s = reinterpret_cast<RtlStateStream*>(&ls);
  EXPECT_EQ(RtlStateBytesRemaining(s), 8);
  uint32_t r = 0;
  rtl_sl(s, &r, 4);
  EXPECT_EQ(r, 7u);
  EXPECT_EQ(RtlStateBytesRemaining(s), 4);
  RtlStateStreamFail(s);
  EXPECT_TRUE(ls.failed);
  EXPECT_EQ(RtlStateBytesRemaining(s), -1);
  RtlStateStreamFail(nullptr);
  fclose(f);
}

TEST(StateStream, ZerosAndInPlaceView) {
  uint8_t buf[8];
  memset(buf, 0xEE, sizeof(buf));
  // Starting at position 1 leaves buf[0] and buf[7] as guard bytes: six zeros fill buf[1] to
  // buf[6] and end at position 7.
  RtlStateStream save = rtl_memory_stream(buf, sizeof(buf), true, 1);
  rtl_sl_zeros(&save, 6);
  EXPECT_EQ(save.position, 7u);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(buf[6], 0);
  EXPECT_EQ(buf[7], 0xEE);
  // One byte is left, yet it stays 0xEE: a request that does not fit is refused whole.
  rtl_sl_zeros(&save, 2);  // past the room
  EXPECT_TRUE(save.failed);
  EXPECT_EQ(buf[7], 0xEE);

  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  rtl_sl_zeros(&count, 100000);
  EXPECT_EQ(count.position, 100000u);
  EXPECT_FALSE(count.failed);

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  RtlFileStateStream fs = rtl_file_stream(f, true);
  rtl_sl_zeros(reinterpret_cast<RtlStateStream*>(&fs), 40000);  // more than one block
  EXPECT_FALSE(fs.failed);
  EXPECT_EQ(ftell(f), 40000);
  rewind(f);
  RtlFileStateStream ls = rtl_file_stream(f, false);
  auto* fl = reinterpret_cast<RtlStateStream*>(&ls);
  EXPECT_EQ(rtl_stream_load_view(fl, 4), nullptr);  // files are read through copies
  EXPECT_EQ(RtlStateBytesRemaining(fl), 40000);
  rtl_sl_zeros(fl, 1);  // a load stream has no zeros to give
  EXPECT_TRUE(ls.failed);
  fclose(f);

  RtlStateStream load = rtl_memory_stream(buf, sizeof(buf), false, 2);
  EXPECT_EQ(rtl_stream_load_view(&load, 6), buf + 2);
  EXPECT_EQ(load.position, 8u);
  // From position 3 a view of 6 would end at 9 in a buffer of 8. Unlike a short rtl_sl, this
  // leaves failed unset.
  load.position = 3;
  EXPECT_EQ(rtl_stream_load_view(&load, 6), nullptr);  // one byte short: nothing moves
  EXPECT_EQ(load.position, 3u);
  EXPECT_FALSE(load.failed);
  EXPECT_EQ(rtl_stream_load_view(&save, 1), nullptr);
}
