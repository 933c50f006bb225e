// The system-audio ring and its overflow count, without a sound server.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "speaker/pulse/sample_ring.h"

namespace ostrel::speaker::pulse {
namespace {

std::vector<float> counting(std::size_t from, std::size_t count) {
  std::vector<float> v(count);
  std::iota(v.begin(), v.end(), static_cast<float>(from));
  return v;
}

TEST(SampleRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  SampleRing ring(8);
  EXPECT_EQ(ring.push(counting(0, 6)), 6U);
  std::vector<float> out(4);
  ASSERT_EQ(ring.pop(out), 4U);
  EXPECT_EQ(out, counting(0, 4));
  // 2 left; 6 more fill it across the end of the storage, the 7th does not fit.
  EXPECT_EQ(ring.push(counting(6, 7)), 6U);
  EXPECT_EQ(ring.size(), 8U);
  EXPECT_EQ(ring.push(counting(99, 1)), 0U);
  std::vector<float> all(16);
  ASSERT_EQ(ring.pop(all), 8U);
  all.resize(8);
  EXPECT_EQ(all, counting(4, 8));
  EXPECT_EQ(ring.pop(all), 0U);
}

TEST(SampleRing, TheDefaultCapacityIsWhatTheCaptureReliesOn) {
  SampleRing ring;
  EXPECT_EQ(ring.capacity(), 131072U);
  const std::vector<float> block(100000, 0.25F);
  EXPECT_EQ(ring.push(block), 100000U);
  EXPECT_EQ(ring.push(block), 31072U);
}

TEST(SampleRing, OneProducerAndOneConsumerThreadSeeEverySampleOnceInOrder) {
  SampleRing ring(1024);
  constexpr std::size_t kTotal = 2'000'000;
  std::thread producer([&ring] {
    std::size_t next = 0;
    while (next < kTotal) {
      // Sizes that do not divide the capacity, so the copies split at the wrap.
      const auto block = counting(next, std::min<std::size_t>(97, kTotal - next));
      next += ring.push(block);
    }
  });
  std::vector<float> out(61);
  std::size_t expected = 0;
  bool in_order = true;
  while (expected < kTotal) {
    const std::size_t n = ring.pop(out);
    for (std::size_t i = 0; i < n; ++i) {
      in_order = in_order && out[i] == static_cast<float>(expected);  // exact below 2^24
      ++expected;
    }
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ring.size(), 0U);
}

TEST(OverflowGuard, WarnsOnThe25thAndStopsOnThe51stConsecutiveOverflow) {
  using V = OverflowGuard::Verdict;
  struct Case {
    const char* name;
    std::vector<bool> fits;                           // one push each
    std::vector<std::pair<std::size_t, V>> verdicts;  // push index (0-based) → verdict not fine
  };
  auto overflows = [](std::size_t n) { return std::vector<bool>(n, false); };
  auto join = [](std::vector<bool> a, const std::vector<bool>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"24 overflows", overflows(24), {}},
      {"25 overflows", overflows(25), {{24, V::warn}}},
      {"51 overflows", overflows(51), {{24, V::warn}, {50, V::stop}}},
      {"a fitting push resets the count",
       join(join(overflows(30), {true}), overflows(50)),
       {{24, V::warn}, {55, V::warn}}},
      {"fits only", std::vector<bool>(100, true), {}},
  };
  for (const auto& c : cases) {
    OverflowGuard guard;
    std::vector<std::pair<std::size_t, V>> seen;
    for (std::size_t i = 0; i < c.fits.size(); ++i) {
      const V v = guard.after_push(c.fits[i]);
      if (v != V::fine) seen.emplace_back(i, v);
    }
    EXPECT_EQ(seen, c.verdicts) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::speaker::pulse
